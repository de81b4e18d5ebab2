#include "ActionGetEmails.h"

#include "ActionSettings.h"
#include "GetMailIMAP.h"
#include "GetMailPOP3.h"
#include "GetMailTimeoutIndex.h"
#include "HostFunctions.h"
#include "HostLookup.h"
#include "Interface_ActionGetEmails.h"
#include "StatusCells.h"

#include <new>

namespace {

const RemoteAction::AddedColumn kColumns[] = {
    {QStringLiteral("Date"), false},   {QStringLiteral("From"), false}, {QStringLiteral("To"), false},
    {QStringLiteral("Cc"), false},     {QStringLiteral("Subject"), false}, {QStringLiteral("Text"), false},
    {QStringLiteral("Html"), false},   {QStringLiteral("Images"), false}, {QStringLiteral("Attachments"), false},
};
constexpr int kHeaderColumns = 5;
constexpr int kMaxColumns = 9;

}  // namespace

// The attributes in the constructor's and save's order; "protocol" stands
// between the two lists (a text whose exact value "pop3" selects POP3).
const std::vector<SettingField<ActionGetEmails>>& ActionGetEmails::fieldsBeforeProtocol() {
    using A = ActionGetEmails;
    using F = SettingField<A>;
    static const std::vector<F> fields = {
        F::integer("purge", &A::purge, 0),
        F::flag("ssl", &A::ssl, true),
        F::flag("deleteSeenOnly", &A::deleteSeenOnly, true),
        F::flag("getUnseenOnly", &A::getUnseenOnly, true),
        F::integer("postAction", &A::postAction, 1),
    };
    return fields;
}

const std::vector<SettingField<ActionGetEmails>>& ActionGetEmails::fieldsAfterProtocol() {
    using A = ActionGetEmails;
    using F = SettingField<A>;
    static const std::vector<F> fields = {
        F::text("mailbox", &A::mailbox, QStringLiteral("INBOX")),
        F::integer("content", &A::content, 3),
        F::integer("older", &A::older, 0),
        F::text("server", &A::server),
        F::integer("port", &A::port, 993),
        F::integer("nMaxRetry", &A::nMaxRetry, 5),
        F::integer("wait", &A::wait, 10),
        F::integer("readTimeOut", &A::readTimeOut, 10000),
        F::integer("writeTimeOut", &A::writeTimeOut, 10000),
        F::text("login", &A::login),
        F::secret("password", &A::password),
        F::text("imageFolder", &A::imageFolder, QStringLiteral(":/images")).expanded(),
        F::text("attachmentFolder", &A::attachmentFolder, QStringLiteral(":/attachments")).expanded(),
    };
    return fields;
}

ActionGetEmails::ActionGetEmails(XMLNode node, GlobalParameters* context) : RemoteAction(node, context, 1, 0) {
    nInputPins = 0;
    nMaxRetry = 5;
    wait = 10;
    ActionSettings::readAll(node, *this, fieldsBeforeProtocol());
    protocol = ActionSettings::readText(node, u"protocol") == QLatin1String("pop3") ? 1 : 0;
    ActionSettings::readAll(node, *this, fieldsAfterProtocol());
}

ActionGetEmails::~ActionGetEmails() = default;

UpdateClassWidget* ActionGetEmails::createInterface(QWidget* parent) {
    return new Interface_ActionGetEmails(parent, this);
}

QPixmap* ActionGetEmails::getIcon(double size) {
    static QPixmap cache;
    static void* handle = nullptr;
    return renderSVG(size, QStringLiteral(":/EmailSMS/getEmails.svg"), &cache, &handle);
}

QString ActionGetEmails::getDescription() {
    return QStringLiteral("Download emails from a POP3/IMAP server");
}

void ActionGetEmails::showHelp() {
    openHelp(QStringLiteral("5_2_28_get_emails"), QString());
}

QStringList ActionGetEmails::getTags() {
    return {QStringLiteral("Uncommon")};
}

QStringList ActionGetEmails::getKeywords() {
    static const QStringList words = {QStringLiteral("in"),      QStringLiteral("mail"),   QStringLiteral("email"),
                                      QStringLiteral("pop3"),    QStringLiteral("imap"),   QStringLiteral("network"),
                                      QStringLiteral("server"),  QStringLiteral("download")};
    return words;
}

void ActionGetEmails::save(WideOStream& out, QString name) {
    ActionSettings::beginElement(this, out, name);
    ActionSettings::writeAll(out, *this, fieldsBeforeProtocol());
    if (protocol == 1) ActionSettings::writeText(out, "protocol", QStringLiteral("pop3"));
    ActionSettings::writeAll(out, *this, fieldsAfterProtocol());
    ActionSettings::endElement(out);
}

