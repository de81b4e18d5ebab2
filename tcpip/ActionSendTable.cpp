#include "ActionSendTable.h"

#include "ActionSettings.h"
#include "HostFunctions.h"
#include "HostLookup.h"
#include "Interface_ActionSendTable.h"
#include "MainUI.h"
#include "SendBlock.h"
#include "SendTableDestination.h"
#include "TableStream.h"

#include <algorithm>
#include <new>

namespace {
constexpr int32_t mebibyte = 1048576;
// How long a run that fails before its first row tries to reach a receiver.
constexpr int failingConnectionTimeOutMs = 2000;
}

const std::vector<SettingField<ActionSendTable>>& ActionSendTable::settingFields() {
    using A = ActionSendTable;
    using F = SettingField<A>;
    // In save order; nThread and the column list are written apart (see save).
    static const std::vector<F> fields = {
        F::flag("oneDestination", &A::oneDestination, false),
        F::text("server", &A::server).expanded(),
        F::text("port", &A::port, QStringLiteral("3996")).expanded(),
        F::text("selectionCol", &A::selectionCol, QStringLiteral("partition")),
        F::text("destinationCol", &A::destinationCol, QStringLiteral("destination")),
        F::text("portCol", &A::portCol, QStringLiteral("port")),
        F::text("valueCol", &A::valueCol, QStringLiteral("value")),
        F::integer("writeTimeOut", &A::writeTimeOut, 50000),
        F::integer("connectionTimeOut", &A::connectionTimeOut, 500000),
        F::integer("nMaxRetry", &A::nMaxRetry, 5),
        F::integer("wait", &A::wait, 10),
    };
    return fields;
}

namespace {
// Kept apart from settingFields because save writes nThread between the two groups; the
// constructor reads both.
const std::vector<SettingField<ActionSendTable>>& laterFields() {
    using A = ActionSendTable;
    using F = SettingField<A>;
    static const std::vector<F> fields = {
        F::integer("nBuffer", &A::nBuffer, 10),
        F::integer("bufferSize", &A::bufferSize, 1),
        F::flag("writeAllColumns", &A::writeAllColumns, true),
        F::flag("writeAllRows", &A::writeAllRows, true),
        F::flag("checkNameCollision", &A::checkNameCollision, true),
        F::integer("algoC", &A::algoC, 0),
        F::text("testCol", &A::testCol),
        F::text("testValue", &A::testValue),
    };
    return fields;
}
}  // namespace

ActionSendTable::ActionSendTable(XMLNode node, GlobalParameters* context) : ActionItem(node, context) {
    ActionSettings::readAll(node, *this, settingFields());
    ActionSettings::readAll(node, *this, laterFields());
    nThread = ActionSettings::readInt(node, u"nThread", -1, &settingsReport);
    columns = fromXMLSL(node);
    nInputPins = oneDestination ? 1 : 2;
    nOutputPins = 1;
}

ActionSendTable::~ActionSendTable() { close(); }

UpdateClassWidget* ActionSendTable::createInterface(QWidget* parent) {
    return new Interface_ActionSendTable(parent, this);
}

QPixmap* ActionSendTable::getIcon(double size) {
    static QPixmap picture(QStringLiteral(":/EmailSMS/sendTable.png"));
    static QPixmap cache;
    return resizeIcon(size, &picture, &cache);
}

QString ActionSendTable::getDescription() { return QStringLiteral("Send an Quorvane table sent through TCP/IP"); }

void ActionSendTable::showHelp() { openHelp(QStringLiteral("5_27_14_tcp_ip_send_table"), QString()); }

QStringList ActionSendTable::getKeywords() {
    static const QStringList words = {QStringLiteral("out"),   QStringLiteral("ip"),      QStringLiteral("tcp"),
                                      QStringLiteral("send"),  QStringLiteral("table"),   QStringLiteral("network"),
                                      QStringLiteral("upload")};
    return words;
}

void ActionSendTable::save(WideOStream& out, QString name) {
    ActionSettings::beginElement(this, out, name);
    ActionSettings::writeAll(out, *this, settingFields());
    if (nThread > 0) ActionSettings::writeInt(out, "nThread", nThread, -1);
    ActionSettings::writeAll(out, *this, laterFields());
    // Without a column list the element is closed at once and has no children.
    if (columns.isEmpty()) {
        ActionSettings::endElement(out);
        return;
    }
    ActionSettings::beginChildren(out, ActionSettings::NoLineBreak);
    toXML(out, columns);
    ActionSettings::endElementAfterChildren(out, QStringLiteral("TcpIPSendTable"));
}

