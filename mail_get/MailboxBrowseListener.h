#pragma once

#include "GetMailListener.h"

#include <atomic>

// The listener of the panel's mailbox browser: logs as the action's listener
// does (errors at level 1, progress texts at level 3) but reports no
// completion and shares no state with the action. The browse stops once
// runState leaves GlobalParameters::Running; the client polls it at every
// transport step.
class MailboxBrowseListener : public GetMailListener {
public:
    MailboxBrowseListener();

    void log(int level, const QString& text) override;
    void progress(int percent, const QString& text) override;
    bool sleep(int milliseconds) override;
    bool isAborted() override;

    void requestStop();
    const std::atomic<int>* runState() const { return &runState_; }

private:
    std::atomic<int> runState_;
};
