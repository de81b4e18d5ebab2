/*
 * Passes rows through with two extra cells and notes its main events in a journal shared by all
 * instances. prepareRun clears the state of the last run, after which the step function is called
 * until it returns true. The first row triggers firstRowSetUp, where a master builds the text, the
 * delay index and the output columns and then releases its clones, which copy these results. Rows
 * leave through fill, and the settings decide where a step fails, waits, throws or holds its row
 * back.
 */
#include "TestStepAction.h"
#include "CellCodec.h"
#include "HostFunctions.h"
#include "MainUI.h"
#include "ParallelGroup.h"
#include <QProcess>
#include <QThread>
#include <stdexcept>

std::mutex TestStepAction::journalLock;
QStringList TestStepAction::events;

// The defaults given here must agree with those in save, which leaves out a value equal to its
// default; otherwise a saved setting would change when it is read back.
TestStepAction::TestStepAction(XMLNode node, GlobalParameters* context) : ActionItem(node, context) {
    failAt = xmltoi(node.getAttribute(u"failAt"), 0);
    throwAt = xmltoi(node.getAttribute(u"throwAt"), 0);
    failPrepare = xmltob(node.getAttribute(u"failPrepare"), 0);
    hold = xmltob(node.getAttribute(u"hold"), 0);
    lastRow = xmltob(node.getAttribute(u"lastRow"), 0);
    bothPins = xmltob(node.getAttribute(u"bothPins"), 0);
    publish = xmltob(node.getAttribute(u"publish"), 1);
    parallel = xmltob(node.getAttribute(u"parallel"), 0);
    setupMs = xmltoi(node.getAttribute(u"setupMs"), 0);
    delayCol = QString::fromUtf16(xmltoa(node.getAttribute(u"delayCol"), u""));
    waitSeconds = xmltoi(node.getAttribute(u"waitSeconds"), 0);
    spawn = xmltob(node.getAttribute(u"spawn"), 0);
    if (bothPins) nOutputPins = 2;
}

void TestStepAction::save(WideOStream& out, QString name) {
    saveAI(out, name, 2.08);
    auto number = [&](const char* n, int v, int def) {
        if (v != def) out << " " << n << "='" << v << "'";
    };
    number("failAt", failAt, 0);
    number("throwAt", throwAt, 0);
    number("failPrepare", failPrepare, 0);
    number("hold", hold, 0);
    number("lastRow", lastRow, 0);
    number("bothPins", bothPins, 0);
    number("publish", publish, 1);
    number("parallel", parallel, 0);
    number("setupMs", setupMs, 0);
    if (!delayCol.isEmpty()) out << " delayCol='" << delayCol << "'";
    number("waitSeconds", waitSeconds, 0);
    number("spawn", spawn, 0);
    out << "/>\n";
}

// A deep copy: a shared copy's reference counts would be touched outside the
// lock when the reader drops it.
QStringList TestStepAction::journal() {
    std::lock_guard<std::mutex> lock(journalLock);
    QStringList copy;
    copy.reserve(events.size());
    for (const QString& e : events) copy << QString(e.constData(), e.size());
    return copy;
}

void TestStepAction::clearJournal() {
    std::lock_guard<std::mutex> lock(journalLock);
    events.clear();
}

void TestStepAction::note(const char* event) {
    std::lock_guard<std::mutex> lock(journalLock);
    events << actionId + QLatin1Char(':') + QLatin1String(event);
}

bool TestStepAction::prepareRun() {
    note("prepare");
    // Takes away the permits an earlier wakeAll left behind, so that they do not pile up across
    // runs.
    waitSemaphore.acquire(waitSemaphore.available());
    rows = 0;
    setUpDone = false;
    setupText.clear();
    delayIndex = -1;
    held = nullptr;
    return failPrepare;
}

char TestStepAction::close() {
    note("close");
    rowBuffer.deepReset(0);
    return 0;
}

ActionItem::StepFunction TestStepAction::setComputeStep() {
    stepFunction = &TestStepAction::computeStep;
    return stepFunction;
}

void TestStepAction::wakeAll() { waitSemaphore.release(1000); }

int TestStepAction::canRunInParallel(QString, bool* canRun) {
    if (canRun) *canRun = parallel;
    return 0;
}

ActionItem* TestStepAction::newInstance(XMLNode node, GlobalParameters* context) {
    return new (std::nothrow) TestStepAction(node, context);
}

bool TestStepAction::computeStep(ActionItem* self) { return static_cast<TestStepAction*>(self)->step(); }