ActionItem* ActionSendTable::newInstance(XMLNode node, GlobalParameters* context) {
    return new (std::nothrow) ActionSendTable(node, context);
}

ActionItem::StepFunction ActionSendTable::setComputeStep() {
    stepFunction = &ActionSendTable::step;
    return stepFunction;
}

bool ActionSendTable::step(ActionItem* self) { return static_cast<ActionSendTable*>(self)->computeStep(); }

void ActionSendTable::log(int level, const QString& text) { logName.log(level, text); }

void ActionSendTable::runFailed() {
    hasError = 1;
    if (globalParameters) globalParameters->runState = GlobalParameters::Error;
}

// Gives true so that a step can return it as its own end; the set-up methods return the negation,
// as their false means failure.
bool ActionSendTable::failRun(const QString& text) {
    MainUI::addLog(1, text);
    runFailed();
    return true;
}

bool ActionSendTable::running() const {
    return !globalParameters || globalParameters->runState.load() == GlobalParameters::Running;
}

bool ActionSendTable::prepareRun() {
    close();
    logName.capture();
    // With nThread -1 and a default of 8 this is 8; a default of 0 is raised to 1 below.
    threadCount = nThread >= 1 ? nThread : (globalParameters ? globalParameters->defaultThreadCount : 1);
    // The sender hands blocks out modulo the thread count.
    if (threadCount < 1) threadCount = 1;
    // The set-up is left to the first row to be sent, because the column indexes and types are
    // taken from a row.
    firstRowPending = true;
    testColumnIndex = -1;
    selectionColumnIndex = -1;
    return false;
}

bool ActionSendTable::computeStep() {
    const OneRow* in = getNextRowFromInPin(0);
    if (!in) return endOfInput();
    getOutputRowForOutputPin(0)->copyFrom(*in);
    setRowReadyForOutput(0);
    if (globalParameters && globalParameters->noRemoteWork) return false;
    if (testColumnIndex >= 0 && in->colAsString(testColumnIndex) != testValue) return false;
    if (firstRowPending) {
        if (!writeAllRows && testColumnIndex < 0) {
            testColumnIndex = in->getIndexOfColumn(testCol);
            if (testColumnIndex < 0) {
                firstRowPending = false;
                setUp(in, false,
                      QStringLiteral("ERROR Network Send Table: cannot find column '") + testCol +
                          QStringLiteral("' to test"));
                return true;
            }
            // The set-up waits for the first row that passes the filter.
            if (in->colAsString(testColumnIndex) != testValue) return false;
        }
        firstRowPending = false;
        if (!setUp(in, true, QString())) return true;
    }
    SendTableDestination* d = destinationOf(in);
    if (!d) return false;
    return appendRow(d, in);
}

bool ActionSendTable::setUp(const OneRow* row, bool rowHasCells, const QString& earlyFailure) {
    if (!(oneDestination ? buildSingleDestination() : buildTableDestinations(row))) return false;
    QString failure = earlyFailure;
    if (failure.isEmpty() && !SendTablePipeline::blockSizeFromSetting(bufferSize, &blockSize, &failure))
        failure = QStringLiteral("ERROR: Network Send Table: ") + failure;
    if (!failure.isEmpty()) blockSize = mebibyte;  // only describes the columns: no block is sent

    // A listed column the row lacks is logged by the packer; the receivers
    // still get the listed columns it has, then a cut stream.
    bool failing = !failure.isEmpty();
    if (writeAllColumns) {
        packer.initAllColumns(*row);
    } else if (packer.initFromColumnNames(*row, columns)) {
        if (!failing) blockSize = mebibyte;
        failing = true;
    }
    if (!failing && rowHasCells && destinationOf(row)) {
        const int32_t size = packer.packedSize(row->getAllCol());
        if (int64_t(size) > int64_t(blockSize) + 4) failure = tooSmall(size);
    }
    const StreamDescription description = packer.describe(*row, blockSize);

    HostLookup::disableCache();
    pipeline.context.runState = globalParameters ? &globalParameters->runState : nullptr;
    // A run that fails before its first row only tells the receivers it can
    // reach at once; the reason of the failure is its own, not theirs.
    pipeline.context.listener = failing ? nullptr : this;
    pipeline.context.connectionTimeOutMs =
        failing ? std::min(connectionTimeOut, failingConnectionTimeOutMs) : connectionTimeOut;
    pipeline.context.writeTimeOutMs = writeTimeOut;
    SendTablePipeline::Settings s;
    s.threadCount = threadCount;
    s.blockSize = blockSize;
    s.mode = uint8_t(algoC);
    const size_t keys = destinationsByText.size() + destinationsByInteger.size();
    s.poolSize = uint32_t(std::max(threadCount, nBuffer) + (oneDestination ? 2 : 2 * int(keys)));
    pipeline.start(s, allDestinations(), description);
    if (failing) return !failAfterDescribing(failure);
    return true;
}

