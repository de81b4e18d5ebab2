#pragma once
#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>

class MailMessage;

// How the connection is made (the values of the action's "encryption"
// setting and of the script constants).
enum SmtpConnectionKind : int {
    SmtpPlain = 0,     // plain SMTP
    SmtpSsl = 1,       // TLS from the first byte
    SmtpStartTls = 2,  // plain, then STARTTLS after the first EHLO
};

// The code carried by SmtpClient::smtpError.
enum SmtpError : int {
    SmtpConnectionTimeoutError = 0,  // no TCP (or TLS) connection within the connect time-out
    SmtpResponseTimeoutError = 1,    // no complete reply within the reply time-out
    SmtpAuthenticationFailedError = 2,
    SmtpServerError = 3,  // a 4xx reply line, or an unexpected code in the opening dialogue
    SmtpClientError = 4,  // a 5xx reply line
};

// One SMTP connection (plain, TLS from the start, or STARTTLS) with AUTH
// PLAIN and any number of mail transactions. Every wait blocks the calling
// thread up to its time-out; no event loop is needed. Every operation
// reports false on failure; nothing is retried here, and a client is never
// re-opened: its users make a new one per connection.
class SmtpClient : public QObject {
    Q_OBJECT
public:
    // Why the last sendMail returned false.
    enum class SendFailure {
        None,
        InvalidMessage,  // refused before anything was sent (address, content type, size)
        Refused,         // the server answered with another code than the one expected
        NoReply,         // a reply time-out or a lost connection
    };

    SmtpClient(const QString& host, int port, SmtpConnectionKind kind, QObject* parent = nullptr);
    // Closes the socket and waits up to 1000 ms for the disconnection,
    // unless it is already unconnected.
    ~SmtpClient() override;

    void setUser(const QString& value) { user = value; }
    void setPassword(const QString& value) { password = value; }
    void setConnectTimeout(int ms) { connectTimeout = ms; }
    void setReplyTimeout(int ms) { replyTimeout = ms; }
    // Names only the first To recipient to the server (servers that take
    // one recipient per mail); the headers still list everyone.
    void setFirstRecipientOnly(bool value) { firstRecipientOnly = value; }
    // The run state whose stop (no longer GlobalParameters::Running) ends
    // the connect, the TLS handshake and every wait for a reply within
    // HostLookup::kStopSliceMs; null (the default) never stops.
    void setRunState(const std::atomic<int>* value) { runState = value; }
    // True when the last failure came from such a stop.
    bool wasStopped() const { return stopped; }

    // Connects, reads the greeting, EHLO (and STARTTLS, EHLO again).
    bool openConnection();
    // AUTH PLAIN with the stored user and password.
    bool login();
    bool authenticate(const QString& user, const QString& password);
    // One transaction: MAIL FROM, RCPT TO per recipient (250 or 251), DATA,
    // the mail with CR LF line ends and dot-stuffing, ".". The mail is
    // checked and built before the first command, so an invalid or too large
    // one sends nothing and leaves the connection usable. Addresses with a
    // non-ASCII domain go in their IDNA form.
    bool sendMail(MailMessage& message);
    // Writes "QUIT" while connected; reads no reply.
    void quit();

    bool isConnected() const { return connected; }
    int getLastReplyCode() const { return lastReplyCode; }
    QString getLastReplyText() const { return lastReplyText; }
    SendFailure getLastSendFailure() const { return lastSendFailure; }
    // A readable reason of the last failure of openConnection or sendMail:
    // the server's reply with the command it answered (RCPT TO with the
    // recipient), a reply time-out or a lost connection with the stage of
    // the transaction, or why the mail was refused before sending.
    QString getLastErrorText() const { return lastErrorText; }

signals:
    void smtpError(SmtpError error);

public slots:
    void socketError(QAbstractSocket::SocketError error);

private:
    void createSocket();
    // Reads one whole reply (continuation lines "NNN-" up to a last line);
    // `ms` bounds each wait for data, 0 means the reply time-out. False
    // after emitting SmtpResponseTimeoutError when the data stops coming.
    bool waitForReply(int ms = 0);
    // Waits up to `ms` for more data, in slices when a run state is given.
    bool waitForData(int ms);
    // Writes the line and CR LF while connected, else nothing.
    void sendLine(const QByteArray& line);
    // Writes during the opening dialogue, whatever the connected flag.
    void writeRaw(const QByteArray& bytes);
    // The mail text as SMTP data: CR, LF and CR LF become CR LF, a line
    // beginning with "." gets one more; then CR LF and the "." line. Written in steps so that the socket
    // never buffers more than a few megabytes. False when a write stalls.
    bool writeMailData(const QByteArray& mail);
    bool sendFailed(SendFailure why, const QString& text);

    QAbstractSocket* socket = nullptr;
    QString host;
    int port;
    SmtpConnectionKind kind;
    QString ehloName = QStringLiteral("localhost");
    QString user;
    QString password;
    int connectTimeout = 10000;
    int replyTimeout = 10000;
    QString lastReplyText;
    int lastReplyCode = 0;
    bool connected = false;
    bool firstRecipientOnly = false;
    const std::atomic<int>* runState = nullptr;
    bool stopped = false;
    SendFailure lastSendFailure = SendFailure::None;
    QString lastErrorText;
};
