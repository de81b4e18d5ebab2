#include "SendMailData.h"

#include "HostLookup.h"
#include "MailReasonText.h"
#include "MainUI.h"

const char* const SendMailData::kDefaultSender = "quorvane@localhost";

namespace {
int defaultPort(SmtpConnectionKind kind) {
    switch (kind) {
    case SmtpPlain: return 25;
    case SmtpStartTls: return 587;
    default: return 465;
    }
}
}  // namespace

SendMailData::SendMailData(const QString& hostText, const QString& fromText, SmtpConnectionKind kind, int port,
                           int timeoutMs)
    : from(fromText.trimmed()),
      host(hostText.trimmed()),
      port(port < 0 ? defaultPort(kind) : port),
      kind(kind),
      timeout(timeoutMs),
      fromBreak(MailAddress::forbiddenBreak(fromText)) {
    if (from.isEmpty()) from = QString::fromLatin1(kDefaultSender);
    // ASCII names and subjects go into the headers as they stand (a script
    // may encode its own), others as encoded words.
    message.setHeaderEncoding(MailEncoding8Bit);
    message.setSender(&sender);
}

SendMailData::~SendMailData() {
    close();
    resetMessage();
}

void SendMailData::setLoginPassword(const QString& loginText, const QString& passwordText) {
    login = loginText;
    password = passwordText;
    loginRequired = true;
}

void SendMailData::dropClient() {
    if (!client) return;
    // QUIT has to be written before the reset, because destroying the client closes its socket.
    client->quit();
    client.reset();
}

void SendMailData::close() {
    dropClient();
    HostLookup::disableCache();
}

int SendMailData::connectToServer() {
    MainUI::addLog(4, QStringLiteral("Connecting to server '%1'...").arg(host));
    close();
    client.reset(new SmtpClient(host, port, kind));
    client->setConnectTimeout(timeout);
    client->setReplyTimeout(timeout);
    if (!client->openConnection()) {
        if (!client->getLastErrorText().isEmpty()) MainUI::addLog(4, client->getLastErrorText());
        MainUI::addLog(2, QStringLiteral("WARNING: could not contact SMTP server '%1'.\n").arg(host));
        dropClient();
        return 1;
    }
    client->setUser(login);
    client->setPassword(password);
    if (loginRequired && !client->login()) {
        MainUI::addLog(2, QStringLiteral("WARNING: login failed on SMTP server '%1'.\n").arg(host));
        dropClient();
        return 1;
    }
    MainUI::addLog(4, QStringLiteral("Connection with SMTP server '%1' successful.\n").arg(host));
    return 0;
}

void SendMailData::addRecipients(const QString& list, MailAddress* first, void (MailMessage::*add)(MailAddress*)) {
    if (list.isEmpty()) return;
    MailAddress::parseList(
        list, *first,
        [this] {
            // Each address is allocated on its own, so the pointers already given to the message
            // stay valid when the vector grows.
            extraRecipients.emplace_back(new MailAddress);
            return extraRecipients.back().get();
        },
        [&](MailAddress* a) { (message.*add)(a); });
}

int SendMailData::sendMessage(const QString& to, const QString& subject, const QString& text, const QString& cc,
                              const QString& bcc, bool html) {
    // A mail that cannot go as the arguments say fails before any connection.
    QString refusal;
    if (fromBreak) refusal = QStringLiteral("the from argument holds %1").arg(QLatin1String(fromBreak));
    const struct {
        const QString* text;
        const char* name;
    } addressTexts[] = {{&to, "to"}, {&cc, "cc"}, {&bcc, "bcc"}};
    for (const auto& a : addressTexts) {
        if (!refusal.isEmpty()) break;
        if (const char* what = MailAddress::forbiddenBreak(*a.text)) {
            refusal = QStringLiteral("the %1 argument holds %2").arg(QLatin1String(a.name), QLatin1String(what));
            break;
        }
    }
    if (refusal.isEmpty()) {
        sender.parse(from);
        addRecipients(to.trimmed(), &firstTo, &MailMessage::addTo);
        addRecipients(cc.trimmed(), &firstCc, &MailMessage::addCc);
        addRecipients(bcc.trimmed(), &firstBcc, &MailMessage::addBcc);
        message.setSubject(subject.trimmed());
        MailTextPart& body = html ? htmlPart : textPart;
        body.setText(text.trimmed());
        message.addPart(&body);
        message.validate(&refusal);
    }
    int sent = 0;
    if (refusal.isEmpty() && (isConnected() || connectToServer() == 0)) {
        sent = client->sendMail(message) ? 1 : 0;
        if (!sent) refusal = client->getLastErrorText();
        // A refused or unanswered transaction may leave the server inside it
        // (a later MAIL FROM would be "nested"): the next mail starts a fresh
        // session. A mail refused before anything was sent leaves the session
        // as it was.
        if (!sent && client->getLastSendFailure() != SmtpClient::SendFailure::InvalidMessage) dropClient();
    }
    // A failed connection has told its own reason.
    if (!refusal.isEmpty())
        MainUI::addLog(2, QStringLiteral("WARNING: the mail to '%1' was not sent: %2\n")
                              .arg(MailReasonText::shown(to.trimmed()), refusal));
    resetMessage();
    return sent;
}

void SendMailData::resetMessage() {
    sender.clear();
    firstTo.clear();
    firstCc.clear();
    firstBcc.clear();
    textPart.clear();
    htmlPart.clear();
    // The message refers to the addresses in extraRecipients by plain pointers, so it is emptied
    // before they are freed.
    message.clear();
    extraRecipients.clear();
}
