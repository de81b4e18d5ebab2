#pragma once
// A block holder of the table sender. Its buffer leaves room around the data
// for the frame header and for the compressed copy, so that a frame is built
// and written in place:
//
//   [8 header room][data area][int32 compressed length][compressed area][4 spare]
//
// The standard buffer of a run with block size S has a data area of S + 4
// bytes and, when the run compresses, a compressed area of
// snappy::MaxCompressedLength(S + 4) bytes. A meta-data payload larger than
// that data area gets a buffer of its own sized exactly for it.

#include <cstdint>
#include <memory>

class SendTableDestination;

enum class SendBlockKind : uint8_t {
    Data = 0,
    MetaDataStandard = 1,  // a meta-data payload in a standard buffer
    MetaDataOwn = 2        // a meta-data payload in a buffer of its own
};

class SendBlock {
public:
    SendBlock() = default;
    SendBlock(const SendBlock&) = delete;
    SendBlock& operator=(const SendBlock&) = delete;

    // A new standard buffer for blocks of blockSize bytes; kind Data.
    void allocate(int32_t blockSize, bool compress);
    // Gets the holder ready for a meta-data payload of payloadSize bytes: in
    // a standard buffer when it fits there (kept, or made), else in a buffer
    // of its own of exactly that size.
    void prepareMetaData(int64_t payloadSize, int32_t blockSize, bool compress);
    // After the meta-data frame was written: back to a standard buffer, kind Data.
    void endMetaData(int32_t blockSize, bool compress);
    void release();

    bool hasBuffer() const { return buffer != nullptr; }
    bool isMetaData() const { return kind != SendBlockKind::Data; }
    // Bytes the data area holds.
    int64_t dataCapacity() const { return dataSize; }

    // Compresses the `used` data bytes in the raw Snappy format into the
    // compressed area and stores their count before them.
    void compress();
    // Builds the block's frame in place and returns its first byte; length
    // receives its size. A meta-data frame starts with the mode byte.
    const char* frame(bool compressed, uint8_t mode, int32_t* length);

    char* data = nullptr;
    char* out = nullptr;
    uint32_t used = 0;
    SendTableDestination* destination = nullptr;
    SendBlockKind kind = SendBlockKind::Data;

private:
    void makeBuffer(int64_t dataBytes, bool compress);

    std::unique_ptr<char[]> buffer;
    int64_t dataSize = 0;
    bool standard = false;
};