QString ActionSendTable::tooSmall(int32_t rowSize) {
    return QStringLiteral("ERROR: Network Send Table: buffer is to small: Enlarge to at least %1 MB")
        .arg(rowSize / mebibyte + 1);
}

bool ActionSendTable::failAfterDescribing(const QString& text) {
    // A receiver takes a connection that closes before its meta-data for a
    // port probe and goes on waiting; one that closes after it, for a table
    // cut short. So the sending thread gets to connect and describe every
    // destination, and to write the blocks already handed on, before the run
    // fails and stops it.
    pipeline.cutAtEnd();
    pipeline.queueBlock(nullptr);
    pipeline.waitForSending();
    if (text.isEmpty()) {
        runFailed();  // the message was logged before
        return true;
    }
    return failRun(text);
}

bool ActionSendTable::buildSingleDestination() {
    const QString host = expandString(server);
    int64_t number = 0;
    QString error;
    // A port that is no number, or outside 1..65535, would connect somewhere unintended.
    if (!SendTableDestination::portFromText(expandString(port), &number, &error))
        return !failRun(QStringLiteral("ERROR: Network Send Table: ") + error);
    singleDestination.reset(new SendTableDestination(host, number));
    return true;
}

// Reads pin 1 to its end and files one destination per key. The first row serves twice: its
// columns and types are checked, then the loop below takes it as the first entry.
bool ActionSendTable::buildTableDestinations(const OneRow* row) {
    selectionColumnIndex = row->getIndexOfColumn(selectionCol);
    if (selectionColumnIndex < 0)
        return !failRun(QStringLiteral("Error: cannot find column '%1' on pin 0?").arg(selectionCol));
    const OneRow* table = getNextRowFromInPin(1);
    if (!table || table->getNumberOfColumns() == 0) return !failRun(QStringLiteral("Error: empty table on pin 1?"));
    const int destinationIndex = table->getIndexOfColumn(destinationCol);
    const int portIndex = table->getIndexOfColumn(portCol);
    const int valueIndex = table->getIndexOfColumn(valueCol);
    const std::pair<int, const QString*> lookups[] = {
        {destinationIndex, &destinationCol}, {portIndex, &portCol}, {valueIndex, &valueCol}};
    for (const auto& l : lookups)
        if (l.first < 0) return !failRun(QStringLiteral("Error: cannot find column '%1' on pin 1?").arg(*l.second));
    if (table->getMetaType(valueIndex).isDouble())
        return !failRun(QStringLiteral("Error: invalid meta-type: column '%1' on pin 1 is Float?").arg(valueCol));
    // Decides which of the two maps is filled and searched. Integer and text keys are never
    // compared with each other, so the selection column on pin 0 has to be of the same kind.
    integerKeys = table->getMetaType(valueIndex).isInteger();
    if (integerKeys != row->getMetaType(selectionColumnIndex).isInteger())
        return !failRun(QStringLiteral("Error: meta-type of column '") + selectionCol +
                        QStringLiteral("' on pin 0 and of column '") + valueCol +
                        QStringLiteral("' on pin 1 do not match?"));
    for (; table; table = getNextRowFromInPin(1)) {
        bool ok = false;
        const int64_t number = table->colAsKey(portIndex, &ok);
        QString error;
        if (!ok || !SendTableDestination::checkPort(number, &error)) {
            // A cell that is no number has no value to name, so the message quotes its text; for a
            // number out of range checkPort supplies the message.
            if (!ok) error = QStringLiteral("invalid port '%1': a port is a number from 1 to 65535")
                                 .arg(table->colAsString(portIndex));
            return !failRun(QStringLiteral("ERROR: Network Send Table: ") + error);
        }
        std::unique_ptr<SendTableDestination> d(
            new SendTableDestination(detach(table->colAsString(destinationIndex)), number));
        // A key filed twice keeps the later destination; the earlier one is never connected.
        if (integerKeys) {
            destinationsByInteger[int32_t(table->colAsKey(valueIndex))] = std::move(d);
        } else {
            destinationsByText[detach(table->colAsString(valueIndex))] = std::move(d);
        }
    }
    return true;
}

