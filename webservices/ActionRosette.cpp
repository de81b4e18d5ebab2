/*
 * Sends the text of each input row to one of four Rosette services as JSON and writes the answer
 * as rows of their own, holding the ID, a status, the language and the job's result columns.
 * runStage is a state machine that gives at most one output row per call: it sets up on the first
 * row, lets processRow make the request with its retries, then draws rows from the parsed reply
 * until nextResultRow has no more. One input row can therefore give several output rows, or none
 * when the reply lists nothing. The methods share the cells array, which emitRow copies out, and
 * the reading position kept in resultNode, elementIndex and position. A clone waits for its
 * master's set-up and copies it.
 */
#include "ActionRosette.h"
#include "Interface_ActionRosette.h"
#include "ActionSettings.h"
#include "CellCodec.h"
#include "HostFunctions.h"
#include "HostLookup.h"
#include "MainUI.h"
#include "ParallelGroup.h"
#include "ServiceHosts.h"
#include "SharedHelpers.h"
#include "StatusCells.h"
#include <cstring>
#include <new>

namespace {
// Column 0 is the ID, so with status and language the job's own results begin at column 3.
constexpr int kStatus = 1;
constexpr int kLanguage = 2;

// One job's part of the service path and its column names. The length of results sets the width of
// the output row, and nextMentionRow and nextResultRow write to fixed column numbers, so a name
// added or moved here needs the same change there.
struct JobColumns {
    const char* word;
    const char* path;
    std::vector<const char*> results;  // columns 3 to n - 1
};
const JobColumns& jobColumns(int job) {
    // Indexed by the job number, so the order of the entries matters.
    static const JobColumns jobs[] = {
        {"Sentiment_", "sentiment",
         {"Sentiment_Doc_Label", "Sentiment_Doc_Confidence", "Sentiment_Entity_Mention", "Sentiment_Entity_Type",
          "Sentiment_Entity_ID", "Sentiment_Entity_Label", "Sentiment_Entity_Confidence",
          "Sentiment_Entity_Position"}},
        {"POS_", "morphology/parts-of-speech", {"POS_Token", "POS_Token_Tag", "POS_Token_Position"}},
        {"Entity_", "entities", {"Entity_Mention", "Entity_Type", "Entity_Normalized", "Entity_Position"}},
        {"Category_", "categories", {"Category_Label", "Category_Confidence"}},
    };
    // A job number outside 0 to 3 gets the first entry, which keeps the index inside the table.
    return jobs[job >= 0 && job <= 3 ? job : 0];
}

// The number of elements of a list node. The JSON library gives an empty
// list one item with neither children nor texts; that is no element.
int elementCount(const JsonNode& list) {
    const int n = list.nChildNode();
    if (n == 1) {
        // So [] counts as 0, while ["a"] also has one item but that item has a text, and counts as
        // 1.
        const JsonNode only = list.getChildNode(0);
        if (only.nChildNode() == 0 && !only.getText(0)) return 0;
    }
    return n;
}

// Serves two rules: escapeForJson turns such characters into blanks, and setUpAlone refuses a key
// that holds one.
bool isControl(ushort u) { return u < 0x20 || u == 0x7F; }

// Asks for the count, as the returned node alone does not say whether the name was there.
bool hasChild(const JsonNode& node, const char16_t* name) {
    int found = 0;
    node.getChildNode(name, &found);
    return found > 0;
}

// The value of the processed-language header in the head of a reply (before
// `headLength`), the name compared without letter case; null when there is
// no such header or its value has fewer than three characters on its line.
const char* processedLanguage(const char* head, int headLength) {
    // Written in lower case because only the letters of the head are folded before the comparison.
    static const char name[] = "x-rosetteapi-processedlanguage:";
    const int n = int(sizeof(name)) - 1;
    // A match has to follow a line feed, so the search starts at 1 and neither the status line nor
    // the middle of a header's value can match.
    for (int i = 1; i + n <= headLength; ++i) {
        if (head[i - 1] != '\n') continue;
        int k = 0;
        while (k < n && (head[i + k] >= 'A' && head[i + k] <= 'Z' ? head[i + k] + 32 : head[i + k]) == name[k]) ++k;
        if (k < n) continue;
        int p = i + n;
        while (p < headLength && head[p] == ' ') ++p;
        for (int j = 0; j < 3; ++j)
            if (p + j >= headLength || head[p + j] == '\r' || head[p + j] == '\n') return nullptr;
        // Points into the reply and is not zero-terminated: the caller may read exactly three
        // characters, and only while the reply lives. "X-RosetteAPI-ProcessedLanguage: eng" gives
        // a pointer to "eng".
        return head + p;
    }
    return nullptr;
}
}  // namespace

