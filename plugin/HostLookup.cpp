/*
 * Resolves host names and opens TCP or TLS connections for Qt sockets, with waits that can end at
 * a time-out or when a run state leaves Running. connectSocket goes through checkSocket and lookUp
 * to connectToAddresses; connectToAddress enters there with an address already known. The TCP
 * connection is made on a bare descriptor and handed to the Qt socket once it stands, and the
 * handshake then runs in waitForSocket. startTls does the same handshake on a connection already
 * in use. Given a run state, the waits are cut into slices, since the blocking calls themselves do
 * not watch it. Look-up and connecting report through Outcome, whose targets are optional.
 */
#include "HostLookup.h"

#include "GlobalParameters.h"
#include "SharedHelpers.h"

#include <QElapsedTimer>
#include <QSslSocket>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Null selects getaddrinfo. Atomic because it may be replaced while other threads look names up.
// The list a resolver returns is released with freeaddrinfo, so it must be allocated in a way that
// fits.
std::atomic<HostLookup::Resolver> resolverInUse{nullptr};

// One look-up, shared by the waiting caller and the thread that runs the
// resolver: a caller that gives up (time-out, stop) leaves the thread to
// finish on its own, and the last of the two frees the record.
struct LookupJob {
    // Guards the fields below, which the resolving thread writes while the caller may be waiting.
    std::mutex lock;
    std::condition_variable finished;
    // The condition the caller waits for; it covers both a wake-up without cause and a thread that
    // finished before the wait began.
    bool done = false;
    int status = 0;
    QList<QHostAddress> addresses;
};

// Resolves without holding the lock, so the caller can still time out or stop meanwhile; the lock
// is taken just to publish the result. The thread has its own copy of the shared pointer, which
// keeps the job alive after the caller has left.
void resolveInto(const std::shared_ptr<LookupJob>& job, const QByteArray& name, HostLookup::Resolver resolver) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    // Asking for one socket type keeps the resolver from listing an address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int status = resolver ? resolver(name.constData(), nullptr, &hints, &result)
                                : ::getaddrinfo(name.constData(), nullptr, &hints, &result);
    QList<QHostAddress> found;
    for (addrinfo* p = result; p; p = p->ai_next) {
        if (!p->ai_addr) continue;
        QHostAddress a(p->ai_addr);
        // Drops repeated addresses, which would otherwise be tried again, and entries that
        // QHostAddress cannot represent. The resolver's order is kept.
        if (!a.isNull() && !found.contains(a)) found.append(a);
    }
    if (result) ::freeaddrinfo(result);
    std::lock_guard<std::mutex> l(job->lock);
    job->status = status;
    job->addresses = found;
    job->done = true;
    job->finished.notify_all();
}

QString resolverText(int status) {
    if (status == EAI_SYSTEM) return QString::fromLocal8Bit(std::strerror(errno));
    return QString::fromLocal8Bit(::gai_strerror(status));
}

QString systemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Milliseconds left of `timeoutMs` (negative: no limit, reported as INT_MAX).
qint64 remaining(const QElapsedTimer& clock, int timeoutMs) {
    // Callers loop, so even this large value is just the length of one wait. With a limit the
    // result never goes below 0: 700 ms into a limit of 500 gives 0.
    if (timeoutMs < 0) return std::numeric_limits<int>::max();
    return std::max<qint64>(0, timeoutMs - clock.elapsed());
}

// The length of the next wait: all the time left when nobody can ask for a stop, otherwise at most
// kStopSliceMs, so that a stop is noticed within about one slice.
int sliceOf(qint64 left, const std::atomic<int>* runState) {
    if (!runState) return int(std::min<qint64>(left, std::numeric_limits<int>::max()));
    return int(std::min<qint64>(left, HostLookup::kStopSliceMs));
}

// Fills the socket address in network byte order and returns the length that connect needs for the
// family. An address that is not IPv4 is treated as IPv6.
socklen_t fillAddress(const QHostAddress& address, quint16 port, sockaddr_storage* out) {
    std::memset(out, 0, sizeof *out);
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(out);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        return sizeof(sockaddr_in);
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    std::memcpy(&in6->sin6_addr, bytes.c, 16);
    bool ok = false;
    const uint scope = address.scopeId().toUInt(&ok);
    if (ok) in6->sin6_scope_id = scope;
    return sizeof(sockaddr_in6);
}