// Only one of the three sources is filled in a run: the single destination, the text keys or the
// integer keys.
std::vector<SendTableDestination*> ActionSendTable::allDestinations() const {
    std::vector<SendTableDestination*> list;
    for (const auto& e : destinationsByText) list.push_back(e.second.get());
    for (const auto& e : destinationsByInteger) list.push_back(e.second.get());
    if (singleDestination) list.push_back(singleDestination.get());
    return list;
}

// Null means that the key matches no destination. computeStep then goes on to the next row without
// an error, and the row is not sent.
SendTableDestination* ActionSendTable::destinationOf(const OneRow* row) const {
    if (oneDestination) return singleDestination.get();
    if (integerKeys) {
        bool ok = false;
        const int64_t key = row->colAsKey(selectionColumnIndex, &ok);
        if (!ok) return nullptr;  // a missing key matches no destination
        // Narrowed to 32 bits in the same way as when the key was filed; the two casts have to
        // stay alike or equal keys would not meet.
        auto it = destinationsByInteger.find(int32_t(key));
        return it == destinationsByInteger.end() ? nullptr : it->second.get();
    }
    auto it = destinationsByText.find(row->colAsString(selectionColumnIndex));
    return it == destinationsByText.end() ? nullptr : it->second.get();
}

// Queues the open block with its filled length. From then on the block belongs to the pipeline, so
// the pointer must be dropped: close would otherwise delete it a second time.
void ActionSendTable::handOn(SendTableDestination* d) {
    d->currentBlock->used = uint32_t(d->writePos - d->currentBlock->data);
    pipeline.queueBlock(d->currentBlock);
    d->currentBlock = nullptr;
}

bool ActionSendTable::appendRow(SendTableDestination* d, const OneRow* row) {
    char* const* cells = row->getAllCol();
    const int32_t size = packer.packedSize(cells);
    // Rows without a sent column take no bytes and never open a block.
    if (size == 0) return false;
    if (d->currentBlock && d->writePos + size <= d->endPos) {
        d->writePos = packer.pack(cells, d->writePos);
        return false;
    }
    if (d->currentBlock) handOn(d);
    if (int64_t(size) > int64_t(blockSize) + 4)
        return failAfterDescribing(tooSmall(size));
    SendBlock* block = pipeline.takeFreeBlock();
    if (!block) return true;
    if (!block->hasBuffer()) block->allocate(blockSize, pipeline.compresses());
    block->destination = d;
    d->currentBlock = block;
    d->endPos = block->data + int64_t(blockSize) + 4;
    d->writePos = packer.pack(cells, block->data);
    return false;
}

bool ActionSendTable::endOfInput() {
    // A table without rows still has its columns: the pass-through output
    // keeps them as its header, and each receiver gets them and the end
    // marker, so that it ends with the same header-only table.
    OneRow* out = getOutputRowForOutputPin(0);
    if (out->getNumberOfColumns() == 0)
        if (const OneRow* columns = getColumnsOfInPin(0)) out->copyFrom(*columns);
    const bool remoteWork = !(globalParameters && globalParameters->noRemoteWork);
    if (!pipeline.isStarted() && firstRowPending && remoteWork && running() && out->getNumberOfColumns() > 0) {
        firstRowPending = false;
        if (!setUp(out, false, QString())) {
            close();
            return true;
        }
    }
    if (!pipeline.isStarted()) {
        close();
        return true;
    }
    for (SendTableDestination* d : allDestinations())
        if (d->currentBlock) handOn(d);
    pipeline.queueBlock(nullptr);
    pipeline.waitForSending();
    close();
    return true;
}

void ActionSendTable::wakeAll() { pipeline.wakeAll(); }

// Also called by prepareRun, endOfInput and the destructor, so it has to work when nothing was
// started and when it is repeated.
char ActionSendTable::close() {
    ActionItem::close();
    // Stopped first, because the pipeline was given the destinations and its blocks point to them;
    // they are freed only below.
    pipeline.stop();
    for (SendTableDestination* d : allDestinations()) {
        // A block still open here was never queued, as in a run that broke off, and the
        // destination is the one that holds it.
        delete d->currentBlock;
        d->currentBlock = nullptr;
    }
    destinationsByText.clear();
    destinationsByInteger.clear();
    singleDestination.reset();
    packer.free();
    return false;
}
