#pragma once
// The one exception type of the SMPP client, the texts of its codes and the
// categories by which callers retry, fail the message or stop.
#include <QByteArray>
#include <QString>
#include <exception>

namespace smpp {

// Codes of the client itself, above the one-byte SMPP command_status range.
enum ClientCode {
    ClientWrongState = 256,
    HostNotResolved = 257,
    ConnectFailed = 258,
    SequenceExhausted = 259,
    SocketWriteError = 260,
    SocketReadError = 261,
    SocketClosed = 262,
    // A wait ended because the caller's run is being stopped.
    RunStopped = 263,
    // The SMSC sent unbind; it was answered and the link closed.
    SessionEnded = 264,
};

// Some SMPP command_status values the client raises itself, before anything
// is sent, for fields that SMPP cannot carry.
enum CommandStatus {
    StatusOk = 0x00,
    StatusInvalidMessageLength = 0x01,
    StatusInvalidSourceAddress = 0x0A,
    StatusInvalidDestAddress = 0x0B,
    StatusInvalidMessageId = 0x0C,
    StatusInvalidPassword = 0x0E,
    StatusInvalidSystemId = 0x0F,
    StatusInvalidSystemType = 0x53,
    StatusInvalidNumberOfMessages = 0x55,
    StatusInvalidParameterLength = 0xC2,
    StatusUnknownError = 0xFF,
};

enum SmppErrorCategory {
    CategoryNone = 0,
    CategoryConnection = 1,  // drop the connection, reconnect, retry
    CategoryRejected = 2,    // this message or query fails, the run goes on
    CategoryFatal = 3,       // stop the run
    CategoryThrottled = 4,   // as CategoryConnection, with a doubled pause
};

class SmppException : public std::exception {
public:
    // `detail` is the socket's error text for 260 and 261, and is shown only
    // with those; other codes may carry a detail for debugging.
    explicit SmppException(int code, const QString& detail = QString());
    // A request the client refuses before sending anything: `why` is the
    // text, the code that of the matching SMSC status (for its category).
    static SmppException refusal(int code, const QString& why);

    int code() const { return code_; }
    QString detail() const { return detail_; }
    // A request refused before sending, on the client's side (not the SMSC's status).
    bool isRefusal() const { return refused_; }
    // The message callers log and show: statusText of the code, followed at
    // once by the detail for 260 and 261; a refusal's own text.
    QString text() const;
    const char* what() const noexcept override { return what_.constData(); }

private:
    int code_;
    QString detail_;
    bool refused_ = false;
    QByteArray what_;
};

// The text of an SMPP command_status or client code; "Unknown" for others.
QString statusText(int code);

SmppErrorCategory errorCategory(int code);
inline SmppErrorCategory errorCategory(const SmppException& e) { return errorCategory(e.code()); }

}  // namespace smpp
