#include "ActionSendSMSsmpp.h"
#include "Interface_ActionSendSMSsmpp.h"
#include "ActionSettings.h"
#include "Gsm0338.h"
#include "HostFunctions.h"
#include "HostLookup.h"
#include "SharedHelpers.h"
#include "SmppConnection.h"
#include "SmppException.h"
#include "StatusCells.h"
#include <QMutexLocker>
#include <new>

// Documents store the index into this table, not the indicator itself: a stored 3 is sent as 4.
// Reordering or inserting entries would therefore change the meaning of saved documents, and
// kNpiCount must match the length.
const quint8 ActionSendSMSsmpp::smppNpiValues[kNpiCount] = {0, 1, 3, 4, 6, 8, 9, 10, 14, 18};

namespace {
// An index that no panel gives (a hand-edited document) means no plan.
quint8 npiValue(int index) {
    return index >= 0 && index < ActionSendSMSsmpp::kNpiCount ? ActionSendSMSsmpp::smppNpiValues[index] : 0;
}
}  // namespace

// The constructor reads through this table and save() writes through it, so an entry added here is
// both loaded and stored. The quoted names are the document format; a renamed one no longer
// matches existing documents.
const std::vector<SettingField<ActionSendSMSsmpp>>& ActionSendSMSsmpp::settingFields() {
    using A = ActionSendSMSsmpp;
    using F = SettingField<A>;
    // Built on the first call and shared by all instances, which works because the entries hold
    // member pointers and no object.
    static const std::vector<F> fields = {
        F::text("from", &A::from, QStringLiteral("smsFrom")),
        F::text("to", &A::to, QStringLiteral("smsTo")),
        F::text("class", &A::classCol, QStringLiteral("smsClass")),
        F::text("text", &A::text, QStringLiteral("smsText")),
        F::text("fromText", &A::fromText),
        F::flag("noAbort", &A::noAbort, false),
        F::flag("variableClass", &A::variableClass, false),
        F::flag("variableFrom", &A::variableFrom, false),
        F::flag("highPriority", &A::highPriority, false),
        F::flag("allowReplace", &A::allowReplace, false),
        F::integer("encoding", &A::encoding, 0),
        F::flag("nullTerminate", &A::nullTerminate, true),
        F::integer("splitStrategy", &A::splitStrategy, 3),
        F::integer("globalClass", &A::globalClass, 1),
        F::integer("validityDays", &A::validityDays, 0),
        F::integer("validityHours", &A::validityHours, 0),
        F::integer("registeredDelivery", &A::registeredDelivery, 2),
        F::text("server", &A::server),
        F::integer("port", &A::port, 2775),
        F::number("maxTroughput", &A::maxTroughput, 0.0),
        F::integer("nMaxRetry", &A::nMaxRetry, 5),
        F::integer("wait", &A::wait, 10),
        F::integer("intervalDisconnect", &A::intervalDisconnect, 50),
        F::integer("readTimeOut", &A::readTimeOut, 5000),
        F::integer("writeTimeOut", &A::writeTimeOut, 5000),
        F::text("systemType", &A::systemType, QStringLiteral("SMPP")),
        F::text("login", &A::login),
        F::secret("password", &A::password),
        F::integer("bTON", &A::bTON, 0),
        F::integer("bNPI", &A::bNPI, 1),
        F::integer("fromTON", &A::fromTON, 1),
        F::integer("fromNPI", &A::fromNPI, 1),
        F::integer("toTON", &A::toTON, 1),
        F::integer("toNPI", &A::toNPI, 1),
        F::flag("writeAllRows", &A::writeAllRows, true),
        F::text("testCol", &A::testCol),
        F::text("testValue", &A::testValue),
    };
    return fields;
}

// The retry defaults belong to the base class, so they are assigned in the body, and before
// readAll() so that values from the document win.
ActionSendSMSsmpp::ActionSendSMSsmpp(XMLNode node, GlobalParameters* context) : RemoteAction(node, context, 2, 2) {
    nMaxRetry = 5;
    wait = 10;
    ActionSettings::readAll(node, *this, settingFields());
    // Older documents: read last, and never written back.
    if (ActionSettings::readBool(node, u"unicodeEncoding", false)) encoding = 1;
}

