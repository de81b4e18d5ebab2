#include "ActionGeocode.h"
#include "Interface_ActionGeocode.h"
#include "ActionSettings.h"
#include "CellCodec.h"
#include "HostFunctions.h"
#include "HostLookup.h"
#include "MainUI.h"
#include "ServiceHosts.h"
#include "SharedHelpers.h"
#include "StatusCells.h"
#include <QCryptographicHash>
#include <new>

namespace {
// Indexes into the cell array. The order must match the column names in setUpColumns and the lists
// in publishRow. Access and Remaining stand last because only GeocodeFarm has them, so the other
// servers simply publish the first five.
enum Place { Latitude = 0, Longitude, Accuracy, Status, AddressReturned, Access, Remaining };
}  // namespace

// Returns the HMAC as base64 text, not as raw bytes: the 20 bytes of SHA-1 become 28 characters. A
// key longer than the 64-byte block is replaced by its digest first.
QByteArray hmacSha1(const QByteArray& key, const QByteArray& message) {
    constexpr int kBlock = 64;
    QByteArray k = key.size() > kBlock ? QCryptographicHash::hash(key, QCryptographicHash::Sha1) : key;
    // Both blocks start as pure padding and only the first k.size() bytes are combined with the
    // key. The rest stays as it is, which equals a key filled up with zeros.
    QByteArray inner(kBlock, char(0x36)), outer(kBlock, char(0x5C));
    for (int i = 0; i < k.size(); ++i) {
        inner[i] = char(inner[i] ^ k[i]);
        outer[i] = char(outer[i] ^ k[i]);
    }
    const QByteArray innerDigest = QCryptographicHash::hash(inner + message, QCryptographicHash::Sha1);
    return QCryptographicHash::hash(outer + innerDigest, QCryptographicHash::Sha1).toBase64();
}

const std::vector<SettingField<ActionGeocode>>& ActionGeocode::settingFields() {
    using F = SettingField<ActionGeocode>;
    // The save order; the constructor reads the same list.
    static const std::vector<F> fields = {
        F::secret("key", &ActionGeocode::key).expanded(),
        F::secret("secret", &ActionGeocode::secret),
        F::flag("forward", &ActionGeocode::forward, true),
        F::integer("server", &ActionGeocode::server, GeocodeFarm),
        F::text("prefix", &ActionGeocode::prefix, QStringLiteral("Geocoding1")),
        F::text("address", &ActionGeocode::address, QStringLiteral("address")),
        F::text("latitude", &ActionGeocode::latitude, QStringLiteral("Latitude")),
        F::text("longitude", &ActionGeocode::longitude, QStringLiteral("Longitude")),
        F::number("maxTroughput", &ActionGeocode::maxTroughput, 0.0),
        F::integer("nMaxRetry", &ActionGeocode::nMaxRetry, 5),
        F::integer("wait", &ActionGeocode::wait, 10),
        F::integer("connectionTimeOut", &ActionGeocode::connectionTimeOut, 5000),
        F::flag("geocodeAllRows", &ActionGeocode::writeAllRows, true),
        F::text("testCol", &ActionGeocode::testCol),
        F::text("testValue", &ActionGeocode::testValue),
    };
    return fields;
}

ActionGeocode::ActionGeocode(XMLNode node, GlobalParameters* context) : WebServiceAction(node, context, 2, 4) {
    ActionSettings::readAll(node, *this, settingFields());
}

QString ActionGeocode::getDescription() { return QStringLiteral("Geocode postal addresses and reverse geocode"); }

QPixmap* ActionGeocode::getIcon(double size) {
    // Both pixmaps are shared by all instances and made on the first call, which must come after
    // the GUI application object exists, as QPixmap requires.
    static QPixmap picture(QStringLiteral(":/EmailSMS/globe.png"));
    static QPixmap cache;
    return resizeIcon(size, &picture, &cache);
}

void ActionGeocode::showHelp() { openHelp(QStringLiteral("5_10_7_geocoding__reverse_geoc"), QString()); }

QStringList ActionGeocode::getTags() { return {QStringLiteral("360_GIS")}; }

