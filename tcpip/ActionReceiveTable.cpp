#include "TableReceiverThread.h"

#include "ActionReceiveTable.h"

#include "ActionSettings.h"
#include "HostFunctions.h"
#include "Interface_ActionReceiveTable.h"
#include "MainUI.h"
#include "ReceivedBlock.h"
#include "SendTableDestination.h"
#include "SocketLayer.h"
#include "SocketIo.h"
#include "TableStream.h"

#include <QThread>
#include <algorithm>
#include <new>
#include <unistd.h>

namespace {
const QString spuriousWarning = QStringLiteral("Socket Warning: one spurious connection rejected");
// A decimal setting after expansion; the runner has refused a text that is
// no whole number before the run (a direct caller's gives 0).
int decimal(const QString& text) { return text.trimmed().toInt(); }
}  // namespace

const std::vector<SettingField<ActionReceiveTable>>& ActionReceiveTable::settingFields() {
    using A = ActionReceiveTable;
    using F = SettingField<A>;
    static const std::vector<F> fields = {
        F::text("port", &A::port, QStringLiteral("3996")).expanded(),
        F::text("nBuffer", &A::nBuffer, QStringLiteral("10")).expandedWholeNumber(),
        F::text("minNumberOfConnection", &A::minNumberOfConnection, QStringLiteral("1")).expandedWholeNumber(),
        F::integer("readTimeOut", &A::readTimeOut, 60000),
        F::integer("connectionTimeOut", &A::connectionTimeOut, 60000),
        F::integer("moreConnectionTimeOut", &A::moreConnectionTimeOut, 2000),
        F::flag("limitToOne", &A::limitToOne, true),
        F::flag("debug", &A::debug, false),
    };
    return fields;
}

ActionReceiveTable::ActionReceiveTable(XMLNode node, GlobalParameters* context)
    : ActionItem(node, context), threads(new std::atomic<TableReceiverThread*>[maxConnections]) {
    ActionSettings::readAll(node, *this, settingFields());
    // Needs the settings read first, since debug decides whether there is an input pin to pass
    // through.
    nInputPins = debug ? 1 : 0;
    nOutputPins = 1;
    for (int i = 0; i < maxConnections; ++i) threads[i].store(nullptr);
}

ActionReceiveTable::~ActionReceiveTable() { releaseRun(); }

UpdateClassWidget* ActionReceiveTable::createInterface(QWidget* parent) {
    return new Interface_ActionReceiveTable(parent, this);
}

QPixmap* ActionReceiveTable::getIcon(double size) {
    static QPixmap picture(QStringLiteral(":/EmailSMS/receiveTable.png"));
    static QPixmap cache;
    return resizeIcon(size, &picture, &cache);
}

QString ActionReceiveTable::getDescription() {
    return QStringLiteral("Receive an Quorvane table sent through TCP/IP");
}

void ActionReceiveTable::showHelp() { openHelp(QStringLiteral("5_2_18_tcp_ip_receive_table"), QString()); }

QStringList ActionReceiveTable::getTags() { return {QStringLiteral("Uncommon")}; }

QStringList ActionReceiveTable::getKeywords() {
    static const QStringList words = {QStringLiteral("in"),    QStringLiteral("ip"),      QStringLiteral("tcp"),
                                      QStringLiteral("receive"), QStringLiteral("table"), QStringLiteral("network"),
                                      QStringLiteral("download")};
    return words;
}

void ActionReceiveTable::save(WideOStream& out, QString name) {
    ActionSettings::beginElement(this, out, name);
    ActionSettings::writeAll(out, *this, settingFields());
    ActionSettings::endElement(out, ActionSettings::NoLineBreak);
}

ActionItem* ActionReceiveTable::newInstance(XMLNode node, GlobalParameters* context) {
    return new (std::nothrow) ActionReceiveTable(node, context);
}

ActionItem::StepFunction ActionReceiveTable::setComputeStep() {
    stepFunction = &ActionReceiveTable::step;
    return stepFunction;
}

