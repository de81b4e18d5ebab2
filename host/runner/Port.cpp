/*
 * Hands rows from one producer to several readers through a single slot. The producer calls
 * waitFree before publish, because publish overwrites the slot without waiting. Each publish
 * raises seq and sets pending to the readers still present; readers count it down by releasing,
 * copying or leaving, and zero frees the slot.
 */
#include "Port.h"
#include <chrono>

namespace {

// Spins a few microseconds for `ready` before a caller blocks: a hand-over
// between two busy threads then costs no sleep and wake-up.
template <class Ready>
bool spinFor(Ready ready) {
    for (int i = 0; i < 4000; ++i) {
        if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return ready();
}

}  // namespace

Port::Port(std::function<bool()> r) : running(std::move(r)) {}

Port::Reader* Port::addReader() {
    // Held by pointer so a Reader's address survives growth of the vector. No lock is taken, so
    // readers must be added before publishing starts.
    readers.push_back(std::make_unique<Reader>());
    return readers.back().get();
}

bool Port::waitFree() {
    if (spinFor([&] { return pending.load() == 0 || !running(); })) return running();
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return pending == 0 || !running(); });
    return running();
}

void Port::publish(const OneRow& out) {
    if (readers.empty()) return;
    std::lock_guard<std::mutex> lock(m);
    row.copyDeep(out);
    ++seq;
    int waiting = 0;
    for (const auto& r : readers)
        if (!r->gone) ++waiting;
    // With three readers and one gone this is 2, and the second release wakes the producer.
    pending = waiting;
    cv.notify_all();
}

void Port::end() {
    std::lock_guard<std::mutex> lock(m);
    ended = true;
    cv.notify_all();
}

void Port::releaseLocked(Reader& r) {
    if (!r.holding) return;
    r.holding = false;
    if (--pending == 0) cv.notify_all();
}

void Port::release(Reader& r) {
    std::lock_guard<std::mutex> lock(m);
    releaseLocked(r);
}

OneRow* Port::take(Reader& r) {
    std::unique_lock<std::mutex> lock(m);
    // Asking for the next row gives up the last one, so the pointer returned earlier must no
    // longer be used.
    releaseLocked(r);
    lock.unlock();
    spinFor([&] { return hasRowFor(r) || ended.load() || !running(); });
    lock.lock();
    cv.wait(lock, [&] { return hasRowFor(r) || ended || !running(); });
    // A row still waiting is delivered even after end(), but not once the run has stopped.
    if (hasRowFor(r) && running()) {
        r.seen = seq;
        r.holding = true;
        return &row.row;
    }
    return nullptr;
}

int Port::takeCopy(Reader& r, std::unique_ptr<OwnedRow>* into) {
    std::lock_guard<std::mutex> lock(m);
    releaseLocked(r);
    if (hasRowFor(r)) {
        *into = std::make_unique<OwnedRow>();
        (*into)->copyDeep(row.row);
        r.seen = seq;
        // The copy is independent of the slot, so the reader is counted off at once and never
        // marked as holding.
        if (--pending == 0) cv.notify_all();
        return 1;
    }
    return ended ? -1 : 0;
}

void Port::waitBriefly(Reader& r) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::milliseconds(1), [&] { return hasRowFor(r) || ended || !running(); });
}

void Port::leave(Reader& r) {
    std::lock_guard<std::mutex> lock(m);
    // Still counted as pending: a row handed out and not yet released, or
    // one delivered that the reader never took.
    bool counted = r.holding || r.seen < seq.load();
    // With seq 5, a reader at seen 4 still counts; one at 5 that has released does not, and
    // subtracting again would free the slot early.
    if (counted && pending > 0 && !r.gone) --pending;
    r.holding = false;
    r.gone = true;
    cv.notify_all();
}

void Port::wake() {
    // Under the lock, a waiter cannot miss the notice between testing its condition and going to
    // sleep.
    std::lock_guard<std::mutex> lock(m);
    cv.notify_all();
}
