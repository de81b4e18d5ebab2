#include "ActionWebServer.h"
#include "ActionSettings.h"
#include "CellCodec.h"
#include "HostFunctions.h"
#include "Interface_ActionWebServer.h"
#include "MainUI.h"
#include "ReplySocketRegistry.h"
#include "RequestRecord.h"
#include "SocketLayer.h"
#include <new>

namespace {
// The purge runs when linesProcessed is a multiple of this, for example at 100 and 200, so
// finished connections may linger for a while.
constexpr int kPurgeEvery = 100;
}

const std::vector<SettingField<ActionWebServer>>& ActionWebServer::settingFields() {
    using A = ActionWebServer;
    using F = SettingField<A>;
    static const std::vector<F> fields = {
        F::text("port", &A::port, QStringLiteral("5510")).expanded(),
        F::flag("debug", &A::debug, false),
        F::integer("protocol", &A::protocolValue, 0),
        F::flag("hasSupervisor", &A::hasSupervisor, true),
        F::integer("supervisorPort", &A::supervisorPort, 6700),
        F::integer("bufferSize", &A::bufferSize, 1),
        F::secret("superVisorPassword", &A::superVisorPassword),
    };
    return fields;
}

ActionWebServer::ActionWebServer(XMLNode node, GlobalParameters* context) : ActionItem(node, context) {
    ActionSettings::readAll(node, *this, settingFields());
    // The panel offers 1 to 1000 MiB; a hand-written value is held to that.
    bufferSize = qBound(minBufferSizeMiB, bufferSize, maxBufferSizeMiB);
    name = ActionSettings::readText(node, u"name", QStringLiteral("Quorvane"));
    // Debug mode takes its rows from pin 0; otherwise the action is a pure source with no input.
    nInputPins = debug ? 1 : 0;
    listener.setSupervisorName(name.toUtf8());
}

// Ends the listener and the connection threads before the members they use are destroyed. After a
// run that was already closed this is a second call, so close() has to stay repeatable.
ActionWebServer::~ActionWebServer() { close(); }

UpdateClassWidget* ActionWebServer::createInterface(QWidget* parent) { return new Interface_ActionWebServer(parent, this); }

QPixmap* ActionWebServer::getIcon(double size) {
    static QPixmap picture(QStringLiteral(":/EmailSMS/webserver.png"));
    static QPixmap cache;
    return resizeIcon(size, &picture, &cache);
}

QString ActionWebServer::getDescription() { return QStringLiteral("Wait for data on a TCP-IP socket"); }

void ActionWebServer::showHelp() { openHelp(QStringLiteral("10_8_1_streaming_data_processin"), QString()); }

QStringList ActionWebServer::getTags() { return {QStringLiteral("Uncommon")}; }

QStringList ActionWebServer::getKeywords() {
    static const QStringList words = {QStringLiteral("in"),  QStringLiteral("wait"),   QStringLiteral("read"),
                                      QStringLiteral("socket"), QStringLiteral("ip"), QStringLiteral("tcp"),
                                      QStringLiteral("web"), QStringLiteral("server"), QStringLiteral("network")};
    return words;
}

void ActionWebServer::save(WideOStream& out, QString elementName) {
    ActionSettings::beginElement(this, out, elementName);
    ActionSettings::writeAll(out, *this, settingFields());
    ActionSettings::endElement(out, ActionSettings::NoLineBreak);
}

ActionItem* ActionWebServer::newInstance(XMLNode node, GlobalParameters* context) {
    return new (std::nothrow) ActionWebServer(node, context);
}

ActionItem::StepFunction ActionWebServer::setComputeStep() {
    stepFunction = &ActionWebServer::computeStep;
    return stepFunction;
}

bool ActionWebServer::computeStep(ActionItem* self) { return static_cast<ActionWebServer*>(self)->step(); }

// The stop flags are cleared here, before firstCall() starts the listener whose callbacks may set
// them.
bool ActionWebServer::prepareRun() {
    firstCallPending = true;
    stopRequested = false;
    abortRequested = false;
    lastSocket = -1;
    return false;
}

