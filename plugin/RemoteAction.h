#pragma once
#include "ActionItem.h"
#include "RowBuffer.h"
#include <QElapsedTimer>
#include <QSemaphore>
#include <QString>
#include <QVector>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

// The common ground of the actions that send to or query outside servers:
// the common settings, the per-run state, the interruptible wait, the
// throttle, row selection, the first-row set-up of the output columns,
// publishing, and the retry and give-up loop. RowStep<A> runs one step of
// such an action in the fixed order, calling the action's hooks (see there).
class RemoteAction : public ActionItem {
public:
    RemoteAction(XMLNode node, GlobalParameters* context, int kind, int subKind);

    // Ends every interruptible wait at once: releases 1000 permits.
    void wakeAll() override;

    static int throttleIntervalFor(double maxTroughput);

    // The settings every remote action has, each listed in the action's
    // SettingField table under the action's own name and default.
    int nMaxRetry = 0;           // further attempts after a transient failure; negative behaves as 0
    int wait = 0;                // seconds between attempts
    double maxTroughput = 0;     // requests per minute; 0: no limit
    bool writeAllRows = true;    // false: only rows whose testCol cell equals testValue
    QString testCol;
    QString testValue;
    bool noAbort = false;        // on give-up: mark the remaining rows and go on

    // Columns an action appends to its input columns.
    struct AddedColumn {
        QString name;
        bool integer;  // a 4-byte integer column; its cell points at one of the action's fields
    };

    // What one attempt of a row's request ended in.
    enum class Attempt { Done = 0, Transient = 1, Permanent = 2 };

    // How a transient failure is retried and when the action gives up.
    struct RetryScheme {
        int nMaxRetry = 0;           // negative behaves as 0
        int wait = 0;                // seconds between attempts
        bool continueMode = false;   // on give-up: mark the remaining rows and go on
        // SMPP style: stop at once when the request set hasError, pause
        // currentWait seconds (then currentWait := wait), and close once on
        // entering the give-up, in both modes.
        bool smppStyle = false;
        // The retry warning's place-holders: %1 row number, %2 attempts left,
        // %3 pause in seconds; with keyInWarning: %1 row number, %2 the key,
        // %3 attempts left, %4 pause.
        bool keyInWarning = false;
        QString retryWarning;
        QString giveUpContinue;      // %1 row number, %2 key cell
        int giveUpContinueLevel = 2;
        QString giveUpStop;          // %1 row number, %2 key cell
        bool closeOnContinue = false;  // close also on a give-up in the continue mode
    };
    enum class RetryOutcome {
        Done,     // the request is done (maybe with a permanent error): publish the row
        GaveUp,   // continue mode: abortAll is set; publish the row with the error cells
        Stopped   // the step must return true (close has been called where due)
    };

    // The branches of the step, each published with the action's own cells.
    enum class RowKind {
        Skipped,     // the row selection or the row filter passes it by (counted)
        NoRemote,    // no remote work: placeholder cells
        EmptyInput,  // the action's check of the row's input failed (counted)
        Aborted,     // a later row after a give-up in the continue mode (not counted)
        GaveUp,      // the row whose retries ran out, continue mode (not counted)
        Done,        // the request is done, maybe with a permanent error (counted, throttled)
        Failed,      // own retry scheme: the row failed, the run goes on (counted, not throttled)
        Stop         // own retry scheme: the step ends (returns true)
    };

    // The order and the variations of the step that RowStep<A> runs.
    struct StepRules {
        // Where the test column is applied: before everything else (the
        // sending actions), after the input checks together with the no-remote
        // rule (the web services' row filter), or not at all.
        enum Selection { SelectionFirst, SelectionAsFilter, NoSelection };
        Selection selection = SelectionFirst;
        // Where no-remote work is handled: before the first-row set-up, after it,
        // in the row filter (then only with SelectionAsFilter), or not at all
        // (an action that reaches no outside server).
        enum NoRemote { NoRemoteBeforeSetUp, NoRemoteAfterSetUp, NoRemoteInFilter, NoRemoteIgnored };
        NoRemote noRemote = NoRemoteBeforeSetUp;
        bool countNoRemoteRows = false;
        // The row filter comes before the action's input check (by default after it).
        bool filterBeforeInputCheck = false;
        // The frame looks the test column up before setUpColumns; off: the
        // action calls setupRowSelection in setUpFirstRow where its order asks.
        bool frameLooksUpTestColumn = true;
        const char* missingTestColumn = "";     // logged at level 1, %1 the column name
        bool testColumnViaFindColumnOrFail = false;
        // The first row is tested between setUpColumns and setUpFirstRow; a
        // skipped first row leaves the rest of the set-up to the next row.
        bool firstRowTestedBeforeSetUp = false;
        // Clones wait for the master's set-up and take it over.
        bool parallelClones = false;
        // After the set-up, a run state other than Running closes and ends the step.
        bool stopAfterSetUpWhenNotRunning = false;
        bool throttle = true;

        // The sending actions: selection first, no remote work before the
        // set-up and not counted, throttled.
        static StepRules sending(const char* missingTestColumn) {
            StepRules r;
            r.missingTestColumn = missingTestColumn;
            return r;
        }
        // A query: no selection, the set-up before the no-remote rule, whose
        // rows count; no throttle.
        static StepRules query() {
            StepRules r;
            r.selection = NoSelection;
            r.noRemote = NoRemoteAfterSetUp;
            r.countNoRemoteRows = true;
            r.throttle = false;
            return r;
        }
        // The web services: the row filter (selection and no remote work,
        // counted) after the input check, the test column through
        // findColumnOrFail, parallel clones, and a stop seen after the set-up.
        static StepRules webService(const char* missingTestColumn) {
            StepRules r;
            r.selection = SelectionAsFilter;
            r.noRemote = NoRemoteInFilter;
            r.countNoRemoteRows = true;
            r.missingTestColumn = missingTestColumn;
            r.testColumnViaFindColumnOrFail = true;
            r.parallelClones = true;
            r.stopAfterSetUpWhenNotRunning = true;
            return r;
        }
    };

