#pragma once
// Test support: a MainUI backend that keeps every log line with its level,
// safe to fill from the action's worker threads. Install it with
// MainUI::setBackend (RunContext does).
#include "MainUI.h"
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace quorvane_test {

class LogRecorder : public MainUIBackend {
public:
    void addLog(int level, const QString& text) override {
        QMutexLocker l(&m);
        levels << level;
        texts << text;
    }
    QString all() {
        QMutexLocker l(&m);
        return texts.join(QLatin1Char('\n'));
    }
    // The level of the first message that contains `part`, 0 when none does.
    int levelOf(const QString& part) {
        QMutexLocker l(&m);
        for (int i = 0; i < texts.size(); ++i)
            if (texts[i].contains(part)) return levels[i];
        return 0;
    }
    // How many messages contain `part`.
    int count(const QString& part) {
        QMutexLocker l(&m);
        int n = 0;
        for (const QString& t : texts) n += t.contains(part) ? 1 : 0;
        return n;
    }
    QMutex m;
    QList<int> levels;
    QStringList texts;
};

}  // namespace quorvane_test