// A TCP connection to one address within timeoutMs; the connected descriptor
// (blocking mode is Qt's matter once it takes it over), or -1 with *why.
int connectDescriptor(const QHostAddress& address, quint16 port, int timeoutMs, const std::atomic<int>* runState,
                      QString* why, bool* stopped) {
    sockaddr_storage sa;
    const socklen_t len = fillAddress(address, port, &sa);
    // Non-blocking, so that connect returns at once and the wait happens in poll, where the
    // time-out and the stop can end it. Close-on-exec keeps the descriptor out of programs started
    // meanwhile.
    const int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = systemError(errno);
        return -1;
    }
    int rc;
    do rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), len);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) return fd;
    // EINPROGRESS means the attempt is under way; another error is final for this address.
    if (errno != EINPROGRESS) {
        *why = systemError(errno);
        ::close(fd);
        return -1;
    }
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Tested before the time, so a stop is reported as such even when the limit has passed
        // too. The flag lets the caller give up instead of trying the next address.
        if (HostLookup::stopRequested(runState)) {
            *stopped = true;
            *why = QStringLiteral("stopped");
            ::close(fd);
            return -1;
        }
        const qint64 left = remaining(clock, timeoutMs);
        if (left <= 0) {
            *why = QStringLiteral("timed out after %1 ms").arg(timeoutMs);
            ::close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        // The descriptor becomes writable when the attempt has ended, whether it succeeded or
        // failed.
        const int n = ::poll(&p, 1, sliceOf(left, runState));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = systemError(errno);
            ::close(fd);
            return -1;
        }
        // Only the slice ran out; the loop tests the stop and the remaining time again.
        if (n == 0) continue;
        int err = 0;
        socklen_t errLen = sizeof err;
        // SO_ERROR tells how the attempt ended: 0 for a connection, otherwise a code such as
        // ECONNREFUSED.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0) err = errno;
        if (err == 0) return fd;
        *why = systemError(err);
        ::close(fd);
        return -1;
    }
}

// The handshake errors name the certificate problem; the socket's general text serves when there
// are none. It must be called before the socket is aborted.
QString sslErrorsText(QSslSocket* ssl) {
    QStringList texts;
    for (const QSslError& e : ssl->sslHandshakeErrors()) texts.append(e.errorString());
    if (texts.isEmpty()) texts.append(ssl->errorString());
    return texts.join(QStringLiteral("; "));
}

// Carries the caller's optional result pointers. fail returns false and succeed returns true, so
// that a function can report and return in one statement.
struct Outcome {
    QString* error;
    HostLookup::Failure* failure;
    bool fail(HostLookup::Failure f, const QString& text) const {
        if (error) *error = text;
        if (failure) *failure = f;
        return false;
    }
    bool succeed() const {
        if (error) error->clear();
        if (failure) *failure = HostLookup::NoFailure;
        return true;
    }
};

// Connects to each address in turn; the handshake follows on the first TCP
// connection (a failed handshake is not retried on the next address: the
// server was reached, and its certificate or protocol is the problem).
bool connectToAddresses(QAbstractSocket* socket, const QList<QHostAddress>& addresses, quint16 port,
                        const QString& hostText, const QString& peerName, int timeoutMs,
                        HostLookup::Security security, const std::atomic<int>* runState, const Outcome& out) {
    // Null for a socket without TLS. checkSocket has already refused that combination with Tls, so
    // the handshake steps can use the pointer untested.
    QSslSocket* ssl = qobject_cast<QSslSocket*>(socket);
    QStringList failures;
    for (const QHostAddress& address : addresses) {
        QString why;
        bool stopped = false;
        const int fd = connectDescriptor(address, port, timeoutMs, runState, &why, &stopped);
        if (stopped) return out.fail(HostLookup::Stopped, QStringLiteral("stopped while connecting to %1:%2")
                                                               .arg(hostText).arg(port));
        if (fd < 0) {
            failures.append(QStringLiteral("%1:%2: %3").arg(address.toString()).arg(port).arg(why));
            continue;
        }
        // On success the Qt socket owns the descriptor and closes it; when it refuses, the
        // descriptor is still ours to close.
        if (!socket->setSocketDescriptor(fd, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
            failures.append(QStringLiteral("%1:%2: %3").arg(address.toString()).arg(port).arg(socket->errorString()));
            ::close(fd);
            continue;
        }
        if (security == HostLookup::Plain) return out.succeed();

        // The socket was connected by descriptor and knows no host name, so the name the
        // certificate is checked against must be set before the handshake starts.
        ssl->setPeerVerifyName(peerName);
        ssl->startClientEncryption();
        bool tlsStopped = false;
        if (HostLookup::waitForSocket(ssl, HostLookup::Encrypted, timeoutMs, runState, &tlsStopped))
            return out.succeed();
        QString text;
        // The cause is worked out before abort, which would itself leave the socket unconnected
        // and so hide a time-out.
        if (tlsStopped) text = QStringLiteral("stopped");
        else if (!ssl->sslHandshakeErrors().isEmpty() || ssl->state() == QAbstractSocket::UnconnectedState)
            text = sslErrorsText(ssl);
        else
            text = QStringLiteral("handshake timed out after %1 ms").arg(timeoutMs);
        ssl->abort();
        return out.fail(tlsStopped ? HostLookup::Stopped : HostLookup::TlsFailed,
                        QStringLiteral("TLS with %1:%2 (%3) failed: %4")
                            .arg(hostText).arg(port).arg(address.toString(), text));
    }
    return out.fail(HostLookup::ConnectFailed,
                    QStringLiteral("cannot connect to %1:%2 (%3)").arg(hostText).arg(port).arg(failures.join(", ")));
}

// Reports only failures and leaves success to the steps that follow. An earlier connection is
// aborted because the socket is about to take over a new descriptor.
bool checkSocket(QAbstractSocket* socket, HostLookup::Security security, const Outcome& out) {
    if (!socket) return out.fail(HostLookup::BadArguments, QStringLiteral("no socket"));
    if (security == HostLookup::Tls && !qobject_cast<QSslSocket*>(socket))
        return out.fail(HostLookup::BadArguments, QStringLiteral("TLS needs a QSslSocket"));
    if (socket->state() != QAbstractSocket::UnconnectedState) socket->abort();
    return true;
}

}  // namespace

