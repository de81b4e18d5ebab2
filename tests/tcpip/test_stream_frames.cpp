// The frames of a table stream as the sender builds them in its block
// holders and as the receiver reads and checks them: a whole stream in both
// modes, the meta-data payload's bytes, and every refusal of bad input.
#include "CellCodec.h"
#include "HostFunctions.h"
#include "OneRow.h"
#include "RowBuffer.h"
#include "RowPacker.h"
#include "SendBlock.h"
#include "StreamDescription.h"
#include "TableStream.h"
#include "TableStreamReader.h"
#include "TableStreamSource.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <snappy.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const QString receptionError = QStringLiteral("Socket Error 0 at Reception");

// A peer's bytes in memory; running out of them is a failed reception.
class MemorySource : public TableStreamSource {
public:
    explicit MemorySource(QByteArray bytes) : bytes(std::move(bytes)) {}
    Result readExact(char* dst, int n) override {
        if (n > bytes.size() - pos) return Failed;
        std::memcpy(dst, bytes.constData() + pos, size_t(n));
        pos += n;
        return Done;
    }
    QString receptionError() const override { return ::receptionError; }
    QByteArray bytes;
    int pos = 0;
};

QByteArray int32Bytes(int32_t v) {
    char b[4];
    TableStream::writeInt32(b, v);
    return QByteArray(b, 4);
}

// The sender's frames of one connection, built in place in block holders.
class StreamWriter {
public:
    StreamWriter(uint8_t mode, int32_t blockSize) : mode(mode), blockSize(blockSize) {}
    bool compress() const { return TableStream::isCompressed(mode); }

    void metaData(const StreamDescription& d) {
        SendBlock b;
        b.prepareMetaData(d.payloadSize(), blockSize, compress());
        b.used = uint32_t(d.write(b.data) - b.data);
        EXPECT_EQ(int64_t(b.used), d.payloadSize());
        write(b);
    }
    // Packs rows into blocks of at most B + 4 bytes, as the step does.
    void rows(const RowPacker& packer, const std::vector<OneRow*>& rows) {
        SendBlock b;
        b.allocate(blockSize, compress());
        char* pos = b.data;
        for (OneRow* row : rows) {
            const int32_t size = packer.packedSize(row->getAllCol());
            if (pos + size > b.data + blockSize + 4) {
                b.used = uint32_t(pos - b.data);
                write(b);
                pos = b.data;
            }
            pos = packer.pack(row->getAllCol(), pos);
        }
        b.used = uint32_t(pos - b.data);
        if (b.used) write(b);
    }
    void end() { wire += int32Bytes(TableStream::endMarker); }

    QByteArray wire;
    int frames = 0;

private:
    void write(SendBlock& b) {
        if (compress()) b.compress();
        int32_t length = 0;
        const char* frame = b.frame(compress(), mode, &length);
        wire.append(frame, length);
        ++frames;
    }
    uint8_t mode;
    int32_t blockSize;
};

// ---------------------------------------------------------------- a whole stream

struct Table {
    explicit Table(int rows) {
        const char* names[] = {" id ", "score", "label", "n2", "note"};
        const int types[] = {75, 70, 0, 75, 0};
        header.setNumberOfColumns(5);
        for (int c = 0; c < 5; ++c) {
            header.setColName(c, names[c]);
            header.setMetaType(c, MetaInfo(types[c], 0));
        }
        header.setSortInfos({SortInfos(0, false), SortInfos(2, true)});
        static const char16_t surrogates[] = {0xD83D, 0xDE00, u'x'};
        for (int r = 0; r < rows; ++r) {
            auto row = std::make_unique<OneRow>();
            row->copyFrom(header);
            char** cells = row->getAllColForWrite();
            cells[0] = buffer.alloc(4);
            CellCodec::writeInt(cells[0], r);
            cells[1] = r % 7 == 0 ? CellCodec::missingCell() : buffer.alloc(8);
            if (r % 7) CellCodec::writeDouble(cells[1], r * 0.25);
            cells[2] = bytesFromQString(buffer, r % 5 == 0 ? QString() : QString("label %1").arg(r % 13));
            cells[3] = buffer.alloc(4);
            CellCodec::writeInt(cells[3], -r);
            cells[4] = bytesFromQString(buffer, r % 3 == 0 ? QString("")
                                                           : QString::fromUtf16(surrogates, 3).repeated(r % 70));
            rows_.push_back(std::move(row));
        }
    }
    std::vector<OneRow*> rows() const {
        std::vector<OneRow*> v;
        for (const auto& r : rows_) v.push_back(r.get());
        return v;
    }
    OneRow header;
    RowBuffer buffer;
    std::vector<std::unique_ptr<OneRow>> rows_;
};

