#pragma once
#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QtGlobal>
#include <atomic>

// One SMS to an HTTP SMS gateway: the bytes of its GET request for each kind
// of gateway, and the exchange of one attempt with its reply test. Every SMS
// is one HTTP/1.0 request on a connection of its own; the recipient and the
// text travel in the query string. Knows nothing of rows or actions.
class HttpGatewayRequest {
public:
    // The kinds of gateway; the numbers are the stored `protocol` setting.
    enum Protocol {
        CgiSendSms = 0,   // "GET /cgi-bin/sendsms?": username, password, mclass, from
        SendSms = 1,      // "GET /sendsms?": password only
        SendHtml = 2      // "GET /send.html?smstype=sms&": HTTP Basic authorisation
    };
    static bool isKnownProtocol(int protocol) { return protocol >= CgiSendSms && protocol <= SendHtml; }

    // What stays the same for every SMS of a run.
    struct Fixed {
        int protocol = SendSms;
        QString server;        // goes into the Host line as typed
        bool hasLogin = true;
        QString login;
        QString password;
        int messageClass = -1;  // 0 to 3 for all messages, -1: none (CgiSendSms only)
        QString urlOption;      // further query parameters as typed, CgiSendSms only
    };

    // Builds the bytes before and after the per-SMS query. An unknown
    // protocol gives empty parts; the caller refuses it before.
    void prepare(const Fixed& fixed);

    // The whole request of one SMS. `messageClass` and `sender` are left out
    // when null (they are used by CgiSendSms only).
    QByteArray request(const QString& recipient, const QString& text, const QString* messageClass = nullptr,
                       const QString* sender = nullptr) const;

    const QByteArray& prefix() const { return prefix_; }
    const QByteArray& suffix() const { return suffix_; }

    enum Outcome {
        Accepted,      // a 2xx status
        ConnectError,  // detail: why the connection was not made
        WriteError,    // detail: the socket's error text
        ReadError,     // no status line within the time-out, the connection still open
        TooShort,      // fewer than kMinReplyBytes before the peer closed
        Refused,       // another status; detail: the reply's first 100 bytes
        Stopped        // the run state left Running during a wait
    };
    struct Result {
        Outcome outcome = Accepted;
        QString detail;
    };

    // The least number of bytes a judged reply has: "HTTP/1.x " and a digit.
    static constexpr int kMinReplyBytes = 10;
    // A status line longer than this is judged on its first bytes.
    static constexpr int kMaxStatusLineBytes = 1024;

    // One attempt: connects to address:port, writes `request` in one write
    // and reads up to the end of the status line (or until the peer closes),
    // each step within `timeoutMs`; the rest of the reply is not awaited. The
    // socket is closed before returning. Every wait ends within
    // HostLookup::kStopSliceMs once `runState` leaves Running.
    static Result exchange(const QHostAddress& address, quint16 port, int timeoutMs, const QByteArray& request,
                           const std::atomic<int>* runState);

    // The status code of a reply: the decimal number at offset 9 (after
    // "HTTP/1.x "), leading white space skipped, an optional sign; 0 when
    // there is no digit.
    static int statusCode(const QByteArray& reply);

private:
    int protocol_ = SendSms;
    QByteArray prefix_;
    QByteArray suffix_;
};
