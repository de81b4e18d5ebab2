/*
 * Turns the bytes of one connection into a checked stream description and then into blocks of
 * whole rows. readMetaData() must succeed first: it fixes the mode, the columns and the block size
 * that the later checks use. After that the caller alternates nextFrame(), which reads and judges
 * a length, with readBlock(), which fetches that many bytes and unpacks them if the mode says so;
 * frameSize carries the length from one to the other. A failure leaves its text in message, and
 * lost tells a broken reception from refused content.
 */
#include "TableStreamReader.h"

#include "TableStream.h"
#include "TableStreamSource.h"

#include <snappy.h>

TableStreamReader::TableStreamReader(TableStreamSource& source) : source(source) {}

TableStreamReader::~TableStreamReader() = default;

bool TableStreamReader::compressed() const { return TableStream::isCompressed(streamMode); }

TableStreamReader::Status TableStreamReader::fail(const QString& text) {
    message = text;
    lost = false;
    return Failed;
}

TableStreamReader::Status TableStreamReader::receive(char* dst, int n) {
    switch (source.readExact(dst, n)) {
    case TableStreamSource::Done: return Ok;
    case TableStreamSource::Stopped: return Stopped;
    case TableStreamSource::Failed: break;
    }
    fail(source.receptionError());
    // Set after fail(), which clears it.
    lost = true;
    return Failed;
}

TableStreamReader::Status TableStreamReader::readMetaData(const FirstEmitter* first, bool limitToOne) {
    char head[TableStream::metaFrameHead];
    // The first byte is read alone: a peer that closes or stays silent before it is Closed,
    // without an error, while a failure on any later byte is reported.
    Status status = receive(head, 1);
    if (status == Failed) return Closed;
    if (status != Ok || (status = receive(head + 1, 3)) != Ok) return status;
    // With mode 0xFF these 4 bytes also hold the low three bytes of S. A fifth byte of 0 then
    // gives S = 16777215, which is a permitted size.
    if (TableStream::readInt32(head) == TableStream::endMarker) {
        // Either the end marker alone or a frame of mode 0xFF: only a close
        // right after those 4 bytes tells them apart.
        switch (source.readExact(head + 4, 1)) {
        case TableStreamSource::Done: break;
        case TableStreamSource::Stopped: return Stopped;
        // A wait that times out here counts as the end marker too, not just a close.
        case TableStreamSource::Failed: return End;
        }
        status = receive(head + 5, TableStream::metaFrameHead - 5);
    } else {
        status = receive(head + 4, TableStream::metaFrameHead - 4);
    }
    if (status != Ok) return status;
    const uint8_t mode = uint8_t(head[0]);
    const int32_t size = TableStream::readInt32(head + 1);
    if (size > TableStream::maxFrameSize) return fail(QStringLiteral("Protocol Error: block too large"));
    // Also catches a negative S. The 4 body bytes in head are copied below and size - 4 more are
    // read, so a smaller S would break both steps.
    if (size < 4) return fail(QStringLiteral("Protocol Error: meta-data block too small"));
    if (first && mode != first->mode)
        return fail(QStringLiteral("Error: an emettor tried to send rows with the wrong compression(4)"));
    streamMode = mode;

    std::unique_ptr<char[]> buffer;
    const char* payload;
    int64_t payloadSize;
    if (compressed()) {
        // The Snappy length header must lie whole within the 4 body bytes
        // already read; it gives the payload's size before anything is sized.
        size_t length = 0;
        // Four header bytes carry 28 bits, up to 268435455, so the header of any length within the
        // limit of 104857600 fits in them.
        if (!snappy::GetUncompressedLength(head + 5, 4, &length) || length > size_t(TableStream::maxFrameSize))
            return fail(QStringLiteral("Transmission Error: initial block corrupted"));
        // One buffer holds both forms: with S = 1000 and length = 3000 it has 4001 bytes, and the
        // payload starts at offset 1000.
        buffer.reset(new char[size_t(size) + length + 1]);
        std::memcpy(buffer.get(), head + 5, 4);
        if (size > 4 && (status = receive(buffer.get() + 4, size - 4)) != Ok) return status;
        char* body = buffer.get() + size;
        if (!snappy::RawUncompress(buffer.get(), size_t(size), body))
            return fail(QStringLiteral("Transmission Error: initial block corrupted"));
        payload = body;
        payloadSize = int64_t(length);
    } else {
        buffer.reset(new char[size_t(size)]);
        std::memcpy(buffer.get(), head + 5, 4);
        if (size > 4 && (status = receive(buffer.get() + 4, size - 4)) != Ok) return status;
        payload = buffer.get();
        payloadSize = size;
    }

    // Tested only once the whole frame has arrived and been unpacked, so a second emitter with
    // another mode or a corrupt frame gets that error instead.
    if (first && limitToOne)
        return fail(QStringLiteral("Error: a second emettor tried to connect and only one emettor is allowed."));
    if (!StreamDescription::read(payload, payloadSize, &stream, &message)) return Failed;
    if (first && first->description) {
        const QString mismatch = stream.mismatch(*first->description);
        if (!mismatch.isEmpty()) return fail(mismatch);
    }
    rows.setColumns(stream);
    described = true;
    return Ok;
}

