#pragma once
// Test support: a mail listener that keeps every log line as "LEVEL text",
// never sleeps and is never aborted, for driving the mail decoder directly.
#include "GetMailListener.h"
#include <QString>
#include <QStringList>

namespace quorvane_test {

class RecordingMailListener : public GetMailListener {
public:
    void log(int level, const QString& text) override { lines << QStringLiteral("%1 %2").arg(level).arg(text); }
    void progress(int, const QString&) override {}
    bool sleep(int) override { return true; }
    bool isAborted() override { return false; }
    QStringList lines;
};

}  // namespace quorvane_test
