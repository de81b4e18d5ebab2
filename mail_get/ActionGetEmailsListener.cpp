#include "ActionGetEmailsListener.h"

#include "ActionGetEmails.h"
#include "MainUI.h"
#include "PinIO.h"

void ActionGetEmailsListener::log(int level, const QString& text) {
    // The client's levels: 0 error, 1 information, 2 trace (not shown).
    if (level == 0) MainUI::addLog(1, text);
    else if (level == 1) MainUI::addLog(4, text);
}

void ActionGetEmailsListener::progress(int percent, const QString& text) {
    owner_->completion = qMin(percent * 0.01f, 1.0f);
    if (!text.isEmpty()) MainUI::addLog(3, text);
}

// False once the run was stopped, which ends the client's reconnect loop.
bool ActionGetEmailsListener::sleep(int milliseconds) {
    owner_->interruptibleWaitMs(milliseconds);
    return notInRun || owner_->running();
}

bool ActionGetEmailsListener::isAborted() {
    return !notInRun && !owner_->running();
}

bool ActionGetEmailsListener::secureHandedOutMails() {
    return notInRun || !owner_->pinIO || owner_->pinIO->syncOutputs(owner_);
}
