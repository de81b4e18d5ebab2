#include "ActionTranslate.h"
#include "Interface_ActionTranslate.h"
#include "ActionSettings.h"
#include "CellCodec.h"
#include "HostFunctions.h"
#include "HostLookup.h"
#include "MainUI.h"
#include "ServiceHosts.h"
#include "SharedHelpers.h"
#include "StatusCells.h"
#include <new>

namespace {
// Indices into cells. setUpColumns names the columns in this same order and publishRow passes the
// cells by number, so a change of order has to be made in all three places.
enum Place { Translated = 0, SourceLanguage, Status };
}  // namespace

// The code is taken from the last parentheses because a name may hold a pair of its own: "Myanmar
// (Burmese) (my)" stands for my.
QStringList translateLanguageList() {
    return {
        "Afrikaans (af)", "Albanian (sq)", "Arabic (ar)", "Armenian (hy)", "Azerbaijani (az)", "Basque (eu)",
        "Belarusian (be)", "Bengali (bn)", "Bosnian (bs)", "Bulgarian (bg)", "Catalan (ca)", "Cebuano (ceb)",
        "Chichewa (ny)", "Chinese Simplified (zh-CN)", "Chinese Traditional (zh-TW)", "Croatian (hr)", "Czech (cs)",
        "Danish (da)", "Dutch (nl)", "English (en)", "Esperanto (eo)", "Estonian (et)", "Filipino (tl)",
        "Finnish (fi)", "French (fr)", "Galician (gl)", "Georgian (ka)", "German (de)", "Greek (el)",
        "Gujarati (gu)", "Haitian Creole (ht)", "Hausa (ha)", "Hebrew (iw)", "Hindi (hi)", "Hmong (hmn)",
        "Hungarian (hu)", "Icelandic (is)", "Igbo (ig)", "Indonesian (id)", "Irish (ga)", "Italian (it)",
        "Japanese (ja)", "Javanese (jw)", "Kannada (kn)", "Kazakh (kk)", "Khmer (km)", "Korean (ko)", "Lao (lo)",
        "Latin (la)", "Latvian (lv)", "Lithuanian (lt)", "Macedonian (mk)", "Malagasy (mg)", "Malay (ms)",
        "Malayalam (ml)", "Maltese (mt)", "Maori (mi)", "Marathi (mr)", "Mongolian (mn)", "Myanmar (Burmese) (my)",
        "Nepali (ne)", "Norwegian (no)", "Persian (fa)", "Polish (pl)", "Portuguese (pt)", "Punjabi (ma)",
        "Romanian (ro)", "Russian (ru)", "Serbian (sr)", "Sesotho (st)", "Sinhala (si)", "Slovak (sk)",
        "Slovenian (sl)", "Somali (so)", "Spanish (es)", "Sudanese (su)", "Swahili (sw)", "Swedish (sv)",
        "Tajik (tg)", "Tamil (ta)", "Telugu (te)", "Thai (th)", "Turkish (tr)", "Ukrainian (uk)", "Urdu (ur)",
        "Uzbek (uz)", "Vietnamese (vi)", "Welsh (cy)", "Yiddish (yi)", "Yoruba (yo)", "Zulu (zu)"};
}

const std::vector<SettingField<ActionTranslate>>& ActionTranslate::settingFields() {
    using F = SettingField<ActionTranslate>;
    // The save order; the constructor reads the same list.
    static const std::vector<F> fields = {
        F::secret("key", &ActionTranslate::key).expanded(),
        F::text("prefix", &ActionTranslate::prefix),
        F::text("text", &ActionTranslate::text, QStringLiteral("text")),
        F::text("source", &ActionTranslate::source, QStringLiteral("AUTO")),
        F::text("destination", &ActionTranslate::destination, QStringLiteral("en")),
        F::number("maxTroughput", &ActionTranslate::maxTroughput, 0.0),
        F::integer("nMaxRetry", &ActionTranslate::nMaxRetry, 5),
        F::integer("wait", &ActionTranslate::wait, 10),
        F::integer("connectionTimeOut", &ActionTranslate::connectionTimeOut, 5000),
        F::flag("geocodeAllRows", &ActionTranslate::writeAllRows, true),
        F::text("testCol", &ActionTranslate::testCol),
        F::text("testValue", &ActionTranslate::testValue),
    };
    return fields;
}

ActionTranslate::ActionTranslate(XMLNode node, GlobalParameters* context) : WebServiceAction(node, context, 2, 5) {
    ActionSettings::readAll(node, *this, settingFields());
}

QString ActionTranslate::getDescription() { return QStringLiteral("Translate text using Google"); }

