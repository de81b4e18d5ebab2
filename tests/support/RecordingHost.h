#pragma once
// Test support: a MainUI backend that counts the panel's notifications and
// answers the column chooser as a test scripts it. Installed for the
// lifetime of the object.
#include "MainUI.h"
#include <QString>

namespace quorvane_test {

class RecordingHost : public MainUIBackend {
public:
    RecordingHost() { MainUI::setBackend(this); }
    ~RecordingHost() override { MainUI::setBackend(nullptr); }

    int modified = 0;
    int chooserCalls = 0;
    int lastPin = -1;
    QString lastCurrent;
    // The chooser's answer: confirmed with `chosen`, or cancelled.
    bool confirm = false;
    QString chosen;
    int pixels = 8;

    void documentWasModified() override { ++modified; }
    QString selectColumn(QWidget*, QuorvaneGraph*, const QString& current, int pin, ActionItem*, bool* confirmed,
                         PinOutMetaData*) override {
        ++chooserCalls;
        lastPin = pin;
        lastCurrent = current;
        *confirmed = confirm;
        // A cancelled chooser hands back something else, which must not be used.
        return confirm ? chosen : QStringLiteral("not chosen");
    }
    int pixelSize() override { return pixels; }
    void addLog(int, const QString&) override {}
};

}  // namespace quorvane_test
