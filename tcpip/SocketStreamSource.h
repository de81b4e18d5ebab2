#pragma once
// The receiver's byte source over a native socket: waits in short slices, so
// that a stop ends a read within one of them, and bounds the wait for each
// arrival of data when a time-out is set.

#include "SocketIo.h"
#include "TableStreamSource.h"

class SocketStreamSource : public TableStreamSource {
public:
    SocketStreamSource(int fd, SocketIo::StopCheck stop) : fd(fd), stop(stop) {}

    // Longest wait for each arrival of data; negative: none.
    void setTimeout(int ms) { timeoutMs = ms; }
    bool timedOut() const { return lastResult == SocketIo::TimedOut; }

    Result readExact(char* dst, int n) override;
    QString receptionError() const override;

private:
    const int fd;
    const SocketIo::StopCheck stop;
    int timeoutMs = -1;
    int lastError = 0;
    SocketIo::Result lastResult = SocketIo::Done;
};