// Defined here because the header only forward-declares SmppConnection, and unique_ptr needs the
// complete type to delete it.
ActionSendSMSsmpp::~ActionSendSMSsmpp() = default;

UpdateClassWidget* ActionSendSMSsmpp::createInterface(QWidget* parent) { return new Interface_ActionSendSMSsmpp(parent, this); }

QPixmap* ActionSendSMSsmpp::getIcon(double size) {
    // Function statics delay the loading to the first call, since a QPixmap cannot be created
    // before the GUI application exists.
    static QPixmap picture(QStringLiteral(":/EmailSMS/SMS_smpp.png"));
    static QPixmap cache;
    return resizeIcon(size, &picture, &cache);
}

QString ActionSendSMSsmpp::getDescription() { return QStringLiteral("Send email through a SMPP server"); }

void ActionSendSMSsmpp::showHelp() { openHelp(QStringLiteral("5_27_8_send_sms_with_smpp_proto"), QString()); }

QStringList ActionSendSMSsmpp::getKeywords() {
    static const QStringList words = {QStringLiteral("out"),  QStringLiteral("sms"),  QStringLiteral("network"),
                                      QStringLiteral("server"), QStringLiteral("smpp"), QStringLiteral("smsc"),
                                      QStringLiteral("telecom")};
    return words;
}

void ActionSendSMSsmpp::save(WideOStream& out, QString name) {
    ActionSettings::beginElement(this, out, name);
    ActionSettings::writeAll(out, *this, settingFields());
    ActionSettings::endElement(out);
}

ActionItem* ActionSendSMSsmpp::newInstance(XMLNode node, GlobalParameters* context) {
    // Gives null when memory runs out, while an exception from the constructor still passes
    // through.
    return new (std::nothrow) ActionSendSMSsmpp(node, context);
}

ActionItem::StepFunction ActionSendSMSsmpp::setComputeStep() {
    stepFunction = &RowStep<ActionSendSMSsmpp>::step;
    return stepFunction;
}

const RemoteAction::StepRules& ActionSendSMSsmpp::stepRules() {
    static const StepRules rules = StepRules::sending("\nERROR SendSMSSMPP: cannot find column '%1' to test\n");
    return rules;
}

bool ActionSendSMSsmpp::prepareRun() {
    resetRunState();
    connection.reset();
    lastIdentifier.clear();
    outcome = Outcome::Sent;
    stoppedInAttempt = false;
    partsSent.clear();
    fromIndex = toIndex = textIndex = classIndex = -1;
    source = smpp::SmeAddress(QByteArray(), 1, 0);
    destination = smpp::SmeAddress(QByteArray(), 1, 0);
    dataCoding = 0;
    scheme = commonRetryScheme();
    scheme.smppStyle = true;
    scheme.retryWarning = QStringLiteral(
        "WARNING: sending message %1 failed (still %2 attempt(s) before aborting)...Waiting %3 seconds before "
        "attempting again...");
    scheme.giveUpContinue = QStringLiteral(
        "WARNING: sending message %1 (sms to '%2' failed).\nSending remaining sms with NULL SMSC-ID (and "
        "status=ERROR).\n");
    scheme.giveUpContinueLevel = 1;
    scheme.giveUpStop = QStringLiteral("ERROR: sending message %1 (sms to '%2' failed).\n");
    // The codec's tables are filled once, here, before any run thread reads them.
    QMutexLocker lock(&gsm0338Lock());
    gsm0338Encode(QString());
    gsm0338Decode(QByteArray());
    return false;
}

char ActionSendSMSsmpp::close() {
    ActionItem::close();
    lastIdentifier.clear();
    partsSent.clear();
    connection.reset();  // unbinds a bound connection
    rowBuffer.deepReset(0);
    HostLookup::disableCache();
    return 0;
}

