#include "ActionCheckSMS.h"
#include "Interface_ActionCheckSMS.h"
#include "ActionSettings.h"
#include "CellCodec.h"
#include "HostFunctions.h"
#include "HostLookup.h"
#include "SharedHelpers.h"
#include "SmppConnection.h"
#include "SmppException.h"
#include "StatusCells.h"
#include <new>

namespace {

// The names of the SMPP message states, and of a refused query.
constexpr ConstTextCell<8> kEnroute{"ENROUTE"};
// The size counts the terminating zero: nine letters need 10.
constexpr ConstTextCell<10> kDelivered{"DELIVERED"};
constexpr ConstTextCell<8> kExpired{"EXPIRED"};
constexpr ConstTextCell<8> kDeleted{"DELETED"};
constexpr ConstTextCell<14> kUndeliverable{"UNDELIVERABLE"};
constexpr ConstTextCell<9> kAccepted{"ACCEPTED"};
constexpr ConstTextCell<8> kUnknown{"UNKNOWN"};
constexpr ConstTextCell<9> kRejected{"REJECTED"};
constexpr ConstTextCell<21> kQueryRequestFailed{"QUERY REQUEST FAILED"};

// States 1 to 8 are those a server reports, while 9 is set by failed() when the server refuses a
// query.
char* stateCell(int state) {
    switch (state) {
    case 1: return kEnroute;
    case 2: return kDelivered;
    case 3: return kExpired;
    case 4: return kDeleted;
    case 5: return kUndeliverable;
    case 6: return kAccepted;
    case 7: return kUnknown;
    case 8: return kRejected;
    case ActionCheckSMS::kQueryRequestFailed: return kQueryRequestFailed;
    default: return StatusCells::missing();  // 0, negative, or a state SMPP does not know
    }
}

}  // namespace

const std::vector<SettingField<ActionCheckSMS>>& ActionCheckSMS::settingFields() {
    using A = ActionCheckSMS;
    using F = SettingField<A>;
    // Loading and saving both walk this list, so an entry added here is read and written alike.
    // Names and defaults belong to the document format: changing one changes how existing
    // documents are read.
    static const std::vector<F> fields = {
        F::text("smsID", &A::smsID, QStringLiteral("SMSC_SMS_ID")),
        F::text("from", &A::from, QStringLiteral("smsFrom")),
        F::text("fromText", &A::fromText),
        F::flag("noAbort", &A::noAbort, false),
        F::flag("stateIsText", &A::stateIsText, true),
        F::flag("variableFrom", &A::variableFrom, false),
        F::text("server", &A::server),
        F::integer("port", &A::port, 2775),
        F::integer("nMaxRetry", &A::nMaxRetry, 5),
        F::integer("wait", &A::wait, 10),
        F::integer("readTimeOut", &A::readTimeOut, 5000),
        F::integer("writeTimeOut", &A::writeTimeOut, 5000),
        F::text("login", &A::login),
        F::secret("password", &A::password),
    };
    return fields;
}

ActionCheckSMS::ActionCheckSMS(XMLNode node, GlobalParameters* context) : RemoteAction(node, context, 1, 0) {
    // These two members belong to the base class, so this action's defaults are set here; they
    // match the ones in settingFields.
    nMaxRetry = 5;
    wait = 10;
    ActionSettings::readAll(node, *this, settingFields());
}

ActionCheckSMS::~ActionCheckSMS() = default;

UpdateClassWidget* ActionCheckSMS::createInterface(QWidget* parent) { return new Interface_ActionCheckSMS(parent, this); }

QPixmap* ActionCheckSMS::getIcon(double size) {
    // Both pixmaps are static, so all instances share one source picture and one cache.
    static QPixmap picture(QStringLiteral(":/EmailSMS/SMSin.png"));
    static QPixmap cache;
    return resizeIcon(size, &picture, &cache);
}

QString ActionCheckSMS::getDescription() {
    return QStringLiteral("Check the delivery status of SMS sent with a SMPP server");
}

void ActionCheckSMS::showHelp() { openHelp(QStringLiteral("5_2_13_query_sms_delivery_statu"), QString()); }

