#include "SmtpClient.h"

#include "HostLookup.h"
#include "MailMessage.h"
#include "MainUI.h"
#include "SharedHelpers.h"

#include <QElapsedTimer>
#include <QSslSocket>
#include <QTcpSocket>

#include <cctype>
#include <cstring>

namespace {

// A reply line longer than this is no SMTP reply (RFC 5321 allows 512).
constexpr qint64 kMaxReplyLine = 64 * 1024;
// Mail data goes to the socket in pieces of this size, and the writer waits
// while more than kMaxBuffered bytes are still unsent.
constexpr int kDataChunk = 256 * 1024;
// The next piece may be queued as soon as the backlog is down to this limit, so the socket holds
// at most about 2 MiB plus one piece of 256 KiB.
constexpr qint64 kMaxBuffered = 2 * 1024 * 1024;

}  // namespace

SmtpClient::SmtpClient(const QString& host, int port, SmtpConnectionKind kind, QObject* parent)
    : QObject(parent), host(host), port(port), kind(kind) {
    createSocket();
}

SmtpClient::~SmtpClient() {
    if (socket->state() != QAbstractSocket::UnconnectedState) {
        // Bytes still queued, such as a QUIT, are written before the socket closes. That can
        // finish at once, hence the second look at the state before waiting.
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState) socket->waitForDisconnected(1000);
    }
}

void SmtpClient::createSocket() {
    if (kind == SmtpPlain) {
        socket = new QTcpSocket(this);
    } else {
        // STARTTLS needs this type too, although it begins in plain text: openConnection casts the
        // socket to QSslSocket for the upgrade.
        QSslSocket* ssl = new QSslSocket(this);
        ssl->setProtocol(QSsl::SecureProtocols);
        ssl->setPeerVerifyMode(QSslSocket::VerifyPeer);
        socket = ssl;
    }
    connect(socket, &QAbstractSocket::errorOccurred, this, &SmtpClient::socketError);
}

void SmtpClient::socketError(QAbstractSocket::SocketError) {
    // The one place that clears the flag. Qt reports a close by the server as an error as well,
    // and the signal arrives during the blocking waits, without an event loop.
    connected = false;
}

bool SmtpClient::waitForReply(int ms) {
    const int t = ms > 0 ? ms : replyTimeout;
    for (;;) {
        while (socket->canReadLine()) {
            const QByteArray line = socket->readLine(kMaxReplyLine);
            // Overwritten by each line, so after a multi-line reply the text and code are those of
            // its last line.
            lastReplyText = QString::fromUtf8(line);
            // Stays 0 for a line that does not begin with three digits; no caller expects 0, so
            // such a reply counts as a refusal.
            lastReplyCode = 0;
            if (line.size() >= 3 && isdigit(uchar(line[0])) && isdigit(uchar(line[1])) && isdigit(uchar(line[2])))
                lastReplyCode = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
            if (lastReplyCode >= 400 && lastReplyCode <= 499) emit smtpError(SmtpServerError);
            if (lastReplyCode >= 500 && lastReplyCode <= 599) emit smtpError(SmtpClientError);
            // "250-SIZE" has a dash in fourth place and the loop reads on; "250 OK" or a bare
            // "250" ends the reply.
            if (line.size() < 4 || line.at(3) != '-') return true;
        }
        // Reached with no complete line in the buffer. If 64 KiB have piled up without a line end,
        // waiting longer is pointless and the reply counts as missing. Otherwise the full time-out
        // starts anew with each wait, so it limits the silence between pieces, not the whole
        // reply.
        if (socket->bytesAvailable() >= kMaxReplyLine ||
            !waitForData(t)) {
            emit smtpError(SmtpResponseTimeoutError);
            return false;
        }
    }
}

bool SmtpClient::waitForData(int ms) {
    // Not HostLookup::waitForSocket: it returns at once while unread bytes
    // wait, and a reply line may arrive in pieces.
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (HostLookup::stopRequested(runState)) {
            stopped = true;
            return false;
        }
        const qint64 left = ms - clock.elapsed();
        if (left <= 0) return false;
        // Without a run state nothing can interrupt the wait, so it is done in one go.
        const int slice = runState ? int(qMin<qint64>(left, HostLookup::kStopSliceMs)) : int(left);
        if (socket->waitForReadyRead(slice)) return true;
        // A false from waitForReadyRead may just mean that the slice is over; the loop goes on
        // unless the connection is gone.
        if (socket->state() != QAbstractSocket::ConnectedState) return false;
    }
}

void SmtpClient::writeRaw(const QByteArray& bytes) {
    socket->write(bytes);
}

void SmtpClient::sendLine(const QByteArray& line) {
    // No result is given: sendMail and authenticate notice a lost connection in the waitForReply
    // that follows.
    if (!connected) return;
    socket->write(line + "\r\n");
}

