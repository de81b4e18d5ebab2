#pragma once
#include "RemoteAction.h"
#include "RowStep.h"
#include "SecretText.h"
#include "SettingField.h"
#include "SmeAddress.h"
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace smpp {
class SmppConnection;
class SmppException;
}  // namespace smpp

// "SMSQuery": asks an SMPP server, for each input row, for the delivery state
// of a message sent earlier. Output: the input columns, then
// "SMS_FINAL_DATE", "SMS_STATE" (the state's name, or its number with
// stateIsText off) and "SMS_ERROR_CODE". A row whose identifier is missing,
// empty or the error text of a failed send is not queried: it gets an empty
// date, no state and error code -1.
class ActionCheckSMS : public RemoteAction {
public:
    ActionCheckSMS(XMLNode node, GlobalParameters* context);
    ~ActionCheckSMS() override;

    const char* getTypeName() override { return "SMSQuery"; }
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
    ActionItem* newInstance(XMLNode node, GlobalParameters* context) override;

    // The state a refused query is given.
    static constexpr int kQueryRequestFailed = 9;

    // Settings (the common ones are in RemoteAction).
    QString smsID = QStringLiteral("SMSC_SMS_ID");
    QString from = QStringLiteral("smsFrom");
    QString fromText;
    bool stateIsText = true;
    bool variableFrom = false;
    QString server;
    int port = 2775;
    int readTimeOut = 5000;
    int writeTimeOut = 5000;
    QString login;
    SecretText password;

private:
    friend class RowStep<ActionCheckSMS>;
    static const std::vector<SettingField<ActionCheckSMS>>& settingFields();
    static const StepRules& stepRules();
    const RetryScheme& retryScheme() const { return scheme; }
    bool setUpColumns(const OneRow* in);
    bool setUpFirstRow(const OneRow* in);
    bool isEmptyInput(const OneRow* in);
    QString rowKey(const OneRow* in) const;
    RowKind requestRow(const OneRow* in);
    Attempt request(const OneRow* in);
    bool publishRow(const OneRow* in, RowKind kind);

    void connect();
    Attempt failed(const smpp::SmppException& e, bool binding);
    void setNoResult();

    RetryScheme scheme;
    std::unique_ptr<smpp::SmppConnection> connection;
    smpp::SmeAddress source{QByteArray(), 5, 0};
    QString finalDate;
    int32_t state = -1;
    int32_t errorCode = -1;
    int idIndex = -1;
    int fromIndex = -1;
    // Set when a wait of an attempt ended because the run is being stopped.
    bool stoppedInAttempt = false;
};
