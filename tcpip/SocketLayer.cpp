/*
 * Wraps the POSIX calls for opening, naming, writing and ending IPv4 TCP sockets.
 * openListeningSocket goes through socket, bind and listen, and closes the half-made socket when a
 * later step fails. localPort and peerAddress read the two ends back from the system. sendAll
 * keeps a caller from hanging on a full send buffer by alternating non-waiting sends with short
 * polls. Failures come back as return values, and errorText turns an error number into log text.
 */
#include "SocketLayer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

int initWinsockExtensions(WinsockExtensionContext* context) {
    // Empties the message, so that a context used before shows no old text; a null context is
    // accepted.
    if (context) context->message[0] = 0;
    return 0;
}

void enableLoopbackFastPath(int) {}

void setTcpNoDelay(int socket) {
    int one = 1;
    (void)::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

namespace SocketLayer {

void setCloseOnExec(int socket) {
    // The flags are read first so that the others stay as they are when FD_CLOEXEC is added.
    const int flags = ::fcntl(socket, F_GETFD);
    if (flags >= 0) (void)::fcntl(socket, F_SETFD, flags | FD_CLOEXEC);
}

// failedStep is written on failure only: 2 for socket, 3 for a port out of range or a failed bind,
// 4 for listen.
int openListeningSocket(int port, int* failedStep) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
        *failedStep = 2;
        return -1;
    }
    enableLoopbackFastPath(s);
    // Connections of an earlier run may sit in TIME_WAIT on the port.
    int one = 1;
    (void)::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(uint16_t(port));
    // The range is tested on the int because the cast above wraps: 65616 would become port 80, and
    // 65536 would become 0, a port picked by the system.
    if (port < 0 || port > 65535 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Kept aside because close may change errno, which the caller reads for the reason. A port
        // out of range never reached bind, so it gets EINVAL.
        const int error = port < 0 || port > 65535 ? EINVAL : errno;
        ::close(s);
        errno = error;
        *failedStep = 3;
        return -1;
    }
    if (::listen(s, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(s);
        errno = error;
        *failedStep = 4;
        return -1;
    }
    return s;
}

// After opening with port 0, this tells which port the system picked.
int localPort(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    return ntohs(address.sin_port);
}

QString peerAddress(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET)
        return QStringLiteral("unknown peer");
    char text[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return QStringLiteral("%1:%2").arg(QString::fromLatin1(text)).arg(ntohs(address.sin_port));
}

void shutdownSocket(int socket) {
    if (socket >= 0) (void)::shutdown(socket, SHUT_RDWR);
}

void closeSocket(int socket) {
    if (socket >= 0) (void)::close(socket);
}

// With a time-out of 0 or below, the data gets one attempt and the call fails as soon as the
// socket takes no more. After false, part of the data may already be sent, so the stream cannot be
// resumed at a known place.
bool sendAll(int socket, const char* data, int64_t n, int timeoutMs, const std::atomic<bool>* stop) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (n > 0) {
        if (stop && stop->load()) return false;
        const ssize_t sent = ::send(socket, data, size_t(n), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            data += sent;
            n -= sent;
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{socket, POLLOUT, 0};
        // The shorter of the time left and one slice: with 30 ms left it waits 30, not 100.
        const int r = ::poll(&p, 1, int(left < stopSliceMs ? left : stopSliceMs));
        if (r < 0 && errno != EINTR) return false;
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL))) return false;
    }
    return true;
}

QString errorText(int error) {
    return QStringLiteral("%1 (%2)").arg(error).arg(QString::fromLocal8Bit(std::strerror(error)));
}

}  // namespace SocketLayer
