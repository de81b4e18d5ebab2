#pragma once
#include "HttpGatewayRequest.h"
#include "RemoteAction.h"
#include "RowStep.h"
#include "SecretText.h"
#include "SettingField.h"
#include <QHostAddress>
#include <vector>

// "SendSMSHttp": sends one SMS per input row through an HTTP SMS gateway
// (HttpGatewayRequest has the kinds) and adds the column SEND_SMS_STATUS:
// "OK", "SKIPPED" (row selection, no remote work) or "CONNECTION ERROR"
// (given up, continue mode).
class ActionSendSMS : public RemoteAction {
public:
    ActionSendSMS(XMLNode node, GlobalParameters* context);

    const char* getTypeName() override { return "SendSMSHttp"; }
    UpdateClassWidget* createInterface(QWidget* parent) override;
    QPixmap* getIcon(double size) override;
    QString getDescription() override;
    void showHelp() override;
    QStringList getKeywords() override;
    void save(WideOStream& out, QString name) override;
    bool prepareRun() override;
    char close() override;
    StepFunction setComputeStep() override;
    ActionItem* newInstance(XMLNode node, GlobalParameters* context) override;

    // Settings (the common ones of RemoteAction: nMaxRetry, wait,
    // maxTroughput, writeAllRows, testCol, testValue, and noAbort, stored
    // as has2Pins).
    int protocol = HttpGatewayRequest::SendSms;
    QString from;
    QString to;
    QString classCol;  // the attribute "class"
    QString text;
    bool variableClass = false;
    QString server;
    // The message class of all messages plus one: 0 none, 1 to 4 classes 0 to
    // 3 (the panel's list index); the attribute holds the class, -1 for none.
    int globalClass = 0;
    int port = 9090;
    int connectionTimeOut = 5000;  // ms for the connection, the write and each wait for reply data
    bool hasLogin = true;
    QString login;
    SecretText password;
    QString urlOption;

private:
    friend class RowStep<ActionSendSMS>;
    const StepRules& stepRules() const;
    const RetryScheme& retryScheme() const { return scheme; }
    bool setUpColumns(const OneRow* in);
    bool setUpFirstRow(const OneRow* in);
    QString rowKey(const OneRow* in) const;
    RowKind requestRow(const OneRow* in);
    Attempt request(const OneRow* in);
    bool publishRow(const OneRow* in, RowKind kind);

    // One attempt at the row's SMS; true when it failed (the warning is logged).
    bool sendSms(const OneRow* in);
    bool sendHttpRequest(const QByteArray& requestBytes);

    RetryScheme scheme;
    int fromColumnIndex = -1;
    int toColumnIndex = -1;
    int textColumnIndex = -1;
    int classColumnIndex = -1;
    QHostAddress serverAddress;
    HttpGatewayRequest gateway;
    bool stoppedInAttempt = false;
};