// Without a run state there is never a stop; with one, each value other than Running counts as a
// stop.
bool HostLookup::stopRequested(const std::atomic<int>* runState) {
    return runState && runState->load() != GlobalParameters::Running;
}

void HostLookup::setResolver(Resolver resolver) { resolverInUse.store(resolver); }

// Literal addresses are answered at once, without resolver or thread. On success the list holds at
// least one address, which connectSocket relies on when it takes the first; on failure it is left
// empty.
bool HostLookup::lookUp(const QString& host, int timeoutMs, QList<QHostAddress>* addresses, QString* error,
                        const std::atomic<int>* runState, Failure* failure) {
    const Outcome out{error, failure};
    QList<QHostAddress> none;
    if (!addresses) addresses = &none;
    addresses->clear();
    if (isIPv4Address(host)) {
        addresses->append(ipv4AddressFromDecimalText(host));
        return out.succeed();
    }
    const QString name = host.trimmed();
    QHostAddress literal;
    // Only IPv6 is accepted here; IPv4 text that isIPv4Address has refused goes on to the
    // resolver.
    if (literal.setAddress(name) && literal.protocol() == QAbstractSocket::IPv6Protocol) {
        addresses->append(literal);
        return out.succeed();
    }
    if (name.isEmpty()) return out.fail(LookupFailed, QStringLiteral("cannot resolve host '%1': no name").arg(host));

    auto job = std::make_shared<LookupJob>();
    // International names go out in their ASCII form, "bücher" as "xn--bcher-kva". toAce returns
    // nothing for a name it cannot convert, and then the plain UTF-8 text is tried.
    const QByteArray encoded = QUrl::toAce(name).isEmpty() ? name.toUtf8() : QUrl::toAce(name);
    try {
        // getaddrinfo cannot be interrupted, so it runs in a detached thread that the caller can
        // leave behind.
        std::thread(resolveInto, job, encoded, resolverInUse.load()).detach();
    } catch (const std::system_error&) {
        // The time-out and the stop have no effect on this call. The job is done when it returns,
        // so the loop below is skipped.
        resolveInto(job, encoded, resolverInUse.load());  // no thread to spare: resolve here
    }
    QElapsedTimer clock;
    clock.start();
    std::unique_lock<std::mutex> l(job->lock);
    // A finished result is tested first and therefore wins over a stop or time-out at the same
    // moment. The lock is released only inside wait_for, which lets the thread publish.
    while (!job->done) {
        if (stopRequested(runState))
            return out.fail(Stopped, QStringLiteral("stopped while resolving host '%1'").arg(host));
        const qint64 left = remaining(clock, timeoutMs);
        if (left <= 0)
            return out.fail(LookupFailed,
                            QStringLiteral("cannot resolve host '%1': timed out after %2 ms").arg(host).arg(timeoutMs));
        job->finished.wait_for(l, std::chrono::milliseconds(sliceOf(left, runState)));
    }
    if (job->status != 0 || job->addresses.isEmpty())
        return out.fail(LookupFailed, QStringLiteral("cannot resolve host '%1': %2")
                                          .arg(host, job->status ? resolverText(job->status)
                                                                 : QStringLiteral("no address")));
    *addresses = job->addresses;
    return out.succeed();
}

// timeoutMs applies to each step, not to the whole: with 1000 ms and three silent addresses the
// look-up may take 1 s and the attempts 3 s; a handshake would have 1 s of its own.
bool HostLookup::connectSocket(QAbstractSocket* socket, const QString& host, quint16 port, int timeoutMs,
                               Security security, QString* error, const std::atomic<int>* runState,
                               Failure* failure) {
    const Outcome out{error, failure};
    if (!checkSocket(socket, security, out)) return false;
    QList<QHostAddress> addresses;
    if (!lookUp(host, timeoutMs, &addresses, error, runState, failure)) return false;
    // A literal is checked as its canonical text ("127.000.000.001" as 127.0.0.1).
    const bool literal = isIPv4Address(host);
    const QString peerName = literal ? addresses.first().toString() : host.trimmed();
    return connectToAddresses(socket, addresses, port, host, peerName, timeoutMs, security, runState, out);
}