// Days and hours are clamped separately and hours never carry into days. With 2 days and 5 hours
// the result is "000002050000000R", 16 characters; 30 hours stay "30", and a negative value
// becomes "00".
void ActionSendSMSsmpp::setRelativeValidity(smpp::SmppConnection& c, int days, int hours) {
    // YYMMDDhhmmss, tenths, quarter-hour offset, "R": relative to submission.
    const QString daysAndHours = QStringLiteral("0000%1%2")
                                     .arg(qBound(0, days, 99), 2, 10, QLatin1Char('0'))
                                     .arg(qBound(0, hours, 99), 2, 10, QLatin1Char('0'));
    c.validityPeriod = (daysAndHours + QStringLiteral("0000000R")).toLatin1();
}

bool ActionSendSMSsmpp::setUpColumns(const OneRow* in) {
    // The order here must match the order of the cells that publishRow() passes to publish().
    setupOutputColumns(in, {{QStringLiteral("SMSC_SMS_ID"), false}, {QStringLiteral("SMSC_SMS_STATUS"), false}});
    return true;
}

// The recipient and text columns are required and end the setup when missing; the sender and class
// columns are optional and only warn.
bool ActionSendSMSsmpp::setUpFirstRow(const OneRow* in) {
    toIndex = findColumnOrFail(in, to, this);
    if (toIndex < 0) {
        failRun(QStringLiteral("ERROR: no recipient?\n"));
        return false;
    }
    textIndex = findColumnOrFail(in, text, this);
    if (textIndex < 0) return false;
    // A fixed sender is stored once and serves all rows. With a variable one, request() overwrites
    // the address for each row; if its column is missing, the index stays -1 and the address stays
    // empty, as prepareRun() left it.
    if (!variableFrom) assignUtf8(&source.address, fromText);
    else fromIndex = qMax(-1, findColumnOrWarn(in, from, this));
    if (variableClass) classIndex = qMax(-1, findColumnOrWarn(in, classCol, this));
    return true;
}

QString ActionSendSMSsmpp::rowKey(const OneRow* in) const { return toIndex >= 0 ? in->colAsString(toIndex) : QString(); }

void ActionSendSMSsmpp::connect() {
    // Made whole before it is kept: a connection whose bind failed is dropped.
    auto c = std::make_unique<smpp::SmppConnection>(server, quint16(port), runState());
    if (registeredDelivery >= 0 && registeredDelivery <= 2) c->registeredDelivery = quint8(registeredDelivery);
    switch (splitStrategy) {
    case 0:
    case 1: c->longMessageMode = smpp::LongMessageMode::Refuse; break;
    case 2: c->longMessageMode = smpp::LongMessageMode::Payload; break;
    case 3: c->longMessageMode = smpp::LongMessageMode::ConcatenationHeader; break;
    case 4: c->longMessageMode = smpp::LongMessageMode::Sar; break;
    default: break;
    }
    c->readTimeOut = readTimeOut;
    c->writeTimeOut = writeTimeOut;
    c->bindTransmitter(login, password.value(), systemType, quint8(bTON), npiValue(bNPI));
    if (!variableClass) c->messageClass = quint8(globalClass);
    if (validityDays != 0 || validityHours != 0) setRelativeValidity(*c, validityDays, validityHours);
    dataCoding = encoding == 1 ? 8 : encoding == 2 ? 3 : 0;
    source.ton = quint8(fromTON);
    source.npi = npiValue(fromNPI);
    destination.ton = quint8(toTON);
    destination.npi = npiValue(toNPI);
    connection = std::move(c);
}

// The common retries, except that a row without a number is refused before
// anything is sent, and a stop during an attempt ends the step at once (no
// give-up message, the row not published).
RemoteAction::RowKind ActionSendSMSsmpp::requestRow(const OneRow* in) {
    const QString number = in->colAsString(toIndex);
    if (number.trimmed().isEmpty()) {
        outcome = Outcome::Rejected;
        lastIdentifier = QStringLiteral("ERROR: no destination number");
        warn(QStringLiteral("WARNING: message %1 was not sent: the row has no destination number")
                 .arg(rowCounter + 1));
        return RowKind::Failed;
    }
    stoppedInAttempt = false;
    const RowKind kind = RowStep<ActionSendSMSsmpp>::retriedRequest(*this, in);
    if (stoppedInAttempt) {
        close();
        return RowKind::Stop;
    }
    return kind;
}

