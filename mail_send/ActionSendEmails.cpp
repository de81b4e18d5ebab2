#include "ActionSendEmails.h"

#include "ActionSettings.h"
#include "HostFunctions.h"
#include "HostLookup.h"
#include "Interface_ActionSendEmails.h"
#include "MailFilePart.h"
#include "MailReasonText.h"
#include "MainUI.h"
#include "StatusCells.h"

#include <new>

const std::vector<SettingField<ActionSendEmails>>& ActionSendEmails::settingFields() {
    using F = SettingField<ActionSendEmails>;
    using A = ActionSendEmails;
    static const std::vector<F> fields = {
        F::text("from", &A::from, QStringLiteral("emailFrom")),
        F::text("to", &A::to, QStringLiteral("emailTo")),
        F::text("cc", &A::cc, QStringLiteral("emailCC")),
        F::text("bcc", &A::bcc, QStringLiteral("emailBCC")),
        F::text("subject", &A::subject, QStringLiteral("emailSubject")),
        F::text("message", &A::message, QStringLiteral("emailMessage")),
        F::text("attachmentIDs", &A::attachmentIDs, QStringLiteral("AttachmentIDs")),
        F::text("p2AttachmentIDCol", &A::p2AttachmentIDCol, QStringLiteral("ID")),
        F::text("p2AttachmentFileCol", &A::p2AttachmentFileCol, QStringLiteral("File")),
        F::text("p2AttachmentTypeValue", &A::p2AttachmentTypeValue, QString::fromLatin1(AttachmentSpec::kDefaultType)),
        F::text("p2AttachmentTypeCol", &A::p2AttachmentTypeCol, QStringLiteral("Type")),
        F::text("p2AttachmentInlineCol", &A::p2AttachmentInlineCol, QStringLiteral("IsInline")),
        F::integer("p2AttachmentTypeMode", &A::p2AttachmentTypeMode, 0),
        F::integer("p2AttachmentInlineMode", &A::p2AttachmentInlineMode, 0),
        F::flag("html", &A::html, true),
        F::flag("has2Pins", &A::has2Pins, false),
        F::flag("includeAllAttachments", &A::includeAllAttachments, true),
        F::text("server", &A::server),
        F::integer("encryption", &A::encryption, SmtpSsl),
        F::integer("port", &A::port, 465),
        F::number("maxTroughput", &A::maxTroughput, 0.0),
        F::integer("nMaxRetry", &A::nMaxRetry, 5),
        F::integer("wait", &A::wait, 30),
        F::integer("intervalDisconnect", &A::intervalDisconnect, 50),
        F::integer("connectionTimeOut", &A::connectionTimeOut, 10000),
        F::flag("hasLogin", &A::hasLogin, true),
        F::text("login", &A::login).expanded(),
        F::secret("password", &A::password).expanded(),
        F::flag("bogusSMTP", &A::bogusSMTP, false),
        F::flag("writeAllRows", &A::writeAllRows, true),
        F::text("testCol", &A::testCol),
        F::text("testValue", &A::testValue),
    };
    return fields;
}

ActionSendEmails::ActionSendEmails(XMLNode node, GlobalParameters* context) : RemoteAction(node, context, 2, 2) {
    nInputPins = 2;
    ActionSettings::readAll(node, *this, settingFields());
    // Every child element is one definition, whatever its name.
    const int n = node.nChildNode();
    attachments.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        attachments.emplace_back(node.getChildNode(i));
        settingsReport.expanded(QStringLiteral("file (attachment %1)").arg(i + 1), attachments.back().file);
        settingsReport.expanded(QStringLiteral("id (attachment %1)").arg(i + 1), attachments.back().id);
    }
}

ActionSendEmails::~ActionSendEmails() {
    // The host calls close at the end of every run; this is for an action
    // destroyed in the middle of one.
    smtpClient.reset();
    // The message goes first, since it may still point at the parts that freeParts deletes.
    mailMessage.clear();
    freeParts();
}

UpdateClassWidget* ActionSendEmails::createInterface(QWidget* parent) {
    return new Interface_ActionSendEmails(parent, this);
}

QPixmap* ActionSendEmails::getIcon(double size) {
    static QPixmap picture;
    static void* renderer = nullptr;
    return renderSVG(size, QStringLiteral(":/EmailSMS/sendEmails.svg"), &picture, &renderer);
}

void ActionSendEmails::showHelp() { openHelp(QStringLiteral("5_27_7_send_e_mails"), QString()); }

