#pragma once
#include "OwnedRow.h"
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The hand-over of one output pin to the input pins linked to it: a single
// slot holding a copy of the last published row. The producer publishes the
// next row only once every reader has asked for the row after it, so a
// reader may keep using the row it took until it asks again.
class Port {
public:
    // One linked input pin.
    class Reader {
        friend class Port;
        uint64_t seen = 0;    // sequence number of the last row taken
        bool holding = false; // a taken row not yet released
        bool gone = false;    // left: no longer counted
    };

    // `running` is asked while waiting: a false answer ends every wait.
    explicit Port(std::function<bool()> running);
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    Reader* addReader();
    bool hasReaders() const { return !readers.empty(); }

    // Producer: waits until every reader is done with the last row; false
    // when the run ended meanwhile.
    bool waitFree();
    // Producer: copies the row into the slot for every reader still there.
    void publish(const OneRow& row);
    // Producer: no more rows.
    void end();
    // The producer has ended: it no longer touches its output rows.
    bool hasEnded() const { return ended.load(); }

    // Reader: releases the row it holds, then waits for the next one. Null
    // at the end of the rows or when the run ended.
    OneRow* take(Reader& r);
    // Reader, without waiting: copies the next row, if there is one, into
    // `into` and releases it at once. 1 a row was copied, 0 none yet, -1 the
    // producer ended.
    int takeCopy(Reader& r, std::unique_ptr<OwnedRow>* into);
    // Reader: waits up to a millisecond for a row or the end.
    void waitBriefly(Reader& r);
    // Reader: done with the row it holds.
    void release(Reader& r);
    // Reader: takes nothing more; a row delivered and not yet taken no
    // longer holds the producer.
    void leave(Reader& r);

    // Wakes every wait so that it looks at `running` again.
    void wake();

private:
    void releaseLocked(Reader& r);
    bool hasRowFor(const Reader& r) const { return seq.load() > r.seen; }

    std::function<bool()> running;
    std::mutex m;
    std::condition_variable cv;
    OwnedRow row;
    // Changed under m only; read without it while spinning.
    std::atomic<uint64_t> seq{0};
    std::atomic<int> pending{0};  // readers that have not yet asked for the next row
    std::atomic<bool> ended{false};
    std::vector<std::unique_ptr<Reader>> readers;
};