RemoteAction::Attempt ActionSendSMSsmpp::request(const OneRow* in) {
    outcome = Outcome::Sent;
    lastIdentifier.clear();
    assignUtf8(&destination.address, in->colAsString(toIndex));
    if (fromIndex >= 0) assignUtf8(&source.address, in->colAsString(fromIndex));
    const QString message = in->colAsString(textIndex);
    try {
        if (!connection) connect();
    } catch (const smpp::SmppException& e) {
        return failed(e, true);
    }
    try {
        if (classIndex >= 0) {
            bool ok = false;
            const qint64 c = in->colAsKey(classIndex, &ok);
            connection->messageClass = ok && c >= 0 && c <= 3 ? quint8(c) : quint8(1);
        }
        const quint32 before = connection->lastSequenceNumber();
        lastIdentifier =
            connection->sendSms(source, destination, message, {}, highPriority, QString(), dataCoding, &partsSent);
        // Nothing went out: the text is longer than one message and the
        // split strategy does not send such texts.
        if (connection->lastSequenceNumber() == before && partsSent.acceptedParts == 0) {
            if (splitStrategy == 0) {
                close();
                failRun(QStringLiteral("ERROR: sending message %1 (sms to '%2' failed) because the message is too "
                                       "long (more than 1 SMS).\n")
                            .arg(rowCounter + 1)
                            .arg(in->colAsString(toIndex)));
                return Attempt::Transient;
            }
            outcome = Outcome::Refused;
        }
        return Attempt::Done;
    } catch (const smpp::SmppException& e) {
        return failed(e, false);
    }
}

RemoteAction::Attempt ActionSendSMSsmpp::failed(const smpp::SmppException& e, bool binding) {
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
        // A refused bind leaves no connection to send the next row on.
        if (!binding) {
            lastIdentifier = QStringLiteral("ERROR: ") + why;
            outcome = Outcome::Rejected;
            const QString row = QString::number(rowCounter + 1), number = QString::fromUtf8(destination.address);
            if (e.isRefusal())
                warn(QStringLiteral("WARNING: message %1 (sms to '%2') was not sent: %3").arg(row, number, why));
            else
                warn(QStringLiteral("WARNING: the SMSC refused message %1 (sms to '%2'): %3 (command_status 0x%4)")
                         .arg(row, number, why, QStringLiteral("%1").arg(e.code(), 8, 16, QLatin1Char('0'))));
            return Attempt::Permanent;
        }
        break;
    case smpp::CategoryThrottled: currentWait = 2 * wait; [[fallthrough]];
    case smpp::CategoryConnection:
        lastIdentifier.clear();
        connection.reset();
        warn(QStringLiteral("SendSMS ERROR: ") + why);
        return Attempt::Transient;
    case smpp::CategoryFatal: break;
    }
    failRun(QStringLiteral("SendSMS ERROR: ") + why);
    return Attempt::Transient;
}

bool ActionSendSMSsmpp::publishRow(const OneRow* in, RowKind kind) {
    partsSent.clear();  // the next row's message starts afresh
    char* id = StatusCells::missing();
    char* status = StatusCells::error();
    switch (kind) {
    case RowKind::Skipped:
    case RowKind::NoRemote: status = StatusCells::skipped(); break;
    case RowKind::Aborted:
    case RowKind::GaveUp: status = StatusCells::connectionError(); break;
    case RowKind::Done:
        if (outcome == Outcome::Refused) {
            status = StatusCells::skipped();
            break;
        }
        // An identifier the server gave empty is an empty text, not a missing cell.
        id = bytesFromQString(rowBuffer, lastIdentifier.isNull() ? QStringLiteral("") : lastIdentifier);
        status = outcome == Outcome::Sent ? StatusCells::ok() : StatusCells::error();
        break;
    case RowKind::Failed:  // refused before sending
        id = bytesFromQString(rowBuffer, lastIdentifier);
        break;
    default: break;
    }
    publish(in, {id, status});
    return true;
}