bool ActionWebServer::isRunning() const {
    return !globalParameters || globalParameters->runState.load() == GlobalParameters::Running;
}

void ActionWebServer::failRun(const QString& text) {
    MainUI::addLog(1, text);
    hasError = 1;
    if (globalParameters) globalParameters->runState = GlobalParameters::Error;
}

// Closing the connections does not by itself end a wait in step(), so the ring's reader is woken
// as well.
void ActionWebServer::wakeAll() {
    connections.closeConnections();
    ring.wakeReader();
}

char ActionWebServer::close() {
    ActionItem::close();
    // The order matters: first no new sockets, then the open ones are closed and their threads
    // joined, and only then is the ring's memory released. The cells of the last row point into
    // that memory and are invalid afterwards.
    listener.stopListening();
    wakeAll();
    connections.joinAll();
    // Sockets whose rows are still on their way; the server is their last owner.
    ReplySocketRegistry::instance().closeAllOf(static_cast<ConnectionOwner*>(this));
    lastSocket = -1;
    ring.release();
    return 0;
}

// Trouble on one connection never ends the run: level 2 marks a warning, and any other level is
// only logged.
void ActionWebServer::connectionMessage(int level, const QString& text) {
    MainUI::addLog(level, text);
    if (level == 2) hasWarning = 1;
}

void ActionWebServer::onListenerMessage(int level, const QString& text) { connectionMessage(level, text); }

void ActionWebServer::onAccept(int socket) {
    // TCP_NODELAY is set by the connection's own thread, before it reads:
    // the listener starts every reader and is kept to what only it can do.
    if (!isRunning()) {
        SocketLayer::closeSocket(socket);
        return;
    }
    connections.accept(socket);
}

// Records already received still go out as rows; step() ends once the ring holds nothing more.
void ActionWebServer::onStopGently() {
    stopRequested = true;
    connections.closeConnections();
    ring.wakeReader();
}

void ActionWebServer::onStopAbruptly() {
    // Set before stopRequested, because step() looks at stopRequested first: in the reverse order
    // it could take this for a gentle stop and emit another row.
    abortRequested = true;
    stopRequested = true;
    connections.closeConnections();
    ring.wakeReader();
}

void ActionWebServer::onAcceptLoopFailed(const QString& text) {
    // A deaf server would wait for ever: the run ends with the error.
    MainUI::addLog(1, QStringLiteral("Error ") + text);
    // The run state is not touched here; step() sets it when it wakes and finds hasError.
    hasError = 1;
    ring.wakeReader();
}

bool ActionWebServer::passThrough() {
    OneRow* in = getNextRowFromInPin(0);
    if (!in) return true;
    getOutputRowForOutputPin(0)->copyFrom(*in);
    setRowReadyForOutput(0);
    return false;
}

// The column order must match the cell indexes that setCells() fills for the same protocol.
void ActionWebServer::setUpColumns() {
    OneRow* out = getOutputRowForOutputPin(0);
    if (protocolValue == TextLines) {
        out->setNumberOfColumns(2);
        out->setColName(0, QStringLiteral("Socket"));
        out->setColName(1, QStringLiteral("Text"));
    } else if (protocolValue >= HttpNoReply && protocolValue <= HttpKeepAlive) {
        out->setNumberOfColumns(4);
        out->setColName(0, QStringLiteral("Socket"));
        out->setColName(1, QStringLiteral("URL"));
        out->setColName(2, QStringLiteral("Host"));
        out->setColName(3, QStringLiteral("Data"));
    } else {
        return;  // an unknown protocol: no columns, connections closed unread
    }
    // Column 0 needs its own type because setCells() points it at a binary integer, while the
    // other cells are text.
    out->setMetaType(0, MetaInfo(75, -1));
}