class WholeStream : public ::testing::TestWithParam<uint8_t> {};

INSTANTIATE_TEST_SUITE_P(Modes, WholeStream, ::testing::Values(TableStream::modeSnappy, TableStream::modePlain),
                         [](const ::testing::TestParamInfo<uint8_t>& i) {
                             return std::string(i.param == TableStream::modeSnappy ? "Snappy" : "Plain");
                         });

TEST_P(WholeStream, RowsComeBackInOrderCellForCell) {
    const uint8_t mode = GetParam();
    const int32_t blockSize = 4096;
    Table table(3000);
    RowPacker packer;
    packer.initAllColumns(table.header);
    StreamWriter writer(mode, blockSize);
    writer.metaData(packer.describe(table.header, blockSize));
    writer.rows(packer, table.rows());
    writer.end();
    ASSERT_GT(writer.frames, 10);
    EXPECT_EQ(uint8_t(writer.wire[0]), mode);

    MemorySource source(writer.wire);
    TableStreamReader reader(source);
    ASSERT_EQ(reader.readMetaData(nullptr, false), TableStreamReader::Ok) << reader.error().toStdString();
    EXPECT_EQ(reader.mode(), mode);
    const StreamDescription& d = reader.description();
    EXPECT_EQ(d.blockSize, blockSize);
    // Stream order: integers (n2, id), the double, then texts (note, label).
    EXPECT_EQ(d.names, (QStringList{"n2", "id", "score", "note", "label"}));
    EXPECT_EQ(d.sorts, (QVector<SortInfos>{SortInfos(1, false), SortInfos(4, true)}));
    EXPECT_EQ(reader.unpacker().nInt, 2);
    EXPECT_EQ(reader.unpacker().nDouble, 1);
    EXPECT_EQ(reader.unpacker().nVar, 2);

    std::unique_ptr<char[]> block(new char[size_t(reader.blockCapacity())]);
    const int stream[5] = {3, 0, 1, 4, 2};  // input column of each stream position
    int r = 0;
    TableStreamReader::Status status;
    while ((status = reader.nextFrame()) == TableStreamReader::Ok) {
        int32_t length = 0;
        ASSERT_EQ(reader.readBlock(block.get(), &length), TableStreamReader::Ok) << reader.error().toStdString();
        ASSERT_LE(length, blockSize + 4);
        char* cursor = block.get();
        while (cursor < block.get() + length) {
            char* cells[5];
            cursor = reader.unpacker().unpack(cursor, cells);
            ASSERT_LT(r, 3000);
            OneRow out;
            out.copyFrom(table.header);
            for (int p = 0; p < 5; ++p) {
                out.getAllColForWrite()[stream[p]] = cells[p];
                out.setMetaType(stream[p], d.metaTypes[p]);
            }
            for (int c = 0; c < 5; ++c) {
                ASSERT_EQ(out.isMissing(c), table.rows_[size_t(r)]->isMissing(c)) << r << ":" << c;
                ASSERT_EQ(out.colAsString(c), table.rows_[size_t(r)]->colAsString(c)) << r << ":" << c;
            }
            ++r;
        }
        ASSERT_EQ(cursor, block.get() + length);
    }
    EXPECT_EQ(status, TableStreamReader::End);
    EXPECT_EQ(r, 3000);
    EXPECT_EQ(source.pos, source.bytes.size());
}