// Kept apart from saveFields because id has a default here and none there. A new setting has to be
// entered in both lists, or it is saved and not read, or the reverse.
const std::vector<SettingField<ActionRosette>>& ActionRosette::readFields() {
    using F = SettingField<ActionRosette>;
    static const std::vector<F> fields = {
        F::text("id", &ActionRosette::id, QStringLiteral("ID")),
        F::secret("key", &ActionRosette::key),
        F::text("text", &ActionRosette::text, QStringLiteral("text")),
        F::integer("job", &ActionRosette::job, Sentiment),
        F::text("source", &ActionRosette::source, QStringLiteral("AUTO")),
        F::text("prefix", &ActionRosette::prefix),
        F::number("maxTroughput", &ActionRosette::maxTroughput, 0.0),
        F::integer("nMaxRetry", &ActionRosette::nMaxRetry, 5),
        F::integer("wait", &ActionRosette::wait, 10),
        F::integer("connectionTimeOut", &ActionRosette::connectionTimeOut, 5000),
        F::flag("processAllRows", &ActionRosette::writeAllRows, true),
        F::text("testCol", &ActionRosette::testCol),
        F::text("testValue", &ActionRosette::testValue),
    };
    return fields;
}

// The save order; `id` is written whenever it is not empty, its default included.
const std::vector<SettingField<ActionRosette>>& ActionRosette::saveFields() {
    using F = SettingField<ActionRosette>;
    static const std::vector<F> fields = {
        F::text("id", &ActionRosette::id),
        F::secret("key", &ActionRosette::key),
        F::text("prefix", &ActionRosette::prefix),
        F::text("text", &ActionRosette::text, QStringLiteral("text")),
        F::text("source", &ActionRosette::source, QStringLiteral("AUTO")),
        F::integer("job", &ActionRosette::job, Sentiment),
        F::number("maxTroughput", &ActionRosette::maxTroughput, 0.0),
        F::integer("nMaxRetry", &ActionRosette::nMaxRetry, 5),
        F::integer("wait", &ActionRosette::wait, 10),
        F::integer("connectionTimeOut", &ActionRosette::connectionTimeOut, 5000),
        F::flag("processAllRows", &ActionRosette::writeAllRows, true),
        F::text("testCol", &ActionRosette::testCol),
        F::text("testValue", &ActionRosette::testValue),
    };
    return fields;
}

ActionRosette::ActionRosette(XMLNode node, GlobalParameters* context) : WebServiceAction(node, context, 2, 10) {
    ActionSettings::readAll(node, *this, readFields());
    // Set once for the life of the object; queryService rewrites only bytes 1 to 6 behind it.
    languageCell[0] = char(0x84);
}

QString ActionRosette::getDescription() { return QStringLiteral("Access Rosette text-analytics services"); }

QPixmap* ActionRosette::getIcon(double size) {
    static QPixmap picture(QStringLiteral(":/EmailSMS/rosette.png"));
    static QPixmap cache;
    return resizeIcon(size, &picture, &cache);
}

void ActionRosette::showHelp() { openHelp(QStringLiteral("5_2_19_rosette"), QString()); }

QStringList ActionRosette::getTags() { return {QStringLiteral("350_Text Mining"), QStringLiteral("700_Cloud Services")}; }

QStringList ActionRosette::getKeywords() {
    static const QStringList words = {
        QStringLiteral("in"),      QStringLiteral("rosette"), QStringLiteral("text"), QStringLiteral("analytics"),
        QStringLiteral("mining"),  QStringLiteral("network"), QStringLiteral("rest"), QStringLiteral("api"),
        QStringLiteral("sentiment"), QStringLiteral("speech")};
    return words;
}

void ActionRosette::save(WideOStream& out, QString name) {
    ActionSettings::beginElement(this, out, name);
    ActionSettings::writeAll(out, *this, saveFields());
    ActionSettings::endElement(out);
}