QStringList ActionSendEmails::getKeywords() {
    static const QStringList keywords = {QStringLiteral("out"),     QStringLiteral("send"), QStringLiteral("mail"),
                                         QStringLiteral("email"),   QStringLiteral("smtp"), QStringLiteral("network"),
                                         QStringLiteral("server")};
    return keywords;
}

// Mirrors the constructor: the fields of the shared table, then one child element for each
// attachment definition, in list order.
void ActionSendEmails::save(WideOStream& out, QString name) {
    ActionSettings::beginElement(this, out, name);
    ActionSettings::writeAll(out, *this, settingFields());
    ActionSettings::beginChildren(out);
    for (const AttachmentSpec& a : attachments) a.save(out);
    ActionSettings::endElementAfterChildren(out, name);
}

ActionItem* ActionSendEmails::newInstance(XMLNode node, GlobalParameters* context) {
    // Gives null when the memory for the object itself cannot be had; an exception from the
    // constructor would still pass through.
    return new (std::nothrow) ActionSendEmails(node, context);
}

ActionItem::StepFunction ActionSendEmails::setComputeStep() {
    stepFunction = &RowStep<ActionSendEmails>::step;
    return stepFunction;
}

// Built on the first call and shared by all instances: the common rules of sending actions,
// changed so that the first row is tested before the set-up.
const RemoteAction::StepRules& ActionSendEmails::stepRules() {
    static const StepRules rules = [] {
        StepRules r = StepRules::sending("\nERROR SendEMail: cannot find column '%1' to test\n");
        r.firstRowTestedBeforeSetUp = true;
        return r;
    }();
    return rules;
}

bool ActionSendEmails::prepareRun() {
    resetRunState();
    // Parts that a failed set-up of the last run left behind.
    freeParts();
    smtpClient.reset();
    resetMessage();
    rowCounter = 0;
    showFromHint = true;
    freshConnection = false;
    // -1 marks a column as not in use; addRecipients relies on it to skip a missing To, Cc or Bcc.
    fromColumnIndex = toColumnIndex = ccColumnIndex = bccColumnIndex = -1;
    subjectColumnIndex = messageColumnIndex = attachmentIdsColumnIndex = -1;
    // Copied for the whole run, because setUpAttachments and buildMail must agree on where the
    // parts are kept, even if the setting changes in between.
    runSettings.includeAll = includeAllAttachments;
    runSettings.typeMode = p2AttachmentTypeMode;
    runSettings.inlineMode = p2AttachmentInlineMode;
    runSettings.typeValue = p2AttachmentTypeValue;
    mailMessage.setHeaderEncoding(MailEncodingBase64);
    return false;
}

// Says goodbye to the server before destroying the client. The null pointer left behind is what
// makes requestRow connect again for the next mail.
void ActionSendEmails::dropClient() {
    if (!smtpClient) return;
    smtpClient->quit();
    smtpClient.reset();
}

// Each part is owned by exactly one holder: a definition's part pointer or pin2Parts when
// everything is attached, partsById otherwise. Deleting from all three therefore frees nothing
// twice. The definitions themselves stay, with null pointers, ready for the next run.
void ActionSendEmails::freeParts() {
    for (auto it = attachments.rbegin(); it != attachments.rend(); ++it) {
        delete it->part;
        it->part = nullptr;
    }
    qDeleteAll(pin2Parts);
    pin2Parts.clear();
    qDeleteAll(partsById);
    partsById.clear();
}

// Also called from the failure paths in the middle of a run, so it can run again at the end; the
// three clean-up calls find nothing to do the second time. The message is emptied before its parts
// are deleted.
char ActionSendEmails::close() {
    ActionItem::close();
    dropClient();
    resetMessage();
    // Both modes' parts: whatever the setting says now, nothing of the run is left.
    freeParts();
    HostLookup::disableCache();
    return 0;
}

void ActionSendEmails::resetMessage() {
    sender.clear();
    firstTo.clear();
    firstCc.clear();
    firstBcc.clear();
    textPart.clear();
    htmlPart.clear();
    // Only the spares used by the last mail need clearing; the objects are kept for the next one.
    for (size_t i = 0; i < sparesUsed; ++i) spareAddresses[i].clear();
    sparesUsed = 0;
    mailMessage.clear();
}