bool ActionReceiveTable::step(ActionItem* self) { return static_cast<ActionReceiveTable*>(self)->computeStep(); }

// Without global parameters there is no run state to ask, and the run counts as going on.
bool ActionReceiveTable::running() const {
    return !globalParameters || globalParameters->runState.load() == GlobalParameters::Running;
}

void ActionReceiveTable::log(int level, const QString& text) {
    if (level == 2) hasWarning = 1;
    logName.log(level, text);
}

void ActionReceiveTable::runFailed() {
    hasError = 1;
    if (globalParameters) globalParameters->runState = GlobalParameters::Error;
}

// Gives true so that a step can return it as its own end; startListener returns the negation. The
// run state set to Error makes running() false, which is how the step's wait loop notices a
// failure raised on another thread.
bool ActionReceiveTable::fail(const QString& text) {
    logName.log(1, text);
    runFailed();
    return true;
}

void ActionReceiveTable::onListenerMessage(int level, const QString& text) { log(level, text); }

void ActionReceiveTable::onAcceptLoopFailed(const QString& text) { fail(QStringLiteral("Error ") + text); }

bool ActionReceiveTable::prepareRun() {
    // Comes first because it sets closing and frees what an earlier run left; closing can be
    // cleared only after it.
    releaseRun();
    logName.capture();
    closing = false;
    firstDescribed = false;
    // A permit left over from an earlier run would end the wait for the new run's first emitter
    // before its columns are known.
    while (handOver.tryAcquire()) {
    }
    {
        // wakeAll may come from another thread at any time.
        QMutexLocker lock(&threadListMutex);
        mainEvent.reset(new WakeEvent(false));
    }
    // The scan in nextBlock starts one past this, so the first look begins at connection 0.
    lastThread = -1;
    minConnections = std::max(1, decimal(expandString(minNumberOfConnection)));
    cursor = blockEnd = nullptr;
    listening = false;
    // A new run starts with no columns fixed.
    if (!debug) getOutputRowForOutputPin(0)->setNumberOfColumns(0);
    return false;
}

// Called on the connection's own thread once its outcome is known. Only the connection held in
// pendingFirst fixes the output columns and gives the permit. The listener holds threadListMutex
// while it waits for that permit, so taking the mutex in here would leave the two threads waiting
// for each other.
void ActionReceiveTable::emitterSettled(TableReceiverThread* thread) {
    const TableReceiverThread::Outcome outcome = thread->outcome();
    // A probe counts for no end rule and leaves the first-emitter role to the next connection.
    if (outcome == TableReceiverThread::Spurious) log(2, spuriousWarning);
    if (thread != pendingFirst.load()) return;
    if (outcome == TableReceiverThread::Described) {
        const StreamDescription& d = thread->reader().description();
        firstDescription = d;
        streamMode = thread->reader().mode();
        unpacker.setColumns(d);
        OneRow* row = getOutputRowForOutputPin(0);
        row->setNumberOfColumns(d.cellCount());
        // Rows of several emitters interleave, so only a single emitter keeps its order.
        row->setSortInfos(limitToOne ? d.sorts : QVector<SortInfos>(), limitToOne);
        for (int i = 0; i < d.cellCount(); ++i) {
            row->setMetaType(i, d.metaTypes[i]);
            row->setColName(i, d.names[i]);
        }
    }
    // Given for every outcome of the pending connection, since a probe or a failed one must let
    // the listener go on too. It comes after the columns are set: the permit tells the listener
    // that firstDescription and streamMode are complete.
    handOver.release();
}

