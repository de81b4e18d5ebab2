#pragma once
#include "GlobalParameters.h"
#include "ParallelGroup.h"
#include "RemoteAction.h"
#include <type_traits>
#include <utility>

// One call of the step of a remote action `A` (a RemoteAction), in the fixed
// order: take the row (or a further result row of the last one); the output
// columns on the run's first row (or at the end, from the input's columns
// when it had none); row selection; the give-up's later rows;
// no remote work; the first-row set-up (or a clone's take-over of its
// master's); the action's input check; the row filter; the request with
// retries; publish, count, throttle. Nothing here allocates per row.
// A.stepRules() says where A departs from the common order. The hooks A gives
// (public, or A befriends RowStep<A>); all are called directly, none is
// stored:
//   const StepRules& stepRules() const;     // may be static
//   bool setUpColumns(const OneRow* in);    // the output columns from in's (its cells unread)
//   bool setUpFirstRow(const OneRow* in);   // column look-ups etc.; false ends the step
//   void takeOverFromMaster(const A& m);    // with parallelClones
//   bool isEmptyInput(const OneRow* in);    // optional: publish EmptyInput
//   QString rowKey(const OneRow* in) const; // the key text of messages
//   bool publishRow(const OneRow* in, RowKind kind);  // false: nothing published
//   bool nextResultRow();                   // optional: a further output row of the last input row
// and for the request either
//   const RetryScheme& retryScheme();  Attempt request(const OneRow* in);
// or its own retry scheme
//   RowKind requestRow(const OneRow* in);   // Done, Failed, Aborted, GaveUp or Stop
// Set the step with `stepFunction = &RowStep<A>::step;`.
template <class A>
class RowStep {
public:
    static bool step(ActionItem* self) { return run(*static_cast<A*>(self)); }

    // The request of a row with the retries of a.retryScheme(), each attempt
    // a.request(in): Done (publish), GaveUp or Stop. The default; an action
    // with a scheme of its own may still call it for some rows.
    static RemoteAction::RowKind retriedRequest(A& a, const OneRow* in) {
        RemoteAction::Attempt last = RemoteAction::Attempt::Done;
        auto key = [&a, in] { return a.rowKey(in); };
        switch (a.runWithRetries(a.retryScheme(), key, [&a, in, &last] {
            last = a.request(in);
            return last == RemoteAction::Attempt::Transient;
        })) {
        case RemoteAction::RetryOutcome::Stopped: return RemoteAction::RowKind::Stop;
        case RemoteAction::RetryOutcome::GaveUp: return RemoteAction::RowKind::GaveUp;
        default: return RemoteAction::RowKind::Done;
        }
    }

private:
    using RowKind = RemoteAction::RowKind;
    using Rules = RemoteAction::StepRules;

    template <class T, class = void>
    struct HasOwnRetries : std::false_type {};
    template <class T>
    struct HasOwnRetries<T, std::void_t<decltype(std::declval<T&>().requestRow(static_cast<const OneRow*>(nullptr)))>>
        : std::true_type {};

    enum class SetUp { Ready, RowDone, EndStep };

    static bool noRemoteWork(const A& a) { return a.globalParameters && a.globalParameters->noRemoteWork; }

    // Publishes a row that counts; true when a row went out.
    static bool counted(A& a, const OneRow* in, RowKind kind) {
        const bool published = a.publishRow(in, kind);
        ++a.rowCounter;
        return published;
    }