    // An integer cell pointing at `field` (the field is written for every row).
    static char* intCell(int32_t* field) { return reinterpret_cast<char*>(field); }

    // Waits `seconds` unless wakeAll comes first (permits released before the
    // wait began do not shorten it). Public for the panels' and clients' waits.
    void interruptibleWait(int seconds) { interruptibleWaitMs(qint64(seconds) * 1000); }
    void interruptibleWaitMs(qint64 ms);

    // Default hooks of RowStep (an action hides the ones it needs).
    bool setUpColumns(const OneRow*) { return true; }
    bool isEmptyInput(const OneRow*) { return false; }
    bool nextResultRow() { return false; }
    void takeOverFromMaster(const RemoteAction&) {}
    QString rowKey(const OneRow*) const { return QString(); }

protected:
    template <class> friend class RowStep;
    QSemaphore waitSemaphore{0};
    quint64 rowCounter = 0;
    bool firstRow = true;
    bool abortAll = false;
    int testColumnIndex = -1;
    int throttleInterval = 0;
    QElapsedTimer throttleTimer;
    int currentWait = 0;
    RowBuffer rowBuffer{0};
    int addedCount = 0;  // cells each publish gives after the input cells
    int rowsSinceConnect = 0;
    bool columnsReady = false;
    // The row selection as the run takes it: copied by resetRunState, so a
    // panel edit during the run neither races the run thread nor changes
    // the selection half-way.
    bool runWriteAllRows = true;
    QString runTestCol;
    QString runTestValue;

    // prepareRun's common part, from the common settings.
    void resetRunState();
    // A retry scheme from the common settings (nMaxRetry, wait, noAbort);
    // the action adds its texts and style.
    RetryScheme commonRetryScheme() const {
        RetryScheme s;
        s.nMaxRetry = nMaxRetry;
        s.wait = wait;
        s.continueMode = noAbort;
        return s;
    }
    bool isRunning() const;
    const std::atomic<int>* runState() const { return globalParameters ? &globalParameters->runState : nullptr; }
    // Logs at level 1, sets run state 5 and the error flag.
    void failRun(const QString& text);
    // Logs at level 2 and sets the warning flag.
    void warn(const QString& text);

    // First-row set-up of the output columns: the input's columns, then the added ones.
    void setupOutputColumns(const OneRow* in, std::initializer_list<AddedColumn> added) {
        setupOutputColumns(in, added.begin(), int(added.size()));
    }
    // The same for a column list that the settings decide.
    void setupOutputColumns(const OneRow* in, const AddedColumn* added, int count);
    // Publishes on pin 0 the input cells followed by every added cell; each
    // row gives all of them (a missing one asserts in a debug build and is
    // the missing cell otherwise), so nothing of the previous row is kept.
    void publish(const OneRow* in, std::initializer_list<char*> addedCells) {
        publish(in, addedCells.begin(), int(addedCells.size()));
    }
    void publish(const OneRow* in, char* const* addedCells, int count);

    // Looks up the test column when writeAllRows is off; false (run failed,
    // step returns true) when it is missing. `missingText` is logged at level
    // 1 with %1 the column name, after findColumnOrFail's own line when
    // `viaFindColumnOrFail`.
    bool setupRowSelection(const OneRow* in, const QString& missingText, bool viaFindColumnOrFail = false);
    // True when the selection is on and the row's test cell differs from testValue.
    bool rowIsSkipped(const OneRow* in) const;

    void startThrottle();
    // After a completed request: waits what is left of the throttle interval,
    // as an interruptible wait, so a stop ends it.
    void applyThrottle();

    // For actions that renew their connection every so many rows: call
    // connectionMade after each connection, and renewalDue for every later
    // row that goes on to be sent; true when it is the one that must first
    // close and open the connection again (never with an interval of 0).
    void connectionMade() { rowsSinceConnect = 0; }
    bool renewalDue(int interval) { return interval > 0 && ++rowsSinceConnect == interval; }

    // Calls `request` (returns true: try again) until it is done, with the
    // pauses and the give-up of `scheme`. `key` is the row's key text for
    // messages: a text, or a callable giving it, called only when a message
    // needs it (so a row that goes through at once makes no text). Both are
    // called in place, never copied or stored.
    template <class Key, class Request>
    RetryOutcome runWithRetries(const RetryScheme& scheme, Key&& key, Request&& request);

private:
    // The part of the loop after a failed attempt: false when it must end
    // with `*outcome`; true to try again. keyText(context) gives the key.
    bool afterFailure(const RetryScheme& s, QString (*keyText)(const void*), const void* context, int& attempts,
                      RetryOutcome* outcome);
};

template <class Key, class Request>
RemoteAction::RetryOutcome RemoteAction::runWithRetries(const RetryScheme& scheme, Key&& key, Request&& request) {
    using KeyType = std::remove_reference_t<Key>;
    QString (*keyText)(const void*) = [](const void* k) -> QString {
        const KeyType& text = *static_cast<const KeyType*>(k);
        if constexpr (std::is_invocable_v<const KeyType&>) return text();
        else return QString(text);
    };
    int attempts = scheme.nMaxRetry < 0 ? 0 : scheme.nMaxRetry;
    RetryOutcome outcome = RetryOutcome::Done;
    while (request()) {
        if (!afterFailure(scheme, keyText, &key, attempts, &outcome)) return outcome;
    }
    return RetryOutcome::Done;
}