TEST(MetaDataPayload, BytesOfASmallStream) {
    StreamDescription d;
    d.blockSize = 1048576;
    d.sorts = {SortInfos(1, true)};
    d.metaTypes = {MetaInfo(75, 4), MetaInfo(0, 12)};
    d.names = QStringList{QStringLiteral("n"), QString(QChar(0xE9))};
    std::vector<char> payload(size_t(d.payloadSize()));
    ASSERT_EQ(d.write(payload.data()), payload.data() + payload.size());
    const std::vector<unsigned char> expected = {
        2, 0, 0, 0, 0x00, 0x00, 0x10, 0x00, 1, 0, 0, 0,  // N, B, K
        1, 0, 0, 0, 1, 0, 0, 0,                          // sort record: position 1, descending
        75, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0,  // meta-type records
        0x82, 'n', 0, 0, 0,                              // names: header, units, the writer's zero
        0x82, 0xE9, 0, 0, 0};
    EXPECT_EQ(std::vector<unsigned char>(payload.begin(), payload.end()), expected);

    StreamDescription back;
    QString error;
    ASSERT_TRUE(StreamDescription::read(payload.data(), int64_t(payload.size()), &back, &error));
    EXPECT_EQ(back.names, d.names);
    EXPECT_EQ(back.metaTypes, d.metaTypes);
    EXPECT_EQ(back.sorts, d.sorts);
    EXPECT_EQ(back.blockSize, d.blockSize);
}

// ---------------------------------------------------------------- refusals

StreamDescription oneIntColumn(const char* name = "a", int32_t blockSize = 1048576) {
    StreamDescription d;
    d.blockSize = blockSize;
    d.metaTypes = {MetaInfo(75, 4)};
    d.names = QStringList{QString::fromLatin1(name)};
    return d;
}

QByteArray payloadOf(const StreamDescription& d) {
    QByteArray p(int(d.payloadSize()), 0);
    d.write(p.data());
    return p;
}

QByteArray metaFrame(uint8_t mode, const QByteArray& payload) {
    QByteArray body = payload;
    if (TableStream::isCompressed(mode)) {
        std::string c;
        snappy::Compress(payload.constData(), size_t(payload.size()), &c);
        body = QByteArray(c.data(), int(c.size()));
    }
    return QByteArray(1, char(mode)) + int32Bytes(body.size()) + body;
}

// A payload head N, B, K and then `rest`.
QByteArray rawPayload(int32_t n, int32_t b, int32_t k, const QByteArray& rest = QByteArray()) {
    return int32Bytes(n) + int32Bytes(b) + int32Bytes(k) + rest;
}

struct MetaCase {
    const char* what;
    QByteArray wire;
    TableStreamReader::Status status;
    const char* error;
};

void PrintTo(const MetaCase& c, std::ostream* os) { *os << c.what; }

