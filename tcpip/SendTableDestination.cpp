/*
 * Takes one receiver's connection through its life: connect resolves the name, tries its addresses
 * until one accepts and checks the greeting, writeFrame sends whole frames, and close ends the
 * stream and gives the socket back. Two fields carry the state between them: fd is -1 while no
 * socket is held, and broken, set by a cut write, refuses further frames and holds back the end
 * marker until the next connect. Failures reach the run through context.fail; in connect and
 * writeFrame a stop gives the same true result without a message.
 */
#include "SendTableDestination.h"

#include "HostLookup.h"
#include "TableSendContext.h"
#include "TableStream.h"

#include <QHostAddress>
#include <QList>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Pause between two connection attempts.
constexpr int retryPauseMs = 1000;
// Holds for each address, so a round may overrun the deadline: three silent addresses tried at the
// deadline take about 300 ms more.
constexpr int64_t minAttemptMs = 100;
// How often the wait for a receiver's close looks whether it still reads.
constexpr int progressCheckMs = 250;
}  // namespace

SendTableDestination::SendTableDestination(const QString& host, int64_t port) : host(host), port(port) {}

SendTableDestination::~SendTableDestination() { release(); }

bool SendTableDestination::checkPort(int64_t port, QString* error) {
    if (port >= 1 && port <= 65535) return true;
    if (error) *error = QStringLiteral("invalid port %1: a port is a number from 1 to 65535").arg(port);
    return false;
}

bool SendTableDestination::portFromText(const QString& text, int64_t* port, QString* error) {
    const QString t = text.trimmed();
    // Nine digits at most keep toLongLong from overflowing. "000080" gives 80, "+80" is refused
    // here, and "99999" passes here but fails checkPort's range.
    bool digits = !t.isEmpty() && t.size() <= 9;
    for (QChar c : t) digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (!digits) {
        if (error) *error = QStringLiteral("invalid port '%1': a port is a number from 1 to 65535").arg(text);
        return false;
    }
    *port = t.toLongLong();
    return checkPort(*port, error);
}

// Turns off Nagle's algorithm, so that a short piece, such as the end marker, is not held back
// until earlier data is acknowledged.
void SendTableDestination::setNoDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Setting fd to -1 makes a second call do nothing. The error paths, close and the destructor can
// therefore all call it without closing a descriptor number that has since been given to something
// else.
void SendTableDestination::release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// One round over the addresses. True leaves fd connected; false leaves fd at -1, with the error of
// the last address tried. After a stop that error means nothing, so the caller asks the context
// first.
bool SendTableDestination::attempt(const TableSendContext& context, const std::vector<uint32_t>& addresses,
                                   int64_t deadline, int* error) {
    const SocketIo::StopCheck stop = context.stopCheck();
    for (uint32_t address : addresses) {
        // Non-blocking, so that a connect that takes time returns EINPROGRESS and the wait for it
        // can end on a stop or at the deadline.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            *error = errno;
            return false;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(address);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
        *error = errno;
        if (errno == EINPROGRESS) {
            // At least a short wait, so that an attempt at the deadline still
            // reads its own outcome (a refusal) rather than a time-out.
            const int64_t left = qMax<int64_t>(deadline - SocketIo::nowMs(), minAttemptMs);
            const SocketIo::Result r = SocketIo::waitFor(fd, POLLOUT, int(qMin<int64_t>(left, INT32_MAX)), &stop, error);
            if (r == SocketIo::Done) {
                // POLLOUT tells only that the attempt has ended. SO_ERROR tells how: 0 when
                // connected, or for instance ECONNREFUSED.
                int soError = 0;
                socklen_t size = sizeof soError;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size);
                if (soError == 0) return true;
                *error = soError;
            } else if (r == SocketIo::Stopped) {
                release();
                return false;
            }
        }
        release();
    }
    return false;
}

