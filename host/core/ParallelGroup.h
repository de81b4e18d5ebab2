#pragma once
#include <QSemaphore>
class ActionItem;

// The master and the clones of an action that the host runs in parallel.
// The master releases masterReady once its first-row set-up is done;
// master is set in clones only.
class ParallelGroup {
public:
    QSemaphore masterReady{0};
    ActionItem* master = nullptr;
};
