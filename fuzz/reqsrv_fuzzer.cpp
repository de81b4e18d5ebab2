// Arbitrary bytes, cut into arbitrary packets, through the request server's
// connection readers (text lines, one HTTP request, HTTP kept alive) into a
// small request ring, whose records a second thread takes as the step does
// and checks: every record and every cell inside the ring.
//
// Input: byte 0 picks the reader and the read buffer's size, byte 1 the
// ring's size, byte 2 seeds the packet cuts; the rest is what the peer sends.
#include "ConnectionReader.h"
#include "RequestRecord.h"
#include "RequestRing.h"
#include "RequestSource.h"
#include "TableStream.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

class PacketSource : public RequestSource {
public:
    PacketSource(const uint8_t* data, size_t size, uint32_t seed) : data(data), size(size), seed(seed | 1) {}
    int receive(char* into, int max, int64_t) override {
        if (offset >= size) return Closed;
        if (packetLeft == 0) {
            seed = seed * 1103515245u + 12345u;
            packetLeft = 1 + (seed >> 16) % 97;
        }
        size_t n = packetLeft;
        if (n > size - offset) n = size - offset;
        if (n > size_t(max)) n = size_t(max);
        std::memcpy(into, data + offset, n);
        offset += n;
        packetLeft -= n;
        return int(n);
    }
    int64_t nowMs() override { return ++clock; }

private:
    const uint8_t* data;
    size_t size;
    size_t offset = 0;
    size_t packetLeft = 0;
    uint32_t seed;
    int64_t clock = 0;
};

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void checkRecord(const RequestRing& ring, const char* record, bool http) {
    const char* begin = ring.begin();
    const char* end = begin + ring.capacity();
    check(record >= begin && record + 8 <= end);
    const int32_t size = RequestRecord::size(record);
    check(size >= (http ? 20 : 12) && record + size <= end && size % 2 == 0);
    check(RequestRecord::socket(record) == 7);
    const char* recordEnd = record + size;
    if (!http) {
        uint32_t L;
        int header;
        const int units = (size - 12) / 2;
        const char* cell = record + 12 - (units + 1 < 127 ? 1 : units + 1 < 16384 ? 2 : units + 1 < 2097152 ? 3 : 4);
        check(TableStream::readCountWithin(cell, recordEnd, &L, &header));
        check(cell + header == record + 12 && L == uint32_t(units + 1));
        return;
    }
    const char* cell = record + 8;
    for (int i = 0; i < 3; ++i) {
        const int64_t cellSize = TableStream::cellSizeWithin(cell, recordEnd);
        check(cellSize > 0);
        for (int64_t k = 1; k < cellSize; ++k) (void)cell[k];
        cell += cellSize;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int mode = data[0] % 3;
    const int64_t bufferBytes = 16 + (data[0] / 3) * 12;  // 16 to about 1000
    const int64_t ringBytes = 64 + int64_t(data[1]) * 16;  // 64 to 4144
    PacketSource source(data + 3, size - 3, data[2]);

    RequestRing ring;
    if (!ring.allocate(ringBytes)) return 0;
    std::vector<char> buffer(static_cast<size_t>(bufferBytes));
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};

    std::thread step([&] {
        for (;;) {
            ring.giveBack();
            if (!ring.waitForRecord()) {
                if (done.load() && ring.publishedBytes() < 4) return;
                continue;
            }
            const char* record = ring.take();
            check(record != nullptr);
            checkRecord(ring, record, mode != 0);
        }
    });
    ConnectionReader reader(&source, &ring, 7, &stop, buffer.data(), bufferBytes);
    if (mode == 0) reader.readTextLines();
    else reader.readHttpRequests(mode == 2);
    done = true;
    ring.wakeReader();
    step.join();
    return 0;
}