class MetaDataFrame : public ::testing::TestWithParam<MetaCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, MetaDataFrame, ::testing::Values(
    MetaCase{"largest S is read", QByteArray(1, 1) + int32Bytes(104857600) + "abcd", TableStreamReader::Failed,
             "Socket Error 0 at Reception"},
    MetaCase{"S one above", QByteArray(1, 1) + int32Bytes(104857601) + "abcd", TableStreamReader::Failed,
             "Protocol Error: block too large"},
    MetaCase{"S below 4", QByteArray(1, 1) + int32Bytes(3) + "abcd", TableStreamReader::Failed,
             "Protocol Error: meta-data block too small"},
    MetaCase{"S negative", QByteArray(1, 1) + int32Bytes(-1) + "abcd", TableStreamReader::Failed,
             "Protocol Error: meta-data block too small"},
    MetaCase{"only the end marker, then a close", int32Bytes(-1), TableStreamReader::End, ""},
    MetaCase{"a close before any byte", QByteArray(), TableStreamReader::Closed, "Socket Error 0 at Reception"},
    MetaCase{"a close inside the head", QByteArray(1, 1) + int32Bytes(8), TableStreamReader::Failed,
             "Socket Error 0 at Reception"},
    MetaCase{"mode 0xFF frame after an end-marker-like head",
             QByteArray(1, char(0xFF)) + QByteArray::fromHex("ffffff00") + "abcd", TableStreamReader::Failed,
             "Socket Error 0 at Reception"},
    MetaCase{"payload shorter than its head", metaFrame(1, QByteArray(8, 0)), TableStreamReader::Failed,
             "Protocol Error: meta-data block malformed"},
    MetaCase{"N negative", metaFrame(1, rawPayload(-1, 64, 0)), TableStreamReader::Failed,
             "Protocol Error: meta-data block malformed"},
    MetaCase{"K negative", metaFrame(1, rawPayload(0, 64, -1)), TableStreamReader::Failed,
             "Protocol Error: meta-data block malformed"},
    MetaCase{"K past the payload", metaFrame(1, rawPayload(0, 64, 268435456)), TableStreamReader::Failed,
             "Protocol Error: meta-data block malformed"},
    MetaCase{"N past the payload", metaFrame(1, rawPayload(2, 64, 0, QByteArray(16, 0) + "\x81\0\0")),
             TableStreamReader::Failed, "Protocol Error: meta-data block malformed"},
    MetaCase{"name past the payload",
             metaFrame(1, rawPayload(1, 64, 0, QByteArray::fromHex("4b0000000400000083610062"))),
             TableStreamReader::Failed, "Protocol Error: meta-data block malformed"},
    MetaCase{"name without its zero",
             metaFrame(1, rawPayload(1, 64, 0, QByteArray::fromHex("4b00000004000000826100"))),
             TableStreamReader::Failed, "Protocol Error: meta-data block malformed"},
    MetaCase{"B zero", metaFrame(1, rawPayload(0, 0, 0)), TableStreamReader::Failed,
             "Protocol Error: invalid block size 0"},
    MetaCase{"B above the largest", metaFrame(1, rawPayload(0, 104857601, 0)), TableStreamReader::Failed,
             "Protocol Error: invalid block size 104857601"},
    MetaCase{"B the largest", metaFrame(1, rawPayload(0, 104857600, 0)), TableStreamReader::Ok, ""},
    MetaCase{"Snappy length header past 4 bytes", QByteArray(1, 0) + int32Bytes(5) + QByteArray::fromHex("ffffffff01"),
             TableStreamReader::Failed, "Transmission Error: initial block corrupted"},
    MetaCase{"Snappy body corrupt", QByteArray(1, 0) + int32Bytes(6) + QByteArray::fromHex("0c0a00000000"),
             TableStreamReader::Failed, "Transmission Error: initial block corrupted"},
    MetaCase{"Snappy payload above the largest", QByteArray(1, 0) + int32Bytes(4) + QByteArray::fromHex("81808032"),
             TableStreamReader::Failed, "Transmission Error: initial block corrupted"},
    MetaCase{"any mode but 0 is plain", metaFrame(7, payloadOf(oneIntColumn())), TableStreamReader::Ok, ""}));

TEST_P(MetaDataFrame, IsCheckedBeforeAnythingIsSizedFromIt) {
    const MetaCase& c = GetParam();
    MemorySource source(c.wire);
    TableStreamReader reader(source);
    EXPECT_EQ(reader.readMetaData(nullptr, false), c.status);
    EXPECT_EQ(reader.error(), QString(c.error));
}

struct LaterCase {
    const char* what;
    uint8_t mode;
    StreamDescription description;
    bool limitToOne;
    const char* error;
};

void PrintTo(const LaterCase& c, std::ostream* os) { *os << c.what; }

class LaterEmitter : public ::testing::TestWithParam<LaterCase> {};

StreamDescription twoColumns(const char* second, int secondType) {
    StreamDescription d = oneIntColumn();
    d.metaTypes.append(MetaInfo(secondType, 0));
    d.names.append(second);
    return d;
}

INSTANTIATE_TEST_SUITE_P(Cases, LaterEmitter, ::testing::Values(
    LaterCase{"same columns, other block size and sorts",
              1, [] { StreamDescription d = twoColumns("b", 0); d.blockSize = 64; d.sorts = {SortInfos(0, true)}; return d; }(),
              false, ""},
    LaterCase{"other mode and columns", 0, oneIntColumn(), false,
              "Error: an emettor tried to send rows with the wrong compression(4)"},
    LaterCase{"a second emitter", 1, twoColumns("b", 0), true,
              "Error: a second emettor tried to connect and only one emettor is allowed."},
    LaterCase{"other column count", 1, oneIntColumn(), false,
              "Error: an emettor tried to send rows with the wrong meta-data(1)"},
    LaterCase{"other meta-type", 1, twoColumns("b", 70), false,
              "Error: an emettor tried to send rows with the wrong meta-data(2)"},
    LaterCase{"name differs in case", 1, twoColumns("B", 0), false,
              "Error: an emettor tried to send rows with the wrong meta-data(3)"}));