QStringList ActionGeocode::getKeywords() {
    static const QStringList words = {
        QStringLiteral("in"),        QStringLiteral("geocode"),  QStringLiteral("address"), QStringLiteral("postal"),
        QStringLiteral("import"),    QStringLiteral("reverse"),  QStringLiteral("coordinate"),
        QStringLiteral("latitude"),  QStringLiteral("longitude"), QStringLiteral("lat"),   QStringLiteral("lon"),
        QStringLiteral("gps"),       QStringLiteral("gis"),      QStringLiteral("network"), QStringLiteral("cloud"),
        QStringLiteral("service")};
    return words;
}

void ActionGeocode::save(WideOStream& out, QString name) {
    ActionSettings::beginElement(this, out, name);
    ActionSettings::writeAll(out, *this, settingFields());
    ActionSettings::endElement(out);
}

// Clears what an earlier run left behind. An index of -1 means that the column was not looked up,
// and -1 remaining queries means that the number is unknown. The warning depends on the direction,
// which is why the retry scheme is built here from the current settings.
bool ActionGeocode::prepareRun() {
    resetWebRun();
    addressIndex = latitudeIndex = longitudeIndex = -1;
    remainingQueries = -1;
    const QString head = forward ? QStringLiteral("WARNING: geocoding address")
                                 : QStringLiteral("WARNING: reverse geocoding coordinates");
    scheme = webRetryScheme(nMaxRetry, wait, head);
    return false;
}

char ActionGeocode::close() {
    ActionItem::close();
    closeWebRun();
    // Overwritten before it is cleared, since clear() alone would release the memory with the key
    // still in it.
    signingKey.fill(0);
    signingKey.clear();
    return 0;
}

ActionItem::StepFunction ActionGeocode::setComputeStep() {
    stepFunction = &RowStep<ActionGeocode>::step;
    return stepFunction;
}

ActionItem* ActionGeocode::newInstance(XMLNode node, GlobalParameters* context) {
    // With nothrow a failed allocation gives a null pointer instead of an exception, so the caller
    // has to check the result.
    return new (std::nothrow) ActionGeocode(node, context);
}

const RemoteAction::StepRules& ActionGeocode::stepRules() const {
    static const StepRules rules = [] {
        StepRules r = StepRules::webService("ERROR: no test column '%1'?\n");
        // When both an input column and the test column are missing, this order makes the error
        // name the input column.
        r.frameLooksUpTestColumn = false;  // after the input columns, in setUpFirstRow
        return r;
    }();
    return rules;
}

// GeocodeFarm gets seven columns and the other servers five. publishRow makes the same distinction
// with the same test, and the two must be changed together.
bool ActionGeocode::setUpColumns(const OneRow* in) {
    const QString& p = prefix;
    if (server == GeocodeFarm)
        setupOutputColumns(in, {{p + QStringLiteral("_Latitude"), false},
                                {p + QStringLiteral("_Longitude"), false},
                                {p + QStringLiteral("_Accuracy"), false},
                                {p + QStringLiteral("_Status"), false},
                                {p + QStringLiteral("_AddressReturned"), false},
                                {p + QStringLiteral("_Access"), false},
                                {p + QStringLiteral("_RemainingQueries"), true}});
    else
        setupOutputColumns(in, {{p + QStringLiteral("_Latitude"), false},
                                {p + QStringLiteral("_Longitude"), false},
                                {p + QStringLiteral("_Accuracy"), false},
                                {p + QStringLiteral("_Status"), false},
                                {p + QStringLiteral("_AddressReturned"), false}});
    // Fills all seven cells, also when five are published, so that they hold valid texts before
    // the first reply arrives.
    setFailureCells(cells, StatusCells::missing());
    return true;
}