bool SendTableDestination::connect(const TableSendContext& context) {
    release();
    // A new connection starts a new stream, so the cut of an earlier one no longer counts.
    broken = false;
    QString text;
    // Must come before attempt casts the port to 16 bits: 65616 would otherwise turn into port 80.
    if (!checkPort(port, &text)) {
        context.fail(QStringLiteral("TCP/IP Connect Error: %1").arg(text));
        return true;
    }
    HostLookup::disableCache();
    QList<QHostAddress> found;
    HostLookup::Failure failure = HostLookup::NoFailure;
    HostLookup::lookUp(host, context.connectionTimeOutMs, &found, nullptr, context.runState, &failure);
    if (failure == HostLookup::Stopped || context.stopped()) return true;
    // The socket is IPv4: a name may list an IPv6 address first (localhost).
    std::vector<uint32_t> addresses;
    for (const QHostAddress& a : found) {
        bool ok = false;
        const uint32_t v4 = a.toIPv4Address(&ok);
        if (ok) addresses.push_back(v4);
    }
    if (addresses.empty()) {
        context.fail(QStringLiteral("ERROR: Could not resolve host name for server '%1'?").arg(host));
        return true;
    }
    // Taken after the lookup, so the time spent there does not shorten the attempts. The greeting
    // later gets the same time-out afresh.
    const int64_t deadline = SocketIo::nowMs() + context.connectionTimeOutMs;
    const SocketIo::StopCheck stop = context.stopCheck();
    for (;;) {
        int error = 0;
        if (attempt(context, addresses, deadline, &error)) break;
        // Asked before the deadline, so that a stopped attempt is not reported as a connect error.
        if (context.stopped()) return true;
        if (SocketIo::nowMs() >= deadline) {
            context.fail(QStringLiteral("TCP/IP Connect Error: %1").arg(SocketIo::errorText(error)));
            return true;
        }
        context.log(2, QStringLiteral("TCP/IP Connect retry (%2:%1)...").arg(port).arg(host));
        // The pause never passes the deadline: with 400 ms left it lasts 400 ms rather than 1000,
        // and one last round follows.
        const int64_t untilDeadline = deadline - SocketIo::nowMs();
        if (!SocketIo::pause(int(qMin<int64_t>(retryPauseMs, untilDeadline)), &stop)) return true;
    }
    setNoDelay(fd);
    return readGreeting(context);
}

// Every failure releases the socket, so a later close finds nothing connected and sends no end
// marker to a receiver that never greeted properly.
bool SendTableDestination::readGreeting(const TableSendContext& context) {
    const SocketIo::StopCheck stop = context.stopCheck();
    char greeting[4];
    int error = 0;
    const SocketIo::Result r = SocketIo::receiveExact(fd, greeting, 4, context.connectionTimeOutMs, &stop, &error);
    if (r == SocketIo::Stopped) {
        release();
        return true;
    }
    // A receiver that closes before its four bytes are complete is reported with error 0, as
    // receiveExact sets it.
    if (r != SocketIo::Done) {
        release();
        context.fail(QStringLiteral("Socket Error %1 at Reception").arg(error));
        return true;
    }
    if (TableStream::readInt32(greeting) != TableStream::greeting) {
        release();
        context.fail(QStringLiteral("Protocol Error"));
        return true;
    }
    return false;
}

bool SendTableDestination::writeFrame(const TableSendContext& context, const char* frame, int32_t length) {
    // After a cut frame the receiver would take whatever came next as the rest of that frame, so
    // nothing more may be written.
    if (fd < 0 || broken) return true;
    const SocketIo::StopCheck stop = context.stopCheck();
    int error = 0;
    const SocketIo::Result r = SocketIo::sendAll(fd, frame, length, context.writeTimeOutMs, &stop, &error);
    if (r == SocketIo::Done) return false;
    // Set on a stop too, since sendAll may already have sent part of the frame.
    broken = true;
    if (r != SocketIo::Stopped)
        context.fail(QStringLiteral("ERROR: TCP/IP Write Error (%3:%2): %1")
                         .arg(SocketIo::errorText(error))
                         .arg(port)
                         .arg(host));
    return true;
}

