// Row packing on the sender and its counterpart on the receiver: the stream
// order of the columns, the bytes of a packed row, the variable cells at
// their size boundaries, missing numbers, and the checks of a received block.
#include "CellCodec.h"
#include "HostFunctions.h"
#include "MainUI.h"
#include "OneRow.h"
#include "RowBuffer.h"
#include "RowPacker.h"
#include "RowUnpacker.h"
#include "StreamDescription.h"
#include "TableStream.h"

#include "../support/RecordingBackend.h"

#include <QMutex>
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

using quorvane_test::RecordingBackend;

// A text of n units mixing ASCII, Latin-1, BMP and a surrogate pair.
QString makeText(int n) {
    static const char16_t pattern[] = {u'a', u'\u00e9', u'\u20ac', 0xD834, 0xDD1E, u'Z', 0x0100, u'\''};
    QString s(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i) s[i] = QChar(pattern[i % 8]);
    return s;
}

struct Column {
    const char* name;
    int metaType;
};

// A row with the given columns; cells are filled by the tests.
class RowFixture {
public:
    explicit RowFixture(std::initializer_list<Column> columns) {
        row.setNumberOfColumns(int(columns.size()));
        int i = 0;
        for (const Column& c : columns) {
            row.setColName(i, QString::fromLatin1(c.name));
            row.setMetaType(i, MetaInfo(c.metaType, c.metaType == 75 ? 4 : c.metaType == 70 ? 8 : 0));
            ++i;
        }
    }
    void setInt(int c, int32_t v) {
        char* cell = buffer.alloc(4);
        CellCodec::writeInt(cell, v);
        row.getAllColForWrite()[c] = cell;
    }
    void setDouble(int c, double v) {
        char* cell = buffer.alloc(8);
        CellCodec::writeDouble(cell, v);
        row.getAllColForWrite()[c] = cell;
    }
    void setText(int c, const QString& s) { row.getAllColForWrite()[c] = bytesFromQString(buffer, s); }
    char* const* cells() const { return row.getAllCol(); }

    OneRow row;
    RowBuffer buffer;
};