ActionItem* ActionGetEmails::newInstance(XMLNode node, GlobalParameters* context) {
    return new (std::nothrow) ActionGetEmails(node, context);
}

bool ActionGetEmails::prepareRun() {
    resetRunState();
    firstStep = true;
    completion = 0;
    return false;
}

char ActionGetEmails::close() {
    ActionItem::close();
    rowBuffer.deepReset(0);
    // The step ends the session of a run that is over (this call then does
    // nothing); a session still open here belongs to a run stopped from
    // outside, whose last rows may not have been written: no EXPUNGE and no
    // QUIT then.
    if (client) client->abandonSession();
    client.reset();
    HostLookup::disableCache();
    return 0;
}

ActionItem::StepFunction ActionGetEmails::setComputeStep() {
    stepFunction = &ActionGetEmails::step;
    return stepFunction;
}

bool ActionGetEmails::step(ActionItem* self) {
    return static_cast<ActionGetEmails*>(self)->computeStep();
}

// The end of a read or purge run; true (the step is over). A run stopped
// from outside drops the session; one that ended by itself, cleanly or on a
// failure, finishes it, so the mails handed out before keep their
// post-action; a post-action the server did not confirm fails the run.
bool ActionGetEmails::endRun(bool failed) {
    if (client) {
        if (!isRunning())
            client->abandonSession();
        else if (!client->finishSession())
            failed = true;
    }
    if (failed) {
        if (globalParameters) globalParameters->runState = GlobalParameters::Error;
        hasError = 1;
    }
    close();
    return true;
}

// True when the step is over (the run ends).
bool ActionGetEmails::firstStepSetUp() {
    firstStep = false;
    if (protocol == 1)
        client = std::make_unique<GetMailPOP3>();
    else
        client = std::make_unique<GetMailIMAP>();
    client->listener = &listener;
    client->setRunState(runState());
    client->setTimeout(GetMailTimeoutRead, readTimeOut);
    client->setTimeout(GetMailTimeoutWrite, writeTimeOut);
    client->setTimeout(GetMailTimeoutConnect, readTimeOut);
    client->setTimeout(GetMailTimeoutHandshake, readTimeOut);
    client->setTimeout(GetMailTimeoutClose, writeTimeOut);
    client->setParameters(server, port, ssl, login, password.value(), mailbox, purge, postAction, deleteSeenOnly,
                          getUnseenOnly, older, content, wait, nMaxRetry, expandFile(imageFolder),
                          expandFile(attachmentFolder));
    const bool noRemote = globalParameters && globalParameters->noRemoteWork;
    if (purge == 1) {
        if (noRemote) return true;
        int r;
        do {
            r = client->nextMail(1);
            if (!isRunning()) break;
        } while (r == 2);
        // A stopped purge run ends without the error flag.
        return endRun(r == 0 && isRunning());
    }
    AddedColumn columns[kMaxColumns];
    columnCount = 0;
    for (int i = 0; i < kMaxColumns; ++i)
        if (i < kHeaderColumns || (content & (1 << (i - kHeaderColumns)))) columns[columnCount++] = kColumns[i];
    setupOutputColumns(nullptr, columns, columnCount);
    if (noRemote) {
        char* cells[kMaxColumns];
        for (int i = 0; i < columnCount; ++i) cells[i] = StatusCells::missing();
        publish(nullptr, cells, columnCount);
        return true;
    }
    return false;
}

bool ActionGetEmails::computeStep() {
    if (firstStep && firstStepSetUp()) return true;
    // The host asks for this step only once the row published before is
    // out: asking the client for the next mail lets the last one's
    // post-action go to the server.
    const int r = client->nextMail(0);
    if (r != 2) return endRun(r != 1);
    rowBuffer.reset();
    const MailRecord& mail = client->mail();
    char* cells[kMaxColumns];
    int n = 0;
    for (int i = 0; i < kHeaderColumns; ++i) cells[n++] = bytesFromQString(rowBuffer, mail.headers[i]);
    if (content & 1) cells[n++] = bytesFromQString(rowBuffer, mail.text);
    if (content & 2) cells[n++] = bytesFromQString(rowBuffer, mail.html);
    if (content & 4) cells[n++] = bytesFromQString(rowBuffer, mail.images);
    if (content & 8) cells[n++] = bytesFromQString(rowBuffer, mail.attachments);
    publish(nullptr, cells, n);
    return false;
}
