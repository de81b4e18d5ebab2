#pragma once
// The host tags each log line with the name of the thread's action (the
// runner's "[node]"), a name it sets on the action's run thread only. An
// action that logs from threads of its own takes the name from its run
// thread before it starts them and logs through here from any of them.

#include "MainUI.h"

#include <QString>

class RunThreadLogName {
public:
    // On the run thread, before the action's own threads start.
    void capture() { name = MainUI::threadLogContext(); }
    // Any thread of the action.
    void log(int level, const QString& text) const {
        MainUI::setThreadLogContext(name);
        MainUI::addLog(level, text);
    }

private:
    QString name;
};
