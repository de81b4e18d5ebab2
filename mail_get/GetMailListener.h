#pragma once

#include <QString>

// What a mail client and its decoder report to their owner, and how they
// learn that the owner wants them to stop. Log levels: 0 error, 1
// information, 2 trace.
class GetMailListener {
public:
    virtual ~GetMailListener() = default;
    virtual void log(int level, const QString& text) = 0;
    virtual void progress(int percent, const QString& text) = 0;
    // Waits up to the time; false when the work is not to go on.
    virtual bool sleep(int milliseconds) = 0;
    virtual bool isAborted() = 0;
    // Asked once before the command that makes the removal of mails final
    // (IMAP's EXPUNGE, POP3's QUIT after DELEs): puts what the owner made of
    // the mails handed out so far (their rows) where a crash or a power loss
    // cannot take it. False when it could not (the owner says why); the
    // client then removes nothing.
    virtual bool secureHandedOutMails() { return true; }
};
