#pragma once
#include "AttachmentSpec.h"
#include "MailAddress.h"
#include "MailHtmlPart.h"
#include "MailMessage.h"
#include "MailTextPart.h"
#include "RemoteAction.h"
#include "RowStep.h"
#include "SecretText.h"
#include "SettingField.h"
#include "SmtpClient.h"

#include <QList>
#include <QMultiMap>
#include <deque>
#include <memory>
#include <vector>

class MailFilePart;

// "SendEmail": one mail per row of input pin 0 through an SMTP server, with
// the files of the attachment definitions and of the table on input pin 1,
// and the status column EMAIL_STATUS. One connection serves many mails; it
// is renewed every `intervalDisconnect` mails and after a failed mail, which
// is tried once more on the new connection.
class ActionSendEmails : public RemoteAction {
public:
    ActionSendEmails(XMLNode node, GlobalParameters* context);
    ~ActionSendEmails() override;

    const char* getTypeName() override { return "SendEmail"; }
    UpdateClassWidget* createInterface(QWidget* parent) override;
    QPixmap* getIcon(double size) override;
    QString getDescription() override { return QStringLiteral("Send emails using a SMTP server"); }
    void showHelp() override;
    QStringList getKeywords() override;
    void save(WideOStream& out, QString name) override;
    bool prepareRun() override;
    char close() override;
    StepFunction setComputeStep() override;
    ActionItem* newInstance(XMLNode node, GlobalParameters* context) override;

    // Settings (nMaxRetry, wait, maxTroughput, writeAllRows, testCol and
    // testValue are the common ones of RemoteAction).
    QString from = QStringLiteral("emailFrom");
    QString to = QStringLiteral("emailTo");
    QString cc = QStringLiteral("emailCC");
    QString bcc = QStringLiteral("emailBCC");
    QString subject = QStringLiteral("emailSubject");
    QString message = QStringLiteral("emailMessage");
    QString attachmentIDs = QStringLiteral("AttachmentIDs");
    QString p2AttachmentIDCol = QStringLiteral("ID");
    QString p2AttachmentFileCol = QStringLiteral("File");
    QString p2AttachmentTypeValue = QString::fromLatin1(AttachmentSpec::kDefaultType);
    QString p2AttachmentTypeCol = QStringLiteral("Type");
    QString p2AttachmentInlineCol = QStringLiteral("IsInline");
    int p2AttachmentTypeMode = 0;    // 0 by file name, 1 p2AttachmentTypeValue, 2 the type column
    int p2AttachmentInlineMode = 0;  // 0 never, 1 always, 2 when the inline column reads as a non-zero number
    bool html = true;
    bool has2Pins = false;  // a failed mail or connection: false stops the run, true marks the row and goes on
    bool includeAllAttachments = true;
    QString server;
    int encryption = SmtpSsl;
    int port = 465;
    int intervalDisconnect = 50;
    int connectionTimeOut = 10000;
    bool hasLogin = true;
    bool bogusSMTP = false;
    QString login;
    SecretText password;

    std::vector<AttachmentSpec> attachments;

private:
    friend class RowStep<ActionSendEmails>;
    static const std::vector<SettingField<ActionSendEmails>>& settingFields();

    // Hooks of the step frame.
    static const StepRules& stepRules();
    bool setUpColumns(const OneRow* in);
    bool setUpFirstRow(const OneRow* in);
    RowKind requestRow(const OneRow* in);
    bool publishRow(const OneRow* in, RowKind kind);

    // 0: go on (abortAll may now be set), 1: the run ends.
    int connectToServer();
    void dropClient();
    void resetMessage();
    void buildMail(const OneRow* in);
    // Why the row's mail cannot be sent as it stands (an address cell with
    // a line break or NUL, or what MailMessage::validate refuses); empty
    // when it can.
    QString refusalOf(const OneRow* in) const;
    // A mail refused before anything was sent: the row fails alone in the
    // continue mode; in the abort mode the run ends.
    RowKind refuseMail(const OneRow* in, const QString& reason);
    // Abort mode: a mail that cannot be sent ends the run with its error.
    RowKind stopOnFailedMail(const OneRow* in, const QString& reason);
    void addRecipients(const OneRow* in, int column, MailAddress& first, void (MailMessage::*add)(MailAddress*));
    MailAddress* spareAddress();
    bool setUpAttachments(const OneRow* in);
    MailFilePart* createPin2Attachment(const OneRow* row, int idCol, int fileCol, int typeCol, int inlineCol,
                                       QString* id);
    void freeParts();

    int findRequiredColumn(const OneRow* in, const QString& name);
    int findOptionalColumn(const OneRow* in, const QString& name);
    int findPin2Column(const OneRow* in, const QString& name, const char* setting);

    // Settings the step reads, taken once per run by prepareRun.
    struct RunSettings {
        bool includeAll = true;
        int typeMode = 0;
        int inlineMode = 0;
        QString typeValue;
    } runSettings;

    QList<MailFilePart*> pin2Parts;               // include-all mode, owned
    QMultiMap<QString, MailFilePart*> partsById;  // attachment-ID mode, owned; newest first per id
    int fromColumnIndex = -1, toColumnIndex = -1, ccColumnIndex = -1, bccColumnIndex = -1;
    int subjectColumnIndex = -1, messageColumnIndex = -1, attachmentIdsColumnIndex = -1;

    MailMessage mailMessage;
    MailTextPart textPart;
    MailHtmlPart htmlPart;
    std::unique_ptr<SmtpClient> smtpClient;
    MailAddress sender, firstTo, firstCc, firstBcc;
    // Further recipients, reused from mail to mail.
    std::deque<MailAddress> spareAddresses;
    size_t sparesUsed = 0;
    char* status = nullptr;
    bool freshConnection = false;  // the set-up has just been done: no renewal for this row
    bool showFromHint = true;
};
