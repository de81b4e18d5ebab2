#pragma once
// Bytes from a connected socket, waiting in poll in slices so that a stop
// flag is seen within SocketLayer::stopSliceMs.

#include "RequestSource.h"

#include <QElapsedTimer>
#include <atomic>

class SocketRequestSource : public RequestSource {
public:
    SocketRequestSource(int socket, const std::atomic<bool>* stop);
    int receive(char* into, int max, int64_t deadlineMs) override;
    int64_t nowMs() override { return clock.elapsed(); }

private:
    const int socket;
    const std::atomic<bool>* const stop;
    QElapsedTimer clock;
};
