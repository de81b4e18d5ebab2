// Rows per second and bytes per second through the table stream's row
// packing (sender) and frame reading and unpacking (receiver), for a wide
// table (5 integer, 5 double, 40 text columns) and a narrow one (integer,
// double, short text), with plain and Snappy-compressed blocks of 1 MiB.
#include "CellCodec.h"
#include "HostFunctions.h"
#include "OneRow.h"
#include "RowBuffer.h"
#include "RowPacker.h"
#include "RowUnpacker.h"
#include "SendBlock.h"
#include "StreamDescription.h"
#include "TableStream.h"
#include "TableStreamReader.h"
#include "TableStreamSource.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Measures how fast table rows are packed into blocks and frames, and how fast such frames are
// read and split into cells again. Both directions draw on the same generated rows, which are
// built once and then only read. The packing run fills a block, compresses it if asked and frames
// it in each iteration. The unpacking run prepares one meta-data frame and one data frame before
// timing, then lets a reader consume them from an in-memory source, so no network is involved.
constexpr int32_t blockSize = 1048576;
constexpr int distinctRows = 4096;

struct Table {
    OneRow header;
    RowBuffer buffer;
    // One inner vector per row, one pointer per column. The cells point into memory obtained from
    // buffer, so the table has to outlive every use of them.
    std::vector<std::vector<char*>> rows;
    RowPacker packer;
};

// Texts of 4 to 27 characters, words and digits, as a CSV export would hold.
QString sampleText(int row, int column, int maxLength) {
    static const char* words[] = {"alpha", "Berlin", "order", "42", "customer", "Quai", "north", "2026-12-27"};
    QString s;
    const int length = 4 + (row * 7 + column * 13) % (maxLength - 3);
    for (int w = row + column; s.size() < length; ++w) s += QLatin1String(words[w % 8]) + QLatin1Char(' ');
    s.truncate(length);
    return s;
}

Table* makeTable(int nInt, int nDouble, int nText, int textLength) {
    auto* t = new Table;
    const int n = nInt + nDouble + nText;
    t->header.setNumberOfColumns(n);
    for (int c = 0; c < n; ++c) {
        // Columns are laid out integers first, then doubles, then texts; the cell loop below
        // splits them at the same limits, so type and content agree.
        const int type = c < nInt ? 75 : c < nInt + nDouble ? 70 : 0;
        t->header.setMetaType(c, MetaInfo(type, 0));
        t->header.setColName(c, QStringLiteral("col%1").arg(c));
    }
    for (int r = 0; r < distinctRows; ++r) {
        std::vector<char*> cells(static_cast<size_t>(n));
        for (int c = 0; c < n; ++c) {
            if (c < nInt) {
                cells[size_t(c)] = t->buffer.alloc(4);
                CellCodec::writeInt(cells[size_t(c)], r * 31 + c);
            } else if (c < nInt + nDouble) {
                cells[size_t(c)] = t->buffer.alloc(8);
                CellCodec::writeDouble(cells[size_t(c)], r * 0.125 + c);
            } else {
                cells[size_t(c)] = bytesFromQString(t->buffer, sampleText(r, c, textLength));
            }
        }
        t->rows.push_back(std::move(cells));
    }
    // The packer is set up from the header, so this has to follow the loop that gives every column
    // its type.
    t->packer.initAllColumns(t->header);
    return t;
}

// The first call builds both tables, whichever is asked for. Callers fetch theirs before the timed
// loop, which keeps that cost out of the results. Neither table is ever freed.
Table& table(int64_t wide) {
    static Table* narrowTable = makeTable(1, 1, 1, 12);
    static Table* wideTable = makeTable(5, 5, 40, 28);
    return wide ? *wideTable : *narrowTable;
}

// Fills one block as the sender's step does; returns the rows packed.
int fillBlock(const Table& t, SendBlock& b, int& next) {
    char* pos = b.data;
    char* const end = b.data + blockSize + 4;
    int rows = 0;
    for (;;) {
        char* const* cells = t.rows[size_t(next)].data();
        const int32_t size = t.packer.packedSize(cells);
        // The size is tested before packing, so nothing is written past end. A row that does not
        // fit leaves next unchanged and opens the following block.
        if (pos + size > end) break;
        pos = t.packer.pack(cells, pos);
        next = (next + 1) % distinctRows;
        ++rows;
    }
    b.used = uint32_t(pos - b.data);
    return rows;
}

