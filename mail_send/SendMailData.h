#pragma once
#include "MailAddress.h"
#include "MailHtmlPart.h"
#include "MailMessage.h"
#include "MailTextPart.h"
#include "SmtpClient.h"

#include <QSharedData>
#include <QString>

#include <memory>
#include <vector>

// The state behind one script "SendMail" object: the server, the sender, the
// log-in, the connection of the moment and the one message that every mail
// of the object is composed in. Shared by every script value of the object;
// the last one to go closes the connection. Used on the script engine's
// thread only; every network wait blocks that thread.
class SendMailData : public QSharedData {
public:
    // Takes an empty `from` text's place, so the server always sees a sender.
    static const char* const kDefaultSender;

    // A negative port is the kind's default (25, 465, 587).
    SendMailData(const QString& host, const QString& from, SmtpConnectionKind kind, int port, int timeoutMs);
    ~SendMailData();
    SendMailData(const SendMailData&) = delete;
    SendMailData& operator=(const SendMailData&) = delete;

    // Used from the next connection on; the current one stays as it is.
    void setLoginPassword(const QString& login, const QString& password);
    // 0 connected (and logged in when a log-in was set), 1 failed (no client left).
    int connectToServer();
    // 1 when the server accepted the mail, else 0, with the reason in the
    // log. A mail that cannot be sent as given (an address text with a line
    // break or NUL, or what MailMessage::validate refuses) fails before any
    // connection; else it connects first when there is no open connection.
    // The message is empty again afterwards.
    int sendMessage(const QString& to, const QString& subject, const QString& text, const QString& cc,
                    const QString& bcc, bool html);
    void resetMessage();
    // Quits and drops the connection, if any.
    void close();
    bool isConnected() const { return client && client->isConnected(); }

    QString getHost() const { return host; }
    QString getFrom() const { return from; }
    int getPort() const { return port; }
    SmtpConnectionKind getKind() const { return kind; }
    int getTimeout() const { return timeout; }

private:
    void dropClient();
    // The entries of an address list (MailAddress::parseList): the first
    // always fills `first`, later non-empty ones become addresses of their
    // own for this mail.
    void addRecipients(const QString& list, MailAddress* first, void (MailMessage::*add)(MailAddress*));

    QString from;
    QString host;
    QString login;
    QString password;
    bool loginRequired = false;
    int port;
    SmtpConnectionKind kind;
    int timeout;
    // What the from text held before trimming that refuses every mail
    // (MailAddress::forbiddenBreak), or null.
    const char* fromBreak;
    std::unique_ptr<SmtpClient> client;
    MailMessage message;
    MailAddress sender;
    MailAddress firstTo, firstCc, firstBcc;
    MailTextPart textPart;
    MailHtmlPart htmlPart;
    // The recipients after the first of each list, for the mail being sent.
    std::vector<std::unique_ptr<MailAddress>> extraRecipients;
};
