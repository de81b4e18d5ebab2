#pragma once
#include <QSemaphore>
class ActionItem;

// The master and the clones of an action that the host runs in parallel.
// Every action has one (its own until the host makes it part of a master's
// group), so an action may always release masterReady. The master releases
// it once its first-row set-up is done; clones wait on it. `master` is null
// while the action runs alone; in a group it names the master, which the
// clones read their set-up from.
class ParallelGroup {
public:
    QSemaphore masterReady{0};
    ActionItem* master = nullptr;

    // Before a run: the permits of an earlier run are taken back, so that
    // clones wait for this run's master.
    void reset() { masterReady.tryAcquire(masterReady.available()); }
};