void ActionReceiveTable::onAccept(int socket) {
    const QString peer = SocketLayer::peerAddress(socket);
    const SocketIo::StopCheck stop{globalParameters ? &globalParameters->runState : nullptr, &closing};
    SocketIo::pause(50, &stop);
    char greeting[4];
    TableStream::writeInt32(greeting, TableStream::greeting);
    int error = 0;
    const SocketIo::Result sent = SocketIo::sendAll(socket, greeting, 4, connectionTimeOut, &stop, &error);
    if (sent != SocketIo::Done) {
        if (sent != SocketIo::Stopped) log(2, spuriousWarning);
        ::close(socket);
        return;
    }
    QMutexLocker lock(&threadListMutex);
    const int n = threadCount.load();
    if (!running() || closing.load() || n >= maxConnections) {
        if (n >= maxConnections) log(2, QStringLiteral("Socket Warning: too many connections: one rejected"));
        ::close(socket);
        return;
    }
    TableReceiverThread::Setup setup;
    setup.owner = this;
    setup.mainEvent = mainEvent.get();
    setup.runState = globalParameters ? &globalParameters->runState : nullptr;
    setup.index = n;
    setup.bufferCount = bufferCount;
    setup.silenceTimeoutMs = connectionTimeOut;
    setup.limitToOne = limitToOne;
    setup.firstDescription = firstDescribed ? &firstDescription : nullptr;
    setup.firstMode = streamMode;
    setup.peerName = peer;
    TableReceiverThread* thread = new TableReceiverThread(setup, socket);
    const bool first = !firstDescribed;
    if (first) pendingFirst.store(thread);
    threads[n].store(thread, std::memory_order_release);
    threadCount.store(n + 1, std::memory_order_release);
    thread->start(QThread::currentThread()->priority());
    if (!first) return;
    // Until the first emitter is described no other connection is accepted.
    // Its reads end on a stop or after connectionTimeOut of silence; the
    // slices let a close without a stop end it too.
    while (!handOver.tryAcquire(1, SocketIo::sliceMs))
        if (closing.load()) thread->requestStop();
    pendingFirst.store(nullptr);
    if (thread->outcome() == TableReceiverThread::Described) firstDescribed = true;
}

bool ActionReceiveTable::startListener() {
    int64_t number = 0;
    QString error;
    if (!SendTableDestination::portFromText(expandString(port), &number, &error))
        return !fail(QStringLiteral("Error ") + error);
    // At least 2 buffers whatever the setting says: 0, 1 and a text that is no number, which
    // decimal turns into 0, all give 2.
    bufferCount = std::max(2, decimal(expandString(nBuffer)));
    MainUI::addLog(4, QStringLiteral("Starting TCP/IP Listener on port %1...").arg(number));
    deadline = SocketIo::nowMs() + moreConnectionTimeOut;
    if (listener.startListening(int(number)) != 0) return !fail(QStringLiteral("Error ") + listener.errorText());
    listening = true;
    return true;
}

// Looks once at each connection, starting after the one served last. With 3 connections and
// lastThread 1 the order is 2, 0, 1, so a busy emitter cannot keep the others from their turn. It
// does not block; the result tells computeStep how to wait.
ActionReceiveTable::NextBlock ActionReceiveTable::nextBlock(ReceivedBlock** block) {
    *block = nullptr;
    const int n = threadCount.load(std::memory_order_acquire);
    if (n == 0) return WaitForWakeUp;
    int ended = 0;
    int emitters = 0;
    for (int k = 1; k <= n; ++k) {
        const int i = (lastThread + k) % n;
        TableReceiverThread* t = threads[i].load(std::memory_order_acquire);
        ReceivedBlock* b = t->takeBlock();
        if (!b && t->hasEnded()) {
            // A block pushed just before the end was published.
            b = t->takeBlock();
            if (!b) ++ended;
            // Its rows are all out: a table cut short must not pass as whole.
            if (!b && !t->cutShortError().isEmpty()) {
                fail(t->cutShortError());
                return Ready;
            }
        }
        if (b) {
            lastThread = i;
            deadline = SocketIo::nowMs() + moreConnectionTimeOut;
            *block = b;
            return Ready;
        }
        if (t->outcome() != TableReceiverThread::Spurious) ++emitters;
    }
    // The end rules apply only when every connection has ended and its blocks are out. With
    // limitToOne off, minConnections 2 and one finished emitter, the wait goes on without a
    // deadline. After the second, a moreConnectionTimeOut of 2000 ends the table 2000 ms after the
    // last block was taken, unless another connection comes. With limitToOne one real emitter is
    // enough and the end is immediate.
    if (ended < n) return WaitForWakeUp;
    if (emitters < (limitToOne ? 1 : minConnections)) return WaitForWakeUp;
    if (limitToOne || moreConnectionTimeOut <= 0) return Ready;
    if (SocketIo::nowMs() >= deadline) return Ready;
    return WaitAtMostASecond;
}

