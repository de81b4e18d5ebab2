/*
 * Answers what is known of the address in each input row, by a reverse name look-up, a TLS request
 * to the geolocation host or a run of the user's whois tool, and adds the answer as text columns.
 * setUpColumns checks the settings and names the columns; setUpFirstRow then finds the address
 * column and prepares what the chosen job needs, which takeOverFromMaster copies into a clone. For
 * a row, isEmptyInput stores the trimmed address, requestRow and request turn it into results, and
 * publishRow hands them on. They share the cells array, whose first entry holds either the first
 * result or a status text.
 */
#include "ActionGetInfoOnIP.h"
#include "ActionSettings.h"
#include "ChildProcessJob.h"
#include "HostFunctions.h"
#include "HostLookup.h"
#include "Interface_GetInfoOnIP.h"
#include "MainUI.h"
#include "ServiceHosts.h"
#include "SharedHelpers.h"
#include "StatusCells.h"
#include "ToolProcess.h"
#include "WhoisToolSetting.h"
#include <QElapsedTimer>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <new>

namespace {
// Both tables are indexed by package, so their length goes with the 0 to 3 check in setUpColumns.
// Package 2, for example, adds "&package=WS9" to the request and fills 7 cells. A further package
// needs an entry in each table, a wider check and its own column and publish lists.
const char* const kPackageParameter[] = {"", "&package=WS5", "&package=WS9", "&package=WS10"};
const int kPackageCells[] = {1, 6, 7, 9};

// A text cell, the empty text included: only a field that is not there is
// the missing cell.
char* textCell(RowBuffer& buffer, const QString& text) {
    // reverseLookUp reports "no name" as a null string; here that becomes an empty cell, so the
    // row still counts as answered.
    return bytesFromQString(buffer, text.isNull() ? QString(QLatin1String("")) : text);
}
// What a whois answer usually fits in.
constexpr int kWhoisOutputRoom = 64 * 1024;
// The part of a refused reply that the warning shows.
constexpr int kStatusDetailBytes = 100;
}  // namespace

UpdateClassWidget* ActionGetInfoOnIP::createInterface(QWidget* parent) { return new Interface_GetInfoOnIP(parent, this); }

// The quoted names belong to the saved format and differ in places from the members:
// "geocodeAllRows" fills writeAllRows, and "maxTroughput" is spelled this way on purpose of
// matching. Changing one would leave settings saved under the old name unread.
const std::vector<SettingField<ActionGetInfoOnIP>>& ActionGetInfoOnIP::settingFields() {
    using F = SettingField<ActionGetInfoOnIP>;
    // The save order; the constructor reads the same list.
    static const std::vector<F> fields = {
        F::text("address", &ActionGetInfoOnIP::address, QStringLiteral("address")),
        F::integer("job", &ActionGetInfoOnIP::job, ReverseLookup),
        F::text("prefix", &ActionGetInfoOnIP::prefix, QStringLiteral("GEOIP1")),
        F::secret("key", &ActionGetInfoOnIP::key).expanded(),
        F::integer("package", &ActionGetInfoOnIP::package, 0),
        F::number("maxTroughput", &ActionGetInfoOnIP::maxTroughput, 0.0),
        F::integer("nMaxRetry", &ActionGetInfoOnIP::nMaxRetry, 5),
        F::integer("wait", &ActionGetInfoOnIP::wait, 10),
        F::integer("connectionTimeOut", &ActionGetInfoOnIP::connectionTimeOut, 5000),
        F::flag("geocodeAllRows", &ActionGetInfoOnIP::writeAllRows, true),
        F::text("testCol", &ActionGetInfoOnIP::testCol),
        F::text("testValue", &ActionGetInfoOnIP::testValue),
    };
    return fields;
}

ActionGetInfoOnIP::ActionGetInfoOnIP(XMLNode node, GlobalParameters* context) : WebServiceAction(node, context, 2, 6) {
    ActionSettings::readAll(node, *this, settingFields());
}

QString ActionGetInfoOnIP::getDescription() { return QStringLiteral("Extract informations from a TCP-IP address"); }

QPixmap* ActionGetInfoOnIP::getIcon(double size) {
    // A QPixmap needs a running GUI application, so both are built on the first call and not at
    // program start. All instances share them.
    static QPixmap picture(QStringLiteral(":/EmailSMS/ip.png"));
    static QPixmap cache;
    return resizeIcon(size, &picture, &cache);
}

