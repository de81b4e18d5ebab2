#include "RemoteAction.h"
#include "CellCodec.h"
#include "HostFunctions.h"
#include "MainUI.h"
#include "SharedHelpers.h"
#include "StatusCells.h"
#include <climits>
#include <cmath>

namespace {
// The row's cell read as text equals `value`, exactly; a text cell is compared
// in place, without making a text of it.
bool textCellEquals(const OneRow* row, int column, const QString& value) {
    const char* cell = row->getAllCol()[column];
    if (!row->getMetaType(column).isText() || CellCodec::isMissing(cell)) return row->colAsString(column) == value;
    uint32_t L = 0;
    const int header = CellCodec::readHeader(cell, &L);
    // L is one more than the number of UTF-16 units, so "ab" needs L = 3. Comparing lengths first
    // settles most differing cells without reading their text.
    if (L == 0 || int(L - 1) != value.size()) return false;
    const unsigned char* units = reinterpret_cast<const unsigned char*>(cell + header);
    const QChar* v = value.constData();
    // Each unit is put together from two bytes, low byte first, so the cell needs no 2-byte
    // alignment.
    for (int i = 0; i < value.size(); ++i)
        if ((units[2 * i] | (units[2 * i + 1] << 8)) != v[i].unicode()) return false;
    return true;
}
}  // namespace

RemoteAction::RemoteAction(XMLNode node, GlobalParameters* context, int kind, int subKind)
    : ActionItem(node, context) {
    actionKind = kind;
    actionSubKind = subKind;
}

void RemoteAction::wakeAll() { waitSemaphore.release(1000); }

// Milliseconds between requests: 90 per minute gives 666.67, cut to 666. Above 60000 per minute
// the result is 0, which means no throttle.
int RemoteAction::throttleIntervalFor(double maxTroughput) {
    if (!(maxTroughput > 0)) return 0;  // 0, negative or not a number: no limit
    double ms = 60000.0 / maxTroughput;
    // Converting a double beyond the range of int is undefined, so very small rates are capped
    // here.
    if (ms >= double(INT_MAX)) return INT_MAX;
    return int(ms);  // truncated toward zero
}

void RemoteAction::resetRunState() {
    rowCounter = 0;
    firstRow = true;
    columnsReady = false;
    abortAll = false;
    testColumnIndex = -1;
    throttleInterval = throttleIntervalFor(maxTroughput);
    throttleTimer.invalidate();
    currentWait = wait;
    runWriteAllRows = writeAllRows;
    runTestCol = testCol;
    runTestValue = testValue;
    // Permits left by an earlier wakeAll are drained, so the new run starts with a count of zero.
    int n = waitSemaphore.available();
    if (n > 0) waitSemaphore.acquire(n);
}

void RemoteAction::interruptibleWaitMs(qint64 ms) {
    // QSemaphore takes a negative time-out as waiting for ever, hence the clamp to 0.
    if (ms < 0) ms = 0;
    int n = waitSemaphore.available();
    // Asks for one permit more than there are, so old ones cannot end the wait. With 2 present it
    // needs 3: a time-out takes none, the release below makes 3, and the next wait needs 4.
    waitSemaphore.tryAcquire(n + 1, ms > INT_MAX ? INT_MAX : int(ms));
    waitSemaphore.release(1);
}

bool RemoteAction::isRunning() const {
    // Without a run context this is false, so afterFailure then never tries again.
    return globalParameters && globalParameters->runState.load() == GlobalParameters::Running;
}

void RemoteAction::failRun(const QString& text) {
    MainUI::addLog(1, text);
    if (globalParameters) globalParameters->runState = GlobalParameters::Error;
    hasError = 1;
}

void RemoteAction::warn(const QString& text) {
    MainUI::addLog(2, text);
    hasWarning = 1;
}

void RemoteAction::setupOutputColumns(const OneRow* in, const AddedColumn* added, int count) {
    OneRow* out = getOutputRowForOutputPin(0);
    const int n = in ? in->getNumberOfColumns() : 0;
    if (in) out->copyFrom(*in);
    addedCount = count;
    // With 3 input columns and 2 added ones, the added cells stand at indexes 3 and 4; without an
    // input row they start at 0.
    out->setNumberOfColumns(n + addedCount);
    int i = n;
    for (const AddedColumn* c = added; c != added + count; ++c) {
        out->setColName(i, c->name);
        out->setMetaType(i, MetaInfo(c->integer ? MetaInfo::TypeInteger : MetaInfo::TypeText, -1));
        out->getAllColForWrite()[i] = StatusCells::missing();
        ++i;
    }
}