// Resolves the columns for the chosen direction only, so the unused names may be wrong without
// harm. A false result follows failRun, and nothing of the request has been built at that point.
bool ActionGeocode::setUpFirstRow(const OneRow* in) {
    if (forward) {
        addressIndex = findColumnOrFail(in, address, this);
        if (addressIndex < 0) {
            failRun(QStringLiteral("ERROR: no address column '") + address + QStringLiteral("'?\n"));
            return false;
        }
    } else {
        latitudeIndex = findColumnOrFail(in, latitude, this);
        if (latitudeIndex < 0) {
            failRun(QStringLiteral("ERROR: no latitude column '") + latitude + QStringLiteral("'?\n"));
            return false;
        }
        // The type is remembered because coordinateText formats real numbers itself but takes
        // other cells as text.
        latitudeIsDouble = in->getMetaType(latitudeIndex).isDouble();
        longitudeIndex = findColumnOrFail(in, longitude, this);
        if (longitudeIndex < 0) {
            failRun(QStringLiteral("ERROR: no longitude column '") + longitude + QStringLiteral("'?\n"));
            return false;
        }
        longitudeIsDouble = in->getMetaType(longitudeIndex).isDouble();
    }
    // The key goes into the query string: encoded, it cannot end the
    // parameter or the request line.
    const QString k = percentEncode(expandString(key.value()));
    QString p;
    // The prefix has to end right where the row's value begins. With the key K, a forward request
    // to GeocodeFarm starts "GET /v3/json/forward/?key=K&addr=" and a reverse one to Google "GET
    // /maps/api/geocode/json?key=K&result_type=street_address&latlng=". GeocodeFarm's key
    // parameter is left out entirely when the key is empty.
    switch (server) {
    case GeocodeFarm:
        p = forward ? QStringLiteral("GET /v3/json/forward/?") : QStringLiteral("GET /v3/json/reverse/?");
        if (!k.isEmpty()) p += QStringLiteral("key=") + k + QLatin1Char('&');
        p += forward ? QStringLiteral("addr=") : QStringLiteral("lat=");
        break;
    default:
        p = (server == GoogleForWork ? QStringLiteral("GET /maps/api/geocode/json?client=")
                                     : QStringLiteral("GET /maps/api/geocode/json?key=")) +
            k + (forward ? QStringLiteral("&address=") : QStringLiteral("&result_type=street_address&latlng="));
        break;
    }
    assignUtf8(&requestPrefix, p);
    if (server == GoogleForWork) {
        // Decoded from a copy: the setting itself stays as the user wrote it.
        QString s = secret.value();
        // The secret is written in the URL variant of base64. fromBase64 expects '+' and '/' by
        // default and skips characters it does not know, so without this step the key would come
        // out wrong and no error would show.
        s.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
        signingKey = QByteArray::fromBase64(s.toLatin1());
    }
    serviceHost = server == GeocodeFarm ? geocodeFarmHost : googleMapsHost;
    // The leading space separates the URL from the protocol version, and the empty line ends the
    // headers. Asking with HTTP/1.0 avoids a reply in chunked encoding.
    assignUtf8(&requestSuffix,
               QStringLiteral(" HTTP/1.0\r\nUser-agent: Quorvane/2.71\r\nHost: ") + serviceHost +
                   QStringLiteral("\r\n\r\n"));
    return setupRowSelection(in, QString::fromUtf8(stepRules().missingTestColumn), true);
}

// Copies what setUpFirstRow worked out. A new member that is set there must be added here too, or
// instances that take over keep its initial value. The query and the remaining count are left out
// because they belong to a single row or reply.
void ActionGeocode::takeOverFromMaster(const ActionGeocode& master) {
    addressIndex = master.addressIndex;
    latitudeIndex = master.latitudeIndex;
    longitudeIndex = master.longitudeIndex;
    latitudeIsDouble = master.latitudeIsDouble;
    longitudeIsDouble = master.longitudeIsDouble;
    serviceHost = master.serviceHost;
    requestPrefix = master.requestPrefix;
    requestSuffix = master.requestSuffix;
    signingKey = master.signingKey;
}

