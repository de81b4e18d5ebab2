#pragma once

#include "GetMailListener.h"

class ActionGetEmails;

// What a mail client of "GetEmails" reports reaches the host through this:
// errors to the log at level 1, information at level 4, progress texts at
// level 3 and the percentage as the action's completion; sleeps end early on
// a stop.
class ActionGetEmailsListener : public GetMailListener {
public:
    explicit ActionGetEmailsListener(ActionGetEmails* owner) : owner_(owner) {}

    void log(int level, const QString& text) override;
    void progress(int percent, const QString& text) override;
    bool sleep(int milliseconds) override;
    bool isAborted() override;
    // The files of the action's output, synced by whoever runs it.
    bool secureHandedOutMails() override;

    // Set while a panel uses the listener outside a run: then nothing stops.
    bool notInRun = false;

private:
    ActionGetEmails* owner_;
};
