#pragma once

#include "ActionGetEmailsListener.h"
#include "RemoteAction.h"
#include "SecretText.h"
#include "SettingField.h"

#include <QString>
#include <atomic>
#include <memory>
#include <vector>

class GetMail;

// "GetEmails": downloads the mails of one IMAP or POP3 mailbox, a row per
// mail (Date, From, To, Cc, Subject and, as `content` asks, Text, Html and
// the names of the saved Images and Attachments), leaving, marking or
// deleting them on the server; or purges mails (no rows). No input pin. The
// password is held as a SecretText: never written in clear, logged or traced.
class ActionGetEmails : public RemoteAction {
public:
    ActionGetEmails(XMLNode node, GlobalParameters* context);
    ~ActionGetEmails() override;

    const char* getTypeName() override { return "GetEmails"; }
    UpdateClassWidget* createInterface(QWidget* parent) override;
    QPixmap* getIcon(double size) override;
    QString getDescription() override;
    void showHelp() override;
    QStringList getTags() override;
    QStringList getKeywords() override;
    void save(WideOStream& out, QString name) override;
    bool prepareRun() override;
    char close() override;
    StepFunction setComputeStep() override;
    double computeCompletion() override { return completion; }
    ActionItem* newInstance(XMLNode node, GlobalParameters* context) override;

    // Settings (nMaxRetry and wait are RemoteAction's).
    QString server;
    int port = 993;
    int readTimeOut = 10000;
    int writeTimeOut = 10000;
    QString login;
    SecretText password;
    QString mailbox = QStringLiteral("INBOX");
    QString imageFolder = QStringLiteral(":/images");
    QString attachmentFolder = QStringLiteral(":/attachments");
    bool ssl = true;
    bool deleteSeenOnly = true;
    bool getUnseenOnly = true;
    int protocol = 0;  // 0 IMAP, 1 POP3
    int purge = 0;
    int postAction = 1;
    int content = 3;
    int older = 0;

    ActionGetEmailsListener listener{this};

private:
    friend class ActionGetEmailsListener;
    static const std::vector<SettingField<ActionGetEmails>>& fieldsBeforeProtocol();
    static const std::vector<SettingField<ActionGetEmails>>& fieldsAfterProtocol();
    static bool step(ActionItem* self);
    bool computeStep();
    bool firstStepSetUp();
    bool endRun(bool failed);
    bool running() const { return isRunning(); }

    std::unique_ptr<GetMail> client;
    bool firstStep = true;
    std::atomic<float> completion{0};
    int columnCount = 0;
};
