#include "ActionSendSMS.h"

#include "ActionSettings.h"
#include "HostFunctions.h"
#include "HostLookup.h"
#include "Interface_ActionSendSMS.h"
#include "MainUI.h"
#include "SharedHelpers.h"
#include "StatusCells.h"

#include <new>

namespace {

using F = SettingField<ActionSendSMS>;

// The gateway's name is looked up once per run; a stop ends the look-up sooner.
constexpr int kLookUpTimeoutMs = 30000;

// The attributes in their save order, split where globalClass (stored as
// the class, held as the class plus one) is written by hand.
const std::vector<F>& fieldsBeforeClass() {
    // A stored name can differ from its member: "has2Pins" is held in noAbort. Renaming the
    // attribute would make existing documents fall back to the default.
    static const std::vector<F> fields = {
        F::integer("protocol", &ActionSendSMS::protocol, HttpGatewayRequest::SendSms),
        F::text("from", &ActionSendSMS::from, QStringLiteral("smsFrom")),
        F::text("to", &ActionSendSMS::to, QStringLiteral("smsTo")),
        F::text("class", &ActionSendSMS::classCol, QStringLiteral("smsClass")),
        F::text("text", &ActionSendSMS::text, QStringLiteral("smsText")),
        F::flag("has2Pins", &ActionSendSMS::noAbort, false),
        F::flag("variableClass", &ActionSendSMS::variableClass, false),
    };
    return fields;
}

const std::vector<F>& fieldsAfterClass() {
    // The password is listed as a secret, so it is held as a SecretText with its stored form
    // beside the clear value.
    static const std::vector<F> fields = {
        F::text("server", &ActionSendSMS::server),
        F::integer("port", &ActionSendSMS::port, 9090),
        F::text("urlOption", &ActionSendSMS::urlOption),
        F::number("maxTroughput", &ActionSendSMS::maxTroughput, 0.0),
        F::integer("nMaxRetry", &ActionSendSMS::nMaxRetry, 5),
        F::integer("wait", &ActionSendSMS::wait, 10),
        F::integer("connectionTimeOut", &ActionSendSMS::connectionTimeOut, 5000),
        F::flag("hasLogin", &ActionSendSMS::hasLogin, true),
        F::text("login", &ActionSendSMS::login),
        F::secret("password", &ActionSendSMS::password),
        F::flag("writeAllRows", &ActionSendSMS::writeAllRows, true),
        F::text("testCol", &ActionSendSMS::testCol),
        F::text("testValue", &ActionSendSMS::testValue),
    };
    return fields;
}

}  // namespace

ActionSendSMS::ActionSendSMS(XMLNode node, GlobalParameters* context) : RemoteAction(node, context, 2, 2) {
    ActionSettings::readAll(node, *this, fieldsBeforeClass());
    globalClass = ActionSettings::readInt(node, u"globalClass", -1, &settingsReport) + 1;
    ActionSettings::readAll(node, *this, fieldsAfterClass());
}

UpdateClassWidget* ActionSendSMS::createInterface(QWidget* parent) { return new Interface_ActionSendSMS(parent, this); }

QPixmap* ActionSendSMS::getIcon(double size) {
    // The source picture and the cache are static, so they are shared by all instances.
    static QPixmap picture(QStringLiteral(":/EmailSMS/SMS_http.png"));
    static QPixmap cache;
    return resizeIcon(size, &picture, &cache);
}

QString ActionSendSMS::getDescription() { return QStringLiteral("Send SMS using a Android-bridge-app"); }

void ActionSendSMS::showHelp() { openHelp(QStringLiteral("5_27_9_send_sms_with_http_proto"), QString()); }

QStringList ActionSendSMS::getKeywords() {
    static const QStringList words = {QStringLiteral("out"),     QStringLiteral("sms"),    QStringLiteral("network"),
                                      QStringLiteral("server"),  QStringLiteral("android"), QStringLiteral("bridge"),
                                      QStringLiteral("http"),    QStringLiteral("telecom")};
    return words;
}

void ActionSendSMS::save(WideOStream& out, QString name) {
    ActionSettings::beginElement(this, out, name);
    ActionSettings::writeAll(out, *this, fieldsBeforeClass());
    // With 0 nothing is written, and the constructor turns the missing attribute back into 0. A
    // held 3 is written as 2.
    if (globalClass != 0) ActionSettings::writeInt(out, "globalClass", globalClass - 1, -1);
    ActionSettings::writeAll(out, *this, fieldsAfterClass());
    ActionSettings::endElement(out);
}