bool HostLookup::connectToAddress(QAbstractSocket* socket, const QHostAddress& address, quint16 port,
                                  const QString& peerName, int timeoutMs, Security security, QString* error,
                                  const std::atomic<int>* runState, Failure* failure) {
    const Outcome out{error, failure};
    if (!checkSocket(socket, security, out)) return false;
    if (address.isNull()) return out.fail(BadArguments, QStringLiteral("no address"));
    // Without a name the certificate could not be tied to a server. A plain connection may leave
    // it empty, and the messages then show the address.
    if (security == Tls && peerName.trimmed().isEmpty())
        return out.fail(BadArguments, QStringLiteral("TLS needs the server's host name"));
    return connectToAddresses(socket, {address}, port, peerName.trimmed().isEmpty() ? address.toString() : peerName,
                              peerName.trimmed(), timeoutMs, security, runState, out);
}

// True once the condition holds; false on a time-out, a stop or a lost connection, and *stopped
// tells the stop from the others. A time-out of 0 tests the condition without waiting.
bool HostLookup::waitForSocket(QAbstractSocket* socket, WaitFor what, int timeoutMs, const std::atomic<int>* runState,
                               bool* stopped) {
    if (stopped) *stopped = false;
    if (!socket) return false;
    QSslSocket* ssl = what == Encrypted ? qobject_cast<QSslSocket*>(socket) : nullptr;
    if (what == Encrypted && !ssl) return false;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (ssl && ssl->isEncrypted()) return true;
        // Tested before the connection state, so data that arrived before the peer closed is still
        // reported.
        if (what == ReadyRead && socket->bytesAvailable() > 0) return true;
        if (what == BytesWritten && socket->bytesToWrite() == 0) return true;
        if (socket->state() != QAbstractSocket::ConnectedState) return false;
        if (stopRequested(runState)) {
            if (stopped) *stopped = true;
            return false;
        }
        const qint64 left = remaining(clock, timeoutMs);
        if (left <= 0) return false;
        const int slice = sliceOf(left, runState);
        bool ready = false;
        switch (what) {
        case ReadyRead: ready = socket->waitForReadyRead(slice); break;
        case BytesWritten: ready = socket->waitForBytesWritten(slice); break;
        case Encrypted: ready = ssl->waitForEncrypted(slice); break;
        }
        // waitForBytesWritten returns true after part of the data, so for writing the loop goes on
        // until bytesToWrite is 0.
        if (ready && what != BytesWritten) return true;
    }
}

// Refusals before the handshake leave the socket as it was; a failure after its start aborts the
// connection, since it cannot go back to clear text.
bool HostLookup::startTls(QSslSocket* socket, const QString& peerName, int timeoutMs, QString* error,
                          const std::atomic<int>* runState) {
    auto fail = [&](const QString& text) {
        if (error) *error = text;
        return false;
    };
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return fail(QStringLiteral("STARTTLS needs a connected socket"));
    if (socket->isEncrypted()) return fail(QStringLiteral("the connection is already encrypted"));
    // Bytes received in clear would stay in the read buffer and later be taken for encrypted data.
    // The caller must therefore have read the server's whole reply before calling.
    if (socket->bytesAvailable() > 0)
        return fail(QStringLiteral("the server sent %1 bytes before the TLS handshake").arg(socket->bytesAvailable()));
    // Set here whatever mode the socket had, so that a certificate that does not verify fails the
    // handshake.
    socket->setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket->setPeerVerifyName(peerName);
    socket->startClientEncryption();
    bool stopped = false;
    if (waitForSocket(socket, Encrypted, timeoutMs, runState, &stopped)) {
        if (error) error->clear();
        return true;
    }
    if (stopped) {
        socket->abort();
        return fail(QStringLiteral("TLS with %1 stopped").arg(peerName));
    }
    QStringList texts;
    // Collected before the abort below, while the socket still holds the errors of the handshake.
    for (const QSslError& e : socket->sslHandshakeErrors()) texts.append(e.errorString());
    if (texts.isEmpty())
        texts.append(socket->error() == QAbstractSocket::SocketTimeoutError
                         ? QStringLiteral("TLS handshake timed out after %1 ms").arg(timeoutMs)
                         : socket->errorString());
    socket->abort();
    return fail(QStringLiteral("TLS handshake with %1 failed: %2").arg(peerName, texts.join(QStringLiteral("; "))));
}
