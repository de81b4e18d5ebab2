/*
 * Waits, sends and receives on sockets so that each call can also end on a time-out or a stop.
 * waitFor is the core: it polls in short slices and runs the stop check between them, and sendAll
 * and receiveExact call it when they have to wait. The outcome comes back as a Result, with the
 * errno value in error where there is one.
 */
#include "SocketIo.h"

#include <QThread>

#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstring>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

int64_t SocketIo::nowMs() {
    using namespace std::chrono;
    // A steady clock, so setting the system time does not move a deadline. The values mean
    // something only against each other.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

SocketIo::SendProgress SocketIo::sendProgress(int fd) {
    SendProgress p;
    int queued = 0;
    // Counts the bytes the peer has not acknowledged, sent or not. A field keeps its default when
    // its query fails.
    if (::ioctl(fd, SIOCOUTQ, &queued) == 0) p.unacknowledged = queued;
    tcp_info info{};
    socklen_t length = sizeof info;
    // An older kernel fills a shorter record, without the window.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
        length >= offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd)
        p.peerWindow = info.tcpi_snd_wnd;
    return p;
}

QString SocketIo::errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

SocketIo::Result SocketIo::waitFor(int fd, short events, int timeoutMs, const StopCheck* stop, int* error) {
    const int64_t deadline = timeoutMs < 0 ? -1 : nowMs() + timeoutMs;
    for (;;) {
        // Comes first, so a stop wins over a time-out. With a time-out of 0 the call returns
        // TimedOut without polling.
        if (stop && (*stop)()) return Stopped;
        int slice = sliceMs;
        if (deadline >= 0) {
            const int64_t left = deadline - nowMs();
            if (left <= 0) {
                *error = ETIMEDOUT;
                return TimedOut;
            }
            if (left < slice) slice = int(left);
        }
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, slice);
        if (r > 0) return Done;  // errors and hang-ups show in the read or write that follows
        if (r < 0 && errno != EINTR) {
            *error = errno;
            return Failed;
        }
    }
}

SocketIo::Result SocketIo::sendAll(int fd, const char* data, int64_t n, int timeoutMs, const StopCheck* stop,
                                   int* error) {
    // One deadline for all n bytes; partial sends do not extend it.
    const int64_t deadline = timeoutMs < 0 ? -1 : nowMs() + timeoutMs;
    while (n > 0) {
        // Sends before it looks at the time, so a time-out of 0 still gets one try. MSG_NOSIGNAL
        // turns a write to a closed connection into EPIPE instead of a SIGPIPE that could end the
        // process.
        const ssize_t sent = ::send(fd, data, size_t(n), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            data += sent;
            n -= sent;
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            *error = errno;
            return Failed;
        }
        int left = -1;
        if (deadline >= 0) {
            const int64_t rest = deadline - nowMs();
            if (rest <= 0) {
                *error = ETIMEDOUT;
                return TimedOut;
            }
            left = int(rest);
        }
        const Result r = waitFor(fd, POLLOUT, left, stop, error);
        if (r != Done) return r;
    }
    return Done;
}

SocketIo::Result SocketIo::receiveExact(int fd, char* dst, int64_t n, int timeoutMs, const StopCheck* stop,
                                        int* error) {
    while (n > 0) {
        // The time-out starts again for each piece, so it limits the silence between pieces rather
        // than the whole read.
        const Result r = waitFor(fd, POLLIN, timeoutMs, stop, error);
        if (r != Done) return r;
        const ssize_t got = ::recv(fd, dst, size_t(n), MSG_DONTWAIT);
        if (got > 0) {
            dst += got;
            n -= got;
        } else if (got == 0) {
            *error = 0;
            return Closed;
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            *error = errno;
            return Failed;
        }
    }
    return Done;
}

bool SocketIo::pause(int ms, const StopCheck* stop) {
    const int64_t deadline = nowMs() + ms;
    for (;;) {
        // False means stopped, true that the time has passed; a stop already set wins even when ms
        // is 0 or less.
        if (stop && (*stop)()) return false;
        const int64_t left = deadline - nowMs();
        if (left <= 0) return true;
        QThread::msleep(unsigned(left < sliceMs ? left : sliceMs));
    }
}