QPixmap* ActionTranslate::getIcon(double size) {
    // Local statics, since a QPixmap needs a running QGuiApplication: the picture is loaded at the
    // first call, not at program start.
    static QPixmap picture(QStringLiteral(":/EmailSMS/translate.png"));
    static QPixmap cache;
    return resizeIcon(size, &picture, &cache);
}

void ActionTranslate::showHelp() { openHelp(QStringLiteral("5_9_7_google_translate_high_sp"), QString()); }

QStringList ActionTranslate::getTags() { return {QStringLiteral("350_Text Mining"), QStringLiteral("700_Cloud Services")}; }

QStringList ActionTranslate::getKeywords() {
    static const QStringList words = {QStringLiteral("in"),   QStringLiteral("translate"), QStringLiteral("text"),
                                      QStringLiteral("google"), QStringLiteral("rest"),    QStringLiteral("api"),
                                      QStringLiteral("network"), QStringLiteral("cloud")};
    return words;
}

void ActionTranslate::save(WideOStream& out, QString name) {
    ActionSettings::beginElement(this, out, name);
    ActionSettings::writeAll(out, *this, settingFields());
    ActionSettings::endElement(out);
}

bool ActionTranslate::prepareRun() {
    resetWebRun();
    textIndex = -1;
    // Built for each run from nMaxRetry and wait, so a change to these settings counts from the
    // next run on.
    scheme = webRetryScheme(nMaxRetry, wait, QStringLiteral("WARNING: translating text on row"));
    return false;
}

char ActionTranslate::close() {
    ActionItem::close();
    closeWebRun();
    serviceAddress.clear();
    return 0;
}

ActionItem::StepFunction ActionTranslate::setComputeStep() {
    stepFunction = &RowStep<ActionTranslate>::step;
    return stepFunction;
}

ActionItem* ActionTranslate::newInstance(XMLNode node, GlobalParameters* context) {
    // The nothrow form gives null when there is no memory for the object, so the caller has to
    // check the result.
    return new (std::nothrow) ActionTranslate(node, context);
}

const RemoteAction::StepRules& ActionTranslate::stepRules() const {
    // Built once and shared by all instances. setUpFirstRow takes the missing-column message from
    // these rules too, which keeps its wording in one place.
    static const StepRules rules = [] {
        StepRules r = StepRules::webService("ERROR: no test column '%1'?\n");
        r.frameLooksUpTestColumn = false;  // after the text column, in setUpFirstRow
        return r;
    }();
    return rules;
}

bool ActionTranslate::setUpColumns(const OneRow* in) {
    setupOutputColumns(in, {{prefix + QStringLiteral("Translated"), false},
                            {prefix + QStringLiteral("SourceLanguage"), false},
                            {prefix + QStringLiteral("Status"), false}});
    // Gives the three cells a defined value before any request has set them.
    setFailureCells(StatusCells::missing());
    return true;
}

// Encodes the source setting once, as translateText puts a pointer to this buffer into the result
// cells. The buffer must therefore not be resized while a row still uses it.
void ActionTranslate::makeSourceCell() {
    autoSource = source == QLatin1String("AUTO");
    sourceCell.resize(CellCodec::encodedSize(source.size()));
    CellCodec::writeText(sourceCell.data(), reinterpret_cast<const char16_t*>(source.utf16()), source.size());
}

// Goes from the local checks to the network: a missing text or test column ends the set-up before
// any host name is looked up.
bool ActionTranslate::setUpFirstRow(const OneRow* in) {
    textIndex = findColumnOrFail(in, text, this);
    if (textIndex < 0) {
        failRun(QStringLiteral("ERROR: no text column '") + text + QStringLiteral("'?\n"));
        return false;
    }
    // Key and codes are encoded: none of them can add a parameter or end the line.
    QString p = QStringLiteral("GET /language/translate/v2?key=") + percentEncode(expandString(key.value())) +
                QStringLiteral("&format=text&target=") + percentEncode(destination);
    // Without a source parameter the service detects the language itself, and translateText then
    // reads the detected code from the reply.
    if (source != QLatin1String("AUTO")) p += QStringLiteral("&source=") + percentEncode(source);
    // q has to stay the last parameter, because translateText appends the encoded text directly to
    // this prefix: the text "bonjour" gives "...&q=bonjour HTTP/1.0".
    p += QStringLiteral("&q=");
    assignUtf8(&requestPrefix, p);
    // The leading blank ends the request target after the text, and the empty line at the end
    // closes the header.
    assignUtf8(&requestSuffix, QStringLiteral(" HTTP/1.0\r\nUser-agent: Quorvane/1.54\r\nHost: ") + translateHost +
                                   QStringLiteral("\r\n\r\n"));
    if (!setupRowSelection(in, QString::fromUtf8(stepRules().missingTestColumn), true)) return false;
    // With remote work switched off, set-up needs no network and serviceAddress stays unset. A
    // null globalParameters counts as remote work allowed.
    if (!(globalParameters && globalParameters->noRemoteWork)) {
        QList<QHostAddress> addresses;
        // A lookup that succeeds with an empty list is a failure too, since first() below requires
        // an element.
        if (!HostLookup::lookUp(translateHost, connectionTimeOut, &addresses, nullptr, runState()) ||
            addresses.isEmpty()) {
            failRun(QStringLiteral("ERROR: Could not resolve host name for server '") + translateHost +
                    QStringLiteral("'?\n"));
            return false;
        }
        serviceAddress = addresses.first();
    }
    makeSourceCell();
    return true;
}