// The message keeps the returned pointer until resetMessage, so the container has to leave its
// elements in place when it grows.
MailAddress* ActionSendEmails::spareAddress() {
    if (sparesUsed == spareAddresses.size()) spareAddresses.emplace_back();
    return &spareAddresses[sparesUsed++];
}

// A missing column ends the run with an error; the caller only has to return when the result is
// negative.
int ActionSendEmails::findRequiredColumn(const OneRow* in, const QString& name) {
    const int i = in->getIndexOfColumn(name);
    if (i < 0) failRun(QStringLiteral("ERROR: column '%1' not found.\n").arg(name));
    return i;
}

// An empty name means the column is not wanted and passes silently. A name that is not found gives
// a warning, and both cases return -1.
int ActionSendEmails::findOptionalColumn(const OneRow* in, const QString& name) {
    if (name.isEmpty()) return -1;
    const int i = in->getIndexOfColumn(name);
    if (i < 0) warn(QStringLiteral("WARNING: column '%1' not found.\n").arg(name));
    return i < 0 ? -1 : i;
}

int ActionSendEmails::findPin2Column(const OneRow* in, const QString& name, const char* setting) {
    if (name.isEmpty()) {
        // Without a column name no file of pin 1 could be attached: stopping
        // silently would look like a clean run.
        failRun(QStringLiteral("ERROR: no column name for '%1' on Pin 1.\n").arg(QLatin1String(setting)));
        return -1;
    }
    const int i = in->getIndexOfColumn(name);
    if (i < 0) {
        MainUI::addLog(2, QStringLiteral("ERROR: column '%1' not found on Pin 1.\n").arg(name));
        // The error state is set directly here, and only if the action has a context.
        if (globalParameters) globalParameters->runState = GlobalParameters::Error;
        hasError = 1;
        return -1;
    }
    return i;
}

// publishRow hands over one cell for the one column declared here; the two lists have to stay in
// step.
bool ActionSendEmails::setUpColumns(const OneRow* in) {
    setupOutputColumns(in, {{QStringLiteral("EMAIL_STATUS"), false}});
    return true;
}

bool ActionSendEmails::setUpFirstRow(const OneRow* in) {
    fromColumnIndex = findRequiredColumn(in, from);
    if (fromColumnIndex < 0) return false;
    toColumnIndex = findOptionalColumn(in, to);
    ccColumnIndex = findOptionalColumn(in, cc);
    bccColumnIndex = findOptionalColumn(in, bcc);
    // One recipient column is enough. Only its presence is checked: the cell of a given row may
    // still be empty.
    if (toColumnIndex < 0 && ccColumnIndex < 0 && bccColumnIndex < 0) {
        failRun(QStringLiteral("ERROR: no recipient?\n"));
        return false;
    }
    subjectColumnIndex = findRequiredColumn(in, subject);
    if (subjectColumnIndex < 0) return false;
    messageColumnIndex = findRequiredColumn(in, message);
    if (messageColumnIndex < 0) return false;
    if (!setUpAttachments(in)) return false;
    // Registered once for the run; buildMail afterwards changes only the content of this object.
    mailMessage.setSender(&sender);
    // No connection is open yet. requestRow opens it for this same row, and the flag spares that
    // row the renewal check.
    freshConnection = true;
    return true;
}

bool ActionSendEmails::setUpAttachments(const OneRow* in) {
    attachmentIdsColumnIndex = -1;
    if (!runSettings.includeAll) {
        attachmentIdsColumnIndex = findRequiredColumn(in, attachmentIDs);
        if (attachmentIdsColumnIndex < 0) return false;
    }
    // Walked backwards because partsById lists the latest insertion first: definitions A and B
    // sharing an id go in as B, A and come out as A, B. When everything is attached, the order
    // here does not matter, since buildMail walks the definitions itself.
    for (auto it = attachments.rbegin(); it != attachments.rend(); ++it) {
        QString error;
        const QString id = expandString(it->id);
        MailFilePart* part = AttachmentSpec::createFilePart(expandFile(it->file), it->type, it->inlineFile, id, &error);
        if (!part) {
            failRun(error);
            return false;
        }
        if (runSettings.includeAll) it->part = part;
        else partsById.insert(id, part);
    }
    // The second input is read to its end before the first mail is built, since any mail may name
    // any of its ids. Without a row there, the definitions above are the only attachments.
    OneRow* row = getNextRowFromInPin(1);
    if (!row) return true;
    const int idCol = findPin2Column(row, p2AttachmentIDCol, "p2AttachmentIDCol");
    if (idCol < 0) return false;
    const int fileCol = findPin2Column(row, p2AttachmentFileCol, "p2AttachmentFileCol");
    if (fileCol < 0) return false;
    // Looked up only in mode 2, once, on the first row. In the other modes they stay -1 and
    // createPin2Attachment does not read them.
    int typeCol = -1, inlineCol = -1;
    if (runSettings.typeMode == 2 && (typeCol = findPin2Column(row, p2AttachmentTypeCol, "p2AttachmentTypeCol")) < 0)
        return false;
    if (runSettings.inlineMode == 2 && (inlineCol = findPin2Column(row, p2AttachmentInlineCol, "p2AttachmentInlineCol")) < 0)
        return false;
    for (; row; row = getNextRowFromInPin(1)) {
        QString id;
        MailFilePart* part = createPin2Attachment(row, idCol, fileCol, typeCol, inlineCol, &id);
        // The parts made so far stay with their holders, and freeParts deletes them later.
        if (!part) return false;
        if (runSettings.includeAll) pin2Parts.append(part);
        else partsById.insert(id, part);
    }
    return true;
}