TEST_P(LaterEmitter, MustMatchTheFirstEmitter) {
    const LaterCase& c = GetParam();
    const StreamDescription first = twoColumns("b", 0);
    const TableStreamReader::FirstEmitter firstEmitter{1, &first};
    const QByteArray frame = metaFrame(c.mode, payloadOf(c.description));
    MemorySource source(frame);
    TableStreamReader reader(source);
    EXPECT_EQ(reader.readMetaData(&firstEmitter, c.limitToOne),
              *c.error ? TableStreamReader::Failed : TableStreamReader::Ok);
    EXPECT_EQ(reader.error(), QString(c.error));
    // A wrong mode is refused before the body is read; everything else after it.
    EXPECT_EQ(source.pos, c.mode != 1 ? TableStream::metaFrameHead : frame.size());
}

TEST(LaterEmitterRefusal, SecondEmitterIsRefusedOnlyOnceItsBodyArrivedWhole) {
    const StreamDescription first = twoColumns("b", 0);
    const TableStreamReader::FirstEmitter firstEmitter{1, &first};
    MemorySource source(metaFrame(1, payloadOf(first)).chopped(1));
    TableStreamReader reader(source);
    EXPECT_EQ(reader.readMetaData(&firstEmitter, true), TableStreamReader::Failed);
    EXPECT_EQ(reader.error(), receptionError);
}

struct FrameCase {
    const char* what;
    uint8_t mode;
    int32_t blockSize;
    int32_t length;
    TableStreamReader::Status status;
    const char* error;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.what; }

class DataFrameLength : public ::testing::TestWithParam<FrameCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, DataFrameLength, ::testing::Values(
    FrameCase{"Snappy Bound(B)", 0, 1048576, 1223370, TableStreamReader::Ok, ""},
    FrameCase{"Snappy Bound(B) + 1", 0, 1048576, 1223371, TableStreamReader::Failed,
              "Protocol Error: compressed block too large"},
    FrameCase{"plain B + 4", 1, 1048576, 1048580, TableStreamReader::Ok, ""},
    FrameCase{"plain B + 5", 1, 1048576, 1048581, TableStreamReader::Failed,
              "Protocol Error: compressed block too large"},
    FrameCase{"largest B, Snappy", 0, 104857600, 32 + 104857600 + 104857600 / 6, TableStreamReader::Ok, ""},
    FrameCase{"end marker", 0, 64, -1, TableStreamReader::End, ""},
    FrameCase{"any negative length ends", 1, 64, INT32_MIN, TableStreamReader::End, ""},
    FrameCase{"length 0", 1, 64, 0, TableStreamReader::Failed,
              "Socket Error 0 at Reception: a data block of length 0, the emitter's failure to send a block"}));

TEST_P(DataFrameLength, IsCheckedAgainstTheEmittersBlockSize) {
    const FrameCase& c = GetParam();
    MemorySource source(metaFrame(c.mode, payloadOf(oneIntColumn("a", c.blockSize))) + int32Bytes(c.length));
    TableStreamReader reader(source);
    ASSERT_EQ(reader.readMetaData(nullptr, false), TableStreamReader::Ok);
    EXPECT_EQ(reader.nextFrame(), c.status);
    EXPECT_EQ(reader.error(), QString(c.error));
}