bool SmtpClient::openConnection() {
    lastErrorText.clear();
    stopped = false;
    QString error;
    HostLookup::Failure failure = HostLookup::NoFailure;
    if (!HostLookup::connectSocket(socket, host, quint16(port), connectTimeout,
                                   kind == SmtpSsl ? HostLookup::Tls : HostLookup::Plain, &error, runState, &failure)) {
        lastErrorText = error;
        stopped = failure == HostLookup::Stopped;
        emit smtpError(SmtpConnectionTimeoutError);
        return false;
    }
    auto expect = [&](int code, const char* step) {
        if (!waitForReply()) {
            lastErrorText = QStringLiteral("no reply to %1").arg(QLatin1String(step));
            return false;
        }
        if (lastReplyCode == code) return true;
        lastErrorText = QStringLiteral("%1: %2").arg(QLatin1String(step), lastReplyText.trimmed());
        emit smtpError(SmtpServerError);
        return false;
    };
    const QByteArray ehlo = "EHLO " + ehloName.toUtf8() + "\r\n";
    if (!expect(220, "greeting")) return false;
    writeRaw(ehlo);
    if (!expect(250, "EHLO")) return false;
    if (kind == SmtpStartTls) {
        writeRaw("STARTTLS\r\n");
        if (!expect(220, "STARTTLS")) return false;
        const QString peerName = isIPv4Address(host) ? ipv4AddressFromDecimalText(host).toString() : host.trimmed();
        if (!HostLookup::startTls(static_cast<QSslSocket*>(socket), peerName, connectTimeout, &error, runState)) {
            // The users log the reason, each with its own context.
            stopped = HostLookup::stopRequested(runState);
            lastErrorText = error;
            return false;
        }
        writeRaw(ehlo);
        if (!expect(250, "EHLO")) return false;
    }
    connected = true;
    return true;
}

bool SmtpClient::login() {
    return authenticate(user, password);
}

bool SmtpClient::authenticate(const QString& userName, const QString& secret) {
    // RFC 4616: authorization id (empty), NUL, user, NUL, password. The line
    // is never logged.
    QByteArray token;
    // User "me" with password "x" gives the five bytes NUL, m, e, NUL, x, sent as AG1lAHg= in
    // base64.
    token.append('\0').append(userName.toUtf8()).append('\0').append(secret.toUtf8());
    QByteArray command = "AUTH PLAIN " + token.toBase64();
    // Both buffers are overwritten as soon as their content has been passed on, token into command
    // and command into the socket; doing it earlier would send zeros.
    token.fill('\0');
    sendLine(command);
    command.fill('\0');
    if (!waitForReply()) {
        emit smtpError(SmtpAuthenticationFailedError);
        return false;
    }
    if (lastReplyCode != 235) {
        emit smtpError(SmtpAuthenticationFailedError);
        return false;
    }
    return true;
}

bool SmtpClient::sendFailed(SendFailure why, const QString& text) {
    lastSendFailure = why;
    lastErrorText = text;
    return false;
}

