#pragma once
#include "ActionItem.h"
#include "RowBuffer.h"
#include <QElapsedTimer>
#include <QSemaphore>
#include <QString>
#include <QVector>
#include <functional>

// The common ground of the actions that send to or query outside servers:
// the per-run state, the interruptible wait, the throttle, row selection,
// the first-row set-up of the output columns, publishing, and the retry and
// give-up loop.
class RemoteAction : public ActionItem {
public:
    RemoteAction(XMLNode node, GlobalParameters* context, int kind, int subKind);

    // Ends every interruptible wait at once: releases 1000 permits.
    void wakeAll() override;

    // Columns an action appends to its input columns.
    struct AddedColumn {
        QString name;
        bool integer;  // a 4-byte integer column pointing at `intField`
        int32_t* intField;
    };

    // How a transient failure is retried and when the action gives up.
    struct RetryScheme {
        int nMaxRetry = 0;           // negative behaves as 0
        int wait = 0;                // seconds between attempts
        bool continueMode = false;   // on give-up: mark the remaining rows and go on
        // SMPP style: stop at once when the request set hasError, pause
        // currentWait seconds (then currentWait := wait), and close once on
        // entering the give-up, in both modes.
        bool smppStyle = false;
        QString retryWarning;        // %1 row number, %2 attempts left, %3 pause in seconds
        QString giveUpContinue;      // %1 row number, %2 key cell
        int giveUpContinueLevel = 2;
        QString giveUpStop;          // %1 row number, %2 key cell
    };
    enum class RetryOutcome {
        Done,     // the request is done (maybe with a permanent error): publish the row
        GaveUp,   // continue mode: abortAll is set; publish the row with the error cells
        Stopped   // the step must return true (close has been called where due)
    };

    static int throttleIntervalFor(double maxTroughput);

protected:
    QSemaphore waitSemaphore{0};
    quint64 rowCounter = 0;
    bool firstRow = true;
    bool abortAll = false;
    int testColumnIndex = -1;
    int throttleInterval = 0;
    QElapsedTimer throttleTimer;
    int currentWait = 0;
    RowBuffer rowBuffer{0};

    // prepareRun's common part.
    void resetRunState(double maxTroughput, int wait);
    // Waits `seconds` unless wakeAll comes first (permits released before the
    // wait began do not shorten it).
    void interruptibleWait(int seconds);
    bool isRunning() const;
    // Logs at level 1, sets run state 5 and the error flag.
    void failRun(const QString& text);
    // Logs at level 2 and sets the warning flag.
    void warn(const QString& text);

    // First-row set-up of the output columns: the input's columns, then the added ones.
    void setupOutputColumns(const OneRow* in, const QVector<AddedColumn>& added);
    // The output row with the input cells and the added cells, published on pin 0.
    void publish(const OneRow* in, std::initializer_list<char*> addedCells);

    // Looks up the test column when writeAllRows is off; false (run failed,
    // step returns true) when it is missing. errorPrefix like
    // "\nERROR SendEMail: cannot find column '".
    bool setupRowSelection(const OneRow* in, bool writeAllRows, const QString& testCol, const QString& errorPrefix);
    // True when the selection is on and the row's test cell differs from testValue.
    bool rowIsSkipped(const OneRow* in, const QString& testValue) const;

    void startThrottle();
    // After a completed request: sleep what is left of the throttle interval.
    void applyThrottle();

    // Calls `request` (true: try again) until it is done, with pauses and the
    // give-up of `scheme`. `key` is the row's key cell text for messages.
    RetryOutcome runWithRetries(const RetryScheme& scheme, const QString& key, const std::function<bool()>& request);
};
