#pragma once
#include "OwnedRow.h"
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

// Puts the output rows of an action's parallel instances back into the
// order of their input rows. Every input row gets a sequence number when an
// instance takes it; the rows an instance publishes belong to the input row
// it took last, and those of one input row are done once that instance takes
// another row or ends. Rows come out input row by input row; the rows of the
// earliest input row still being worked on come out as they are published.
//
// Memory stays bounded: an instance waits before taking an input row more
// than `window` rows ahead of the earliest one not yet out, and before
// keeping a row beyond `limit` kept rows (the instance working on the
// earliest input row never waits on the limit, so the rows always move).
class RowReorder {
public:
    struct Item {
        int pin = 0;
        uint64_t seq = 0;  // the input row it belongs to
        std::unique_ptr<OwnedRow> row;
    };

    RowReorder(size_t window, size_t limit, std::function<bool()> running);

    // Before an instance takes an input row: waits while it would be too far
    // ahead. False when the run ended meanwhile.
    bool waitForRoom();
    // The number of the input row an instance has just taken.
    uint64_t begin();
    // The instance is done with the rows of input row `seq`.
    void done(uint64_t seq);
    // Keeps a copy of a row published for input row `seq` (once the run has
    // ended, without waiting for room).
    void add(uint64_t seq, int pin, const OneRow& row);
    // No instance will take or publish anything more.
    void finish();
    // The next row in order, waiting for it; false once finish() was called
    // and every row is out. Rows kept when the run ends still come out, so
    // that what was published is written.
    bool next(Item* out);
    // Wakes every wait so that it looks at `running` again.
    void wake();

private:
    struct Entry {
        std::deque<Item> rows;
        bool done = false;
    };
    std::function<bool()> running;
    const size_t window, limit;
    std::mutex m;
    std::condition_variable cv;
    std::map<uint64_t, Entry> entries;  // from `first` on
    uint64_t first = 0;   // the earliest input row not yet wholly out
    uint64_t handed = 0;  // the last number given out; 0 stands for rows before any input row
    size_t kept = 0;
    bool finished = false;
};