// Creates the part for one row of the second input; the caller takes ownership. On failure the run
// has already been marked as failed and null is returned.
MailFilePart* ActionSendEmails::createPin2Attachment(const OneRow* row, int idCol, int fileCol, int typeCol,
                                                     int inlineCol, QString* idOut) {
    const QString path = expandFile(row->colAsString(fileCol));
    QString type;
    // Mode 1 gives every file the same type, mode 2 reads it from the row, and any other value
    // derives it from the file name.
    switch (runSettings.typeMode) {
    case 1: type = runSettings.typeValue; break;
    case 2: type = detach(row->colAsString(typeCol)); break;
    default: type = mimeTypeForFileName(path); break;
    }
    bool inlineFile = false;
    if (runSettings.inlineMode == 1) {
        inlineFile = true;
    } else if (runSettings.inlineMode == 2) {
        bool ok = false;
        const double v = row->colAsDouble(inlineCol, &ok);
        // A cell that cannot be read as a number counts as not inline; 1 and -1 mean inline, 0
        // does not.
        inlineFile = ok && v != 0;
    }
    // The id can become a key of partsById and so outlive the row, which is why it goes through
    // detach.
    const QString id = detach(row->colAsString(idCol));
    if (idOut) *idOut = id;
    QString error;
    MailFilePart* part = AttachmentSpec::createFilePart(path, type, inlineFile, id, &error);
    if (!part) failRun(error);
    return part;
}

// Fills one of the To, Cc and Bcc lists, chosen by the member function passed as add. The parser
// gets the list's own fixed address object and a source of spare ones for when it needs more.
void ActionSendEmails::addRecipients(const OneRow* in, int column, MailAddress& first,
                                     void (MailMessage::*add)(MailAddress*)) {
    if (column < 0) return;
    const QString text = in->colAsString(column);
    if (text.isEmpty()) return;
    MailAddress::parseList(
        text, first, [this] { return spareAddress(); }, [&](MailAddress* a) { (mailMessage.*add)(a); });
}

// Only adds to the message, so resetMessage must have run since the last mail; otherwise
// recipients and parts would pile up.
void ActionSendEmails::buildMail(const OneRow* in) {
    sender.parse(in->colAsString(fromColumnIndex).trimmed());
    addRecipients(in, toColumnIndex, firstTo, &MailMessage::addTo);
    addRecipients(in, ccColumnIndex, firstCc, &MailMessage::addCc);
    addRecipients(in, bccColumnIndex, firstBcc, &MailMessage::addBcc);
    mailMessage.setSubject(in->colAsString(subjectColumnIndex));
    // Both body parts are members, so the one chosen outlives the send and any second attempt.
    MailTextPart& body = html ? static_cast<MailTextPart&>(htmlPart) : textPart;
    body.setText(in->colAsString(messageColumnIndex));
    mailMessage.addPart(&body);
    if (runSettings.includeAll) {
        for (auto it = attachments.rbegin(); it != attachments.rend(); ++it)
            if (it->part) mailMessage.addPart(it->part);
        for (int i = pin2Parts.size() - 1; i >= 0; --i) mailMessage.addPart(pin2Parts[i]);
        return;
    }
    const QString ids = in->colAsString(attachmentIdsColumnIndex);
    if (ids.isEmpty()) return;
    // Blanks and empty entries are dropped: "3, 7,," attaches the parts of 3 and 7. An id without
    // a part adds nothing, and one listed twice attaches its parts twice.
    for (const QString& raw : ids.split(QLatin1Char(','))) {
        const QString id = raw.trimmed();
        if (id.isEmpty()) continue;
        // values() lists the most recently inserted first.
        for (MailFilePart* part : partsById.values(id)) mailMessage.addPart(part);
    }
}

