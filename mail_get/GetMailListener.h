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
};