bool TestStepAction::firstRowSetUp(OneRow* in) {
    if (isClone()) {
        // The master's results are there once it has released masterReady.
        parallelGroup->master->parallelGroup->masterReady.acquire(1);
        // Being woken does not prove that the master succeeded: once the run is no longer running,
        // its results are not used.
        if (globalParameters->runState.load() != GlobalParameters::Running) return false;
        auto* master = static_cast<TestStepAction*>(parallelGroup->master);
        std::lock_guard<std::mutex> lock(master->setupLock);
        setupText = master->setupText;
        delayIndex = master->delayIndex;
        copyMetaFromMasterAction();
        setUpDone = true;
        return true;
    }
    std::unique_lock<std::mutex> lock(setupLock);
    if (setupMs > 0) QThread::msleep(unsigned(setupMs));
    if (failAt == 1) {
        // A set-up that fails releases nothing: clones must be ended by the host.
        MainUI::addLog(1, QStringLiteral("ERROR: test set-up failure."));
        globalParameters->runState = GlobalParameters::Error;
        hasError = 1;
        return false;
    }
    setupText = QStringLiteral("%1 columns; first %2").arg(in->getNumberOfColumns()).arg(in->colAsString(0));
    if (spawn) {
        // /proc/self is the process that reads it, so the line shows the signal mask the child
        // inherited, not a value looked up in this process.
        QProcess child;
        child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("grep SigBlk /proc/self/status")});
        child.waitForFinished(10000);
        setupText = QString::fromLatin1(child.readAllStandardOutput()).trimmed();
    }
    delayIndex = delayCol.isEmpty() ? -1 : in->getIndexOfColumn(delayCol);
    for (int pin = 0; pin < nOutputPins; ++pin) {
        OneRow* out = getOutputRowForOutputPin(pin);
        const int n = in->getNumberOfColumns();
        out->copyFrom(*in);
        // Two more columns follow the n of the input: with 3 input columns, SETUP gets index 3 and
        // INSTANCE index 4.
        out->setNumberOfColumns(n + 2);
        out->setColName(n, QStringLiteral("SETUP"));
        out->setColName(n + 1, QStringLiteral("INSTANCE"));
    }
    // Unlocked before the permits go out, so that a clone woken by them finds setupLock free.
    lock.unlock();
    if (parallelGroup) parallelGroup->masterReady.release(1000);
    setUpDone = true;
    return true;
}

void TestStepAction::fill(OneRow* in, int pin) {
    OneRow* out = getOutputRowForOutputPin(pin);
    const int n = in->getNumberOfColumns();
    for (int i = 0; i < n && i < out->getNumberOfColumns(); ++i) out->getAllColForWrite()[i] = in->getAllCol()[i];
    out->getAllColForWrite()[n] = bytesFromQString(&rowBuffer, setupText);
    out->getAllColForWrite()[n + 1] = bytesFromQString(&rowBuffer, QLatin1String(isClone() ? "clone" : "master"));
    // With publish off the cells are still set, but no row is handed over and no event is noted.
    if (publish) {
        setRowReadyForOutput(pin);
        note("publish");
    }
}

bool TestStepAction::step() {
    // A held row needs two steps: one takes it, the next publishes it without asking for input.
    if (held) {
        // The row taken on the last step is still the runner's to keep valid.
        rowBuffer.reset();
        fill(held, 0);
        held = nullptr;
        return false;
    }
    note("ask");
    OneRow* in = getNextRowFromInPin(0);
    if (!in) {
        note("end");
        // Without a first row the output columns were never set up, so an empty input closes at
        // once even when lastRow is on.
        if (lastRow && setUpDone) {
            rowBuffer.reset();
            OneRow* out = getOutputRowForOutputPin(0);
            for (int i = 0; i < out->getNumberOfColumns(); ++i)
                out->getAllColForWrite()[i] = out->getMetaType(i).isText() ? bytesFromQString(&rowBuffer, QStringLiteral("END"))
                                                                           : CellCodec::missingCell();
            setRowReadyForOutput(0);
            note("publish");
            return true;  // the runner closes the action once it has taken the row
        }
        close();
        return true;
    }
    note("got");
    ++rows;
    // A failed set-up ends the action here without a close of its own.
    if (!setUpDone && !firstRowSetUp(in)) return true;
    if (rows == 1 && waitSeconds > 0) {
        // A stop that came before the wait has to be seen here, because the wait below disregards
        // permits already present.
        if (globalParameters->runState.load() != GlobalParameters::Running) {
            close();
            return true;
        }
        // Asks for one permit more than are there: with 1000 left over it wants 1001, so it takes
        // a new release or the timeout to end the wait.
        waitSemaphore.tryAcquire(waitSemaphore.available() + 1, waitSeconds * 1000);
        waitSemaphore.release(1);
        if (globalParameters->runState.load() != GlobalParameters::Running) {
            close();
            return true;
        }
    }
    // A master with failAt 1 has already failed in its set-up; this catches later rows, and also
    // the first row of a clone, whose set-up skips that test.
    if (rows == failAt) {
        MainUI::addLog(1, QStringLiteral("ERROR: test failure at row %1.").arg(rows));
        globalParameters->runState = GlobalParameters::Error;
        hasError = 1;
        return true;
    }
    if (rows == throwAt) throw std::runtime_error("test exception at row " + std::to_string(rows));
    if (delayIndex >= 0 && !in->isMissing(delayIndex)) QThread::msleep(unsigned(in->colAsKey(delayIndex)));
    if (hold) {
        held = in;
        return false;
    }
    rowBuffer.reset();
    fill(in, 0);
    // Even rows go to the second pin as well, so of rows 1 to 4 it gets 2 and 4. The buffer is not
    // reset in between, as the texts just filled for pin 0 lie in it.
    if (bothPins && rows % 2 == 0) fill(in, 1);
    return false;
}
