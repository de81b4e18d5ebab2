/*
 * Simulates a remote action on the shared row step, with failures scripted by an input column.
 * prepareRun must come first: it resets the per-run state and builds the retry scheme for the
 * chosen style, to which stepRules adds a matching rule set. The step then looks the columns up on
 * the first row, or takes the indexes over from a master, calls requestRow and hands the outcome
 * to publishRow. request leaves its result in status and attemptsField, which publishRow and
 * nextResultRow turn into the two added cells.
 */
#include "TestRequestAction.h"
#include "ActionSettings.h"
#include "CellCodec.h"
#include "SharedHelpers.h"
#include "StatusCells.h"

const std::vector<SettingField<TestRequestAction>>& TestRequestAction::settingFields() {
    using F = SettingField<TestRequestAction>;
    // The constructor and save both walk this table, so a setting added here is read as well as
    // written. A value equal to its default is left out on saving, and the order of the entries is
    // the order of the written attributes.
    static const std::vector<F> fields = {
        F::text("recipientCol", &TestRequestAction::recipientCol, QStringLiteral("recipient")),
        F::text("failCol", &TestRequestAction::failCol),
        F::secret("password", &TestRequestAction::password),
        F::integer("nMaxRetry", &TestRequestAction::nMaxRetry, 3),
        F::integer("wait", &TestRequestAction::wait, 1),
        F::flag("noAbort", &TestRequestAction::noAbort, false),
        F::number("maxTroughput", &TestRequestAction::maxTroughput, 0.0),
        F::flag("writeAllRows", &TestRequestAction::writeAllRows, true),
        F::text("testCol", &TestRequestAction::testCol),
        F::text("testValue", &TestRequestAction::testValue),
        F::integer("style", &TestRequestAction::style, Sending),
        F::text("resultsCol", &TestRequestAction::resultsCol),
        F::integer("intervalDisconnect", &TestRequestAction::intervalDisconnect, 0),
    };
    return fields;
}

TestRequestAction::TestRequestAction(XMLNode node, GlobalParameters* context) : RemoteAction(node, context, 2, 2) {
    ActionSettings::readAll(node, *this, settingFields());
}

void TestRequestAction::save(WideOStream& out, QString name) {
    ActionSettings::beginElement(this, out, name);
    ActionSettings::writeAll(out, *this, settingFields());
    ActionSettings::endElement(out);
}

const RemoteAction::StepRules& TestRequestAction::stepRules() const {
    static const char* const missing = "\nERROR TestRequest: cannot find column '%1' to test\n";
    static const StepRules sending = StepRules::sending(missing);
    static const StepRules web = StepRules::webService("ERROR: no test column '%1'?\n");
    static const StepRules query = StepRules::query();
    // The sending rules with the selection applied before the set-up: leading rows that are not
    // selected then open no connection.
    static const StepRules own = [] {
        StepRules r = StepRules::sending(missing);
        r.firstRowTestedBeforeSetUp = true;
        return r;
    }();
    switch (style) {
    case WebService: return web;
    case OwnRetries: return own;
    case Query: return query;
    // Sending, Smpp and a style number outside the enum end up here.
    default: return sending;
    }
}

const RemoteAction::RetryScheme& TestRequestAction::retryScheme() const { return scheme; }

bool TestRequestAction::prepareRun() {
    resetRunState();
    recipientIndex = failIndex = resultsIndex = -1;
    // No row carries this number, so the first request of a run starts its count at zero.
    attemptsRow = ~quint64(0);
    resultsOf = nullptr;
    resultsLeft = 0;
    connected = false;
    scheme = commonRetryScheme();
    scheme.smppStyle = style == Smpp || style == Query;
    scheme.keyInWarning = style == WebService;
    // The web-service text takes the row key as an extra argument, which moves the attempts to %3
    // and the seconds to %4; text and arguments must change together.
    scheme.retryWarning = style == WebService
        ? QStringLiteral("WARNING: test request %1 ('%2') failed (still %3 attempt(s) before aborting)...Waiting %4 "
                         "seconds before attempting again...\n")
        : QStringLiteral("WARNING: test request %1 failed (still %2 attempt(s) before aborting)...Waiting %3 seconds "
                         "before attempting again...");
    scheme.giveUpContinue = style == WebService
        ? QStringLiteral("WARNING: test request %1 ('%2') failed.\n")
        : QStringLiteral("WARNING: test request %1 (to '%2') failed.\nSending remaining rows with status=CONNECTION ERROR.\n");
    scheme.giveUpContinueLevel = style == Sending ? 2 : 1;
    scheme.giveUpStop = QStringLiteral("ERROR: test request %1 (to '%2') failed.\n");
    // A web service always goes on after its attempts ran out.
    if (style == WebService) scheme.continueMode = true;
    return false;
}

char TestRequestAction::close() {
    ActionItem::close();
    ++closeCalls;
    rowBuffer.deepReset(0);
    resultsOf = nullptr;
    resultsLeft = 0;
    connected = false;
    return 0;
}

ActionItem::StepFunction TestRequestAction::setComputeStep() {
    stepFunction = &RowStep<TestRequestAction>::step;
    return stepFunction;
}

ActionItem* TestRequestAction::newInstance(XMLNode node, GlobalParameters* context) {
    return new (std::nothrow) TestRequestAction(node, context);
}

