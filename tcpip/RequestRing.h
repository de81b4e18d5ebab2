#pragma once
// The byte ring through which a request server's connection threads (many
// writers) hand their RequestRecords to the step (one reader), which points
// its row cells into the ring without copying.
//
// Two counts govern it: free bytes (the capacity at the start; a writer takes
// its reservation from it, the step gives a record back at its next call) and
// published bytes (a writer adds its reservation once the record is written,
// the step takes them with the record). Reservations are granted one at a
// time under the reservation lock, each in the order of its place in the
// ring. A writer that finishes its record marks it done and never waits:
// the published count moves over the done records in ring order only, so
// it always covers a complete prefix and the step never reaches a record
// being written. Writers that waited for their turn would wake each other
// at every record: with many connections that herd costs more than the
// records themselves.
//
// A record that does not fit before the end starts again at the ring's start
// behind a wrap marker; its reservation counts the skipped tail too. When the
// tail and the record together are more than the ring can ever free, the
// writer waits until the ring has drained and restarts at the start; the step,
// which then stands at the old write position, is told to restart there too,
// and the tail is not counted (nothing else was outstanding).
// The storage has 4 spare bytes past the capacity for a marker written in a
// tail of 0 or 2 bytes.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class RequestRing {
public:
    struct Reservation {
        char* record = nullptr;
        int64_t bytes = 0;
        uint64_t sequence = 0;
    };
    enum ReserveResult { Reserved, TooLarge, Stopped };

    RequestRing() = default;
    RequestRing(const RequestRing&) = delete;
    RequestRing& operator=(const RequestRing&) = delete;

    // Storage for capacity bytes (at least 16); false when it cannot be had.
    // Resets the ring. Like release(), only while no writer runs.
    bool allocate(int64_t capacity);
    void release();
    bool isAllocated() const { return storage != nullptr; }
    int64_t capacity() const { return ringCapacity; }
    const char* begin() const { return storage.get(); }

    // Writers. Waits for room while holding the reservation lock; a set stop
    // flag or close() ends the wait (Stopped). A reservation once granted
    // must be published: the records behind it wait for it.
    ReserveResult reserve(int64_t size, const std::atomic<bool>* stop, Reservation* out);
    void publish(const Reservation& reservation);
    // Wakes writers waiting for room so that they look at their stop flags.
    void wakeWriters();

    // The step, at each call in this order: giveBack() the record handed out
    // last; waitForRecord() until its size field is published (false when
    // woken by wakeReader() or close() with nothing published; a wake that
    // comes while the step is elsewhere ends its next wait); take().
    void giveBack();
    bool waitForRecord();
    // The record's start; its bytes stay valid until the next giveBack().
    const char* take();
    void wakeReader();
    // Published bytes not yet taken (the 4 of a waited size field excluded).
    int64_t publishedBytes() const;

    // Ends every wait, now and later, until the next allocate().
    void close();

private:
    void resetCounts();

    std::unique_ptr<char[]> storage;
    int64_t ringCapacity = 0;

    std::mutex reservationLock;  // serialises reservations
    int64_t writePosition = 0;
    uint64_t nextSequence = 0;

    mutable std::mutex countLock;
    std::condition_variable freeChanged;
    std::condition_variable publishedChanged;
    int64_t freeBytes = 0;
    int64_t published = 0;
    uint64_t nextToPublish = 0;
    // The reservations granted and not yet counted as published, from
    // sequence nextToPublish on: at most one per writer.
    struct Outstanding {
        int64_t bytes;
        bool done;
    };
    std::deque<Outstanding> outstanding;
    bool readerWoken = false;  // a wake that no wait has seen yet
    bool restartPending = false;
    bool closed = false;

    // Step only.
    int64_t readPosition = 0;
    int64_t previousBytes = 0;
    bool sizeFieldTaken = false;
};