// Puts the state machine back to its start. setUpDone must be false again before clones look at
// it, or they would copy the indexes and server address of the run before.
bool ActionRosette::prepareRun() {
    resetWebRun();
    stage = FirstRowStage;
    setUpDone = false;
    idIndex = textIndex = -1;
    resultNode = JsonNode();
    elementIndex = -1;
    position = -1;
    scheme = webRetryScheme(nMaxRetry, wait, QStringLiteral("WARNING: processing text on row"));
    return false;
}

// runStage calls this itself at the end of the input and on a stop. Dropping resultNode frees the
// last parsed reply, which may be large.
char ActionRosette::close() {
    ActionItem::close();
    closeWebRun();
    resultNode = JsonNode();
    serviceAddress.clear();
    return 0;
}

ActionItem::StepFunction ActionRosette::setComputeStep() {
    stepFunction = &ActionRosette::computeStep;
    return stepFunction;
}

ActionItem* ActionRosette::newInstance(XMLNode node, GlobalParameters* context) {
    return new (std::nothrow) ActionRosette(node, context);
}

// The step function is a plain function pointer, so this static method casts the item back to its
// class and enters the state machine.
bool ActionRosette::computeStep(ActionItem* self) { return static_cast<ActionRosette*>(self)->runStage(); }

// Sentiment has 3 + 8 = 11 columns, parts of speech 6, entities 7 and categories 5.
int ActionRosette::columnCount() const { return 3 + int(jobColumns(job).results.size()); }

// The position is the last column of the jobs that have one: 10 for sentiment, 5 for parts of
// speech, 6 for entities. Callers must test for -1 before using it as an index.
int ActionRosette::positionColumn() const { return job == Categories ? -1 : columnCount() - 1; }

// Makes a text fit between JSON quotes. Line breaks are kept as \n and \r, while a tab or another
// control character becomes a blank. The backslash case matters for the source setting, as
// processRow has already taken backslashes out of the row text.
QString ActionRosette::escapeForJson(const QString& t) {
    QString out;
    out.reserve(t.size() + 8);
    for (QChar c : t) {
        const ushort u = c.unicode();
        if (u == '"') out += QLatin1String("\\\"");
        else if (u == '\n') out += QLatin1String("\\n");
        else if (u == '\r') out += QLatin1String("\\r");
        else if (u == '\\') out += QLatin1String("\\\\");
        else if (isControl(u)) out += QLatin1Char(' ');
        else out += c;
    }
    return out;
}

// Sets everything but cell 0, which processRow fills with the ID. The position column is an
// integer column and gets -1 for "no position" instead of a missing cell.
void ActionRosette::setRowCells(char* status) {
    const int n = columnCount();
    for (int i = 1; i < n; ++i) cells[i] = StatusCells::missing();
    cells[kStatus] = status;
    if (positionColumn() >= 0) cells[positionColumn()] = StatusCells::minusOne();
}

void ActionRosette::setErrorCells() { setRowCells(StatusCells::httpError()); }

// Copies the pointers and not the texts, so whatever a cell points at has to stay unchanged while
// the output row is in use.
void ActionRosette::emitRow() {
    OneRow* out = getOutputRowForOutputPin(0);
    char** row = out->getAllColForWrite();
    const int n = columnCount();
    for (int i = 0; i < n; ++i) row[i] = cells[i];
    setRowReadyForOutput(0);
}

// Turns a node's text into a cell inside the parsed reply's own memory. As this overwrites the
// character count in front of the text, a node's text can be read with copy only once.
char* ActionRosette::textCell(const JsonNode& node, QString* copy) {
    const char16_t* t = node.getText(0);
    if (!t) {
        // An empty copy tells the callers that there is no mention to search for.
        if (copy) copy->clear();
        return StatusCells::missing();
    }
    // Read before the header goes over the count.
    if (copy) {
        uint32_t count = 0;
        // The count is the four bytes before the first character, in UTF-16 units; memcpy reads
        // them without assuming a type or alignment.
        std::memcpy(&count, reinterpret_cast<const char*>(t) - 4, 4);
        *copy = QString::fromUtf16(t, int(count));
    }
    char* cell = JsonReplyReader::cellInPlace(t);
    return cell ? cell : StatusCells::missing();
}