void RemoteAction::publish(const OneRow* in, char* const* addedCells, int count) {
    Q_ASSERT_X(count == addedCount, "RemoteAction::publish", "every added cell must be given");
    OneRow* out = getOutputRowForOutputPin(0);
    const int n = in ? in->getNumberOfColumns() : 0;
    // Room for the cells also where no first-row set-up ran (no remote work).
    if (out->getNumberOfColumns() != n + addedCount) out->setNumberOfColumns(n + addedCount);
    char** cells = out->getAllColForWrite();
    char* const* src = in ? in->getAllCol() : nullptr;
    // Only the pointers are copied, so the input row's cells must stay alive as long as the output
    // row is in use.
    for (int i = 0; i < n; ++i) cells[i] = src[i];
    int k = n;
    for (int a = 0; a < count; ++a) {
        char* c = addedCells[a];
        // Surplus cells are dropped rather than written past the row's end.
        if (k >= n + addedCount) break;
        Q_ASSERT_X(c, "RemoteAction::publish", "an added cell is null");
        cells[k++] = c ? c : StatusCells::missing();
    }
    while (k < n + addedCount) cells[k++] = StatusCells::missing();
    setRowReadyForOutput(0);
}

bool RemoteAction::setupRowSelection(const OneRow* in, const QString& missingText, bool viaFindColumnOrFail) {
    // An index other than -1 means the column was found for an earlier row, so the look-up happens
    // once in a run.
    if (runWriteAllRows || testColumnIndex != -1) return true;
    testColumnIndex = viaFindColumnOrFail ? findColumnOrFail(in, runTestCol, this) : in->getIndexOfColumn(runTestCol);
    if (testColumnIndex < 0) {
        testColumnIndex = -1;
        failRun(QString(missingText).replace(QLatin1String("%1"), runTestCol));
        return false;
    }
    return true;
}

bool RemoteAction::rowIsSkipped(const OneRow* in) const {
    // No row is skipped while the selection is off or its column has not been looked up.
    if (testColumnIndex < 0) return false;
    return !textCellEquals(in, testColumnIndex, runTestValue);
}

void RemoteAction::startThrottle() {
    if (throttleInterval) throttleTimer.start();
}

void RemoteAction::applyThrottle() {
    if (!throttleInterval || (globalParameters && !isRunning())) return;
    // The interval counts from the end of the previous pause: restarting the
    // clock before the pause would let every other request go out at once.
    const qint64 elapsed = throttleTimer.isValid() ? throttleTimer.elapsed() : 0;
    // With an interval of 600 ms and 200 ms gone since the last pause, 400 ms are waited. A clock
    // that was never started counts as 0 elapsed, giving the full interval.
    if (elapsed < throttleInterval) interruptibleWaitMs(throttleInterval - elapsed);
    throttleTimer.start();
}

bool RemoteAction::afterFailure(const RetryScheme& s, QString (*keyText)(const void*), const void* context,
                                int& attempts, RetryOutcome* outcome) {
    *outcome = RetryOutcome::Stopped;
    if (s.smppStyle && hasError) {
        close();
        return false;
    }
    // A stop ends the row as a stop, also when no attempt is left: it is no
    // failure of the row's own.
    if (!isRunning()) {
        close();
        return false;
    }
    if (attempts == 0) {
        // Give up.
        if (s.smppStyle) close();
        const QString row = QString::number(rowCounter + 1);
        if (s.continueMode) {
            MainUI::addLog(s.giveUpContinueLevel, s.giveUpContinue.arg(row, keyText(context)));
            abortAll = true;
            if (s.closeOnContinue && !s.smppStyle) close();
            *outcome = RetryOutcome::GaveUp;
            return false;
        }
        failRun(s.giveUpStop.arg(row, keyText(context)));
        if (!s.smppStyle) close();
        return false;
    }
    const int pause = s.smppStyle ? currentWait : s.wait;
    const QString row = QString::number(rowCounter + 1);
    if (s.keyInWarning)
        MainUI::addLog(2, s.retryWarning.arg(row, keyText(context), QString::number(attempts), QString::number(pause)));
    else
        MainUI::addLog(2, s.retryWarning.arg(row, QString::number(attempts), QString::number(pause)));
    interruptibleWait(pause);
    if (s.smppStyle) currentWait = s.wait;
    if (!isRunning()) {
        close();
        return false;
    }
    --attempts;
    return true;
}
