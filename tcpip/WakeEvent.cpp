/*
 * Lets one thread sleep on a semaphore until another signals. arm() keeps the current count in
 * key; signal() raises count and disarms, so there is at most one release per arm, and wait()
 * returns at once if count has moved. drainPending notes a release that was not taken, for the
 * next arm() to swallow.
 */
#include "WakeEvent.h"

#include <QThread>

WakeEvent::WakeEvent(bool yieldAfterWait) : yieldAfterWait(yieldAfterWait) {}

bool WakeEvent::acquire(int timeoutMs) {
    bool taken = true;
    if (timeoutMs < 0) semaphore.acquire();
    else taken = semaphore.tryAcquire(1, timeoutMs);
    if (yieldAfterWait) QThread::yieldCurrentThread();
    return taken;
}

void WakeEvent::arm(int timeoutMs) {
    if (drainPending) {
        drainPending = false;
        acquire(timeoutMs);
    }
    {
        QMutexLocker lock(&mutex);
        key = count.load(std::memory_order_relaxed);
        armed.store(true, std::memory_order_relaxed);
    }
    // Pairs with the fence in signal(): either the signaller sees the event
    // armed, or this thread's next look sees the signaller's work.
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void WakeEvent::cancel() {
    drainPending = true;
    if (armed.load()) {
        QMutexLocker lock(&mutex);
        // Looked at again under the mutex: a signal may have disarmed the event in between, and
        // the next arm() must then drain its release.
        if (armed.load(std::memory_order_relaxed)) {
            // No signal came: no release is on its way.
            armed.store(false, std::memory_order_relaxed);
            drainPending = false;
        }
    }
}

bool WakeEvent::wait(int timeoutMs) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Armed at count 5, a signal since then makes it 6; its release isn't taken here but left to
    // the next arm().
    if (key != count.load()) {
        cancel();
        return true;
    }
    return acquire(timeoutMs);
}

void WakeEvent::signal() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!armed.load()) return;
    bool release = false;
    {
        QMutexLocker lock(&mutex);
        if (armed.load(std::memory_order_relaxed)) {
            count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            armed.store(false, std::memory_order_relaxed);
            release = true;
        }
    }
    if (release) semaphore.release();
}