// The master prepares everything and a clone copies the result, which saves a host look-up per
// clone. What setUpAlone newly computes must also be copied here.
bool ActionRosette::setUp(const OneRow* in) {
    ParallelGroup* group = parallelGroup;
    if (isClone()) {
        ParallelGroup* masterGroup = group->master->parallelGroup ? group->master->parallelGroup : group;
        // Waits in slices of 100 ms so that a clone notices a stop even if the master never gets
        // to release it.
        while (!masterGroup->masterReady.tryAcquire(1, 100))
            if (!isRunning()) return false;
        // A permit alone proves nothing: a master whose set-up failed releases its clones too, and
        // they must end here with the run.
        if (!isRunning()) return false;
        const ActionRosette& m = static_cast<const ActionRosette&>(*group->master);
        // A master whose input ended before it had a row of its own releases
        // its clones without a set-up: each then sets up alone.
        if (!m.setUpDone) return setUpAlone(in, nullptr);
        idIndex = m.idIndex;
        textIndex = m.textIndex;
        testColumnIndex = m.testColumnIndex;
        serviceAddress = m.serviceAddress;
        requestHead = m.requestHead;
        bodyPrefix = m.bodyPrefix;
        // A clone that takes over does not call setUpOutputColumns; its output columns come from
        // the master.
        copyMetaFromMasterAction();
        startThrottle();
        return true;
    }
    return setUpAlone(in, group);
}

bool ActionRosette::setUpAlone(const OneRow* in, ParallelGroup* group) {
    // Every way out releases the clones; they then find the run state, or
    // the set-up to take over.
    struct Release {
        ParallelGroup* g;
        // One release covers all the clones, each of which takes one permit. Being a destructor,
        // it also runs on the early returns below; without it a failed set-up would leave the
        // clones waiting.
        ~Release() {
            if (g) g->masterReady.release(1000);
        }
    } release{group};
    idIndex = findColumnOrFail(in, id, this);
    if (idIndex < 0) {
        failRun(QStringLiteral("ERROR: no column '") + id + QStringLiteral("'?\n"));
        return false;
    }
    textIndex = findColumnOrFail(in, text, this);
    if (textIndex < 0) {
        failRun(QStringLiteral("ERROR: no text column '") + text + QStringLiteral("'?\n"));
        return false;
    }
    // The key goes into a header line as it is: a line break in it would
    // add headers of its own.
    for (QChar c : key.value())
        if (isControl(c.unicode())) {
            failRun(QStringLiteral("ERROR: the Rosette key holds a control character\n"));
            return false;
        }
    const JobColumns& jc = jobColumns(job);
    // Ends just after "Content-Length: ", so queryService has only to add the number, a blank line
    // and the body.
    assignUtf8(&requestHead, QStringLiteral("POST /rest/v1/") + QLatin1String(jc.path) +
                                 QStringLiteral(" HTTP/1.0\r\nX-RosetteAPI-Key: ") + key.value() +
                                 QStringLiteral("\r\nContent-Type:application/json\r\nAccept:application/json\r\n"
                                                "User-agent: Quorvane/1.59\r\nHost: ") +
                                 rosetteHost + QStringLiteral("\r\nContent-Length: "));
    QString body = QStringLiteral("{");
    // "AUTO" leaves the language out of the request. With "eng" the prefix becomes
    // {"language":"eng","content":" and its last quote stays open until queryService closes it
    // behind the row text.
    if (source != QLatin1String("AUTO"))
        body += QStringLiteral("\"language\":\"") + escapeForJson(source) + QStringLiteral("\",");
    body += QStringLiteral("\"content\":\"");
    assignUtf8(&bodyPrefix, body);
    if (!setupRowSelection(in, QStringLiteral("ERROR: no test column '%1'?\n"), true)) return false;
    startThrottle();
    // Without remote work processRow publishes every row as skipped, so no server address is
    // needed.
    if (!(globalParameters && globalParameters->noRemoteWork)) {
        QList<QHostAddress> addresses;
        if (!HostLookup::lookUp(rosetteHost, connectionTimeOut, &addresses, nullptr, runState()) ||
            addresses.isEmpty()) {
            failRun(QStringLiteral("ERROR: Could not resolve host name for server '") + rosetteHost +
                    QStringLiteral("'?\n"));
            return false;
        }
        serviceAddress = addresses.first();
    }
    setUpOutputColumns(in);
    // Set after everything else and before the destructor above releases the clones, so a clone
    // that sees it true finds a complete set-up.
    setUpDone = true;
    return true;
}