void ActionGetInfoOnIP::showHelp() { openHelp(QString(), QString()); }

QStringList ActionGetInfoOnIP::getTags() { return {QStringLiteral("360_GIS")}; }

QStringList ActionGetInfoOnIP::getKeywords() {
    static const QStringList words = {
        QStringLiteral("in"),      QStringLiteral("ip"),       QStringLiteral("tcp"),     QStringLiteral("whois"),
        QStringLiteral("coordinate"), QStringLiteral("lat"),   QStringLiteral("lon"),     QStringLiteral("gis"),
        QStringLiteral("network"), QStringLiteral("download"), QStringLiteral("extract"), QStringLiteral("info")};
    return words;
}

void ActionGetInfoOnIP::save(WideOStream& out, QString name) {
    ActionSettings::beginElement(this, out, name);
    ActionSettings::writeAll(out, *this, settingFields());
    ActionSettings::endElement(out);
}

// The retry scheme is made from the settings as they stand at the start of the run, and its
// warning text follows the job. The column index goes back to -1 so that an earlier run's position
// is not used on a different table.
bool ActionGetInfoOnIP::prepareRun() {
    resetWebRun();
    addressIndex = -1;
    scheme = webRetryScheme(nMaxRetry, wait,
                            job == Whois ? QStringLiteral("WARNING: whois URL address")
                                         : QStringLiteral("WARNING: geolocate IP address"));
    return false;
}

char ActionGetInfoOnIP::close() {
    ActionItem::close();
    closeWebRun();
    serviceAddress.clear();
    rowBuffer.deepReset(0);
    // Assigning a new array gives back the memory that queryWhois reserved and kept between rows;
    // resize(0) would hold on to it.
    whoisOutput = QByteArray();
    return 0;
}

ActionItem::StepFunction ActionGetInfoOnIP::setComputeStep() {
    stepFunction = &RowStep<ActionGetInfoOnIP>::step;
    return stepFunction;
}

ActionItem* ActionGetInfoOnIP::newInstance(XMLNode node, GlobalParameters* context) {
    // With nothrow a failed allocation gives null instead of an exception, so the caller has to
    // check the result.
    return new (std::nothrow) ActionGetInfoOnIP(node, context);
}

const RemoteAction::StepRules& ActionGetInfoOnIP::stepRules() const {
    // Built once and shared by all instances, which works because nothing in the rules depends on
    // an instance's settings.
    static const StepRules rules = [] {
        StepRules r = StepRules::webService("ERROR: no test column '%1'?\n");
        r.frameLooksUpTestColumn = false;  // after the address column, in setUpFirstRow
        return r;
    }();
    return rules;
}

// Reads the table with no range check of its own, so package must have passed setUpColumns. Jobs 0
// and 2 ignore package and give one cell.
int ActionGetInfoOnIP::cellCount() const { return job == Geolocation ? kPackageCells[package] : 1; }

// Has to succeed before cellCount, setUpFirstRow or queryGeolocation runs, since these use package
// as a table index.
bool ActionGetInfoOnIP::setUpColumns(const OneRow* in) {
    // Values no panel offers: refused before anything runs.
    if (job < ReverseLookup || job > Whois) {
        failRun(QStringLiteral("ERROR: job %1 is not one of 0, 1, 2\n").arg(job));
        return false;
    }
    // Checked for the geolocation only: an odd package value left in the settings does not stop a
    // reverse look-up or a whois run.
    if (job == Geolocation && (package < 0 || package > 3)) {
        failRun(QStringLiteral("ERROR: package %1 is not one of 0, 1, 2, 3\n").arg(package));
        return false;
    }
    const QString& p = prefix;
    switch (job) {
    case ReverseLookup: setupOutputColumns(in, {{p + QStringLiteral("_URL"), false}}); break;
    case Whois: setupOutputColumns(in, {{p + QStringLiteral("_Whois"), false}}); break;
    default: {
        // The order is that of the fields in the service's reply: queryGeolocation copies field i
        // into cell i, so a name moved here would stand over another field's value. Each package
        // takes the first names of this one list.
        const AddedColumn all[] = {{p + QStringLiteral("_CountryCode"), false}, {p + QStringLiteral("_Country"), false},
                                   {p + QStringLiteral("_Region"), false},      {p + QStringLiteral("_City"), false},
                                   {p + QStringLiteral("_Latitude"), false},    {p + QStringLiteral("_Longitude"), false},
                                   {p + QStringLiteral("_ZIP"), false},         {p + QStringLiteral("_ISP"), false},
                                   {p + QStringLiteral("_Domain"), false}};
        switch (package) {
        case 0: setupOutputColumns(in, {all[0]}); break;
        case 1: setupOutputColumns(in, {all[0], all[1], all[2], all[3], all[4], all[5]}); break;
        case 2: setupOutputColumns(in, {all[0], all[1], all[2], all[3], all[4], all[5], all[6]}); break;
        default:
            setupOutputColumns(in, {all[0], all[1], all[2], all[3], all[4], all[5], all[6], all[7], all[8]});
            break;
        }
    }
    }
    // Gives all the cells a defined value before the first row, as publishRow passes the pointers
    // on without looking at them.
    fillCells(StatusCells::missing());
    return true;
}

