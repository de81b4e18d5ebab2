#pragma once
#include "RowStep.h"
#include "SecretText.h"
#include "SettingField.h"
#include "WebServiceAction.h"
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

// "Geocode": an address into coordinates and a normalised address, or
// coordinates into an address, one request per row to Geocode Farm (server
// 0), the Google Maps Geocoding API with a key (1) or the Google Maps API
// for Work with a client id and a signed request (2).
// Output: the input columns, then P_Latitude, P_Longitude, P_Accuracy,
// P_Status, P_AddressReturned and, for Geocode Farm, P_Access and
// P_RemainingQueries (integer).
class ActionGeocode : public WebServiceAction {
public:
    ActionGeocode(XMLNode node, GlobalParameters* context);

    const char* getTypeName() override { return "Geocode"; }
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
    UpdateClassWidget* createInterface(QWidget* parent) override;

    enum Server { GeocodeFarm = 0, GoogleStandard = 1, GoogleForWork = 2 };

    bool forward = true;
    int server = GeocodeFarm;
    SecretText key;     // API key (servers 0, 1) or client id (2); expanded before use
    SecretText secret;  // server 2's private key, URL-safe Base64
    QString address;
    QString latitude;
    QString longitude;
    QString prefix;

    // One request for `query` (the encoded address or coordinates) into the
    // row's result cells from place N on: 0 done, 1 transient, 2 permanent.
    int queryService(const QByteArray& query, char** cells);
    // The query with "&signature=" and the URL-safe signature of the request's
    // path and query string under the signing key (server 2).
    QByteArray signRequest(const QByteArray& query) const;

private:
    friend class RowStep<ActionGeocode>;
    static const std::vector<SettingField<ActionGeocode>>& settingFields();
    const StepRules& stepRules() const;
    const RetryScheme& retryScheme() const { return scheme; }
    bool setUpColumns(const OneRow* in);
    bool setUpFirstRow(const OneRow* in);
    void takeOverFromMaster(const ActionGeocode& master);
    bool isEmptyInput(const OneRow* in);
    QString rowKey(const OneRow*) const { return QString::fromUtf8(query); }
    Attempt request(const OneRow*) { return Attempt(queryService(query, cells)); }
    bool publishRow(const OneRow* in, RowKind kind);

    int resultCount() const { return server == GeocodeFarm ? 7 : 5; }
    // Every result cell missing, the status `status`, remaining queries -1.
    void setFailureCells(char** cells, char* status);
    // A coordinate cell as text: a double as 'g' with 16 digits, else the cell's text trimmed.
    QString coordinateText(const OneRow* in, int column, bool isDouble) const;

    RetryScheme scheme;
    int addressIndex = -1;
    int latitudeIndex = -1;
    int longitudeIndex = -1;
    bool latitudeIsDouble = false;
    bool longitudeIsDouble = false;
    QString serviceHost;
    QByteArray requestPrefix;
    QByteArray requestSuffix;
    QByteArray signingKey;
    QByteArray query;
    QByteArray requestBytes;
    char* cells[7] = {};
    int32_t remainingQueries = -1;
};

// HMAC-SHA1 (RFC 2104) of `message` under `key`, as standard Base64 (28 characters).
QByteArray hmacSha1(const QByteArray& key, const QByteArray& message);
