/*
 * Keeps a payload, its frame header and the optional snappy output in one buffer, so that a frame
 * is one contiguous run of bytes. The payload lies at data with its length in used; compress()
 * fills the area at out, and frame() puts the length in front of whichever is sent.
 */
#include "SendBlock.h"

#include "TableStream.h"

#include <snappy.h>

namespace {
constexpr int headerRoom = 8;
}

void SendBlock::makeBuffer(int64_t dataBytes, bool compress) {
    const int64_t room = compress ? int64_t(snappy::MaxCompressedLength(size_t(dataBytes))) : 0;
    // In order: header room, payload, 4 bytes for the compressed length, and snappy's worst case
    // for a full payload.
    buffer.reset(new char[size_t(headerRoom + dataBytes + 4 + room + 4)]);
    data = buffer.get() + headerRoom;
    out = data + dataBytes;
    dataSize = dataBytes;
}

void SendBlock::allocate(int32_t blockSize, bool compress) {
    makeBuffer(int64_t(blockSize) + 4, compress);
    standard = true;
    kind = SendBlockKind::Data;
}

void SendBlock::prepareMetaData(int64_t payloadSize, int32_t blockSize, bool compress) {
    // With a block size of 1000, meta-data of up to 1004 bytes shares the standard buffer; larger
    // meta-data gets its own until endMetaData().
    if (payloadSize <= int64_t(blockSize) + 4) {
        if (!hasBuffer() || !standard) allocate(blockSize, compress);
        kind = SendBlockKind::MetaDataStandard;
    } else {
        makeBuffer(payloadSize, compress);
        standard = false;
        kind = SendBlockKind::MetaDataOwn;
    }
}

void SendBlock::endMetaData(int32_t blockSize, bool compress) {
    if (kind == SendBlockKind::MetaDataOwn) allocate(blockSize, compress);
    kind = SendBlockKind::Data;
}

void SendBlock::release() {
    buffer.reset();
    data = out = nullptr;
    dataSize = 0;
    standard = false;
    used = 0;
}

void SendBlock::compress() {
    size_t n = 0;
    snappy::RawCompress(data, used, out + 4, &n);
    TableStream::writeInt32(out, int32_t(n));
}

// Ten uncompressed bytes give a length of 14, or 15 with the mode byte of meta-data. A compressed
// frame needs compress() first.
const char* SendBlock::frame(bool compressed, uint8_t mode, int32_t* length) {
    char* start;
    if (compressed) {
        start = out;
        *length = 4 + TableStream::readInt32(out);
    } else {
        start = data - 4;
        TableStream::writeInt32(start, int32_t(used));
        *length = 4 + int32_t(used);
    }
    if (isMetaData()) {
        // For a compressed payload this is the last byte of the data area,
        // which the compression has already read.
        *--start = char(mode);
        ++*length;
    }
    return start;
}