// Runs the checks from cheap to costly: the address column, then the row selection, then the job's
// own needs. A wrong column name therefore ends the run before any host is resolved.
bool ActionGetInfoOnIP::setUpFirstRow(const OneRow* in) {
    addressIndex = findColumnOrFail(in, address, this);
    if (addressIndex < 0) {
        failRun(QStringLiteral("ERROR: no address column '") + address + QStringLiteral("'?\n"));
        return false;
    }
    if (!setupRowSelection(in, QString::fromUtf8(stepRules().missingTestColumn), true)) return false;
    HostLookup::disableCache();
    switch (job) {
    case Geolocation: {
        // Only the geolocation needs the service host: the other jobs run on
        // machines that cannot resolve it.
        if (!(globalParameters && globalParameters->noRemoteWork)) {
            // With noRemoteWork this is passed over and the service address stays unset; such rows
            // are published as skipped and need no connection.
            QList<QHostAddress> addresses;
            if (!HostLookup::lookUp(ipGeolocationHost, connectionTimeOut, &addresses, nullptr, runState()) ||
                addresses.isEmpty()) {
                failRun(QStringLiteral("ERROR: Could not resolve host name for server '") + ipGeolocationHost +
                        QStringLiteral("'?\n"));
                return false;
            }
            // Resolved once: the requests of the run connect to this one address, while the host
            // name still goes into the TLS target and the Host header.
            serviceAddress = addresses.first();
        }
        // The request is cut in two around the address, the one part that changes from row to row.
        // queryGeolocation joins prefix, dotted quad and suffix, so key and package are encoded
        // once per run.
        assignUtf8(&requestPrefix, QStringLiteral("GET /?ip="));
        // Encoded, the key can neither add a parameter nor end the request line.
        assignUtf8(&requestSuffix, QStringLiteral("&key=") + percentEncode(expandString(key.value())) +
                                       QLatin1String(kPackageParameter[package]) +
                                       QStringLiteral(" HTTP/1.0\r\nUser-agent: Quorvane/1.30\r\nHost: ") +
                                       ipGeolocationHost + QStringLiteral("\r\n\r\n"));
        break;
    }
    case Whois: whoisTool = WhoisToolSetting::read(); break;
    default: break;
    }
    return true;
}

// Spares a clone its own host look-up and settings read. A member that setUpFirstRow newly fills
// has to be copied here too, or clones would run with its default.
void ActionGetInfoOnIP::takeOverFromMaster(const ActionGetInfoOnIP& master) {
    addressIndex = master.addressIndex;
    serviceAddress = master.serviceAddress;
    requestPrefix = master.requestPrefix;
    requestSuffix = master.requestSuffix;
    whoisTool = master.whoisTool;
}

// More than a test: it stores the trimmed text that requestRow and request work on, so it must run
// first for each row.
bool ActionGetInfoOnIP::isEmptyInput(const OneRow* in) {
    trimmedAddress = in->colAsString(addressIndex).trimmed();
    return trimmedAddress.isEmpty();
}

// Sets all nine cells whatever the job, so no pointer from an earlier row remains behind the first
// one.
void ActionGetInfoOnIP::fillCells(char* first) {
    cells[0] = first;
    for (int i = 1; i < kMaxCells; ++i) cells[i] = StatusCells::missing();
}

void ActionGetInfoOnIP::setErrorCells(char** c) {
    c[0] = StatusCells::httpError();
    for (int i = 1; i < kMaxCells; ++i) c[i] = StatusCells::missing();
}

