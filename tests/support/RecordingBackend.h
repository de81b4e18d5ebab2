#pragma once
// Test support: a MainUI backend that keeps each log message as a pair of
// level and text, in order, safe to fill from other threads. Install it with
// MainUI::setBackend.
#include "MainUI.h"
#include <QMutex>
#include <QString>
#include <utility>
#include <vector>

namespace quorvane_test {

class RecordingBackend : public MainUIBackend {
public:
    void addLog(int level, const QString& text) override {
        QMutexLocker lock(&mutex);
        logs.emplace_back(level, text);
    }
    std::vector<std::pair<int, QString>> logs;
    QMutex mutex;
};

}  // namespace quorvane_test