bool SmtpClient::sendMail(MailMessage& message) {
    lastSendFailure = SendFailure::None;
    lastErrorText.clear();
    stopped = false;
    QString error;
    if (!message.validate(&error) || !message.render(&error)) return sendFailed(SendFailure::InvalidMessage, error);

    const QList<MailAddress*>* lists[] = {&message.recipients(0), &message.recipients(1), &message.recipients(2)};
    int accepted[3] = {0, 0, 0};
    bool dataSent = false;
    bool contentSent = false;

    // Where the transaction stood and how long its last wait was, for the
    // reasons below.
    QString stage;
    int waitMs = replyTimeout;
    auto noReply = [&]() {
        if (contentSent) {
            MainUI::addLog(1, QStringLiteral("Error Sending message content"));
        } else if (dataSent) {
            MainUI::addLog(1, QStringLiteral("Error Sending DATA command"));
        } else {
            static const char* const names[] = {"To", "Cc", "Bcc"};
            for (int i = 0; i < 3; ++i) {
                if (!lists[i]->isEmpty() && accepted[i] < lists[i]->size()) {
                    MainUI::addLog(1, QStringLiteral("Error Sending %1 (recipient %2)")
                                          .arg(QLatin1String(names[i]))
                                          .arg(accepted[i] + 1));
                    break;
                }
            }
        }
        // A closed or broken connection is no silent server. (The connected
        // flag tells neither: a wait that timed out clears it too.)
        if (socket->state() != QAbstractSocket::ConnectedState)
            return sendFailed(SendFailure::NoReply, QStringLiteral("the connection was lost %1").arg(stage));
        return sendFailed(SendFailure::NoReply,
                          QStringLiteral("no reply from the server within %1 ms %2").arg(waitMs).arg(stage));
    };
    auto refused = [&](const QString& step) {
        return sendFailed(SendFailure::Refused, QStringLiteral("%1: %2").arg(step, lastReplyText.trimmed()));
    };

    const QByteArray senderAddress = MailMessage::asciiAddress(message.getSender()->getAddress()).toUtf8();
    stage = QStringLiteral("after MAIL FROM");
    sendLine("MAIL FROM: <" + senderAddress + ">");
    if (!waitForReply()) return noReply();
    if (lastReplyCode != 250) return refused(QStringLiteral("MAIL FROM"));

    for (int i = 0; i < 3; ++i) {
        for (const MailAddress* address : *lists[i]) {
            const QString recipient = MailMessage::asciiAddress(address->getAddress());
            // The reasons name the recipient the server did not take.
            const QString command = QStringLiteral("RCPT TO <%1>").arg(recipient);
            stage = QStringLiteral("after ") + command;
            sendLine("RCPT TO: <" + recipient.toUtf8() + ">");
            if (!waitForReply()) return noReply();
            // 251: not local, will be forwarded; accepted all the same.
            if (lastReplyCode != 250 && lastReplyCode != 251) return refused(command);
            ++accepted[i];
            if (firstRecipientOnly) break;
        }
        if (firstRecipientOnly) break;
    }

    dataSent = true;
    stage = QStringLiteral("after DATA");
    sendLine("DATA");
    if (!waitForReply()) return noReply();
    if (lastReplyCode != 354) return refused(QStringLiteral("DATA"));

    contentSent = true;
    const QByteArray& mail = message.renderedBytes();
    if (!writeMailData(mail)) {
        emit smtpError(SmtpResponseTimeoutError);
        if (socket->state() == QAbstractSocket::ConnectedState) {
            noReply();
            return sendFailed(SendFailure::NoReply,
                              QStringLiteral("the server took no more mail data within %1 ms").arg(replyTimeout));
        }
        stage = QStringLiteral("while the mail data was sent");
        return noReply();
    }
    stage = QStringLiteral("before the server confirmed the mail data");
    waitMs = int(qMin<qint64>(mail.size() / 300 + replyTimeout, 0x7fffffff));
    if (!waitForReply(waitMs)) return noReply();
    if (lastReplyCode != 250) return refused(QStringLiteral("end of data"));
    return true;
}

bool SmtpClient::writeMailData(const QByteArray& mail) {
    if (!connected) return false;
    // The spare 16 bytes cover the overrun: one input byte writes at most four (CR LF and a
    // doubled dot), so w passes stop by three at most, and the ending adds up to seven more.
    QByteArray chunk(kDataChunk + 16, '\0');
    const char* r = mail.constData();
    const char* const end = r + mail.size();
    bool lineStart = true;
    // A CR is held back until the next byte shows whether an LF belongs to it. This flag and
    // lineStart live outside the loop because a line end may fall between two pieces.
    bool pendingCr = false;
    bool finished = false;
    while (!finished) {
        char* const base = chunk.data();
        char* w = base;
        char* const stop = base + kDataChunk;
        while (r < end && w < stop) {
            const char c = *r++;
            if (pendingCr) {
                pendingCr = false;
                *w++ = '\r';
                *w++ = '\n';
                lineStart = true;
                // This LF is the second half of a CR LF already written; without the skip each
                // such line end would be doubled.
                if (c == '\n') continue;
            }
            if (c == '\r') {
                pendingCr = true;
            } else if (c == '\n') {
                *w++ = '\r';
                *w++ = '\n';
                lineStart = true;
            } else {
                // A line holding just "." would end the mail early, so "." goes out as ".." and
                // the server removes the extra dot.
                if (lineStart && c == '.') *w++ = '.';
                *w++ = c;
                lineStart = false;
            }
        }
        if (r == end) {
            if (pendingCr) {
                pendingCr = false;
                *w++ = '\r';
                *w++ = '\n';
            }
            // The line end after the text and the "." line go out with the
            // last piece of the text: a separate small write would wait for
            // the server's delayed acknowledgement (Nagle).
            memcpy(w, "\r\n.\r\n", 5);
            w += 5;
            finished = true;
        }
        // A partly taken piece counts as a failure, since the buffer is refilled from its start in
        // the next round.
        if (!connected || socket->write(base, w - base) != w - base) return false;
        while (socket->bytesToWrite() > kMaxBuffered)
            if (!connected || !HostLookup::waitForSocket(socket, HostLookup::BytesWritten, replyTimeout, runState, &stopped))
                return false;
    }
    return connected;
}

void SmtpClient::quit() {
    sendLine("QUIT");
    // Pushes out what the socket takes at once, without waiting.
    if (connected) socket->flush();
}
