#pragma once
#include "RowStep.h"
#include "SecretText.h"
#include "SettingField.h"
#include "WebServiceAction.h"
#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <vector>

// "InfoOnIP": what is known of an address, by one of three jobs:
//   0 the host name of an IPv4 address (reverse look-up)       P_URL
//   1 its geolocation from the IP geolocation service, over TLS
//     P_CountryCode, then by package P_Country, P_Region, P_City,
//     P_Latitude, P_Longitude (1+), P_ZIP (2+), P_ISP, P_Domain (3)
//   2 the whois record of an address or domain name, from the user's
//     command-line whois tool                                    P_Whois
// The first added cell carries the status texts of rows without a result.
class ActionGetInfoOnIP : public WebServiceAction {
public:
    ActionGetInfoOnIP(XMLNode node, GlobalParameters* context);

    const char* getTypeName() override { return "InfoOnIP"; }
    UpdateClassWidget* createInterface(QWidget* parent) override;
    QString getDescription() override;
    QPixmap* getIcon(double size) override;
    void showHelp() override;
    QStringList getTags() override;
    QStringList getKeywords() override;
    void save(WideOStream& out, QString name) override;
    bool prepareRun() override;
    char close() override;
    StepFunction setComputeStep() override;
    ActionItem* newInstance(XMLNode node, GlobalParameters* context) override;

    enum Job { ReverseLookup = 0, Geolocation = 1, Whois = 2 };
    static constexpr int kMaxCells = 9;
    // Whois output past this is not read: the child is ended.
    static constexpr qint64 kMaxWhoisBytes = 4 * 1024 * 1024;
    static constexpr int kWhoisFinishMs = 30000;

    QString address = QStringLiteral("address");
    SecretText key;  // expanded before use
    QString prefix = QStringLiteral("GEOIP1");
    int package = 0;
    int job = ReverseLookup;

    // One request of job 1 for the dotted quad `a`: 0 done, 1 transient, 2 permanent.
    int queryGeolocation(const QString& a, char** cells);
    // One run of the whois tool with the single argument `a`: 0, 1 or 2.
    int queryWhois(const QString& a, char** cells);
    // "HTTP ERROR" in the first cell, the missing cell in the others.
    void setErrorCells(char** cells);

private:
    friend class RowStep<ActionGetInfoOnIP>;
    static const std::vector<SettingField<ActionGetInfoOnIP>>& settingFields();
    const StepRules& stepRules() const;
    bool setUpColumns(const OneRow* in);
    bool setUpFirstRow(const OneRow* in);
    void takeOverFromMaster(const ActionGetInfoOnIP& master);
    bool isEmptyInput(const OneRow* in);
    QString rowKey(const OneRow* in) const { return in->colAsString(addressIndex); }
    RowKind requestRow(const OneRow* in);
    const RetryScheme& retryScheme() const { return scheme; }
    Attempt request(const OneRow*);
    bool publishRow(const OneRow* in, RowKind kind);

    int cellCount() const;
    void fillCells(char* first);
    // The host name of a dotted quad, the empty text when it has none.
    QString reverseLookUp(const QHostAddress& a) const;
    // The warning of an exchange failure, in this action's words.
    static QString exchangeWarning(const WebExchange::Reply& reply);

    RetryScheme scheme;
    int addressIndex = -1;
    QHostAddress serviceAddress;
    QByteArray requestPrefix;
    QByteArray requestSuffix;
    QString whoisTool;
    QString trimmedAddress;
    QHostAddress quad;
    QByteArray requestBytes;
    QByteArray whoisOutput;  // kept between rows for its room
    char* cells[kMaxCells] = {};
};
