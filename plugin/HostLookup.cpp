#include "HostLookup.h"

#include "SharedHelpers.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QSslSocket>
#include <QStringList>

bool HostLookup::connectSocket(QAbstractSocket* socket, const QString& host, quint16 port, int timeoutMs,
                               Security security, QString* error) {
    auto fail = [&](const QString& text) {
        if (error) *error = text;
        return false;
    };
    if (!socket) return fail(QStringLiteral("no socket"));
    QSslSocket* ssl = qobject_cast<QSslSocket*>(socket);
    if (security == Tls && !ssl) return fail(QStringLiteral("TLS needs a QSslSocket"));
    if (socket->state() != QAbstractSocket::UnconnectedState) socket->abort();

    QList<QHostAddress> addresses;
    QString peerName = host.trimmed();
    if (isIPv4Address(host)) {
        QHostAddress address = ipv4AddressFromDecimalText(host);
        addresses.append(address);
        peerName = address.toString();
    } else {
        QHostInfo info = QHostInfo::fromName(peerName);
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
            return fail(QStringLiteral("cannot resolve host '%1': %2").arg(host, info.errorString()));
        addresses = info.addresses();
    }

    QStringList failures;
    for (const QHostAddress& address : addresses) {
        bool ok;
        if (security == Tls) {
            ssl->connectToHostEncrypted(address.toString(), port, peerName);
            ok = ssl->waitForConnected(timeoutMs) && ssl->waitForEncrypted(timeoutMs);
            if (!ok && !ssl->sslHandshakeErrors().isEmpty()) {
                QStringList texts;
                for (const QSslError& e : ssl->sslHandshakeErrors()) texts.append(e.errorString());
                failures.append(QStringLiteral("%1:%2: %3").arg(address.toString()).arg(port).arg(texts.join("; ")));
                ssl->abort();
                continue;
            }
        } else {
            socket->connectToHost(address, port);
            ok = socket->waitForConnected(timeoutMs);
        }
        if (ok) {
            if (error) error->clear();
            return true;
        }
        QString why = socket->error() == QAbstractSocket::SocketTimeoutError
                          ? QStringLiteral("timed out after %1 ms").arg(timeoutMs)
                          : socket->errorString();
        failures.append(QStringLiteral("%1:%2: %3").arg(address.toString()).arg(port).arg(why));
        socket->abort();
    }
    return fail(QStringLiteral("cannot connect to %1:%2 (%3)").arg(host).arg(port).arg(failures.join(", ")));
}

bool HostLookup::startTls(QSslSocket* socket, const QString& peerName, int timeoutMs, QString* error) {
    auto fail = [&](const QString& text) {
        if (error) *error = text;
        return false;
    };
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return fail(QStringLiteral("STARTTLS needs a connected socket"));
    if (socket->isEncrypted()) return fail(QStringLiteral("the connection is already encrypted"));
    if (socket->bytesAvailable() > 0)
        return fail(QStringLiteral("the server sent %1 bytes before the TLS handshake").arg(socket->bytesAvailable()));
    socket->setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket->setPeerVerifyName(peerName);
    socket->startClientEncryption();
    if (socket->waitForEncrypted(timeoutMs)) {
        if (error) error->clear();
        return true;
    }
    QStringList texts;
    for (const QSslError& e : socket->sslHandshakeErrors()) texts.append(e.errorString());
    if (texts.isEmpty())
        texts.append(socket->error() == QAbstractSocket::SocketTimeoutError
                         ? QStringLiteral("TLS handshake timed out after %1 ms").arg(timeoutMs)
                         : socket->errorString());
    socket->abort();
    return fail(QStringLiteral("TLS handshake with %1 failed: %2").arg(peerName, texts.join(QStringLiteral("; "))));
}
