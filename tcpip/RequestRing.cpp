/*
 * Carries variable-length records from several writing threads to one reading step through a fixed
 * buffer. reserve() takes bytes from the free count and fixes a place, the writer fills it, and
 * publish() moves the published count over the finished prefix. waitForRecord() and take() consume
 * that count in two parts, 4 bytes and then the rest, and giveBack() returns the bytes to the free
 * count. The write position is guarded by reservationLock, the counts and flags by countLock;
 * where both are held, reservationLock is taken first.
 */
#include "RequestRing.h"

#include "RequestRecord.h"
#include "TableStream.h"

#include <chrono>
#include <new>

namespace {
// Waiters look at their stop flags at least this often.
constexpr auto stopSlice = std::chrono::milliseconds(100);
constexpr int spareBytes = 4;
}  // namespace

bool RequestRing::allocate(int64_t capacity) {
    if (capacity < 16) capacity = 16;
    // The old storage goes first, so two buffers never exist at once. If the new one cannot be
    // had, the capacity becomes 0.
    storage.reset();
    storage.reset(new (std::nothrow) char[size_t(capacity + spareBytes)]);
    ringCapacity = storage ? capacity : 0;
    resetCounts();
    return storage != nullptr;
}

void RequestRing::release() {
    close();
    storage.reset();
    ringCapacity = 0;
}

void RequestRing::resetCounts() {
    std::lock_guard<std::mutex> reserving(reservationLock);
    std::lock_guard<std::mutex> lock(countLock);
    writePosition = 0;
    nextSequence = 0;
    freeBytes = ringCapacity;
    published = 0;
    nextToPublish = 0;
    outstanding.clear();
    readerWoken = false;
    restartPending = false;
    // Without storage the ring starts closed, so reserve() answers Stopped and waitForRecord()
    // false before either touches the null buffer.
    closed = !storage;
    readPosition = 0;
    previousBytes = 0;
    sizeFieldTaken = false;
}

RequestRing::ReserveResult RequestRing::reserve(int64_t size, const std::atomic<bool>* stop, Reservation* out) {
    std::lock_guard<std::mutex> reserving(reservationLock);
    auto stopped = [&] { return closed || (stop && stop->load()); };
    std::unique_lock<std::mutex> lock(countLock);
    if (stopped()) return Stopped;
    // A record larger than the ring would wait for room forever, and one shorter than the head
    // could not hold its size and socket.
    if (size > ringCapacity || size < RequestRecord::headBytes) return TooLarge;

    const int64_t tail = ringCapacity - writePosition;
    int64_t bytes = size;
    int32_t marker = 0;
    bool restart = false;
    int64_t needFree = size;
    // With capacity 100 and write position 80 the tail is 20. A record of 30 takes the marker path
    // and counts 50 bytes; one of 90 would need 110, so it waits for all 100 to be free and counts
    // only 90.
    if (size > tail) {
        if (tail + size <= ringCapacity) {
            marker = RequestRecord::wrapMarker;
            bytes = needFree = tail + size;
        } else {
            // Only an empty ring has room: nothing is outstanding, so the
            // step stands at the write position, and the record would cover
            // a marker there. The step is told to restart at the start
            // instead, and the tail is not counted.
            restart = true;
            needFree = ringCapacity;
        }
    }
    // The wait lets go of countLock but keeps reservationLock, so the write position and the tail
    // worked out above still hold when room appears.
    while (freeBytes < needFree) {
        if (stopped()) return Stopped;
        freeChanged.wait_for(lock, stopSlice);
    }
    if (stopped()) return Stopped;
    freeBytes -= bytes;
    if (restart) restartPending = true;  // seen by the step only after the record is published
    out->bytes = bytes;
    out->sequence = nextSequence++;
    // Queued under the same lock that numbers it, so an entry's index is always its sequence minus
    // nextToPublish.
    outstanding.push_back({bytes, false});
    lock.unlock();

    // The bytes written from here on are not yet published, so the step does not read them, and
    // countLock is not needed. The write position is still covered by reservationLock.
    char* const start = storage.get();
    if (marker != 0 || restart) {
        if (marker != 0) TableStream::writeInt32(start + writePosition, marker);
        out->record = start;
        writePosition = size;
    } else {
        out->record = start + writePosition;
        writePosition += size;
    }
    return Reserved;
}