// False when the run cannot start (logged, run state 5).
bool ActionWebServer::firstCall() {
    firstCallPending = false;
    setUpColumns();
    // Ring and connections must be ready before startListening(), since onAccept() may be called
    // as soon as the port is open.
    if (!ring.allocate(bufferBytesFor(bufferSize))) {
        failRun(QStringLiteral("WebServer: Memory Allocation Error"));
        return false;
    }
    connections.startRun();
    const QByteArray password = superVisorPassword.value().toUtf8();
    listener.setSupervisorPassword(hasSupervisor ? &password : nullptr, supervisorPort);
    bool ok = false;
    // Settings text is expanded first, then read as a decimal: " 5510 " gives 5510, while "55a"
    // gives 0.
    int portNumber = expandString(port).trimmed().toInt(&ok, 10);
    if (!ok) portNumber = 0;
    MainUI::addLog(4, QStringLiteral("Starting TCP/IP Listener on port %1...").arg(portNumber));
    if (listener.startListening(portNumber) != 0) {
        failRun(QStringLiteral("Error ") + listener.errorText());
        return false;
    }
    return true;
}

void ActionWebServer::setCells(const char* record) {
    OneRow* out = getOutputRowForOutputPin(0);
    char** cells = out->getAllColForWrite();
    char* r = const_cast<char*>(record);
    cells[0] = r + 4;  // the record's socket field, a 4-byte integer cell
    if (protocolValue == TextLines) {
        // The text is UTF-16, two bytes a unit. Its header, whose size depends on the length, ends
        // exactly at textStart, so the cell's start is found by stepping back. With 10 bytes of
        // text there are 5 units, and the header is the one for a stored length of 6.
        const int64_t units = (RequestRecord::size(record) - RequestRecord::textStart) / 2;
        cells[1] = r + RequestRecord::textStart - CellCodec::headerSize(uint32_t(units + 1));
    } else {
        // URL, Host and Data follow one another, so each start is known only from the size of the
        // cell before it.
        char* cell = r + RequestRecord::headBytes;
        for (int i = 1; i <= 3; ++i) {
            cells[i] = cell;
            cell += CellCodec::textCellSize(cell);  // the cells lie back to back
        }
    }
    setRowReadyForOutput(0);
}

bool ActionWebServer::step() {
    if (debug) return passThrough();
    if (firstCallPending) {
        if (!firstCall()) return true;
    } else {
        // A further call means the previous row has been dealt with, so it is counted now; the
        // first call has no row before it.
        ++listener.linesProcessed;
    }
    // The step is past the row it handed out last: the socket may be closed
    // now, once its reader is done and no other row of it is on its way.
    if (lastSocket >= 0) ReplySocketRegistry::instance().rowDone(lastSocket, static_cast<ConnectionOwner*>(this));
    lastSocket = -1;
    if (listener.linesProcessed.load() % kPurgeEvery == 0) connections.purgeFinished();
    // Only now may the last record's space be reused: until this call the previous output row
    // still pointed into it.
    ring.giveBack();
    for (;;) {
        const bool got = ring.waitForRecord();
        if (stopRequested) {
            if (abortRequested) return true;
            // On a gentle stop a record that was obtained is still emitted, one per call; the step
            // ends when none came and none is published.
            if (!got && ring.publishedBytes() == 0) return true;
        }
        if (hasError) {
            if (globalParameters) globalParameters->runState = GlobalParameters::Error;
            // Closes the connections too, so that they do not go on receiving for a step that has
            // ended.
            wakeAll();
            return true;
        }
        if (!isRunning()) return true;
        if (!got) continue;  // a wake that found nothing
        break;
    }
    // setCells() knows no record layout for other protocol values, so the step ends instead of
    // emitting a row.
    if (protocolValue < TextLines || protocolValue > HttpKeepAlive) return true;
    // The record stays taken until the next call's giveBack(). Its socket is remembered for the
    // next rowDone(), with -1 meaning there is nothing to report.
    const char* record = ring.take();
    setCells(record);
    // Sockets of the protocol without replies are never listed.
    lastSocket = protocolValue == HttpNoReply ? -1 : RequestRecord::socket(record);
    return false;
}
