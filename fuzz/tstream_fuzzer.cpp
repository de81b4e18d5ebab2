// libFuzzer target of the table-stream receiver: the bytes a sender sends
// after the greeting go through the frame reader, and every accepted block's
// rows are unpacked and every cell read as the host reads it. The first byte
// chooses the situation: bit 0 a later emitter (checked against a fixed first
// emitter), bit 1 that first emitter's mode, bit 2 limitToOne.
#include "CellCodec.h"
#include "RowUnpacker.h"
#include "StreamDescription.h"
#include "TableStream.h"
#include "TableStreamReader.h"
#include "TableStreamSource.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

class MemorySource : public TableStreamSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data(data), size(size) {}
    Result readExact(char* dst, int n) override {
        if (n <= 0) std::abort();  // a reader must never ask for nothing
        if (size_t(n) > size - pos) return Failed;
        std::memcpy(dst, data + pos, size_t(n));
        pos += size_t(n);
        return Done;
    }
    QString receptionError() const override { return QStringLiteral("Socket Error 0 at Reception"); }

private:
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

void check(bool ok) {
    if (!ok) std::abort();
}

const StreamDescription& firstEmitter() {
    static const StreamDescription d = [] {
        StreamDescription s;
        s.blockSize = 1024;
        s.metaTypes = {MetaInfo(75, 4), MetaInfo(70, 8), MetaInfo(0, 0)};
        s.names = QStringList{QStringLiteral("id"), QStringLiteral("x"), QStringLiteral("name")};
        return s;
    }();
    return d;
}

// Reads every cell as the host would: numbers by value, texts unit by unit.
uint32_t touchRow(char** cells, const RowUnpacker& u) {
    uint32_t sum = 0;
    for (int32_t p = 0; p < u.nInt; ++p)
        if (cells[p] != CellCodec::missingCell()) sum += uint32_t(CellCodec::readInt(cells[p]));
    for (int32_t p = u.nInt; p < u.nInt + u.nDouble; ++p)
        if (cells[p] != CellCodec::missingCell()) sum += CellCodec::readDouble(cells[p]) > 0;
    for (int32_t p = u.nInt + u.nDouble; p < u.cellCount(); ++p) {
        const QString s = CellCodec::toQString(cells[p]);
        for (QChar c : s) sum += c.unicode();
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t options = data[0];
    MemorySource source(data + 1, size - 1);
    TableStreamReader reader(source);
    const TableStreamReader::FirstEmitter first{uint8_t((options >> 1) & 1), &firstEmitter()};
    TableStreamReader::Status status = reader.readMetaData(options & 1 ? &first : nullptr, (options & 4) != 0);
    if (status != TableStreamReader::Ok) {
        check(status == TableStreamReader::End ||
              ((status == TableStreamReader::Failed || status == TableStreamReader::Closed) && !reader.error().isEmpty()));
        return 0;
    }
    const RowUnpacker& rows = reader.unpacker();
    check(rows.cellCount() == reader.description().cellCount());
    std::unique_ptr<char[]> holder;
    std::vector<char*> cells(size_t(rows.cellCount()) + 1);
    volatile uint32_t sink = 0;
    while ((status = reader.nextFrame()) == TableStreamReader::Ok) {
        if (!holder) holder.reset(new char[size_t(reader.blockCapacity())]);
        int32_t length = 0;
        if ((status = reader.readBlock(holder.get(), &length)) != TableStreamReader::Ok) break;
        check(length > 0 && length <= reader.blockCapacity());
        // Decoded from a copy of exactly the block's bytes, so that a read
        // past the last row is seen.
        std::unique_ptr<char[]> block(new char[size_t(length)]);
        std::memcpy(block.get(), holder.get(), size_t(length));
        char* cursor = block.get();
        char* const end = block.get() + length;
        while (cursor < end) {
            cursor = rows.unpack(cursor, cells.data());
            sink = sink + touchRow(cells.data(), rows);
        }
        check(cursor == end);
    }
    check(status != TableStreamReader::Ok);
    check(status != TableStreamReader::Failed || !reader.error().isEmpty());
    return 0;
}