    static bool run(A& a) {
        const Rules& r = a.stepRules();
        for (;;) {
            if (a.globalParameters && !a.isRunning()) {  // stopped, or another action failed
                a.close();
                return true;
            }
            if (a.nextResultRow()) return false;
            OneRow* in = a.getNextRowFromInPin(0);
            if (!in) {
                // A table with a header alone gives a header alone: the
                // output columns follow from the input's.
                if (!a.columnsReady) {
                    const OneRow* columns = a.getColumnsOfInPin(0);
                    if (columns && columns->getNumberOfColumns() > 0 && a.setUpColumns(columns)) a.columnsReady = true;
                }
                // A master that got no row releases its clones all the same.
                if (r.parallelClones && a.firstRow && !a.isClone() && a.parallelGroup)
                    a.parallelGroup->masterReady.release(1000);
                a.close();
                return true;
            }
            // The output columns come first, so that every branch, no remote
            // work included, publishes into a row of the right shape.
            if (!a.columnsReady) {
                if (!a.setUpColumns(in)) return true;
                a.columnsReady = true;
            }
            if (r.selection == Rules::SelectionFirst && a.testColumnIndex >= 0 && a.rowIsSkipped(in)) {
                a.rowBuffer.reset();
                if (counted(a, in, RowKind::Skipped)) return false;
                continue;
            }
            // The rows after a give-up carry the cells the give-up left, the
            // row buffer's included.
            if (a.abortAll) {
                if (a.publishRow(in, RowKind::Aborted)) return false;
                continue;
            }
            a.rowBuffer.reset();
            if (r.noRemote == Rules::NoRemoteBeforeSetUp && noRemoteWork(a)) {
                if (noRemoteRow(a, in)) return false;
                continue;
            }
            if (a.firstRow) {
                const SetUp s = setUp(a, in);
                if (s == SetUp::EndStep) return true;
                if (s == SetUp::RowDone) return false;
            }
            if (r.noRemote == Rules::NoRemoteAfterSetUp && noRemoteWork(a)) {
                if (noRemoteRow(a, in)) return false;
                continue;
            }
            const bool filtered = r.selection == Rules::SelectionAsFilter &&
                                  ((r.noRemote == Rules::NoRemoteInFilter && noRemoteWork(a)) || a.rowIsSkipped(in));
            if (r.filterBeforeInputCheck && filtered) {
                if (counted(a, in, RowKind::Skipped)) return false;
                continue;
            }
            if (a.isEmptyInput(in)) {
                if (counted(a, in, RowKind::EmptyInput)) return false;
                continue;
            }
            if (filtered) {
                if (counted(a, in, RowKind::Skipped)) return false;
                continue;
            }
            const RowKind end = request(a, in);
            bool published = false;
            switch (end) {
            case RowKind::Stop: return true;
            case RowKind::Done:
                published = counted(a, in, RowKind::Done);
                if (r.throttle) a.applyThrottle();
                break;
            case RowKind::Failed: published = counted(a, in, RowKind::Failed); break;
            default: published = a.publishRow(in, end); break;  // GaveUp, Aborted: not counted
            }
            if (published) return false;
        }
    }

    static bool noRemoteRow(A& a, const OneRow* in) {
        const bool published = a.publishRow(in, RowKind::NoRemote);
        if (a.stepRules().countNoRemoteRows) ++a.rowCounter;
        return published;
    }

    static RowKind request(A& a, const OneRow* in) {
        if constexpr (HasOwnRetries<A>::value) return a.requestRow(in);
        else return retriedRequest(a, in);
    }

    static SetUp setUp(A& a, const OneRow* in) {
        const Rules& r = a.stepRules();
        ParallelGroup* group = a.parallelGroup;
        bool takenOver = false;
        if (r.parallelClones && a.isClone()) {
            // The master releases its permits on its own group once its set-up
            // is done (or has failed); a host may give each instance a group
            // of its own that only names the master.
            ParallelGroup* masterGroup = group->master->parallelGroup ? group->master->parallelGroup : group;
            while (!masterGroup->masterReady.tryAcquire(1, 100))
                if (!a.isRunning()) return SetUp::EndStep;
            if (!a.isRunning()) return SetUp::EndStep;
            const A& master = static_cast<const A&>(*group->master);
            // A master whose input ended before it had a row of its own
            // releases its clones without a set-up: each then sets up alone.
            takenOver = !master.firstRow;
            if (takenOver) {
                a.testColumnIndex = master.testColumnIndex;
                a.addedCount = master.addedCount;
                a.takeOverFromMaster(master);
                a.copyMetaFromMasterAction();
            }
        }
        if (!takenOver) {
            bool ok = (!r.frameLooksUpTestColumn || r.selection == Rules::NoSelection ||
                       a.setupRowSelection(in, QString::fromUtf8(r.missingTestColumn), r.testColumnViaFindColumnOrFail));
            if (ok && r.firstRowTestedBeforeSetUp && a.rowIsSkipped(in)) {
                counted(a, in, RowKind::Skipped);
                return SetUp::RowDone;
            }
            ok = ok && a.setUpFirstRow(in);
            // Marked done before the clones are released: they read it.
            if (ok) a.firstRow = false;
            if (r.parallelClones && group && !a.isClone()) group->masterReady.release(1000);
            if (!ok) return SetUp::EndStep;
        }
        a.startThrottle();
        a.firstRow = false;
        if (r.stopAfterSetUpWhenNotRunning && !a.isRunning()) {
            a.close();
            return SetUp::EndStep;
        }
        if (r.selection == Rules::SelectionFirst && !r.firstRowTestedBeforeSetUp && a.rowIsSkipped(in)) {
            counted(a, in, RowKind::Skipped);
            return SetUp::RowDone;
        }
        return SetUp::Ready;
    }
};