// Gives an empty text when the number cannot be read, which isEmptyInput treats as no input.
QString ActionGeocode::coordinateText(const OneRow* in, int column, bool isDouble) const {
    if (isDouble) {
        bool ok = false;
        const double v = in->colAsDouble(column, &ok);
        if (!ok) return QString();
        // QString::number ignores the locale, so the decimal separator is always a point. Sixteen
        // digits keep the precision without noise: 0.1 stays "0.1", where seventeen would give
        // "0.10000000000000001".
        return QString::number(v, 'g', 16);
    }
    return in->colAsString(column).trimmed();
}

// Does more than test: when it returns false, query holds the encoded value for this row. When it
// returns true, query may still be that of an earlier row and must not be sent.
bool ActionGeocode::isEmptyInput(const OneRow* in) {
    if (forward) {
        const QString t = in->colAsString(addressIndex).trimmed();
        if (t.isEmpty()) return true;
        query = percentEncode(t).toUtf8();
    } else {
        const QString a = coordinateText(in, latitudeIndex, latitudeIsDouble);
        const QString b = coordinateText(in, longitudeIndex, longitudeIsDouble);
        // This is how QString::number writes a NaN, so such a cell counts as empty and is not sent
        // to the service.
        const QLatin1String nan("nan");
        if (a.isEmpty() || b.isEmpty() || a == nan || b == nan) return true;
        // Each number is encoded on its own, so that a cell's text cannot add
        // a parameter or end the request line; the separator stays as it is.
        query = percentEncode(a).toUtf8();
        // The coordinates 50.5 and 4.25 become "50.5&lon=4.25" after GeocodeFarm's "lat=", and
        // "50.5,4.25" after Google's "latlng=".
        query += server == GeocodeFarm ? QByteArrayLiteral("&lon=") : QByteArrayLiteral(",");
        query += percentEncode(b).toUtf8();
    }
    // Signing comes last because the signature covers the finished query.
    if (server == GoogleForWork) query = signRequest(query);
    return false;
}

QByteArray ActionGeocode::signRequest(const QByteArray& q) const {
    // Dropping the four characters of "GET " leaves the path and the query, the text to be signed.
    // It is built from the same encoded bytes that are sent, so both sides compute over identical
    // text.
    const QByteArray signedText = requestPrefix.mid(4) + q;
    QByteArray signature = hmacSha1(signingKey, signedText);
    // '+' and '/' have meanings of their own in a URL, so the signature uses the URL variant of
    // base64, the reverse of what is done to the secret.
    signature.replace('+', '-').replace('/', '_');
    return q + "&signature=" + signature;
}

// Sets every cell to the missing text and then puts the reason into Status, so that no value of an
// earlier row remains. The remaining count goes back to -1, as no reply has told it.
void ActionGeocode::setFailureCells(char** c, char* status) {
    for (int i = 0; i < 7; ++i) c[i] = StatusCells::missing();
    c[Status] = status;
    c[Remaining] = intCell(&remainingQueries);
    remainingQueries = -1;
}

