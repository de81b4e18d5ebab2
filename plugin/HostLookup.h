#pragma once
#include <QString>
#include <QtGlobal>

class QAbstractSocket;

// Host-name look-ups of the actions.
class HostLookup {
public:
    // Turns off the caching of host-name look-ups. Qt 5 has no such switch and
    // looks names up with QHostInfo::fromName, which reads no cache, so there
    // is nothing to do; the call stays where the actions expect it.
    static void disableCache() {}

    enum Security { Plain, Tls };

    // Connects `socket` (unconnected, or it is aborted first) to host:port in
    // blocking mode. An IPv4 literal (isIPv4Address) is used directly, built
    // from its decimal groups; any other host is resolved with
    // QHostInfo::fromName and every address found is tried in order until one
    // connects. With Tls the socket must be a QSslSocket: each attempt is
    // connectToHostEncrypted with the host name as the peer name (the
    // canonical address text for a literal), and succeeds only when the
    // handshake completes with the socket's own certificate checks. Each
    // attempt gets `timeoutMs` for the connection and again for the handshake.
    // Returns true when connected (and encrypted); otherwise false with a
    // readable text in *error (when given) and the socket unconnected.
    static bool connectSocket(QAbstractSocket* socket, const QString& host, quint16 port, int timeoutMs,
                              Security security = Plain, QString* error = nullptr);

public:
    // STARTTLS on a connected plain `socket`: certificate checks on (the
    // system's trusted CAs, or those of the default SSL configuration), the
    // certificate must name `peerName`, the handshake must end within
    // `timeoutMs`. Refused when bytes are already buffered unread: they came
    // before the handshake, unprotected, and must not pass for encrypted
    // data. False with a readable text in *error (when given).
    static bool startTls(class QSslSocket* socket, const QString& peerName, int timeoutMs, QString* error = nullptr);
};