// Builds the output header from scratch: of the input columns only the ID is carried over, with
// its type. It needs just the columns of in, so runStage can also call it for a table without
// rows.
void ActionRosette::setUpOutputColumns(const OneRow* in) {
    const JobColumns& jc = jobColumns(job);
    OneRow* out = getOutputRowForOutputPin(0);
    const int n = columnCount();
    out->setNumberOfColumns(n);
    out->setColName(0, id);
    out->setMetaType(0, in->getMetaType(idIndex));
    out->setColName(1, prefix + QLatin1String(jc.word) + QStringLiteral("Status"));
    out->setMetaType(1, MetaInfo(MetaInfo::TypeText, -1));
    out->setColName(2, prefix + QLatin1String(jc.word) + QStringLiteral("Language"));
    out->setMetaType(2, MetaInfo(MetaInfo::TypeText, -1));
    for (int i = 3; i < n; ++i) {
        out->setColName(i, prefix + QLatin1String(jc.results[size_t(i - 3)]));
        out->setMetaType(i, MetaInfo(i == positionColumn() ? MetaInfo::TypeInteger : MetaInfo::TypeText, -1));
    }
    const QVector<SortInfos>& sorts = in->sortInfos();
    // Rows come out in input order and those of one input row share its ID, so a sort led by the
    // ID column still holds, now on column 0 and in the same direction. Sorts on other columns are
    // dropped because those columns are gone.
    if (!sorts.isEmpty() && sorts.first().column == idIndex)
        out->setSortInfos({SortInfos(0, sorts.first().descending != 0)});
    else
        out->setSortInfos({});
}

// Returns false when an output row is ready and true when the action is finished. It loops because
// a step may give no row, as with a reply that lists nothing, and then the next input row has to
// be read in the same call.
bool ActionRosette::runStage() {
    for (;;) {
        if (globalParameters && !isRunning()) {
            close();
            return true;
        }
        if (stage == ResultStage) {
            // Gives one row of the current reply per call; no input is read until the reply is
            // used up.
            if (nextResultRow()) return false;
            stage = NextRowStage;
            continue;
        }
        const OneRow* in = getNextRowFromInPin(0);
        if (!in) {
            // A master that got no row releases its clones all the same.
            if (stage == FirstRowStage && !isClone() && parallelGroup) parallelGroup->masterReady.release(1000);
            // A table with a header and no row still gives its output header.
            if (stage == FirstRowStage && !isClone())
                if (const OneRow* columns = getColumnsOfInPin(0)) {
                    // An unknown ID column is no error here: without rows the header is simply not
                    // set.
                    idIndex = columns->getIndexOfColumn(id);
                    if (idIndex >= 0) setUpOutputColumns(columns);
                }
            close();
            return true;
        }
        // Reached once a row has run out of retries. From then on each input row gets the same
        // status with its own ID and no request is made; only prepareRun leaves this stage.
        if (stage == FailedRowStage) {
            // The cells of the row whose attempts ran out, with this row's ID.
            cells[0] = in->col(idIndex);
            emitRow();
            return false;
        }
        if (stage == FirstRowStage) {
            if (!setUp(in)) return true;
            // The set-up can take a while, in the host look-up or waiting for the master, so a
            // stop is looked for again before the first request.
            if (!isRunning()) {
                close();
                return true;
            }
            stage = NextRowStage;
        }
        switch (processRow(in)) {
        case RowEnd::Published: return false;
        case RowEnd::Stop: return true;
        case RowEnd::ResultsReady: stage = ResultStage; break;  // rows follow, or the next input row
        }
    }
}

// Takes one input row to its end: published at once when it is skipped, empty or failed, or left
// as a parsed reply for the result stage.
ActionRosette::RowEnd ActionRosette::processRow(const OneRow* in) {
    cells[0] = in->col(idIndex);
    if ((globalParameters && globalParameters->noRemoteWork) || rowIsSkipped(in)) {
        setRowCells(StatusCells::skipped());
        ++rowCounter;
        emitRow();
        return RowEnd::Published;
    }
    rowText = in->colAsString(textIndex).trimmed();
    if (rowText.isEmpty()) {
        setRowCells(StatusCells::emptyText());
        ++rowCounter;
        emitRow();
        return RowEnd::Published;
    }
    // Blanks replace backslashes one for one, before the request and before any search, so
    // positions found in rowText refer to a text of the same length as the trimmed input.
    rowText.replace(QLatin1Char('\\'), QLatin1Char(' '));
    int result = 0;
    // The function returns true to ask for another attempt, which only result 1, a transient
    // failure, does. Result 2 leaves the loop at once and is handled below.
    const RetryOutcome outcome = runWithRetries(scheme, rowText, [this, &result] {
        result = queryService();
        return result == 1;
    });
    if (outcome == RetryOutcome::Stopped) return RowEnd::Stop;
    if (outcome == RetryOutcome::GaveUp) {
        // The cells still hold the error of the last attempt: this row is published with them, and
        // later rows reuse them.
        stage = FailedRowStage;
        emitRow();
        return RowEnd::Published;
    }
    ++rowCounter;
    // Rows that were skipped or empty return before this, so only requests count against the
    // throughput limit.
    applyThrottle();
    if (result == 2) {
        emitRow();
        return RowEnd::Published;
    }
    return RowEnd::ResultsReady;
}

