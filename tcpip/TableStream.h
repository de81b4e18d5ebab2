#pragma once
// Wire constants and field helpers of the table stream between
// "TcpIPSendTable" and "TcpIPReceiveTable".
//
// On one connection: the receiver greets with int32 -1; the sender answers
// with one meta-data frame (mode byte, int32 S, S body bytes), then data
// frames (int32 S, S bytes of packed rows), then the end marker int32 -1.
// Every integer is 32-bit little-endian. Mode 0 means every frame body is
// raw Snappy, any other mode plain bytes.

#include <cstdint>
#include <cstring>

class TableStream {
public:
    static constexpr int32_t greeting = -1;
    static constexpr int32_t endMarker = -1;
    static constexpr int defaultPort = 3996;
    static constexpr uint8_t modeSnappy = 0;
    static constexpr uint8_t modePlain = 1;
    // Largest meta-data frame body, meta-data payload and block size B.
    static constexpr int32_t maxFrameSize = 104857600;
    // Mode byte, S and the first 4 body bytes, read in one piece.
    static constexpr int metaFrameHead = 9;
    // N, B and K at the start of the meta-data payload.
    static constexpr int metaPayloadHead = 12;

    // A missing numeric cell travels as these values and is given back as the
    // host's missing cell. The NaN carries a payload of its own, so a NaN that
    // a computation produced still arrives as a number.
    static constexpr int32_t missingInteger = INT32_MIN;
    static constexpr uint64_t missingDoubleBits = 0x7FF800000000A55AULL;

    // Largest Snappy output the receiver accepts for a block of B bytes.
    static int32_t bound(int32_t blockSize) { return 32 + blockSize + blockSize / 6; }
    static bool isCompressed(uint8_t mode) { return mode == modeSnappy; }

    static int32_t readInt32(const char* p) {
        uint32_t v = uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
                     uint32_t(uint8_t(p[3])) << 24;
        return int32_t(v);
    }
    static void writeInt32(char* p, int32_t value) {
        uint32_t v = uint32_t(value);
        p[0] = char(v);
        p[1] = char(v >> 8);
        p[2] = char(v >> 16);
        p[3] = char(v >> 24);
    }

    // Bytes a variable cell takes on the wire: 1 for the missing cell (L = 0),
    // else its 1 to 4 header bytes plus 2 x (L - 1). The fourth header byte
    // ends the header whatever its top bit, so at most 4 bytes are read.
    static int cellSize(const char* cell) {
        int headerBytes;
        uint32_t L = readCount(cell, 4, &headerBytes);
        return L == 0 ? 1 : headerBytes + int(L - 1) * 2;
    }
    // Reads the count header of a cell that must lie within [cell, end): false
    // when the header does not end before end. Reads nothing at or after end.
    static bool readCountWithin(const char* cell, const char* end, uint32_t* L, int* headerBytes) {
        const int64_t room = end - cell;
        if (room <= 0) return false;
        *L = readCount(cell, room < 4 ? int(room) : 4, headerBytes);
        return *headerBytes > 0;
    }
    // Bytes of a variable cell that must lie within [cell, end), -1 when its
    // header or its units pass the end.
    static int64_t cellSizeWithin(const char* cell, const char* end) {
        uint32_t L;
        int headerBytes;
        if (!readCountWithin(cell, end, &L, &headerBytes)) return -1;
        const int64_t size = L == 0 ? 1 : headerBytes + int64_t(L - 1) * 2;
        return size <= end - cell ? size : -1;
    }

private:
    // Reads a count header of at most maxBytes bytes; headerBytes is -1 when
    // the header does not end within them (only possible below 4).
    static uint32_t readCount(const char* cell, int maxBytes, int* headerBytes) {
        uint32_t L = 0;
        for (int i = 0; i < maxBytes; ++i) {
            const uint8_t b = uint8_t(cell[i]);
            if (b >= 0x80 || i == 3) {
                L |= uint32_t(b & 0x7F) << (7 * i);
                *headerBytes = i + 1;
                return L;
            }
            L |= uint32_t(b) << (7 * i);
        }
        *headerBytes = -1;
        return 0;
    }
};
