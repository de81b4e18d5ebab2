#pragma once
#include "ActionItem.h"
#include "RowBuffer.h"
#include <QSemaphore>
#include <QStringList>
#include <mutex>

// A test-only action for the runner's own contracts, written on the host's
// ActionItem alone. Each row of pin 0 comes out with its cells and two more:
// SETUP, what the first-row set-up found (a clone takes it over from its
// master), and INSTANCE, "master" or "clone". Its settings make it fail,
// throw, hold a row across steps, publish on the step that returns true, use
// a second output pin, run in parallel or start a child process; every call
// of the host is written into a journal that tests read.
class TestStepAction : public ActionItem {
public:
    TestStepAction(XMLNode node, GlobalParameters* context);
    const char* getTypeName() override { return "TestStep"; }
    void save(WideOStream& out, QString name) override;
    bool prepareRun() override;
    char close() override;
    StepFunction setComputeStep() override;
    void wakeAll() override;
    int canRunInParallel(QString text, bool* canRun) override;
    ActionItem* newInstance(XMLNode node, GlobalParameters* context) override;

    // Settings.
    int failAt = 0;           // row number (from 1) whose step ends the run in error
    int throwAt = 0;          // row number whose step throws
    bool failPrepare = false; // prepareRun reports a failure
    bool hold = false;        // a row is published on the step after the one that took it
    bool lastRow = false;     // the step that meets the end publishes a row "END" and returns true
    bool bothPins = false;    // a second output pin gets every other row
    bool publish = true;      // 0: the output columns are set, no row is published
    bool parallel = false;    // can run in parallel
    int setupMs = 0;          // the first-row set-up takes this long
    QString delayCol;         // integer column: milliseconds each row takes
    int waitSeconds = 0;      // an interruptible wait on the first row
    bool spawn = false;       // the first row starts a child process; its SigBlk line goes into SETUP

    // The journal: "node:event" lines in the order they happened, across
    // every instance ("prepare", "ask", "got", "end", "publish", "close").
    static QStringList journal();
    static void clearJournal();

private:
    static bool computeStep(ActionItem* self);
    bool step();
    bool firstRowSetUp(OneRow* in);
    void fill(OneRow* in, int pin);
    void note(const char* event);

    QSemaphore waitSemaphore;
    // Held by the master over its set-up and by a clone over its take-over:
    // the semaphore orders the two already, but the thread checker does not
    // see through Qt's semaphore.
    std::mutex setupLock;
    RowBuffer rowBuffer{0};
    int rows = 0;
    bool setUpDone = false;
    QString setupText;
    int delayIndex = -1;
    OneRow* held = nullptr;
    static std::mutex journalLock;  // a lock the thread checker sees
    static QStringList events;
};
