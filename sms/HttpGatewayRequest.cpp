/*
 * Builds the GET request for one SMS and makes one attempt at sending it. prepare() must come
 * first: it leaves the bytes common to a run in prefix_ and suffix_ and remembers the protocol,
 * and request() sets the encoded recipient and text between them. exchange() uses none of that
 * state; it takes finished bytes, connects, writes, reads up to the status line and turns the
 * number from statusCode() into an outcome.
 */
#include "HttpGatewayRequest.h"

#include "HostLookup.h"
#include "SharedHelpers.h"

#include <QTcpSocket>
#include <algorithm>
#include <memory>

namespace {

// Every line of the request ends with CR LF: strict HTTP servers refuse bare
// line feeds.
const char kLineEnd[] = "\r\n";

// An orderly close with force as the fallback: the socket gets up to one second to disconnect,
// then abort() drops the rest. The state is tested again because disconnectFromHost() can finish
// at once, leaving nothing to wait for.
void closeSocket(QTcpSocket* socket) {
    if (socket->state() == QAbstractSocket::UnconnectedState) return;
    socket->disconnectFromHost();
    if (socket->state() != QAbstractSocket::UnconnectedState) socket->waitForDisconnected(1000);
    socket->abort();
}

}  // namespace

void HttpGatewayRequest::prepare(const Fixed& f) {
    protocol_ = f.protocol;
    QString prefix;
    // The leading space ends the query. The Host line stays open here so that a further header can
    // follow; the two line ends after the switch close the last header and then the head.
    QString suffix = QStringLiteral(" HTTP/1.0") + kLineEnd + QStringLiteral("Host: ") + f.server;
    switch (f.protocol) {
    case CgiSendSms:
        prefix = QStringLiteral("GET /cgi-bin/sendsms?");
        // Every parameter brings its own trailing '&', so request() can append "to=" directly:
        // class 1 without a login or options gives "sendsms?mclass=1&to=...".
        if (f.hasLogin)
            prefix += QStringLiteral("username=") + percentEncode(f.login) + QStringLiteral("&password=") +
                      percentEncode(f.password) + QLatin1Char('&');
        if (f.messageClass >= 0) prefix += QStringLiteral("mclass=%1&").arg(f.messageClass);
        if (!f.urlOption.isEmpty()) prefix += f.urlOption + QLatin1Char('&');
        break;
    case SendSms:
        prefix = QStringLiteral("GET /sendsms?");
        if (f.hasLogin) prefix += QStringLiteral("password=") + percentEncode(f.password) + QLatin1Char('&');
        break;
    case SendHtml:
        prefix = QStringLiteral("GET /send.html?smstype=sms&");
        if (f.hasLogin)
            suffix += kLineEnd + QStringLiteral("Authorization: Basic ") +
                      QString::fromLatin1((f.login + QLatin1Char(':') + f.password).toUtf8().toBase64());
        break;
    // protocol_ already holds the unknown kind, so request() returns an empty array too.
    default:
        prefix_.clear();
        suffix_.clear();
        return;
    }
    suffix += kLineEnd;
    suffix += kLineEnd;
    prefix_ = prefix.toUtf8();
    suffix_ = suffix.toUtf8();
}

QByteArray HttpGatewayRequest::request(const QString& recipient, const QString& text, const QString* messageClass,
                                       const QString* sender) const {
    QString query;
    switch (protocol_) {
    case CgiSendSms:
        query = QStringLiteral("to=") + percentEncode(recipient) + QStringLiteral("&text=") + percentEncode(text);
        if (messageClass) query += QStringLiteral("&mclass=") + percentEncode(*messageClass);
        if (sender) query += QStringLiteral("&from=") + percentEncode(*sender);
        break;
    case SendSms:
        query = QStringLiteral("phone=") + percentEncode(recipient) + QStringLiteral("&text=") + percentEncode(text);
        break;
    case SendHtml:
        query = QStringLiteral("smsto=") + percentEncode(recipient) + QStringLiteral("&smsbody=") + percentEncode(text);
        break;
    default: return QByteArray();
    }
    // The query is plain ASCII after the encoding.
    return prefix_ + query.toLatin1() + suffix_;
}