bool ActionSendSMS::prepareRun() {
    resetRunState();
    // An index of -1 means that the column is not found or not used; sendSms tests the class and
    // sender indexes for this before reading them.
    fromColumnIndex = toColumnIndex = textColumnIndex = classColumnIndex = -1;
    stoppedInAttempt = false;
    scheme = commonRetryScheme();
    scheme.retryWarning = QStringLiteral(
        "WARNING: sending message %1 failed (still %2 attempt(s) before aborting)...Waiting %3 seconds before "
        "attempting again...");
    scheme.giveUpContinue =
        QStringLiteral("WARNING: sending message %1 (sms to '%2' failed).\nSending remaining sms with status=ERROR.\n");
    scheme.giveUpContinueLevel = 2;
    scheme.giveUpStop = QStringLiteral("ERROR: sending message %1 (sms to '%2' failed).\n");
    return false;
}

// Also called by setUpFirstRow and requestRow when they end the step early, so it must not count
// on a row having been sent.
char ActionSendSMS::close() {
    ActionItem::close();
    HostLookup::disableCache();
    return 0;
}

ActionItem::StepFunction ActionSendSMS::setComputeStep() {
    stepFunction = &RowStep<ActionSendSMS>::step;
    return stepFunction;
}

ActionItem* ActionSendSMS::newInstance(XMLNode node, GlobalParameters* context) {
    // Gives null when the object's memory cannot be had.
    return new (std::nothrow) ActionSendSMS(node, context);
}

const RemoteAction::StepRules& ActionSendSMS::stepRules() const {
    static const StepRules rules = StepRules::sending("\nERROR SendSMShttp: cannot find column '%1' to test\n");
    return rules;
}

bool ActionSendSMS::setUpColumns(const OneRow* in) {
    // The false marks a text column, in keeping with the text cells that publishRow writes.
    setupOutputColumns(in, {{QStringLiteral("SEND_SMS_STATUS"), false}});
    return true;
}

bool ActionSendSMS::setUpFirstRow(const OneRow* in) {
    // A value the panel never offers would otherwise mark every row "OK"
    // with nothing sent.
    if (!HttpGatewayRequest::isKnownProtocol(protocol)) {
        failRun(QStringLiteral("ERROR: SendSMShttp: unknown gateway protocol %1 (0, 1 or 2 expected).\n")
                    .arg(protocol));
        close();
        return false;
    }
    toColumnIndex = findColumnOrFail(in, to, this);
    // findColumnOrFail has already logged the column's name and flagged the action; this message
    // adds what the column was needed for.
    if (toColumnIndex < 0) {
        failRun(QStringLiteral("ERROR: no recipient?\n"));
        return false;
    }
    textColumnIndex = findColumnOrFail(in, text, this);
    if (textColumnIndex < 0) return false;
    fromColumnIndex = -1;
    classColumnIndex = -1;

    QList<QHostAddress> addresses;
    HostLookup::Failure failure = HostLookup::NoFailure;
    // The look-up comes after the column checks, so a wrong column name is reported without
    // waiting for the network. Passing runState() lets a stop end the wait.
    if (!HostLookup::lookUp(server, kLookUpTimeoutMs, &addresses, nullptr, runState(), &failure)) {
        // A stop is no error: the step ends in the same way, but without a message.
        if (failure != HostLookup::Stopped)
            failRun(QStringLiteral("ERROR: Could not resolve host name for server '%1'?\n").arg(server));
        close();
        return false;
    }
    // All exchanges of the run connect to this one address, with no further look-up. first() needs
    // a list that is not empty.
    serverAddress = addresses.first();

    // Only this protocol uses the sender and class columns. For the others both indexes stay -1
    // and sendSms passes null pointers. A missing column here brings a warning and the messages
    // are still sent.
    if (protocol == HttpGatewayRequest::CgiSendSms) {
        fromColumnIndex = findColumnOrWarn(in, from, this);
        if (variableClass) classColumnIndex = findColumnOrWarn(in, classCol, this);
        if (fromColumnIndex < 0) fromColumnIndex = -1;
        if (classColumnIndex < 0) classColumnIndex = -1;
    }

    HttpGatewayRequest::Fixed fixed;
    fixed.protocol = protocol;
    fixed.server = server;
    fixed.hasLogin = hasLogin;
    fixed.login = login;
    fixed.password = password.value();
    // The fixed class counts only when no column supplies it: a globalClass of 1 to 4 becomes 0 to
    // 3, and any other value gives -1.
    fixed.messageClass = (!variableClass && globalClass >= 1 && globalClass <= 4) ? globalClass - 1 : -1;
    fixed.urlOption = urlOption;
    // The parts common to all requests are handed over once; sendSms adds those of the row.
    gateway.prepare(fixed);
    return true;
}