// Separates a real answer from an error sent with a success status. One of the two names is enough
// for sentiment and parts of speech, as a reply may leave one out.
bool ActionRosette::holdsResults(const JsonNode& reply) const {
    switch (job) {
    case Sentiment: return hasChild(reply, u"document") || hasChild(reply, u"entities");
    case PartsOfSpeech: return hasChild(reply, u"tokens") || hasChild(reply, u"posTags");
    default:
        // The list by name, or the reply unwrapped to the list itself, whose
        // items are named "a".
        return hasChild(reply, job == Entities ? u"entities" : u"categories") || hasChild(reply, u"a");
    }
}

// One request for rowText: 0 leaves the reply ready for nextResultRow, 1 asks for a retry, 2 is
// final. In the last two cases the cells already hold the error row.
int ActionRosette::queryService() {
    requestBytes = bodyPrefix;
    requestBytes += escapeForJson(rowText).toUtf8();
    requestBytes += "\"}";
    const QByteArray body = requestBytes;
    requestBytes = requestHead;
    // The length counts UTF-8 bytes and not characters, so the body is encoded first: "é" adds 2.
    requestBytes += QByteArray::number(body.size());
    requestBytes += "\r\n\r\n";
    requestBytes += body;
    WebExchange::Target target;
    target.kind = WebExchange::TlsAfterConnect;
    target.host = rosetteHost;
    target.address = serviceAddress;
    target.port = 443;
    WebExchange::Reply reply = exchange(target, requestBytes);
    if (reply.error) {
        setErrorCells();
        return WebExchange::resultCode(reply.error);
    }
    const char* data = reply.bytes.constData();
    const char* language = processedLanguage(data, reply.bodyStart);
    JsonNode root;
    switch (readJsonReply(reply, data + reply.bodyStart, JsonReplyReader::AllContent, 0, &root)) {
    case JsonReply::Read: break;
    // A reply that was cut short may arrive whole next time, so it is retried; malformed JSON is
    // final.
    case JsonReply::Cut: setErrorCells(); return 1;
    case JsonReply::Broken: setRowCells(StatusCells::jsonError()); return 2;
    }
    if (!holdsResults(root)) {
        // In place of a result, an error the service answered with "200".
        if (reportedError(root)) {
            setErrorCells();
            return 2;
        }
        // Nor a list of results: no element, so no row.
        root = JsonNode();
    }
    setRowCells(StatusCells::ok());
    if (language) {
        // Lays the code out as UTF-16 little-endian, each letter followed by a zero byte: "eng"
        // becomes e 0 n 0 g 0. It is copied because the reply it points into ends with this
        // method.
        for (int j = 0; j < 3; ++j) {
            languageCell[1 + 2 * j] = language[j];
            languageCell[2 + 2 * j] = 0;
        }
        cells[kLanguage] = languageCell;
    }
    // The result stages.
    elementIndex = -1;
    // Without this, nextMentionRow would go on searching the new text for the last mention of the
    // row before.
    position = -1;
    mention = QStringLiteral(" ");
    lastTokenPosition = -1;
    resultNode = root;
    if (job == Sentiment) {
        const JsonNode document = root.getChildNode(u"document");
        // Filled once per reply: nextMentionRow leaves columns 3 and 4 alone, so the document's
        // values are repeated on each entity's row.
        cells[3] = textCell(document.getChildNode(u"label"));
        cells[4] = textCell(document.getChildNode(u"confidence"));
        resultNode = root.getChildNode(u"entities");
    } else if (job == Entities || job == Categories) {
        // A list that came with other members is looked up by name.
        int found = 0;
        const JsonNode list = root.getChildNode(job == Entities ? u"entities" : u"categories", &found);
        // Otherwise the reply is itself the list and resultNode stays at the root.
        if (found > 0) resultNode = list;
    }
    return 0;
}