Bytes bytesOf(const char* p, size_t n) {
    return Bytes(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(p) + n);
}
Bytes intBytes(int32_t v) {
    char b[4];
    TableStream::writeInt32(b, v);
    return bytesOf(b, 4);
}
Bytes doubleBytes(double v) {
    char b[8];
    std::memcpy(b, &v, 8);
    return bytesOf(b, 8);
}
Bytes textBytes(const char* cell) { return bytesOf(cell, size_t(CellCodec::textCellSize(cell))); }
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Packs one row into an allocation of exactly its packed size (ASan sees any
// write past it) and checks that pack() ends where packedSize() said.
Bytes packRow(const RowPacker& packer, char* const* cells) {
    const int32_t size = packer.packedSize(cells);
    std::unique_ptr<char[]> dst(new char[size_t(size > 0 ? size : 1)]);
    char* end = packer.pack(cells, dst.get());
    EXPECT_EQ(end - dst.get(), size);
    return bytesOf(dst.get(), size_t(size));
}

std::vector<int32_t> streamOrder(const RowPacker& p) {
    return std::vector<int32_t>(p.indexBlock.get(), p.indexBlock.get() + p.cellCount());
}

class RowPacking : public ::testing::Test {
protected:
    void SetUp() override { MainUI::setBackend(&backend); }
    void TearDown() override { MainUI::setBackend(nullptr); }
    RecordingBackend backend;
};

TEST_F(RowPacking, AllColumnsGroupByTypeInDescendingColumnOrder) {
    RowFixture f({{"i0", 75}, {"t1", 0}, {"i2", 75}, {"d3", 70}});
    f.setInt(0, 100);
    f.setText(1, "x");
    f.setInt(2, -7);
    f.setDouble(3, 2.5);
    RowPacker packer;
    packer.initAllColumns(f.row);

    EXPECT_EQ(streamOrder(packer), (std::vector<int32_t>{2, 0, 3, 1}));
    EXPECT_EQ(packer.nInt, 2);
    EXPECT_EQ(packer.nDouble, 1);
    EXPECT_EQ(packer.nVar, 1);
    EXPECT_EQ(packer.fixedSize, 16);
    EXPECT_EQ(packer.findColumn(0), 1);
    EXPECT_EQ(packer.findColumn(3), 2);
    // Inside each group the last stream position leaves first: column 0, then 2.
    EXPECT_EQ(packRow(packer, f.cells()),
              concat({intBytes(100), intBytes(-7), doubleBytes(2.5), textBytes(f.row.col(1))}));
}

TEST_F(RowPacking, NamedListGroupsInReverseListOrderAndRepeatsAColumn) {
    RowFixture f({{"a", 75}, {"b", 75}, {"c", 0}, {"unsent", 0}});
    f.setInt(0, 1);
    f.setInt(1, 2);
    f.setText(2, "cc");
    f.setText(3, "zz");
    RowPacker packer;
    ASSERT_FALSE(packer.initFromColumnNames(f.row, {"b", "a", "c"}));
    EXPECT_EQ(streamOrder(packer), (std::vector<int32_t>{0, 1, 2}));  // a, b, c
    EXPECT_EQ(packRow(packer, f.cells()), concat({intBytes(2), intBytes(1), textBytes(f.row.col(2))}));
    EXPECT_EQ(packer.findColumn(3), -1);

    // A column named twice takes two positions; a sort record for it names
    // the later one, and the records stop at the first sorted column not sent.
    RowPacker twice;
    ASSERT_FALSE(twice.initFromColumnNames(f.row, {"c", "a", "c"}));
    EXPECT_EQ(streamOrder(twice), (std::vector<int32_t>{0, 2, 2}));
    EXPECT_EQ(twice.findColumn(2), 2);
    f.row.setSortInfos({SortInfos(2, true), SortInfos(0, false), SortInfos(3, false), SortInfos(0, true)});
    f.row.setColName(2, "  c \t");
    const StreamDescription d = twice.describe(f.row, 1 << 20);
    EXPECT_EQ(d.sorts, (QVector<SortInfos>{SortInfos(2, true), SortInfos(0, false)}));
    EXPECT_EQ(d.names, (QStringList{"a", "c", "c"}));
    EXPECT_EQ(d.blockSize, 1 << 20);
    EXPECT_TRUE(backend.logs.empty());
}

TEST_F(RowPacking, AbsentListedColumnFailsEvenWithLaterNamesPresent) {
    RowFixture f({{"a", 75}, {"b", 0}});
    RowPacker packer;
    EXPECT_TRUE(packer.initFromColumnNames(f.row, {"a", "nope", "b"}));
    ASSERT_EQ(backend.logs.size(), 1u);
    EXPECT_EQ(backend.logs[0], std::make_pair(1, QString("cannot find column 'nope'")));
    // What the sender still describes to its receivers before it cuts them.
    EXPECT_EQ(packer.cellCount(), 2);
}

TEST_F(RowPacking, NoSentColumnsPacksNothingAndFreeIsIdempotent) {
    RowPacker never;
    never.free();
    never.free();
    RowFixture f({{"a", 75}});
    RowPacker packer;
    ASSERT_FALSE(packer.initFromColumnNames(f.row, {}));
    EXPECT_EQ(packer.cellCount(), 0);
    EXPECT_EQ(packer.packedSize(f.cells()), 0);
    char dst[1] = {'q'};
    EXPECT_EQ(packer.pack(f.cells(), dst), dst);
    EXPECT_EQ(dst[0], 'q');
    EXPECT_EQ(packer.findColumn(0), -1);
    packer.free();
    packer.free();
}

// ---------------------------------------------------------------- variable cells

struct TextCase {
    int units;  // -1: the missing cell
    int size;   // bytes on the wire
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.units << " units"; }

class VariableCell : public ::testing::TestWithParam<TextCase> {};

// 31 and 32 units straddle a 64-byte copy; 126 units have a 2-byte header;
// 16255 units a 3-byte one.
INSTANTIATE_TEST_SUITE_P(Sizes, VariableCell,
    ::testing::Values(TextCase{-1, 1}, TextCase{0, 1}, TextCase{1, 3}, TextCase{31, 63}, TextCase{32, 65},
                      TextCase{125, 251}, TextCase{126, 254}, TextCase{16254, 32510}, TextCase{16255, 32513}));

TEST_P(VariableCell, PacksUnchangedAndUnpacksInPlace) {
    const TextCase& c = GetParam();
    RowFixture f({{"n", 75}, {"t", 0}, {"u", 0}});
    f.setInt(0, 42);
    f.setText(1, c.units < 0 ? QString() : makeText(c.units));
    f.setText(2, "end");
    RowPacker packer;
    packer.initAllColumns(f.row);
    const Bytes cell = c.units < 0 ? Bytes{0x80} : textBytes(f.row.col(1));
    ASSERT_EQ(int(cell.size()), c.size);
    const Bytes packed = packRow(packer, f.cells());
    EXPECT_EQ(packed, concat({intBytes(42), cell, textBytes(f.row.col(2))}));

    // The receiver: the block is exactly the row; each cell points into it.
    std::unique_ptr<char[]> block(new char[packed.size()]);
    std::memcpy(block.get(), packed.data(), packed.size());
    RowUnpacker unpacker;
    unpacker.setCounts(1, 0, 2);
    ASSERT_TRUE(unpacker.checkBlock(block.get(), block.get() + packed.size()));
    char* cells[3];
    EXPECT_EQ(unpacker.unpack(block.get(), cells), block.get() + packed.size());
    EXPECT_EQ(CellCodec::readInt(cells[0]), 42);
    EXPECT_EQ(cells[2], block.get() + 4);  // the later text column leaves first
    EXPECT_EQ(CellCodec::toQString(cells[2]), f.row.colAsString(1));
    EXPECT_EQ(CellCodec::isMissing(cells[2]), c.units < 0);
    EXPECT_EQ(CellCodec::toQString(cells[1]), "end");

    // One byte short, the last cell passes the block's end.
    EXPECT_FALSE(unpacker.checkBlock(block.get(), block.get() + packed.size() - 1));
}

TEST(RowUnpacking, FourByteHeaderEndsAtItsFourthByteWhateverItsTopBit) {
    // L = 2 in four groups; the fourth byte lacks its top bit, and the host's
    // readers would go on to a fifth: the check sets the bit in place.
    unsigned char row[] = {0x02, 0x00, 0x00, 0x00, 'h', 0, 0x81};
    RowUnpacker unpacker;
    unpacker.setCounts(0, 0, 2);
    ASSERT_TRUE(unpacker.checkBlock(reinterpret_cast<char*>(row), reinterpret_cast<char*>(row) + sizeof row));
    EXPECT_EQ(row[3], 0x80);
    char* cells[2];
    unpacker.unpack(reinterpret_cast<char*>(row), cells);
    EXPECT_EQ(CellCodec::toQString(cells[1]), "h");
    EXPECT_EQ(CellCodec::toQString(cells[0]), "");
    EXPECT_FALSE(CellCodec::isMissing(cells[0]));
}

TEST_F(RowPacking, MissingNumbersTravelAsSentinelsAndComeBackMissing) {
    RowFixture f({{"i", 75}, {"d", 70}, {"nan", 70}, {"nul", 75}});
    f.row.getAllColForWrite()[0] = CellCodec::missingCell();
    f.row.getAllColForWrite()[1] = CellCodec::missingCell();
    f.setDouble(2, std::numeric_limits<double>::quiet_NaN());
    f.row.getAllColForWrite()[3] = nullptr;
    RowPacker packer;
    packer.initAllColumns(f.row);
    const Bytes packed = packRow(packer, f.cells());
    uint64_t missingNan = TableStream::missingDoubleBits;
    double missingDouble;
    std::memcpy(&missingDouble, &missingNan, 8);
    ASSERT_TRUE(std::isnan(missingDouble));
    // Columns leave in ascending order inside each group: i, nul, then d, nan.
    EXPECT_EQ(packed, concat({intBytes(INT32_MIN), intBytes(INT32_MIN), doubleBytes(missingDouble),
                              doubleBytes(std::numeric_limits<double>::quiet_NaN())}));

    std::vector<char> block(packed.begin(), packed.end());
    RowUnpacker unpacker;
    unpacker.setCounts(2, 2, 0);
    ASSERT_TRUE(unpacker.checkBlock(block.data(), block.data() + block.size()));
    char* cells[4];
    unpacker.unpack(block.data(), cells);
    EXPECT_EQ(cells[0], CellCodec::missingCell());
    EXPECT_EQ(cells[1], CellCodec::missingCell());
    EXPECT_EQ(cells[3], CellCodec::missingCell());  // stream position 3 is column d
    ASSERT_NE(cells[2], CellCodec::missingCell());  // a computed NaN stays a number
    EXPECT_TRUE(std::isnan(CellCodec::readDouble(cells[2])));
}

// ---------------------------------------------------------------- block checks

struct BlockCase {
    const char* what;
    int nInt, nDouble, nVar;
    Bytes block;
    bool accepted;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.what; }

class BlockCheck : public ::testing::TestWithParam<BlockCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, BlockCheck,
    ::testing::Values(
        BlockCase{"two rows", 1, 0, 1, {1, 0, 0, 0, 0x80, 2, 0, 0, 0, 0x82, 'x', 0}, true},
        BlockCase{"empty block", 1, 0, 1, {}, false},
        BlockCase{"no columns", 0, 0, 0, {0x80}, false},
        BlockCase{"fixed cells cut", 1, 1, 0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        BlockCase{"a trailing byte", 1, 0, 0, {1, 0, 0, 0, 9}, false},
        BlockCase{"header cut", 0, 0, 1, {0x05, 0x01}, false},
        BlockCase{"units cut", 0, 0, 1, {0x83, 'a', 0, 'b'}, false},
        BlockCase{"second row cut", 0, 0, 2, {0x81, 0x81, 0x81}, false},
        BlockCase{"4-byte header units cut", 0, 0, 1, {0x02, 0x00, 0x00, 0x80, 'h'}, false}),
    [](const ::testing::TestParamInfo<BlockCase>& info) {
        std::string s = info.param.what;
        for (char& ch : s) if (!isalnum(uint8_t(ch))) ch = '_';
        return s;
    });

TEST_P(BlockCheck, AcceptsOnlyWholeRowsEndingAtTheBlockEnd) {
    const BlockCase& c = GetParam();
    // Exactly the block's bytes, so that ASan sees any read past them.
    std::unique_ptr<char[]> block(new char[c.block.size() + (c.block.empty() ? 1 : 0)]);
    if (!c.block.empty()) std::memcpy(block.get(), c.block.data(), c.block.size());
    RowUnpacker unpacker;
    unpacker.setCounts(c.nInt, c.nDouble, c.nVar);
    EXPECT_EQ(unpacker.checkBlock(block.get(), block.get() + c.block.size()), c.accepted);
}

}  // namespace