QStringList ActionCheckSMS::getTags() { return {QStringLiteral("Uncommon")}; }

QStringList ActionCheckSMS::getKeywords() {
    static const QStringList words = {QStringLiteral("in"),     QStringLiteral("check"),  QStringLiteral("sms"),
                                      QStringLiteral("input"),  QStringLiteral("import"), QStringLiteral("smpp"),
                                      QStringLiteral("status"), QStringLiteral("network"), QStringLiteral("telecom")};
    return words;
}

void ActionCheckSMS::save(WideOStream& out, QString name) {
    ActionSettings::beginElement(this, out, name);
    ActionSettings::writeAll(out, *this, settingFields());
    ActionSettings::endElement(out);
}

ActionItem* ActionCheckSMS::newInstance(XMLNode node, GlobalParameters* context) {
    // The result is null when there is no memory for the object.
    return new (std::nothrow) ActionCheckSMS(node, context);
}

ActionItem::StepFunction ActionCheckSMS::setComputeStep() {
    stepFunction = &RowStep<ActionCheckSMS>::step;
    return stepFunction;
}

const RemoteAction::StepRules& ActionCheckSMS::stepRules() {
    static const StepRules rules = StepRules::query();
    return rules;
}

bool ActionCheckSMS::prepareRun() {
    resetRunState();
    // A connection or column index left from an earlier run must not serve this one, whose
    // settings and input may differ.
    connection.reset();
    idIndex = fromIndex = -1;
    // Only the address is filled in later, by setUpFirstRow or for each row by request; the other
    // two values stay as set here.
    source = smpp::SmeAddress(QByteArray(), 5, 0);
    setNoResult();
    scheme = commonRetryScheme();
    scheme.smppStyle = true;
    scheme.retryWarning = QStringLiteral(
        "WARNING: Querying message %1 failed (still %2 attempt(s) before aborting)...Waiting %3 seconds before "
        "attempting again...");
    scheme.giveUpContinue =
        QStringLiteral("WARNING: Querying message %1 (SMSid '%2' failed).\nReturning NULL status from all remaining SMS.\n");
    scheme.giveUpContinueLevel = 1;
    scheme.giveUpStop = QStringLiteral("ERROR: Querying message %1 (SMSid '%2' failed).\n");
    return false;
}

char ActionCheckSMS::close() {
    ActionItem::close();
    connection.reset();  // unbinds a bound connection
    HostLookup::disableCache();
    rowBuffer.deepReset(0);
    return 0;
}

// The value -1 stands for no answer: stateCell turns it into the missing cell, while with
// stateIsText off the number itself is published.
void ActionCheckSMS::setNoResult() {
    finalDate = QString();
    state = -1;
    errorCode = -1;
}

bool ActionCheckSMS::setUpColumns(const OneRow* in) {
    // The flag marks a numeric column. For SMS_STATE it has to agree with publishRow, which writes
    // a text cell or an integer cell by the same setting.
    setupOutputColumns(in, {{QStringLiteral("SMS_FINAL_DATE"), false},
                            {QStringLiteral("SMS_STATE"), !stateIsText},
                            {QStringLiteral("SMS_ERROR_CODE"), true}});
    return true;
}

bool ActionCheckSMS::setUpFirstRow(const OneRow* in) {
    idIndex = findColumnOrFail(in, smsID, this);
    if (idIndex < 0) {
        failRun(QStringLiteral("ERROR: no SMSC SMS ID ?\n"));
        return false;
    }
    // The sender is either read from a column for each row or set once here. A missing sender
    // column only brings a warning, and the address then stays empty. qMax turns any negative
    // index into -1.
    if (variableFrom) fromIndex = qMax(-1, findColumnOrWarn(in, from, this));
    else assignUtf8(&source.address, fromText);
    return true;
}

// A row that "SendSMSsmpp" could not send carries no identifier, an empty
// one, or "ERROR: " and the reason; none names a message to ask about.
bool ActionCheckSMS::isEmptyInput(const OneRow* in) {
    // An identifier such as "12345" is queried, while "ERROR: no route" is not. idIndex must be
    // valid here, so setUpFirstRow has to succeed first.
    const QString id = in->colAsString(idIndex);
    if (!id.isEmpty() && !id.startsWith(QLatin1String("ERROR: "))) return false;
    setNoResult();
    return true;
}