// Returns 1 when the action has been closed and the caller must stop. 0 means either a usable
// connection or, with has2Pins, that all attempts failed and abortAll is set with no client left;
// callers therefore have to test abortAll before they use smtpClient.
int ActionSendEmails::connectToServer() {
    dropClient();
    connectionMade();
    // The first try does not count as a retry: nMaxRetry 5 allows 6 attempts, and a negative value
    // still allows one.
    int attempts = (nMaxRetry < 0 ? 0 : nMaxRetry) + 1;
    for (;;) {
        if (!isRunning()) {
            close();
            return 1;
        }
        MainUI::addLog(4, QStringLiteral("Connecting to server '%1'...").arg(server));
        smtpClient.reset(new SmtpClient(server, port, SmtpConnectionKind(encryption)));
        smtpClient->setConnectTimeout(connectionTimeOut);
        smtpClient->setReplyTimeout(connectionTimeOut);
        smtpClient->setFirstRecipientOnly(bogusSMTP);
        smtpClient->setRunState(runState());
        if (!smtpClient->openConnection()) {
            if (!smtpClient->getLastErrorText().isEmpty()) MainUI::addLog(4, smtpClient->getLastErrorText());
            warn(QStringLiteral("WARNING: could not contact SMTP server '%1'.\n").arg(server));
        } else {
            smtpClient->setUser(expandString(login));
            smtpClient->setPassword(expandString(password.value()));
            // Without hasLogin an open connection is already enough, and the credentials set above
            // are not used for a login.
            if (!hasLogin || smtpClient->login()) {
                MainUI::addLog(4, QStringLiteral("Connection with SMTP server '%1' successful.\n").arg(server));
                return 0;
            }
            warn(QStringLiteral("WARNING: login failed on SMTP server '%1'.\n").arg(server));
        }
        // A failed client is never reused; the next attempt starts with a new one. The count is
        // tested before the pause, so no time is lost after the last attempt.
        dropClient();
        if (--attempts <= 0) break;
        if (!isRunning()) continue;  // closes and ends without a message
        MainUI::addLog(2, QStringLiteral("WARNING: Still %1 re-try before aborting...\nWaiting for %2 seconds before a "
                                         "new attempt...")
                              .arg(attempts)
                              .arg(wait));
        interruptibleWait(wait);
    }
    // The run goes on without a server: requestRow answers GaveUp, which publishRow shows as a
    // connection error. Closing now is possible because no further mail is sent.
    if (has2Pins) {
        MainUI::addLog(1, QStringLiteral("WARNING: could not connect to SMTP server '%1'. Remaining emails are will all "
                                         "have the FAIL Status.\n")
                              .arg(server));
        abortAll = true;
        hasWarning = 1;
        close();
        return 0;
    }
    failRun(QStringLiteral("ERROR: could not connect to SMTP server '%1'.\n").arg(server));
    close();
    return 1;
}