TableStreamReader::Status TableStreamReader::nextFrame() {
    // Stays 0 unless every check below passes, so readBlock() refuses to run after a rejected
    // frame.
    frameSize = 0;
    char head[4];
    Status status = receive(head, 4);
    if (status != Ok) return status;
    const int32_t size = TableStream::readInt32(head);
    // Any negative length ends the stream, not only -1.
    if (size < 0) return End;
    // A length of 0 is the peer's failure to send a block: read as a broken reception.
    if (size == 0)
        return fail(QStringLiteral("Socket Error 0 at Reception: a data block of length 0, the emitter's failure "
                                   "to send a block"));
    if (!described) return fail(QStringLiteral("Protocol Error: data block before the meta-data"));
    // For a block size of 6000 the first limit is 32 + 6000 + 1000 = 7032 bytes. A plain frame
    // goes straight into the caller's block, so it must fit blockCapacity() as well.
    if (size > TableStream::bound(stream.blockSize) || (!compressed() && size > blockCapacity()))
        return fail(QStringLiteral("Protocol Error: compressed block too large"));
    if (stream.cellCount() == 0) return fail(QStringLiteral("Protocol Error: data block for a stream without columns"));
    frameSize = size;
    return Ok;
}

TableStreamReader::Status TableStreamReader::readBlock(char* block, int32_t* length) {
    *length = 0;
    if (frameSize <= 0) return fail(QStringLiteral("Protocol Error: no data block announced"));
    const int32_t size = frameSize;
    // The announcement is used up at once: a second call without nextFrame() fails instead of
    // taking the next length field for row data.
    frameSize = 0;
    Status status;
    int32_t used = size;
    if (compressed()) {
        // Made for the largest frame nextFrame() lets through, then kept for the blocks that
        // follow.
        if (!scratch) scratch.reset(new char[size_t(TableStream::bound(stream.blockSize))]);
        if ((status = receive(scratch.get(), size)) != Ok) return status;
        size_t uncompressed = 0;
        // The unpacked length is compared with the block's capacity first, because RawUncompress
        // is given no limit for its output.
        if (!snappy::GetUncompressedLength(scratch.get(), size_t(size), &uncompressed) ||
            uncompressed > size_t(blockCapacity()) ||
            !snappy::RawUncompress(scratch.get(), size_t(size), block))
            return fail(QStringLiteral("Transmission Error: block corrupted"));
        used = int32_t(uncompressed);
    } else if ((status = receive(block, size)) != Ok) {
        return status;
    }
    // Runs before length is set, so a refused block leaves the caller with a length of 0.
    if (!rows.checkBlock(block, block + used))
        return fail(QStringLiteral("Protocol Error: a block that does not end with a whole row"));
    *length = used;
    return Ok;
}
