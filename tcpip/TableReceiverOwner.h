#pragma once
// What a table receiver thread needs of the receiving action.

#include "TableStreamListener.h"

class TableReceiverThread;

class TableReceiverOwner : public TableStreamListener {
public:
    // On the receiver thread, exactly once, when the connection's meta-data
    // stage is over (TableReceiverThread::outcome() says how). For the first
    // emitter the owner applies the columns here (thread->reader()) and
    // releases whoever waits for the hand-over.
    virtual void emitterSettled(TableReceiverThread* thread) = 0;
};