// Decides whether a row needs the retry loop. A reverse look-up is answered at once, and an
// address without a name still ends as Done with an empty cell; the geolocation and whois jobs go
// on to the retried request.
RemoteAction::RowKind ActionGetInfoOnIP::requestRow(const OneRow* in) {
    if (job != Whois) {
        // The address is rebuilt from its decimal groups: blanks and line
        // breaks inside the text never reach a request, and "010" is ten.
        quad = isIPv4Address(trimmedAddress) ? ipv4AddressFromDecimalText(trimmedAddress) : QHostAddress();
        if (quad.isNull()) {
            fillCells(StatusCells::notIp());
            return RowKind::Failed;  // counted, not throttled
        }
        if (job == ReverseLookup) {
            fillCells(textCell(rowBuffer, reverseLookUp(quad)));
            return RowKind::Done;
        }
    }
    return RowStep<ActionGetInfoOnIP>::retriedRequest(*this, in);
}

RemoteAction::Attempt ActionGetInfoOnIP::request(const OneRow*) {
    // Frees the texts of the attempt before, so retries do not pile up. Cells made from them are
    // stale from here on, which is why both query methods write all nine cells on every way out.
    rowBuffer.reset();
    return Attempt(job == Whois ? queryWhois(trimmedAddress, cells) : queryGeolocation(quad.toString(), cells));
}

QString ActionGetInfoOnIP::reverseLookUp(const QHostAddress& a) const {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = 0;
    // toIPv4Address gives the number in host byte order, while the socket structure wants network
    // order. 0x0A010203 must lie in memory as the bytes 0A 01 02 03; without htonl a little-endian
    // machine would ask for the address with its groups reversed.
    sa.sin_addr.s_addr = htonl(a.toIPv4Address());
    char host[1024];
    // No NI_NAMEREQD flag is passed, so an address without a name is a success with numeric text.
    // A failed call and that case both end in the null string.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, 0) != 0)
        return QString();
    const QString name = QString::fromLatin1(host);
    // Without a name the service answers with the address itself.
    return isIPv4Address(name) ? QString() : name;
}

// Codes 5 and 7 have a fixed text and no detail; a code outside 1 to 7 gives a null string.
QString ActionGetInfoOnIP::exchangeWarning(const WebExchange::Reply& reply) {
    switch (reply.error) {
    case 1:
    case 2: return QStringLiteral("WARNING: TCP/IP Connect Error: %1").arg(reply.detail);
    case 3: return QStringLiteral("WARNING: TCP/IP Write Error: %1").arg(reply.detail);
    case 4: return QStringLiteral("WARNING: TCP/IP Read Error: %1").arg(reply.detail);
    case 5: return QStringLiteral("WARNING: HTTP Error: response too short or no response");
    case 6: return QStringLiteral("WARNING: HTTP Error: %1").arg(reply.detail);
    case 7: return QStringLiteral("WARNING: HTTP Error: empty packet");
    default: return QString();
    }
}

// Fills all nine cells of c on success and on failure, and returns 0, 1 or 2 for the retry loop.
int ActionGetInfoOnIP::queryGeolocation(const QString& a, char** c) {
    requestBytes = requestPrefix;
    requestBytes += a.toUtf8();
    requestBytes += requestSuffix;
    WebExchange::Target target;
    target.kind = WebExchange::TlsAfterConnect;
    target.host = ipGeolocationHost;
    target.address = serviceAddress;
    target.port = 443;
    const WebExchange::Reply reply =
        WebExchange::run(target, requestBytes, connectionTimeOut, runState(), kStatusDetailBytes);
    if (reply.error) {
        // A failed handshake counts as a failed connection (error 2 is retried as 1).
        if (reply.stopped) MainUI::addLog(2, WebExchange::stoppedText());
        else warn(exchangeWarning(reply));
        setErrorCells(c);
        return WebExchange::resultCode(reply.error);
    }
    const QString body =
        QString::fromUtf8(reply.bytes.constData() + reply.bodyStart, reply.bytes.size() - reply.bodyStart);
    // Every ";" separates, empty fields count, nothing is trimmed; a body
    // without ";" (the service's error text) stands whole in the first cell.
    const QVector<QStringRef> fields = body.splitRef(QLatin1Char(';'));
    // Two limits apply, the package's cell count and the fields received. With package 1 (6
    // cells), "FR;France;" gives "FR", "France", an empty text, then missing cells from the fourth
    // on. With package 0 only "FR" is kept.
    const int n = kPackageCells[package];
    for (int i = 0; i < kMaxCells; ++i)
        c[i] = i < n && i < fields.size() ? textCell(rowBuffer, fields[i].toString()) : StatusCells::missing();
    return 0;
}