RemoteAction::RowKind ActionSendEmails::requestRow(const OneRow* in) {
    // A connection carries at most intervalDisconnect mails; the set-up's
    // own row is the first on its connection.
    if (freshConnection) {
        freshConnection = false;
    } else if (renewalDue(intervalDisconnect) && smtpClient) {
        dropClient();
        if (!isRunning()) {
            close();
            return RowKind::Stop;
        }
        MainUI::addLog(4, QStringLiteral("Disconnecting from SMTP Server because %1 emails were sent...\nWaiting %2 "
                                         "seconds before re-connecting...")
                              .arg(intervalDisconnect)
                              .arg(wait));
        interruptibleWait(wait);
        if (connectToServer() == 1) return RowKind::Stop;
        if (abortAll) return RowKind::GaveUp;
    }
    buildMail(in);
    // A mail that cannot go as the row says fails before any connection.
    const QString refusal = refusalOf(in);
    if (!refusal.isEmpty()) return refuseMail(in, refusal);
    if (!smtpClient || !smtpClient->isConnected()) {
        if (connectToServer() == 1) return RowKind::Stop;
        if (abortAll) return RowKind::GaveUp;
    }
    if (smtpClient->sendMail(mailMessage)) {
        status = StatusCells::ok();
        resetMessage();
        return RowKind::Done;
    }
    if (smtpClient->getLastSendFailure() == SmtpClient::SendFailure::InvalidMessage)
        return refuseMail(in, smtpClient->getLastErrorText());
    const QString failed = QStringLiteral("WARNING: sending message %1 failed...Waiting %2 seconds before attempting to "
                                          "re-connect...")
                               .arg(rowCounter)
                               .arg(wait);
    // Each warning names what the server answered to its attempt (or that
    // it did not answer).
    auto failedWith = [&failed](const QString& reason) { return failed + QStringLiteral("\nReason: %1").arg(reason); };
    const QString firstReason = smtpClient->getLastErrorText();
    dropClient();
    // A stop that cut the mail short must not be taken for a failed mail:
    // the pause below would run its full time, since wakeAll came before it.
    if (!isRunning()) {
        close();
        return RowKind::Stop;
    }
    MainUI::addLog(2, failedWith(firstReason));
    interruptibleWait(wait);
    if (showFromHint) {
        showFromHint = false;
        MainUI::addLog(2, QStringLiteral("A common cause of error is: Many SMTP servers are returning an error if you "
                                         "use a 'from' Email-Address that is different from your login on the "
                                         "SMTP-Server: Please check your 'From' address."));
    }
    if (connectToServer() == 1) return RowKind::Stop;
    if (abortAll) return RowKind::GaveUp;
    if (smtpClient->sendMail(mailMessage)) {
        status = StatusCells::ok();
        resetMessage();
        return RowKind::Done;
    }
    const QString reason = smtpClient->getLastErrorText();
    dropClient();
    if (!isRunning()) {
        close();
        return RowKind::Stop;
    }
    if (has2Pins) {
        MainUI::addLog(2, failedWith(reason));
        interruptibleWait(wait);
        status = StatusCells::error();
        hasWarning = 1;
        resetMessage();
        return RowKind::Failed;
    }
    return stopOnFailedMail(in, reason);
}

QString ActionSendEmails::refusalOf(const OneRow* in) const {
    const struct {
        int column;
        const char* name;
    } cells[] = {{fromColumnIndex, "From"}, {toColumnIndex, "To"}, {ccColumnIndex, "Cc"}, {bccColumnIndex, "Bcc"}};
    for (const auto& cell : cells) {
        if (cell.column < 0) continue;
        if (const char* what = MailAddress::forbiddenBreak(in->colAsString(cell.column)))
            return QStringLiteral("the %1 cell holds %2").arg(QLatin1String(cell.name), QLatin1String(what));
    }
    QString why;
    return mailMessage.validate(&why) ? QString() : why;
}

RemoteAction::RowKind ActionSendEmails::refuseMail(const OneRow* in, const QString& reason) {
    // Nothing reached the server and the connection is still good: in the
    // continue mode only this row fails.
    if (!has2Pins) return stopOnFailedMail(in, reason);
    warn(QStringLiteral("WARNING: message %1 cannot be sent: %2.\n").arg(rowCounter).arg(reason));
    status = StatusCells::error();
    resetMessage();
    return RowKind::Failed;
}

RemoteAction::RowKind ActionSendEmails::stopOnFailedMail(const OneRow* in, const QString& reason) {
    const QString recipients = toColumnIndex >= 0 ? in->colAsString(toColumnIndex)
                                                  : (ccColumnIndex >= 0 ? in->colAsString(ccColumnIndex)
                                                                        : in->colAsString(bccColumnIndex));
    failRun(QStringLiteral("ERROR: sending message %1 (email to '%2' failed).\nReason: %3\n")
                .arg(rowCounter)
                .arg(MailReasonText::oneLine(recipients), reason));
    close();
    return RowKind::Stop;
}

bool ActionSendEmails::publishRow(const OneRow* in, RowKind kind) {
    // Holds what requestRow set for Done and Failed. The kinds named below replace it, since
    // status may still be that of an earlier row.
    char* cell = status;
    switch (kind) {
    case RowKind::Skipped:
    case RowKind::NoRemote: cell = StatusCells::skipped(); break;
    case RowKind::Aborted:
    case RowKind::GaveUp: cell = StatusCells::connectionError(); break;
    default: break;
    }
    // A row that ends without any status is reported as an error rather than with an empty cell.
    publish(in, {cell ? cell : StatusCells::error()});
    return true;
}
