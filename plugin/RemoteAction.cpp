#include "RemoteAction.h"
#include "HostFunctions.h"
#include "MainUI.h"
#include <QThread>
#include <climits>
#include <cmath>

RemoteAction::RemoteAction(XMLNode node, GlobalParameters* context, int kind, int subKind)
    : ActionItem(node, context) {
    actionKind = kind;
    actionSubKind = subKind;
}

void RemoteAction::wakeAll() { waitSemaphore.release(1000); }

int RemoteAction::throttleIntervalFor(double maxTroughput) {
    if (!(maxTroughput > 0)) return 0;  // 0, negative or not a number: no limit
    double ms = 60000.0 / maxTroughput;
    if (ms >= double(INT_MAX)) return INT_MAX;
    return int(ms);  // truncated toward zero
}

void RemoteAction::resetRunState(double maxTroughput, int wait) {
    rowCounter = 0;
    firstRow = true;
    abortAll = false;
    testColumnIndex = -1;
    throttleInterval = throttleIntervalFor(maxTroughput);
    currentWait = wait;
    int n = waitSemaphore.available();
    if (n > 0) waitSemaphore.acquire(n);
}

void RemoteAction::interruptibleWait(int seconds) {
    if (seconds < 0) seconds = 0;
    int ms = seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000;
    int n = waitSemaphore.available();
    waitSemaphore.tryAcquire(n + 1, ms);
    waitSemaphore.release(1);
}

bool RemoteAction::isRunning() const {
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

void RemoteAction::setupOutputColumns(const OneRow* in, const QVector<AddedColumn>& added) {
    OneRow* out = getOutputRowForOutputPin(0);
    const int n = in ? in->getNumberOfColumns() : 0;
    if (in) out->copyFrom(*in);
    out->setNumberOfColumns(n + added.size());
    char** cells = out->getAllColForWrite();
    for (int i = 0; i < added.size(); ++i) {
        out->setColName(n + i, added[i].name);
        if (added[i].integer) {
            out->setMetaType(n + i, MetaInfo(MetaInfo::TypeInteger, -1));
            cells[n + i] = reinterpret_cast<char*>(added[i].intField);
        } else {
            out->setMetaType(n + i, MetaInfo(MetaInfo::TypeText, -1));
        }
    }
}

void RemoteAction::publish(const OneRow* in, std::initializer_list<char*> addedCells) {
    OneRow* out = getOutputRowForOutputPin(0);
    char** cells = out->getAllColForWrite();
    const int n = in ? in->getNumberOfColumns() : 0;
    const int total = out->getNumberOfColumns();
    char* const* src = in ? in->getAllCol() : nullptr;
    for (int i = 0; i < n && i < total; ++i) cells[i] = src[i];
    int k = n;
    for (char* c : addedCells) {
        if (k >= total) break;
        if (c) cells[k] = c;  // null keeps the cell set at the first row (integer fields)
        ++k;
    }
    setRowReadyForOutput(0);
}

bool RemoteAction::setupRowSelection(const OneRow* in, bool writeAllRows, const QString& testCol,
                                     const QString& errorPrefix) {
    if (writeAllRows || testColumnIndex != -1) return true;
    testColumnIndex = in->getIndexOfColumn(testCol);
    if (testColumnIndex < 0) {
        failRun(errorPrefix + testCol + QStringLiteral("' to test\n"));
        return false;
    }
    return true;
}

bool RemoteAction::rowIsSkipped(const OneRow* in, const QString& testValue) const {
    if (testColumnIndex < 0) return false;
    return in->colAsString(testColumnIndex) != testValue;
}

void RemoteAction::startThrottle() {
    if (throttleInterval) throttleTimer.start();
}

void RemoteAction::applyThrottle() {
    if (!throttleInterval) return;
    qint64 elapsed = throttleTimer.isValid() ? throttleTimer.restart() : (throttleTimer.start(), 0);
    if (elapsed < throttleInterval) QThread::msleep(static_cast<unsigned long>(throttleInterval - elapsed));
}

RemoteAction::RetryOutcome RemoteAction::runWithRetries(const RetryScheme& s, const QString& key,
                                                        const std::function<bool()>& request) {
    int attempts = s.nMaxRetry < 0 ? 0 : s.nMaxRetry;
    while (request()) {
        if (s.smppStyle && hasError) {
            close();
            return RetryOutcome::Stopped;
        }
        if (attempts == 0) {
            // Give up.
            if (s.smppStyle) close();
            const QString row = QString::number(rowCounter + 1);
            if (s.continueMode) {
                MainUI::addLog(s.giveUpContinueLevel, s.giveUpContinue.arg(row, key));
                abortAll = true;
                return RetryOutcome::GaveUp;
            }
            failRun(s.giveUpStop.arg(row, key));
            if (!s.smppStyle) close();
            return RetryOutcome::Stopped;
        }
        if (!isRunning()) {
            close();
            return RetryOutcome::Stopped;
        }
        const int pause = s.smppStyle ? currentWait : s.wait;
        MainUI::addLog(2, s.retryWarning.arg(QString::number(rowCounter + 1), QString::number(attempts),
                                             QString::number(pause)));
        interruptibleWait(pause);
        if (s.smppStyle) currentWait = s.wait;
        if (!isRunning()) {
            close();
            return RetryOutcome::Stopped;
        }
        --attempts;
    }
    return RetryOutcome::Done;
}
