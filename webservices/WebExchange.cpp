/*
 * Sends one HTTP request over plain TCP or TLS and hands back the whole reply with the place where
 * its body starts. The exchange runs in fixed stages (connect, write, read, check), and the first
 * stage that fails sets an error number from 1 to 7 and returns. A caller turns that number into a
 * warning text afterwards. Connecting, writing and reading are all given the run state, so that a
 * stopped run can end them early.
 */
#include "WebExchange.h"
#include "HostLookup.h"
#include "SharedHelpers.h"
#include <QSslSocket>
#include <QTcpSocket>
#include <cstdlib>
#include <memory>

namespace {
// Ends a failed exchange: the socket closes, and gets up to a second to do so.
void dropSocket(QAbstractSocket* socket) {
    socket->disconnectFromHost();
    // The disconnect may already be complete, and then there is nothing to wait for.
    if (socket->state() != QAbstractSocket::UnconnectedState) socket->waitForDisconnected(1000);
}

// The status number as atoi reads it from byte 9 on: leading digits, else 0.
int statusOf(const QByteArray& reply) {
    // "HTTP/1.1 " takes bytes 0 to 8, so the number starts at byte 9. The reply must hold at least
    // 9 bytes, which run() checks before the call.
    const char* p = reply.constData() + 9;
    const char* end = reply.constData() + reply.size();
    int status = 0;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    while (p < end && *p >= '0' && *p <= '9' && status < 100000) status = status * 10 + (*p++ - '0');
    return status;
}
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }
}  // namespace

// Gives the value of the first Content-Length line in the head, whatever its letter case, or -1
// when there is no such line or no digit follows the name.
qint64 WebExchange::contentLength(const char* head, int length) {
    static const char name[] = "content-length:";
    const int n = int(sizeof(name)) - 1;
    for (int i = 0; i + n <= length; ++i) {
        // A name counts only at the start of a line, so "X-Content-Length:" does not match.
        if (i > 0 && head[i - 1] != '\n') continue;
        int k = 0;
        while (k < n && asciiLower(head[i + k]) == name[k]) ++k;
        if (k < n) continue;
        int p = i + n;
        while (p < length && (head[p] == ' ' || head[p] == '\t')) ++p;
        // -1 also marks that no digit has been read: for "42" the value goes from -1 to 4, then to
        // 42. The bound in the loop keeps a long row of digits from overflowing.
        qint64 value = -1;
        while (p < length && head[p] >= '0' && head[p] <= '9' && value < (qint64(1) << 40))
            value = (value < 0 ? 0 : value * 10) + (head[p++] - '0');
        return value;
    }
    return -1;
}

WebExchange::Reply WebExchange::run(const Target& target, const QByteArray& request, int timeoutMs,
                                    const std::atomic<int>* runState, int statusDetailBytes) {
    Reply r;
    std::unique_ptr<QAbstractSocket> socket;
    if (target.kind == Plain) socket.reset(new QTcpSocket);
    else {
        auto* tls = new QSslSocket;
        tls->setProtocol(QSsl::SecureProtocols);
        socket.reset(tls);
    }
    HostLookup::Failure failure = HostLookup::NoFailure;
    const HostLookup::Security security = target.kind == Plain ? HostLookup::Plain : HostLookup::Tls;
    // Only TlsByName connects by host name; the other kinds use the address already in the target
    // and pass the host name along.
    const bool connected = target.kind == TlsByName
        ? HostLookup::connectSocket(socket.get(), target.host, target.port, timeoutMs, security, &r.detail, runState,
                                    &failure)
        : HostLookup::connectToAddress(socket.get(), target.address, target.port, target.host, timeoutMs, security,
                                       &r.detail, runState, &failure);
    if (!connected) {
        // Only a TLS failure is 2; every other failure to connect, a stop included, is 1.
        r.error = failure == HostLookup::TlsFailed ? 2 : 1;
        r.stopped = failure == HostLookup::Stopped;
        dropSocket(socket.get());
        return r;
    }
    socket->write(request);
    bool stopped = false;
    // write() only queues the request, so the loop waits until the socket has taken all of it. The
    // timeout applies to each wait, not to the whole request.
    while (socket->bytesToWrite() > 0) {
        if (!HostLookup::waitForSocket(socket.get(), HostLookup::BytesWritten, timeoutMs, runState, &stopped)) {
            r.error = 3;
            // The error text is taken before dropSocket, whose own waiting can change it.
            r.detail = socket->errorString();
            r.stopped = stopped;
            dropSocket(socket.get());
            return r;
        }
    }
    r.bytes = readHttpReply(socket.get(), timeoutMs, kHttpReplyDefaultMaxBytes, kHttpReplyAutoDeadline, runState);
    if (r.bytes.isEmpty()) {
        r.error = 4;
        r.detail = socket->errorString();
        // The read gives up when the run is stopped, and says no more.
        r.stopped = HostLookup::stopRequested(runState);
        dropSocket(socket.get());
        return r;
    }
    dropSocket(socket.get());
    // Ten bytes are the least that can hold one digit of the status number.
    if (r.bytes.size() < 10) {
        r.error = 5;
        return r;
    }
    // Any status but 200 is an error, other 2xx codes and redirects included. The detail is the
    // start of the raw reply, status line first.
    if (statusOf(r.bytes) != 200) {
        r.error = 6;
        r.detail = QString::fromUtf8(r.bytes.constData(), qMin(r.bytes.size(), statusDetailBytes));
        return r;
    }
    r.bodyStart = findHttpBodyStart(r.bytes.constData(), r.bytes.size());
    if (r.bodyStart >= r.bytes.size()) {
        r.error = 7;
        return r;
    }
    // A connection cut inside the body ends the read as a close does: the
    // announced length tells the two apart.
    const qint64 announced = contentLength(r.bytes.constData(), r.bodyStart);
    // With 500 bytes announced and 320 received this is read error 4. A reply without a length
    // (-1) is accepted as it came, and so is one longer than announced.
    if (announced >= 0 && r.bytes.size() - r.bodyStart < announced) {
        r.error = 4;
        r.detail = QStringLiteral("the reply ended after %1 of its %2 body bytes")
                       .arg(r.bytes.size() - r.bodyStart)
                       .arg(announced);
        return r;
    }
    return r;
}

QString WebExchange::stoppedText() {
    return QStringLiteral("WARNING: the request was not finished: the run was stopped");
}

// Does not look at reply.stopped: the text for a stopped run comes from stoppedText(). A number
// outside 1 to 7 gives a null string, meaning no warning.
QString WebExchange::tlsWarning(const Reply& reply) {
    switch (reply.error) {
    case 1: return QStringLiteral("WARNING: TCP/IP Connect Error 1: %1").arg(reply.detail);
    case 2: return QStringLiteral("WARNING: TCP/IP Connect Error 2: %1").arg(reply.detail);
    case 3: return QStringLiteral("WARNING: TCP/IP Write Error 3: %1").arg(reply.detail);
    case 4: return QStringLiteral("WARNING: TCP/IP Read Error 4: %1").arg(reply.detail);
    case 5: return QStringLiteral("WARNING: HTTP Error 5: response too short or no response");
    case 6: return QStringLiteral("WARNING: HTTP Error 6: %1").arg(reply.detail);
    case 7: return QStringLiteral("WARNING: HTTP Error 7: empty packet");
    default: return QString();
    }
}