TEST(DataFrame, BadBlocksAreRefused) {
    const QByteArray plainMeta = metaFrame(1, payloadOf(oneIntColumn("a", 64)));
    const QByteArray snappyMeta = metaFrame(0, payloadOf(oneIntColumn("a", 64)));
    std::string big;
    const std::string rows(72, '\1');  // 18 rows: above B + 4 once uncompressed
    snappy::Compress(rows.data(), rows.size(), &big);
    struct Case {
        const char* what;
        QByteArray wire;
        const char* error;
    } cases[] = {
        {"a row cut at the block's end", plainMeta + int32Bytes(6) + "abcdef",
         "Protocol Error: a block that does not end with a whole row"},
        {"uncompressed above B + 4", snappyMeta + int32Bytes(int(big.size())) + QByteArray(big.data(), int(big.size())),
         "Transmission Error: block corrupted"},
        {"not Snappy", snappyMeta + int32Bytes(5) + QByteArray::fromHex("08ffffffff"),
         "Transmission Error: block corrupted"},
        {"a stream without columns", metaFrame(1, rawPayload(0, 64, 0)) + int32Bytes(4) + "abcd",
         "Protocol Error: data block for a stream without columns"},
        {"body cut", plainMeta + int32Bytes(8) + "abcd", "Socket Error 0 at Reception"},
    };
    for (const Case& c : cases) {
        MemorySource source(c.wire);
        TableStreamReader reader(source);
        ASSERT_EQ(reader.readMetaData(nullptr, false), TableStreamReader::Ok) << c.what;
        TableStreamReader::Status status = reader.nextFrame();
        if (status == TableStreamReader::Ok) {
            std::unique_ptr<char[]> block(new char[size_t(reader.blockCapacity())]);
            int32_t length = -1;
            status = reader.readBlock(block.get(), &length);
            EXPECT_EQ(length, 0) << c.what;
        }
        EXPECT_EQ(status, TableStreamReader::Failed) << c.what;
        EXPECT_EQ(reader.error(), QString(c.error)) << c.what;
    }
}

// ---------------------------------------------------------------- block holders

TEST(SendBlockBuffers, MetaDataTakesAnExactBufferOnlyWhenItDoesNotFit) {
    const int32_t blockSize = 64;
    SendBlock b;
    b.allocate(blockSize, true);
    EXPECT_EQ(b.dataCapacity(), 68);
    EXPECT_EQ(b.kind, SendBlockKind::Data);
    // Room after the compressed area: a full incompressible block compresses
    // into it whatever Snappy needs for it.
    EXPECT_EQ(b.out, b.data + 68);
    char* const standardData = b.data;
    b.prepareMetaData(68, blockSize, true);
    EXPECT_EQ(b.kind, SendBlockKind::MetaDataStandard);
    EXPECT_EQ(b.data, standardData);

    // Many sort records: more than the data area; the holder gets a buffer
    // of exactly the payload's size, and its compressed frame still decodes.
    StreamDescription d = oneIntColumn("a", blockSize);
    for (int i = 0; i < 40; ++i) d.sorts.append(SortInfos(0, i % 2));
    b.prepareMetaData(d.payloadSize(), blockSize, true);
    EXPECT_EQ(b.kind, SendBlockKind::MetaDataOwn);
    EXPECT_EQ(b.dataCapacity(), d.payloadSize());
    b.used = uint32_t(d.write(b.data) - b.data);
    b.compress();
    int32_t length = 0;
    const char* frame = b.frame(true, 0, &length);
    MemorySource source(QByteArray(frame, length));
    TableStreamReader reader(source);
    ASSERT_EQ(reader.readMetaData(nullptr, true), TableStreamReader::Ok) << reader.error().toStdString();
    EXPECT_EQ(reader.description().sorts, d.sorts);

    b.endMetaData(blockSize, true);
    EXPECT_EQ(b.kind, SendBlockKind::Data);
    EXPECT_EQ(b.dataCapacity(), 68);

    // Plain frames carry the used bytes after their length; a meta-data frame
    // starts with its mode byte.
    SendBlock plain;
    plain.allocate(blockSize, false);
    std::memcpy(plain.data, "rows", 4);
    plain.used = 4;
    frame = plain.frame(false, 1, &length);
    EXPECT_EQ(QByteArray(frame, length), int32Bytes(4) + "rows");
    plain.prepareMetaData(4, blockSize, false);
    frame = plain.frame(false, 1, &length);
    EXPECT_EQ(QByteArray(frame, length), QByteArray(1, 1) + int32Bytes(4) + "rows");
}

}  // namespace
