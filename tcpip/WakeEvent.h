#pragma once
// A wake-up event for one waiting thread and any number of signalling ones.
// The waiter arms the event, looks for work once more, and only then waits:
// a signal that falls between its look and its wait makes the wait return at
// once, since signals are counted only while the event is armed.
//
//   consumer: if (pop()) use; else { arm(); if (pop()) { cancel(); use; } else wait(); ... }
//   producer: push(); signal();
//
// A wait may return without new work (a release left over from a crossed
// cancel and signal); callers look again after every wait.

#include <QMutex>
#include <QSemaphore>
#include <atomic>
#include <cstdint>

class WakeEvent {
public:
    explicit WakeEvent(bool yieldAfterWait = false);
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // Waiter, before its last look for work. First swallows a release that no
    // wait consumed (for ever, or at most timeoutMs when >= 0).
    void arm(int timeoutMs = -1);
    // Waiter, when its last look found work or it gives up.
    void cancel();
    // Waiter, when its last look found nothing: returns at once when a signal
    // came after the arm, else waits for ever (timeoutMs < 0) or at most
    // timeoutMs. False only when the time ran out; the event then stays armed.
    bool wait(int timeoutMs = -1);
    // Any thread, after it made work available.
    void signal();

    bool isArmed() const { return armed.load(); }

private:
    bool acquire(int timeoutMs);

    uint32_t key = 0;
    bool drainPending = false;
    const bool yieldAfterWait;
    QMutex mutex;
    QSemaphore semaphore;
    std::atomic<bool> armed{false};
    std::atomic<uint32_t> count{0};
};