// "HTTP/1.1 202 Accepted" has its first '2' at offset 9; the digits build up 202 and the blank
// ends the loop. A reply of nine bytes or fewer enters no loop and gives 0.
int HttpGatewayRequest::statusCode(const QByteArray& reply) {
    int i = 9;
    const int n = reply.size();
    while (i < n && (reply[i] == ' ' || reply[i] == '\t' || reply[i] == '\r' || reply[i] == '\n' ||
                     reply[i] == '\v' || reply[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < n && (reply[i] == '+' || reply[i] == '-')) negative = reply[i++] == '-';
    qint64 value = 0;
    while (i < n && reply[i] >= '0' && reply[i] <= '9') {
        // Held at 10^9, far beyond any status, so a long run of digits cannot overflow.
        value = std::min<qint64>(value * 10 + (reply[i] - '0'), 1000000000);
        ++i;
    }
    return int(negative ? -value : value);
}

HttpGatewayRequest::Result HttpGatewayRequest::exchange(const QHostAddress& address, quint16 port, int timeoutMs,
                                                        const QByteArray& request, const std::atomic<int>* runState) {
    Result r;
    auto socket = std::make_unique<QTcpSocket>();
    HostLookup::Failure failure = HostLookup::NoFailure;
    QString error;
    if (!HostLookup::connectToAddress(socket.get(), address, port, QString(), timeoutMs, HostLookup::Plain, &error,
                                      runState, &failure)) {
        r.outcome = failure == HostLookup::Stopped ? Stopped : ConnectError;
        r.detail = error;
        closeSocket(socket.get());
        return r;
    }

    bool stopped = false;
    if (socket->write(request) != request.size() ||
        !HostLookup::waitForSocket(socket.get(), HostLookup::BytesWritten, timeoutMs, runState, &stopped)) {
        r.outcome = stopped ? Stopped : WriteError;
        r.detail = socket->errorString();
        closeSocket(socket.get());
        return r;
    }

    // The reply is judged on its whole status line: a line that arrives in
    // pieces is awaited piece by piece, each within the time-out.
    QByteArray reply;
    // After "HTTP/1.1 2" alone there is no line feed yet, so the loop waits for the "00 OK"
    // instead of judging the status as 2. Reading comes before the state test because a closed
    // socket can still hold unread bytes.
    for (;;) {
        reply += socket->readAll();
        if (reply.contains('\n') || reply.size() >= kMaxStatusLineBytes) break;
        if (socket->state() != QAbstractSocket::ConnectedState) break;  // the peer has closed
        // A failed wait means a stop, a time-out or a closed peer, told apart in that order; only
        // after a close are the bytes received so far judged.
        if (!HostLookup::waitForSocket(socket.get(), HostLookup::ReadyRead, timeoutMs, runState, &stopped)) {
            reply += socket->readAll();
            if (stopped) {
                r.outcome = Stopped;
                closeSocket(socket.get());
                return r;
            }
            if (socket->state() == QAbstractSocket::ConnectedState) {
                r.outcome = ReadError;
                r.detail = socket->errorString();
                closeSocket(socket.get());
                return r;
            }
            break;  // closed: judge what has arrived
        }
    }
    closeSocket(socket.get());

    if (reply.size() < kMinReplyBytes) {
        r.outcome = TooShort;
        return r;
    }
    const int status = statusCode(reply);
    // A redirect such as 302 is not followed and ends as Refused, as does the 0 of a missing
    // number. On 2xx the result keeps its defaults, Accepted with no detail.
    if (status >= 200 && status <= 299) return r;
    r.outcome = Refused;
    QByteArray head = reply.left(100);
    const int zero = head.indexOf('\0');
    if (zero >= 0) head.truncate(zero);
    r.detail = QString::fromUtf8(head);
    return r;
}
