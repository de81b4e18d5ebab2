/*
 * Delivers whatever bytes have arrived on a socket, looking at the stop flag and then the deadline
 * before each short poll.
 */
#include "SocketRequestSource.h"

#include "SocketLayer.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

SocketRequestSource::SocketRequestSource(int socket, const std::atomic<bool>* stop) : socket(socket), stop(stop) {
    clock.start();
}

// deadlineMs is a point on this object's own clock, not a duration; a negative one means no limit.
int SocketRequestSource::receive(char* into, int max, int64_t deadlineMs) {
    for (;;) {
        if (stop && stop->load()) return Stopped;
        int slice = SocketLayer::stopSliceMs;
        if (deadlineMs >= 0) {
            const int64_t left = deadlineMs - nowMs();
            if (left <= 0) return TimedOut;
            if (left < slice) slice = int(left);
        }
        pollfd p{socket, POLLIN, 0};
        const int ready = ::poll(&p, 1, slice);
        if (ready < 0 && errno != EINTR) return Failed;
        if (ready <= 0) continue;
        // May return fewer than max bytes. max must be above 0, since a read of 0 bytes returns 0
        // and would pass for Closed.
        const ssize_t n = ::recv(socket, into, size_t(max), 0);
        if (n > 0) return int(n);
        if (n == 0) return Closed;
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return Failed;
    }
}
