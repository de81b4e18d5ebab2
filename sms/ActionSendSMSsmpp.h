#pragma once
#include "RemoteAction.h"
#include "RowStep.h"
#include "LongMessageProgress.h"
#include "SecretText.h"
#include "SettingField.h"
#include "SmeAddress.h"
#include <QString>
#include <memory>
#include <vector>

namespace smpp {
class SmppConnection;
class SmppException;
}  // namespace smpp

// "SendSMSsmpp": one SMS per input row through an SMPP server, bound as a
// transmitter. Output: the input columns, then "SMSC_SMS_ID" (the identifier
// the server gave) and "SMSC_SMS_STATUS" ("OK"; "ERROR" when the server
// refused the message, the identifier then holding "ERROR: " and the reason;
// "SKIPPED" for a long text the split strategy does not send, or a row the
// selection passes by; "CONNECTION ERROR" after a give-up).
class ActionSendSMSsmpp : public RemoteAction {
public:
    ActionSendSMSsmpp(XMLNode node, GlobalParameters* context);
    ~ActionSendSMSsmpp() override;

    const char* getTypeName() override { return "SendSMSsmpp"; }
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

    // The validity period of every later submit: a relative SMPP time of
    // `days` and `hours` (each kept within 0..99, the two digits it has).
    static void setRelativeValidity(smpp::SmppConnection& connection, int days, int hours);

    // The numbering plan indicator of each NPI index of the settings.
    static constexpr int kNpiCount = 10;
    static const quint8 smppNpiValues[kNpiCount];

    // Settings (the common ones are in RemoteAction).
    QString from = QStringLiteral("smsFrom");
    QString fromText;
    QString to = QStringLiteral("smsTo");
    QString classCol = QStringLiteral("smsClass");
    QString text = QStringLiteral("smsText");
    bool variableClass = false;
    bool variableFrom = false;
    bool highPriority = false;
    bool allowReplace = false;   // kept and saved only
    bool nullTerminate = true;   // kept and saved only
    int registeredDelivery = 2;  // 0 none, 1 on success and failure, 2 on failure only
    int splitStrategy = 3;       // 0 stop the run, 1 skip, 2 payload, 3 concatenation header, 4 SAR
    int globalClass = 1;         // 1: no class
    int validityDays = 0;
    int validityHours = 0;
    QString server;
    int port = 2775;
    int intervalDisconnect = 50;  // kept and saved only
    int readTimeOut = 5000;
    int writeTimeOut = 5000;
    QString login;
    SecretText password;
    QString systemType = QStringLiteral("SMPP");
    int bTON = 0;
    int bNPI = 1;
    int fromTON = 1;
    int fromNPI = 1;
    int toTON = 1;
    int toNPI = 1;
    int encoding = 0;  // 0 GSM 03.38, 1 UCS-2, 2 Latin-1

private:
    friend class RowStep<ActionSendSMSsmpp>;
    static const std::vector<SettingField<ActionSendSMSsmpp>>& settingFields();
    static const StepRules& stepRules();
    const RetryScheme& retryScheme() const { return scheme; }
    bool setUpColumns(const OneRow* in);
    bool setUpFirstRow(const OneRow* in);
    QString rowKey(const OneRow* in) const;
    RowKind requestRow(const OneRow* in);
    Attempt request(const OneRow* in);
    bool publishRow(const OneRow* in, RowKind kind);

    void connect();
    Attempt failed(const smpp::SmppException& e, bool binding);

    // What the last request left for its row.
    enum class Outcome { Sent, Rejected, Refused };
    // Set when a wait of an attempt ended because the run is being stopped.
    bool stoppedInAttempt = false;
    // The parts of the row's message that were accepted, across reconnections.
    smpp::LongMessageProgress partsSent;

    RetryScheme scheme;
    std::unique_ptr<smpp::SmppConnection> connection;
    smpp::SmeAddress source{QByteArray(), 1, 0};
    smpp::SmeAddress destination{QByteArray(), 1, 0};
    quint8 dataCoding = 0;
    QString lastIdentifier;
    Outcome outcome = Outcome::Sent;
    int fromIndex = -1;
    int toIndex = -1;
    int textIndex = -1;
    int classIndex = -1;
};