void packing(benchmark::State& state, bool compress) {
    const Table& t = table(state.range(0));
    SendBlock b;
    b.allocate(blockSize, compress);
    int next = 0;
    int64_t rows = 0, frameBytes = 0, rawBytes = 0;
    for (auto _ : state) {
        rows += fillBlock(t, b, next);
        // Taken before compression, so it counts the packed rows themselves; frameBytes counts
        // what would be sent.
        rawBytes += b.used;
        if (compress) b.compress();
        int32_t length = 0;
        benchmark::DoNotOptimize(b.frame(compress, compress ? 0 : 1, &length));
        frameBytes += length;
    }
    state.SetItemsProcessed(rows);
    state.SetBytesProcessed(frameBytes);
    state.counters["frame/raw"] = double(frameBytes) / double(rawBytes);
    state.counters["rows_bytes_per_second"] = benchmark::Counter(double(rawBytes), benchmark::Counter::kIsRate);
}

// Serves the same data frame again and again, as a sender that never ends.
class RepeatingSource : public TableStreamSource {
public:
    RepeatingSource(const QByteArray& meta, const QByteArray& frame) : meta(meta), frame(frame) {}
    // A read may cross the end of the current array: with 2 bytes of meta left, a request for 4
    // takes 2 from meta and 2 from the start of frame. meta is served once, frame endlessly, so
    // frame must not be empty or the loop would not end.
    Result readExact(char* dst, int n) override {
        while (n > 0) {
            const QByteArray& src = inMeta ? meta : frame;
            const int k = std::min(n, src.size() - pos);
            std::memcpy(dst, src.constData() + pos, size_t(k));
            dst += k;
            n -= k;
            pos += k;
            if (pos == src.size()) {
                pos = 0;
                inMeta = false;
            }
        }
        return Done;
    }
    QString receptionError() const override { return QString(); }

private:
    QByteArray meta, frame;
    bool inMeta = true;
    int pos = 0;
};

void unpacking(benchmark::State& state, bool compress) {
    const Table& t = table(state.range(0));
    const uint8_t mode = compress ? 0 : 1;
    SendBlock b;
    const StreamDescription d = t.packer.describe(t.header, blockSize);
    b.prepareMetaData(d.payloadSize(), blockSize, compress);
    b.used = uint32_t(d.write(b.data) - b.data);
    if (compress) b.compress();
    int32_t length = 0;
    const char* f = b.frame(compress, mode, &length);
    // QByteArray copies the bytes, which matters because the same block is refilled with rows
    // below.
    const QByteArray meta(f, length);
    b.endMetaData(blockSize, compress);
    int next = 0;
    const int rowsPerBlock = fillBlock(t, b, next);
    if (compress) b.compress();
    f = b.frame(compress, mode, &length);
    const QByteArray frame(f, length);

    RepeatingSource source(meta, frame);
    TableStreamReader reader(source);
    // The block and the cell array are sized from the reader, so the meta-data must have been
    // accepted first.
    if (reader.readMetaData(nullptr, false) != TableStreamReader::Ok) {
        state.SkipWithError("meta-data refused");
        return;
    }
    std::unique_ptr<char[]> block(new char[size_t(reader.blockCapacity())]);
    std::vector<char*> cells(static_cast<size_t>(reader.unpacker().cellCount()));
    int64_t rows = 0;
    for (auto _ : state) {
        int32_t used = 0;
        if (reader.nextFrame() != TableStreamReader::Ok || reader.readBlock(block.get(), &used) != TableStreamReader::Ok) {
            state.SkipWithError(reader.error().toStdString().c_str());
            // SkipWithError only marks the run as failed; the function has to leave the loop
            // itself.
            return;
        }
        char* cursor = block.get();
        char* const end = cursor + used;
        // unpack returns the position after the row it read, which drives the loop until the used
        // bytes are consumed.
        while (cursor < end) {
            cursor = reader.unpacker().unpack(cursor, cells.data());
            benchmark::DoNotOptimize(cells[0]);
        }
        // Every iteration reads the same frame, so the count from fillBlock holds for each.
        rows += rowsPerBlock;
    }
    state.SetItemsProcessed(rows);
    // Counts data frames at their framed size; the meta-data frame is left out.
    state.SetBytesProcessed(int64_t(state.iterations()) * frame.size());
    state.counters["rows_bytes_per_second"] =
        benchmark::Counter(double(state.iterations()) * double(b.used), benchmark::Counter::kIsRate);
}

void BM_PackPlain(benchmark::State& s) { packing(s, false); }
void BM_PackSnappy(benchmark::State& s) { packing(s, true); }
void BM_UnpackPlain(benchmark::State& s) { unpacking(s, false); }
void BM_UnpackSnappy(benchmark::State& s) { unpacking(s, true); }

// Argument: 0 the narrow table, 1 the wide one.
BENCHMARK(BM_PackPlain)->Arg(0)->Arg(1);
BENCHMARK(BM_PackSnappy)->Arg(0)->Arg(1);
BENCHMARK(BM_UnpackPlain)->Arg(0)->Arg(1);
BENCHMARK(BM_UnpackSnappy)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