bool SendTableDestination::close(const TableSendContext& context, bool endOfStream, int64_t stopDeadlineMs) {
    if (fd < 0) return false;
    bool failed = false;
    if (endOfStream && !broken) {
        const bool stopping = context.stopped();
        int timeout = context.writeTimeOutMs;
        if (stopping) {
            const int64_t deadline = stopDeadlineMs < 0 ? SocketIo::nowMs() + closingWhileStoppedMs : stopDeadlineMs;
            // Destinations closed in turn share the caller's deadline. With 500 ms to go, if the
            // first uses 450 the second has 50 left; one that comes after the deadline gets 0,
            // with which sendAll still tries once.
            timeout = int(qBound<int64_t>(0, deadline - SocketIo::nowMs(), context.writeTimeOutMs));
        }
        // While the run stops its outcome is no longer this stream's: the
        // receiver's close is not awaited.
        const SocketIo::StopCheck stop = context.stopCheck();
        const QString reason = endStream(timeout, stopping ? nullptr : &stop);
        if (!reason.isEmpty()) {
            failed = true;
            context.fail(QStringLiteral("ERROR: TCP/IP Write Error when closing connection (%3:%2): %1")
                             .arg(reason)
                             .arg(port)
                             .arg(host));
        }
    }
    release();
    return failed;
}

QString SendTableDestination::endStream(int timeoutMs, const SocketIo::StopCheck* awaitClose) {
    const QString closedEarly = QStringLiteral("the receiver closed the connection before the end of the stream");
    // Nothing travels from the receiver after its greeting: anything to read
    // now is its close, or a reset, before it had the end marker.
    char byte;
    // Peeks without waiting. EAGAIN is the normal case, an open and silent connection; 0 is an
    // orderly close.
    const ssize_t early = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (early == 0) return closedEarly;
    if (early < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return SocketIo::errorText(errno);
    int error = 0;
    char marker[4];
    TableStream::writeInt32(marker, TableStream::endMarker);
    // Takes no stop check: a stop that arrives now does not cut the marker short, and only
    // timeoutMs bounds the write.
    if (SocketIo::sendAll(fd, marker, 4, timeoutMs, nullptr, &error) != SocketIo::Done)
        return SocketIo::errorText(error);
    ::shutdown(fd, SHUT_WR);
    // Without the wait, an empty result says only that the marker was handed to the kernel, not
    // that the receiver read it.
    if (!awaitClose) return QString();
    // The receiver closes once it has read the end marker. A receiver that
    // closed with part of the stream unread resets the connection instead:
    // then it was not served. The tail of the stream may still wait in the
    // buffers of both ends behind a slow reader: as for a block, the write
    // time-out runs from the last time the receiver took some of it.
    int64_t deadline = SocketIo::nowMs() + timeoutMs;
    SocketIo::SendProgress progress = SocketIo::sendProgress(fd);
    for (;;) {
        const int64_t left = deadline - SocketIo::nowMs();
        const SocketIo::Result r =
            left <= 0 ? SocketIo::TimedOut
                      : SocketIo::waitFor(fd, POLLIN, int(qMin<int64_t>(left, progressCheckMs)), awaitClose, &error);
        if (r == SocketIo::Stopped) return QString();  // the stop is the run's outcome
        // Only this slice ran out, not the whole time-out. With a time-out of 30000 ms, progress
        // seen after 29 s moves the deadline to about 59 s; without progress it stays and left
        // reaches 0.
        if (r == SocketIo::TimedOut && left > 0) {
            const SocketIo::SendProgress now = SocketIo::sendProgress(fd);
            if (now.advancedSince(progress)) deadline = SocketIo::nowMs() + timeoutMs;
            progress = now;
            continue;
        }
        if (r != SocketIo::Done)
            return QStringLiteral("the receiver did not close the connection within %1 ms of the last data it took")
                .arg(timeoutMs);
        char rest[256];
        const ssize_t got = ::recv(fd, rest, sizeof rest, MSG_DONTWAIT);
        // Only an orderly close counts as served. Bytes that arrive instead are dropped and the
        // wait goes on, while a reset comes out below as an error.
        if (got == 0) return QString();
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return SocketIo::errorText(errno);
    }
}