void RequestRing::publish(const Reservation& reservation) {
    std::lock_guard<std::mutex> lock(countLock);
    // The subtraction is unsigned: a sequence already counted, such as 5 when nextToPublish is 6,
    // wraps to a huge index and is turned away by the size test.
    const uint64_t index = reservation.sequence - nextToPublish;
    if (index >= outstanding.size()) return;  // not granted since the last reset
    outstanding[size_t(index)].done = true;
    if (index != 0) return;  // a record before it is still being written
    // If the second of two records is finished first, it is only marked; finishing the first then
    // publishes both in this loop.
    while (!outstanding.empty() && outstanding.front().done) {
        published += outstanding.front().bytes;
        outstanding.pop_front();
        ++nextToPublish;
    }
    publishedChanged.notify_all();
}

void RequestRing::wakeWriters() {
    std::lock_guard<std::mutex> lock(countLock);
    freeChanged.notify_all();
}

void RequestRing::giveBack() {
    if (previousBytes == 0) return;
    std::lock_guard<std::mutex> lock(countLock);
    freeBytes += previousBytes;
    previousBytes = 0;
    freeChanged.notify_all();
}

bool RequestRing::waitForRecord() {
    if (sizeFieldTaken) return true;
    std::unique_lock<std::mutex> lock(countLock);
    // The flags matter only while fewer than 4 bytes are published, so records published before
    // close() are still delivered. A wake is used up here, while closed stays set.
    while (published < 4) {
        if (closed || readerWoken) {
            readerWoken = false;
            return false;
        }
        publishedChanged.wait_for(lock, stopSlice);
    }
    published -= 4;
    sizeFieldTaken = true;
    return true;
}

const char* RequestRing::take() {
    if (!sizeFieldTaken) return nullptr;
    char* const start = storage.get();
    std::unique_lock<std::mutex> lock(countLock);
    if (restartPending) {
        // This is the record that restarted at the start of an empty ring.
        restartPending = false;
        // No marker was written at the old position, so reading there would take stale bytes for a
        // size.
        readPosition = 0;
    }
    const int32_t first = TableStream::readInt32(start + readPosition);
    int64_t recordPosition = readPosition;
    int64_t size = first;
    int64_t bytes = first;
    if (first == RequestRecord::wrapMarker) {
        recordPosition = 0;
        size = TableStream::readInt32(start);
        // Mirrors the count in reserve(): at position 80 of 100, a record of 30 gives 20 + 30 =
        // 50, of which waitForRecord() has already taken 4.
        bytes = (ringCapacity - readPosition) + size;
    }
    {
        // Reservations are published whole, so the rest is already there.
        while (published < bytes - 4 && !closed) publishedChanged.wait_for(lock, stopSlice);
        if (published < bytes - 4) return nullptr;
        published -= bytes - 4;
        lock.unlock();
    }
    sizeFieldTaken = false;
    // This may equal the capacity; the next size field is then read from the spare bytes, where
    // the writer put its marker.
    readPosition = recordPosition + size;
    previousBytes = bytes;
    return start + recordPosition;
}

void RequestRing::wakeReader() {
    std::lock_guard<std::mutex> lock(countLock);
    readerWoken = true;
    publishedChanged.notify_all();
}

int64_t RequestRing::publishedBytes() const {
    std::lock_guard<std::mutex> lock(countLock);
    return published;
}

void RequestRing::close() {
    std::lock_guard<std::mutex> lock(countLock);
    closed = true;
    freeChanged.notify_all();
    publishedChanged.notify_all();
}
