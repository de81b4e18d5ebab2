#pragma once
// Test support: what an action runs in outside the host, parameters in the
// running state and a LogRecorder installed as the MainUI backend for the
// lifetime of the object.
#include "GlobalParameters.h"
#include "LogRecorder.h"
#include "MainUI.h"

namespace quorvane_test {

struct RunContext {
    GlobalParameters gp;
    LogRecorder log;
    RunContext() {
        gp.runState = GlobalParameters::Running;
        MainUI::setBackend(&log);
    }
    ~RunContext() { MainUI::setBackend(nullptr); }
};

}  // namespace quorvane_test