// Returns 1 for a timeout or a stop, and 2 where another try would not help: a refused argument, a
// tool that does not start, too much output. The cells stay missing unless it returns 0.
int ActionGetInfoOnIP::queryWhois(const QString& a, char** c) {
    fillCells(StatusCells::missing());
    // The tool would read it as an option ("--version", "-h host").
    if (a.startsWith(QLatin1Char('-'))) {
        warn(QStringLiteral("WARNING: whois address '%1' begins with '-': not passed to the tool\n").arg(a));
        return 2;
    }
    // The start is over when start() returns: a tool that cannot be
    // executed fails at once, with no wait of its own.
    ToolProcess p;
    if (whoisTool.isEmpty() || !p.start(whoisTool, {a})) {
        MainUI::addLog(2, QStringLiteral("ERROR: unable to run \"whois.exe\"."));
        return 2;
    }
    auto* hostJob = static_cast<ChildProcessJob*>(MainUI::getJobHandle());
    const pid_t pid = p.processId();
    // Attached so that a stop of the host also ends the tool. There may be no host job, hence the
    // test here and in end.
    if (hostJob) hostJob->attach(pid);
    // Once the child is attached, every return has to go through this, or the process and its
    // entry in the host job would outlive the row.
    auto end = [&](int result) {
        p.kill();  // reaped here, not left to a later row
        if (hostJob) hostJob->detach(pid);
        return result;
    };
    whoisOutput.reserve(kWhoisOutputRoom);  // kept by resize(0) once reserved
    whoisOutput.resize(0);
    QElapsedTimer clock;
    clock.start();
    // One past the cap: a child that writes more is not read to its end.
    while (!p.readOutput(&whoisOutput, kMaxWhoisBytes + 1, HostLookup::kStopSliceMs)) {
        if (whoisOutput.size() > kMaxWhoisBytes) break;
        if (clock.elapsed() >= kWhoisFinishMs || !isRunning()) return end(1);
    }
    // A stop ends the host's children: what a killed tool left is no answer.
    if (!isRunning()) return end(1);
    if (whoisOutput.size() > kMaxWhoisBytes) {
        warn(QStringLiteral("WARNING: whois output for '%1' is over %2 bytes: not used\n").arg(a).arg(kMaxWhoisBytes));
        return end(2);
    }
    // The child is finished with before its output is parsed; the text is already held in
    // whoisOutput.
    end(0);
    // Bad UTF-8 sequences become U+FFFD.
    const QString text = QString::fromUtf8(whoisOutput);
    // Keeps the last record of the answer, since a tool may print several one after another. With
    // the start at 120 and the end mark at 900, the cell gets 780 characters; with no end mark
    // after the start (e is -1 or less than s) it gets everything from 120 on. Without "Domain
    // Name:" the text is taken from its beginning.
    int s = text.lastIndexOf(QLatin1String("Domain Name:"), -1, Qt::CaseInsensitive);
    if (s < 0) s = 0;
    const int e = text.lastIndexOf(QLatin1String("Last Update of WHOIS"), -1, Qt::CaseInsensitive);
    c[0] = textCell(rowBuffer, e < s ? text.mid(s) : text.mid(s, e - s));
    return 0;
}

bool ActionGetInfoOnIP::publishRow(const OneRow* in, RowKind kind) {
    switch (kind) {
    case RowKind::Skipped:
    case RowKind::NoRemote: fillCells(StatusCells::skipped()); break;
    case RowKind::EmptyInput: fillCells(StatusCells::emptyAddress()); break;
    default: break;  // the request's cells; after a give-up: the cells it left
    }
    char** k = cells;
    // publish takes a list written out in the code, hence one case per cell count. The count must
    // equal the number of columns declared in setUpColumns; the default case is package 3 with 9.
    switch (cellCount()) {
    case 1: publish(in, {k[0]}); break;
    case 6: publish(in, {k[0], k[1], k[2], k[3], k[4], k[5]}); break;
    case 7: publish(in, {k[0], k[1], k[2], k[3], k[4], k[5], k[6]}); break;
    default: publish(in, {k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], k[8]}); break;
    }
    return true;
}