// Gives one row per place where a mention occurs, then moves to the next entity. For the text
// "Paris and paris" and the mention "Paris" the rows have positions 0 and 10. mentionColumn is 5
// for sentiment and 3 for entities, with the type in the column after it.
bool ActionRosette::nextMentionRow(int mentionColumn) {
    const int pos = positionColumn();
    if (position != -1) {
        // Further places are searched without regard to case, from one past the last, so
        // overlapping ones count as well. Only the position cell changes; the entity's other cells
        // are still in place.
        const int p = rowText.indexOf(mention, position + 1, Qt::CaseInsensitive);
        if (p >= 0) {
            position = p;
            cells[pos] = intCell(&position);
            emitRow();
            return true;
        }
    }
    if (++elementIndex >= elementCount(resultNode)) return false;
    const JsonNode e = resultNode.getChildNode(elementIndex);
    cells[mentionColumn] = textCell(e.getChildNode(u"mention"), &mention);
    // An empty mention matches everywhere: it has no position.
    position = mention.isEmpty() ? -1 : rowText.indexOf(mention, 0, Qt::CaseSensitive);
    cells[mentionColumn + 1] = textCell(e.getChildNode(u"type"));
    if (job == Sentiment) {
        cells[7] = textCell(e.getChildNode(u"entityId"));
        const JsonNode sentiment = e.getChildNode(u"sentiment");
        cells[8] = textCell(sentiment.getChildNode(u"label"));
        cells[9] = textCell(sentiment.getChildNode(u"confidence"));
    } else {
        cells[5] = textCell(e.getChildNode(u"normalized"));
    }
    // An entity whose mention is not found as written still gets one row, with position -1, and
    // the next call then goes straight to the following entity.
    cells[pos] = intCell(&position);
    emitRow();
    return true;
}

// Returns false when the reply has no further row, which sends runStage to the next input row.
bool ActionRosette::nextResultRow() {
    switch (job) {
    case Sentiment: return nextMentionRow(5);
    case Entities: return nextMentionRow(3);
    case PartsOfSpeech: {
        const JsonNode tokens = resultNode.getChildNode(u"tokens");
        if (++elementIndex >= elementCount(tokens)) return false;
        cells[3] = textCell(tokens.getChildNode(elementIndex), &mention);
        position = -1;
        if (!mention.isEmpty()) {
            // Tokens come in text order, so each search starts behind the last one found and
            // repeated words get places of their own: "the cat the dog" gives 0, 4, 8 and 12. A
            // token that is not found gets -1 and leaves the starting point as it was.
            const int p = rowText.indexOf(mention, lastTokenPosition + 1, Qt::CaseInsensitive);
            if (p >= 0) position = lastTokenPosition = p;
        }
        // Tags and tokens are two parallel lists, matched by their index.
        cells[4] = textCell(resultNode.getChildNode(u"posTags").getChildNode(elementIndex));
        cells[5] = intCell(&position);
        emitRow();
        return true;
    }
    default: {
        if (++elementIndex >= elementCount(resultNode)) return false;
        const JsonNode k = resultNode.getChildNode(elementIndex);
        cells[3] = textCell(k.getChildNode(u"label"));
        cells[4] = textCell(k.getChildNode(u"confidence"));
        emitRow();
        return true;
    }
    }
}

UpdateClassWidget* ActionRosette::createInterface(QWidget* parent) { return new Interface_ActionRosette(parent, this); }

// Display names with the ISO 639-3 code in parentheses, three letters as in the reply header read
// by processedLanguage. "AUTO", the default of source, is not among them.
QStringList rosetteLanguageList() {
    return {"Arabic (ara)", "Chinese: Simplified & Traditional (zho)", "Dutch (nld)", "English (eng)",
            "French (fra)", "German (deu)", "Hebrew (heb)", "Indonesian (ind)", "Italian (ita)", "Japanese (jpn)",
            "Korean (kor)", "Pashto (pus)", "Persian: Dari & Farsi (fas)", "Portuguese (por)", "Russian (rus)",
            "Spanish (spa)", "Urdu (urd)"};
}
