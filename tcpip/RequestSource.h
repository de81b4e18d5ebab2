#pragma once
// Where a connection reader gets its bytes from: a socket in the server, a
// scripted packet list in tests and the fuzz target.

#include <cstdint>

class RequestSource {
public:
    enum : int { Closed = 0, Failed = -1, Stopped = -2, TimedOut = -3 };

    virtual ~RequestSource() = default;
    // Waits until bytes arrive, the peer closes, a stop comes or the clock
    // passes deadlineMs (-1: no deadline). Returns the bytes received (at
    // most max, at least 1) or one of the codes above.
    virtual int receive(char* into, int max, int64_t deadlineMs) = 0;
    // The clock of the deadlines, in milliseconds.
    virtual int64_t nowMs() = 0;
};
