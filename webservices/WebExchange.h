#pragma once
#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <atomic>

// One HTTP/1.0 request of an enrichment action over a socket of its own,
// made for the request and gone with it: connect, write the whole request,
// read until the peer closes, check the reply. The failures are numbered as
// the actions report them:
//   1 no connection            2 TLS handshake not finished
//   3 request not written      4 nothing read (time-out, cut, too long,
//                                or a body shorter than its Content-Length)
//   5 reply under 10 bytes     6 HTTP status not 200
//   7 no body
// Errors 6 is permanent, the others may pass later.
class WebExchange {
public:
    enum Connection {
        TlsByName,        // TLS from the start to the host name, port 443
        TlsAfterConnect,  // TCP to the resolved address, then TLS verified against the host name
        Plain             // TCP to the resolved address, port 80
    };
    struct Target {
        Connection kind = TlsByName;
        QString host;           // the service's host name (the peer name for TLS)
        QHostAddress address;   // TlsAfterConnect, Plain
        quint16 port = 443;
    };
    struct Reply {
        int error = 0;         // 0, or 1 to 7 as above
        QString detail;        // the socket's error text (1 to 4), the reply's head (6)
        QByteArray bytes;      // the whole reply; its data() is followed by a zero byte
        int bodyStart = 0;     // offset of the body when error is 0
        bool stopped = false;  // errors 1 to 4: the run was stopped during the wait
    };

    // How much of a refused reply error 6 reports.
    static constexpr int kStatusDetailBytes = 1000;

    static Reply run(const Target& target, const QByteArray& request, int timeoutMs,
                     const std::atomic<int>* runState, int statusDetailBytes = kStatusDetailBytes);

    // 1 for a failure that may pass later, 2 for error 6.
    static int resultCode(int error) { return error == 6 ? 2 : 1; }

    // The warning of a TLS action for `error`: "WARNING: TCP/IP Connect Error 1: %1" ...
    static QString tlsWarning(const Reply& reply);
    // What is logged in place of the warning when the run was stopped.
    static QString stoppedText();

    // The value of the Content-Length header of `head` (the bytes before the
    // body), -1 when there is none or it is not a number.
    static qint64 contentLength(const char* head, int length);
};