QString ActionSendSMS::rowKey(const OneRow* in) const {
    // The recipient identifies the row; the key is empty while its column has not been found.
    return toColumnIndex >= 0 ? in->colAsString(toColumnIndex) : QString();
}

// The common retries, except that a row without a number is refused before
// anything is sent, and a stop during an attempt ends the step at once (no
// give-up message, the row not published).
RemoteAction::RowKind ActionSendSMS::requestRow(const OneRow* in) {
    if (in->colAsString(toColumnIndex).trimmed().isEmpty()) {
        warn(QStringLiteral("WARNING: message %1 was not sent: the row has no destination number")
                 .arg(rowCounter + 1));
        return RowKind::Failed;
    }
    stoppedInAttempt = false;
    const RowKind kind = RowStep<ActionSendSMS>::retriedRequest(*this, in);
    if (stoppedInAttempt) {
        close();
        return RowKind::Stop;
    }
    return kind;
}

RemoteAction::Attempt ActionSendSMS::request(const OneRow* in) {
    const bool failed = sendSms(in);
    // Done keeps the retry loop from pausing and trying again after a stop.
    if (stoppedInAttempt) return Attempt::Done;  // requestRow ends the step
    return failed ? Attempt::Transient : Attempt::Done;
}

bool ActionSendSMS::sendSms(const OneRow* in) {
    const QString recipient = in->colAsString(toColumnIndex);
    const QString body = in->colAsString(textColumnIndex);
    QString messageClass, sender;
    if (classColumnIndex >= 0) messageClass = in->colAsString(classColumnIndex);
    if (fromColumnIndex >= 0) sender = in->colAsString(fromColumnIndex);
    // A null pointer says that there is no such column, which differs from a column whose value is
    // empty in this row.
    return sendHttpRequest(gateway.request(recipient, body, classColumnIndex >= 0 ? &messageClass : nullptr,
                                           fromColumnIndex >= 0 ? &sender : nullptr));
}

bool ActionSendSMS::sendHttpRequest(const QByteArray& requestBytes) {
    // The request carries the password: it is never logged.
    const HttpGatewayRequest::Result r =
        HttpGatewayRequest::exchange(serverAddress, quint16(port), connectionTimeOut, requestBytes, runState());
    // Every outcome but Accepted returns true. Those that break out of the switch have logged
    // their reason and count as transient, so the row may be tried again.
    switch (r.outcome) {
    case HttpGatewayRequest::Accepted: return false;
    // A stop also returns true but logs nothing; the flag tells it apart from a failure.
    case HttpGatewayRequest::Stopped: stoppedInAttempt = true; return true;
    case HttpGatewayRequest::ConnectError:
        MainUI::addLog(2, QStringLiteral("WARNING: TCP/IP Connect Error: %1").arg(r.detail));
        break;
    case HttpGatewayRequest::WriteError:
        MainUI::addLog(2, QStringLiteral("WARNING: TCP/IP Write Error: %1").arg(r.detail));
        break;
    case HttpGatewayRequest::ReadError:
        MainUI::addLog(2, QStringLiteral("WARNING: TCP/IP Read Error: %1").arg(r.detail));
        break;
    case HttpGatewayRequest::TooShort:
        MainUI::addLog(2, QStringLiteral("WARNING: HTTP Error: response too short or no response"));
        break;
    case HttpGatewayRequest::Refused:
        MainUI::addLog(2, QStringLiteral("WARNING: HTTP Error: %1").arg(r.detail));
        break;
    }
    return true;
}

bool ActionSendSMS::publishRow(const OneRow* in, RowKind kind) {
    char* status = StatusCells::ok();
    switch (kind) {
    case RowKind::Skipped:
    case RowKind::NoRemote: status = StatusCells::skipped(); break;
    case RowKind::Aborted:
    case RowKind::GaveUp: status = StatusCells::connectionError(); break;
    case RowKind::Failed: status = StatusCells::error(); break;  // refused before sending
    default: break;
    }
    publish(in, {status});
    return true;
}
