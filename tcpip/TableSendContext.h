#pragma once
// What the sender's destinations and threads get from their owner for one run.

#include "SocketIo.h"
#include "TableStreamListener.h"

#include <atomic>

struct TableSendContext {
    // The host's run state (2 while running); the threads only read it.
    const std::atomic<int>* runState = nullptr;
    // Set by the owner when it closes: every wait gives up.
    std::atomic<bool> stopRequested{false};
    TableStreamListener* listener = nullptr;
    // Deadline for connecting a destination, and longest wait for each
    // arrival of greeting bytes.
    int connectionTimeOutMs = 500000;
    // Longest wait for each frame to be written, and for the end marker.
    int writeTimeOutMs = 50000;

    SocketIo::StopCheck stopCheck() const { return SocketIo::StopCheck{runState, &stopRequested}; }
    bool stopped() const { return stopCheck()(); }
    void log(int level, const QString& text) const {
        if (listener) listener->log(level, text);
    }
    // An error that ends the run: the message at level 1, then the error flag and run state.
    void fail(const QString& text, int level = 1) const {
        if (!listener) return;
        listener->log(level, text);
        listener->runFailed();
    }
};