// idIndex is -1 from prepareRun until setUpFirstRow has found the column, and the key is empty
// until then.
QString ActionCheckSMS::rowKey(const OneRow* in) const { return idIndex >= 0 ? in->colAsString(idIndex) : QString(); }

void ActionCheckSMS::connect() {
    // Made whole before it is kept: a connection whose bind failed is dropped.
    auto c = std::make_unique<smpp::SmppConnection>(server, quint16(port), runState());
    c->readTimeOut = readTimeOut;
    c->writeTimeOut = writeTimeOut;
    c->bindTransmitter(login, password.value(), QStringLiteral("SMPP"), 0, 0);
    connection = std::move(c);
}

// The common retries, except that a stop during an attempt ends the step at
// once (no give-up message, the row not published).
RemoteAction::RowKind ActionCheckSMS::requestRow(const OneRow* in) {
    stoppedInAttempt = false;
    const RowKind kind = RowStep<ActionCheckSMS>::retriedRequest(*this, in);
    if (stoppedInAttempt) {
        close();
        return RowKind::Stop;
    }
    return kind;
}

RemoteAction::Attempt ActionCheckSMS::request(const OneRow* in) {
    const QString id = in->colAsString(idIndex);
    if (fromIndex >= 0) assignUtf8(&source.address, in->colAsString(fromIndex));
    try {
        // Binding waits for the first row that needs a query, and happens again after failed() has
        // dropped the connection. It has its own try block because a refused bind and a refused
        // query are treated differently.
        if (!connection) connect();
    } catch (const smpp::SmppException& e) {
        return failed(e, true);
    }
    try {
        const smpp::DeliveryStatus status = connection->querySm(id, source);
        finalDate = status.finalDate;
        state = status.messageState;
        errorCode = status.errorCode;
        return Attempt::Done;
    } catch (const smpp::SmppException& e) {
        return failed(e, false);
    }
}

RemoteAction::Attempt ActionCheckSMS::failed(const smpp::SmppException& e, bool binding) {
    if (globalParameters && !isRunning()) {
        // A wait cut short by a stop is no failure of the SMSC or the link.
        stoppedInAttempt = true;
        connection.reset();
        return Attempt::Done;
    }
    const QString why = e.text();
    switch (smpp::errorCategory(e)) {
    case smpp::CategoryNone: return Attempt::Done;
    case smpp::CategoryRejected:
        // A refused bind leaves no connection to query the next row on.
        if (!binding) {
            finalDate = QString();
            state = kQueryRequestFailed;
            errorCode = -1;
            return Attempt::Permanent;
        }
        break;
    case smpp::CategoryThrottled: currentWait = 2 * wait; [[fallthrough]];
    case smpp::CategoryConnection:
        setNoResult();
        connection.reset();
        warn(QStringLiteral("SMSQuery ERROR: ") + why);
        return Attempt::Transient;
    case smpp::CategoryFatal: break;
    }
    failRun(QStringLiteral("SMSQuery ERROR: ") + why);
    return Attempt::Transient;
}

bool ActionCheckSMS::publishRow(const OneRow* in, RowKind kind) {
    // The members may still hold an earlier row's result, so kinds that got no answer clear them
    // first. Done and EmptyInput keep what request or isEmptyInput has just set.
    if (kind == RowKind::NoRemote) {
        setNoResult();
        finalDate = QStringLiteral("");
    } else if (kind == RowKind::Aborted || kind == RowKind::GaveUp) {
        setNoResult();
    }
    // An empty date is an empty text; a row that was never answered has none.
    char* date = kind == RowKind::Done || kind == RowKind::NoRemote || kind == RowKind::EmptyInput
                     ? bytesFromQString(rowBuffer, finalDate.isNull() ? QStringLiteral("") : finalDate)
                     : StatusCells::missing();
    // A refused query shows as "QUERY REQUEST FAILED" in text form and as 9 in numeric form.
    char* stateValue = stateIsText ? stateCell(state) : intCell(&state);
    publish(in, {date, stateValue, intCell(&errorCode)});
    return true;
}