int ActionGeocode::queryService(const QByteArray& q, char** c) {
    HostLookup::disableCache();
    requestBytes = requestPrefix;
    requestBytes += q;
    requestBytes += requestSuffix;
    WebExchange::Target target;
    target.kind = WebExchange::TlsByName;
    target.host = serviceHost;
    target.port = 443;
    WebExchange::Reply reply = exchange(target, requestBytes);
    if (reply.error) {
        setFailureCells(c, StatusCells::httpError());
        return WebExchange::resultCode(reply.error);
    }
    char* begin = reply.bytes.data() + reply.bodyStart;
    int opened = 0;
    if (server != GeocodeFarm) {
        // The reply object becomes the first item of an array that is never
        // closed: the parse reads all its members and ends with code 1.
        --begin;
        *begin = '[';
        opened = 1;
    }
    JsonNode root;
    switch (readJsonReply(reply, begin, JsonReplyReader::FirstNode, opened, &root)) {
    case JsonReply::Read: break;
    case JsonReply::Cut: setFailureCells(c, StatusCells::httpError()); return 1;
    case JsonReply::Broken: setFailureCells(c, StatusCells::jsonError()); return 2;
    }
    // The status is the service's own text: a reply without it holds no
    // result, and its row must not go out with an empty status.
    const JsonNode statusText =
        server == GeocodeFarm ? root.getChildNode(u"STATUS").getChildNode(u"status") : root.getChildNode(u"status");
    if (!statusText.getText(0)) {
        if (reportedError(root)) {
            setFailureCells(c, StatusCells::httpError());
            return 2;
        }
        MainUI::addLog(2, QStringLiteral("ERROR: the reply holds no status\n"));
        setFailureCells(c, StatusCells::jsonError());
        return 2;
    }
    // The reply's bytes are not needed once parsed: the cells are in the arena.
    bool tooLong = false;
    char* lat;
    char* lng;
    char* accuracy;
    char* status;
    char* formatted;
    char* access = StatusCells::missing();
    if (server == GeocodeFarm) {
        const JsonNode result = root.getChildNode(u"RESULTS").getChildNode(0);
        const JsonNode coordinates = result.getChildNode(u"COORDINATES");
        const JsonNode statusNode = root.getChildNode(u"STATUS");
        lat = JsonReplyReader::textCell(coordinates.getChildNode(u"latitude"), &tooLong);
        lng = JsonReplyReader::textCell(coordinates.getChildNode(u"longitude"), &tooLong);
        accuracy = JsonReplyReader::textCell(result.getChildNode(u"accuracy"), &tooLong);
        status = JsonReplyReader::textCell(statusNode.getChildNode(u"status"), &tooLong);
        formatted = JsonReplyReader::textCell(result.getChildNode(u"formatted_address"), &tooLong);
        access = JsonReplyReader::textCell(statusNode.getChildNode(u"access"), &tooLong);
        const JsonNode account = root.getChildNode(u"ACCOUNT");
        const char16_t* used = account.getChildNode(u"used_today").getText(0);
        const char16_t* limit = account.getChildNode(u"usage_limit").getText(0);
        remainingQueries = used && limit ? xmltoi(limit, 0) - xmltoi(used, 0) : -1;
    } else {
        const JsonNode result = root.getChildNode(u"results").getChildNode(0);
        const JsonNode geometry = result.getChildNode(u"geometry");
        const JsonNode location = geometry.getChildNode(u"location");
        lat = JsonReplyReader::textCell(location.getChildNode(u"lat"), &tooLong);
        lng = JsonReplyReader::textCell(location.getChildNode(u"lng"), &tooLong);
        accuracy = JsonReplyReader::textCell(geometry.getChildNode(u"location_type"), &tooLong);
        status = JsonReplyReader::textCell(root.getChildNode(u"status"), &tooLong);
        formatted = JsonReplyReader::textCell(result.getChildNode(u"formatted_address"), &tooLong);
    }
    if (tooLong) {
        MainUI::addLog(2, QStringLiteral("ERROR: a text of the reply is too long for a cell\n"));
        setFailureCells(c, StatusCells::jsonError());
        return 2;
    }
    c[Latitude] = lat;
    c[Longitude] = lng;
    c[Accuracy] = accuracy;
    c[Status] = status;
    c[AddressReturned] = formatted;
    c[Access] = access;
    c[Remaining] = intCell(&remainingQueries);
    return 0;
}

// Rows that were not sent get their cells here. The other kinds keep what queryService left,
// whether values or failure texts.
bool ActionGeocode::publishRow(const OneRow* in, RowKind kind) {
    switch (kind) {
    case RowKind::Skipped:
    case RowKind::NoRemote: setFailureCells(cells, StatusCells::skipped()); break;
    case RowKind::EmptyInput:
        setFailureCells(cells, forward ? StatusCells::emptyAddress() : StatusCells::emptyCoordinates());
        break;
    default: break;  // Done: the request's cells; after a give-up: the cells it left
    }
    if (server == GeocodeFarm)
        publish(in, {cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], cells[6]});
    else
        publish(in, {cells[0], cells[1], cells[2], cells[3], cells[4]});
    return true;
}

// A panel made with a parent is deleted by it, as usual in Qt; without one the caller has to
// delete it.
UpdateClassWidget* ActionGeocode::createInterface(QWidget* parent) { return new Interface_ActionGeocode(parent, this); }
