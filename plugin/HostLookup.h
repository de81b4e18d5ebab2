#pragma once
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <atomic>

class QAbstractSocket;
class QSslSocket;
struct addrinfo;

// Host-name look-ups and connections of the actions. Every blocking wait here
// is bounded by its time-out and cut into slices of kStopSliceMs; between two
// slices it looks at the run state it was given (`runState`, normally
// &GlobalParameters::runState) and gives up as soon as that is no longer
// GlobalParameters::Running, so a stop ends a look-up, a connect, a TLS
// handshake or a wait for data within a slice. A null `runState` never stops.
class HostLookup {
public:
    // Turns off the caching of host-name look-ups. The look-ups below read no
    // cache, so there is nothing to do; the call stays where the actions expect it.
    static void disableCache() {}

    enum Security { Plain, Tls };

    // Why a look-up or connection did not succeed.
    enum Failure {
        NoFailure,
        BadArguments,   // no socket, or Tls without a QSslSocket
        LookupFailed,   // the name has no address, or the look-up ran out of time
        ConnectFailed,  // no address accepted a TCP connection within the time-out
        TlsFailed,      // connected, but the handshake failed or ran out of time
        Stopped         // the run state left Running
    };

    static constexpr int kStopSliceMs = 100;

    // True when `runState` is given and no longer GlobalParameters::Running.
    static bool stopRequested(const std::atomic<int>* runState);

    // Resolves `host` (an isIPv4Address text is taken as it is, decimal
    // groups) within `timeoutMs` (negative: no limit). The addresses come in
    // the resolver's order without repeats.
    static bool lookUp(const QString& host, int timeoutMs, QList<QHostAddress>* addresses, QString* error = nullptr,
                       const std::atomic<int>* runState = nullptr, Failure* failure = nullptr);

    // Connects `socket` (unconnected, or it is aborted first) to host:port:
    // the look-up above, then every address in order until one connects. With
    // Tls the socket must be a QSslSocket; the handshake starts once TCP is
    // connected and the certificate is checked (the socket's own checks) against
    // the host name, or the canonical address text for a literal. The look-up
    // gets `timeoutMs`, each connect attempt `timeoutMs`, the handshake
    // `timeoutMs`. Returns true when connected (and encrypted); otherwise false
    // with a readable text in *error, the cause in *failure, and the socket
    // unconnected. A connect failure and a TLS failure read apart: "cannot
    // connect to ..." and "TLS with ... failed: ...".
    static bool connectSocket(QAbstractSocket* socket, const QString& host, quint16 port, int timeoutMs,
                              Security security = Plain, QString* error = nullptr,
                              const std::atomic<int>* runState = nullptr, Failure* failure = nullptr);

    // The same to an address resolved earlier; with Tls the certificate is
    // checked against `peerName` (the service's host name), not the address.
    static bool connectToAddress(QAbstractSocket* socket, const QHostAddress& address, quint16 port,
                                 const QString& peerName, int timeoutMs, Security security = Plain,
                                 QString* error = nullptr, const std::atomic<int>* runState = nullptr,
                                 Failure* failure = nullptr);

    enum WaitFor { ReadyRead, BytesWritten, Encrypted };
    // Waits up to `timeoutMs` (negative: no limit) for the event, in slices;
    // false on time-out, disconnection or stop (then *stopped is set).
    static bool waitForSocket(QAbstractSocket* socket, WaitFor what, int timeoutMs,
                              const std::atomic<int>* runState, bool* stopped = nullptr);

    // The function that resolves names (getaddrinfo by default); tests put a
    // resolver that never answers in its place. Null restores getaddrinfo.
    using Resolver = int (*)(const char* node, const char* service, const struct addrinfo* hints,
                             struct addrinfo** result);
    static void setResolver(Resolver resolver);

    // STARTTLS on a connected plain `socket`: certificate checks on (the
    // system's trusted CAs, or those of the default SSL configuration), the
    // certificate must name `peerName`, the handshake must end within
    // `timeoutMs` (ended sooner by a stop). Refused when bytes are already
    // buffered unread: they came before the handshake, unprotected, and must
    // not pass for encrypted data. False with a readable text in *error.
    static bool startTls(QSslSocket* socket, const QString& peerName, int timeoutMs, QString* error = nullptr,
                         const std::atomic<int>* runState = nullptr);
};