bool ActionReceiveTable::computeStep() {
    if (debug) {
        const OneRow* in = getNextRowFromInPin(0);
        if (!in) return true;
        getOutputRowForOutputPin(0)->copyFrom(*in);
        setRowReadyForOutput(0);
        return false;
    }
    // Both pointers are null before the first block, so the first step comes in here as well.
    if (cursor == blockEnd) {
        if (!listening) {
            if (!startListener()) return true;
        } else if (currentBlock) {
            // Given back only one step after its last row: the output cells point into the block,
            // and returning it along with that row would let it be refilled while the row is still
            // being read.
            TableReceiverThread::giveBackBlock(currentBlock);
            currentBlock = nullptr;
        }
        ReceivedBlock* block = nullptr;
        NextBlock r = nextBlock(&block);
        while (r != Ready) {
            // Armed first, and the run state and the queues are looked at again afterwards. With a
            // look only before arming, a block that arrived in between could have its signal
            // missed.
            mainEvent->arm(r == WaitAtMostASecond ? 1000 : -1);
            if (!running()) {
                mainEvent->cancel();
                return true;
            }
            r = nextBlock(&block);
            if (r == Ready) {
                mainEvent->cancel();
                break;
            }
            // Bounded either way, so that a stop without a wake-up is still seen.
            if (!mainEvent->wait(1000)) mainEvent->cancel();
            if (!running()) return true;
            r = nextBlock(&block);
        }
        if (!block) {
            listener.stopListening();
            listening = false;
            return true;
        }
        currentBlock = block;
        cursor = block->data.get();
        blockEnd = block->end;
    }
    // Gives the start of the next row. The block is used up when this lands exactly on blockEnd,
    // so a block has to hold whole rows.
    cursor = unpacker.unpack(cursor, getOutputRowForOutputPin(0)->getAllColForWrite());
    setRowReadyForOutput(0);
    return false;
}

void ActionReceiveTable::wakeAll() {
    // Under the mutex: the run thread frees the event and the threads under it too.
    QMutexLocker lock(&threadListMutex);
    // Null outside a run, when a wake-up has nothing to reach.
    if (mainEvent) mainEvent->signal();
    for (int i = threadCount.load() - 1; i >= 0; --i) threads[i].load()->wakeEvent().signal();
}

void ActionReceiveTable::releaseRun() {
    // Set before anything is waited for: it ends the hand-over loop in onAccept, which would
    // otherwise keep the listener and threadListMutex busy.
    closing = true;
    const int n = threadCount.load(std::memory_order_acquire);
    for (int i = n - 1; i >= 0; --i) threads[i].load()->requestStop();
    listener.stopListening();
    // Under the mutex, so that a wakeAll from another thread never walks a deleted thread.
    QMutexLocker lock(&threadListMutex);
    // The count is read again here, because a connection still being accepted during the first
    // loop may have been appended since. With the listener stopped, none is added any more.
    for (int i = threadCount.load() - 1; i >= 0; --i) {
        delete threads[i].load();
        threads[i].store(nullptr);
    }
    threadCount.store(0);
    mainEvent.reset();
    lock.unlock();
    delete currentBlock;
    currentBlock = nullptr;
    cursor = blockEnd = nullptr;
    listening = false;
}

char ActionReceiveTable::close() {
    ActionItem::close();
    releaseRun();
    return false;
}