int TestRequestAction::canRunInParallel(QString, bool* canRun) {
    if (canRun) *canRun = style == WebService;
    return 0;
}

bool TestRequestAction::setUpColumns(const OneRow* in) {
    setupOutputColumns(in, {{QStringLiteral("TEST_STATUS"), false}, {QStringLiteral("TEST_ATTEMPTS"), true}});
    return true;
}

bool TestRequestAction::setUpFirstRow(const OneRow* in) {
    // Without a recipient column the set-up fails and the run with it. A missing failure or
    // results column is merely warned about, and a negative index then switches that feature off.
    recipientIndex = findColumnOrFail(in, recipientCol, this);
    if (recipientIndex < 0) return false;
    failIndex = findColumnOrWarn(in, failCol, this);
    resultsIndex = style == WebService ? findColumnOrWarn(in, resultsCol, this) : -1;
    if (style == OwnRetries) {
        ++connects;
        connected = true;
        connectionMade();
    }
    return true;
}

void TestRequestAction::takeOverFromMaster(const TestRequestAction& master) {
    // The clone looks nothing up itself, so its own column settings play no part; the master must
    // have finished its set-up by now.
    recipientIndex = master.recipientIndex;
    failIndex = master.failIndex;
    resultsIndex = master.resultsIndex;
}

bool TestRequestAction::isEmptyInput(const OneRow* in) {
    return style == WebService && CellCodec::textUnits(in->getAllCol()[recipientIndex]) == 0;
}

QString TestRequestAction::rowKey(const OneRow* in) const { return in->colAsString(recipientIndex); }

RemoteAction::Attempt TestRequestAction::request(const OneRow* in) {
    // Retries come back with the same rowCounter and go on counting; a new row starts again from
    // zero. With 2 in the failure column, attempts 1 and 2 fail and attempt 3 succeeds.
    if (attemptsRow != rowCounter) {
        attemptsRow = rowCounter;
        attemptsField = 0;
    }
    ++requestsMade;
    ++attemptsField;
    const qint64 failures = failIndex >= 0 ? in->colAsKey(failIndex) : 0;
    if (failures == -1) {
        status = StatusCells::error();
        return Attempt::Permanent;
    }
    if (failures == -2) {
        failRun(QStringLiteral("ERROR: test request %1 cannot be made.").arg(rowCounter + 1));
        return Attempt::Transient;
    }
    if (attemptsField <= failures) {
        status = style == WebService ? StatusCells::httpError() : StatusCells::connectionError();
        warn(QStringLiteral("WARNING: test request %1 did not get through.").arg(rowCounter + 1));
        return Attempt::Transient;
    }
    status = StatusCells::ok();
    return Attempt::Done;
}

// Own scheme: a failed row is tried once more on a new connection; a second
// failure marks it ERROR (continue mode) or ends the run.
RemoteAction::RowKind TestRequestAction::requestRow(const OneRow* in) {
    if (style != OwnRetries) return RowStep<TestRequestAction>::retriedRequest(*this, in);
    if (!connected || renewalDue(intervalDisconnect)) {
        // A run that is ending gets no new connection: the action closes itself and stops.
        if (!isRunning()) {
            close();
            return RowKind::Stop;
        }
        ++connects;
        connected = true;
        connectionMade();
    }
    // A row with 1 in its failure column fails, gets a new connection and succeeds with 2
    // attempts. After a second failure the connection is replaced as well, so a following row
    // starts on a fresh one.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // A permanent failure also returns Done: the row is published with the ERROR status that
        // request set, without a second attempt.
        if (request(in) != Attempt::Transient) return RowKind::Done;
        ++connects;
        connectionMade();
    }
    if (noAbort) {
        status = StatusCells::error();
        return RowKind::Failed;
    }
    failRun(QStringLiteral("ERROR: test request %1 (to '%2') failed.\n").arg(rowCounter).arg(rowKey(in)));
    close();
    return RowKind::Stop;
}

bool TestRequestAction::publishRow(const OneRow* in, RowKind kind) {
    switch (kind) {
    case RowKind::Skipped:
    case RowKind::NoRemote:
        status = StatusCells::skipped();
        attemptsField = 0;
        break;
    case RowKind::EmptyInput:
        status = StatusCells::emptyText();
        attemptsField = 0;
        break;
    case RowKind::Aborted:
    case RowKind::GaveUp:
        // A web service repeats the cells of the row that used its attempts up.
        if (style != WebService) status = StatusCells::connectionError();
        break;
    case RowKind::Done:
        // A row whose request ended in another status gets one ordinary output row instead of
        // result rows.
        if (resultsIndex >= 0 && status == StatusCells::ok()) {
            resultsOf = in;
            resultsLeft = int(in->colAsKey(resultsIndex));
            attemptsField = 0;
            return false;  // the result rows follow, one per step
        }
        break;
    default: break;
    }
    publish(in, {status, intCell(&attemptsField)});
    return true;
}

bool TestRequestAction::nextResultRow() {
    // With 2 results, two calls publish rows numbered 1 and 2 and the third returns false.
    // resultsOf must stay valid until then, so no new input row may be asked for in between.
    if (resultsLeft <= 0) return false;
    --resultsLeft;
    ++attemptsField;  // the number of the result row
    publish(resultsOf, {status, intCell(&attemptsField)});
    return true;
}