// Spares the clone the column search, the building of the request and the host lookup. The two
// request parts may share their bytes with the master, as translateText only reads them.
void ActionTranslate::takeOverFromMaster(const ActionTranslate& master) {
    textIndex = master.textIndex;
    serviceAddress = master.serviceAddress;
    requestPrefix = master.requestPrefix;
    requestSuffix = master.requestSuffix;
    makeSourceCell();  // a cell of its own
}

// Besides testing the text, this prepares the request: rowKey and translateText both use the query
// stored here. A text of blanks alone counts as empty and leaves query unchanged; "  hi " is sent
// as "hi".
bool ActionTranslate::isEmptyInput(const OneRow* in) {
    const QString t = in->colAsString(textIndex).trimmed();
    if (t.isEmpty()) return true;
    query = percentEncode(t).toUtf8();
    return false;
}

// Overwrites all three cells, so the translation of an earlier row cannot remain beside a failure
// status.
void ActionTranslate::setFailureCells(char* status) {
    cells[Translated] = StatusCells::missing();
    cells[SourceLanguage] = StatusCells::missing();
    cells[Status] = status;
}

int ActionTranslate::translateText(const QByteArray& q, char** c) {
    requestBytes = requestPrefix;
    requestBytes += q;
    requestBytes += requestSuffix;
    WebExchange::Target target;
    target.kind = WebExchange::TlsAfterConnect;
    target.host = translateHost;
    target.address = serviceAddress;
    target.port = 443;
    WebExchange::Reply reply = exchange(target, requestBytes);
    if (reply.error) {
        setFailureCells(StatusCells::httpError());
        return WebExchange::resultCode(reply.error);
    }
    JsonNode root;
    switch (readJsonReply(reply, reply.bytes.constData() + reply.bodyStart, JsonReplyReader::FirstNode, 0, &root)) {
    case JsonReply::Read: break;
    case JsonReply::Cut: setFailureCells(StatusCells::httpError()); return 1;
    case JsonReply::Broken: setFailureCells(StatusCells::jsonError()); return 2;
    }
    int found = 0;
    const JsonNode t = root.getChildNode(u"translations", &found).getChildNode(0);
    // In place of a translation, an error the service answered with "200".
    if (found == 0 && reportedError(root)) {
        setFailureCells(StatusCells::httpError());
        return 2;
    }
    bool tooLong = false;
    char* translated = JsonReplyReader::textCell(t.getChildNode(u"translatedText"), &tooLong);
    char* language = autoSource ? JsonReplyReader::textCell(t.getChildNode(u"detectedSourceLanguage"), &tooLong)
                                : sourceCell.data();
    if (tooLong) {
        MainUI::addLog(2, QStringLiteral("ERROR: a text of the reply is too long for a cell\n"));
        setFailureCells(StatusCells::jsonError());
        return 2;
    }
    c[Translated] = translated;
    c[SourceLanguage] = language;
    c[Status] = StatusCells::ok();
    return 0;
}

// Only rows without a request get their cells here. For the other kinds the cells must still be as
// translateText left them, including its error status after the last failed attempt.
bool ActionTranslate::publishRow(const OneRow* in, RowKind kind) {
    switch (kind) {
    case RowKind::Skipped:
    case RowKind::NoRemote: setFailureCells(StatusCells::skipped()); break;
    case RowKind::EmptyInput: setFailureCells(StatusCells::emptyText()); break;
    default: break;  // Done: the request's cells; after a give-up: the cells it left
    }
    publish(in, {cells[0], cells[1], cells[2]});
    return true;
}

UpdateClassWidget* ActionTranslate::createInterface(QWidget* parent) { return new Interface_ActionTranslate(parent, this); }
