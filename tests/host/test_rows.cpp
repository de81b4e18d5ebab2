// RowBuffer (the storage of an action's output cells) and OneRow.
#include "CellCodec.h"
#include "HostFunctions.h"
#include "OneRow.h"
#include "RowBuffer.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

namespace {

// Checks the storage behind row cells and the reading of cells through a row. RowBuffer hands out
// aligned blocks that stay in place until a reset, and OneRow holds pointers to such cells and
// reads their bytes by the MetaInfo of the column. Tests therefore make the cells in a buffer
// first, then put the pointers into the row and read them back. The buffer must outlive the reads,
// since copying a row copies pointers and not bytes.
bool aligned8(const char* p) { return (reinterpret_cast<uintptr_t>(p) & 7) == 0; }

// One row's worth of cells: many small ones and one larger than a first block.
std::vector<char*> fillRow(RowBuffer& buffer, int row) {
    std::vector<char*> cells;
    for (int i = 0; i < 40; ++i) cells.push_back(bytesFromQString(buffer, QStringLiteral("row %1 cell %2").arg(row).arg(i)));
    cells.push_back(bytesFromQString(buffer, QString(3000, QChar(u'x'))));
    cells.push_back(buffer.alloc(5));
    return cells;
}

TEST(RowBuffer, ResetReusesStorageWithoutGrowth) {
    RowBuffer buffer(256);
    fillRow(buffer, 0);
    // Includes what the 3000-character text added to the 256 bytes asked for; this must be enough
    // for all later rows, though their numbers grow from one digit to four.
    const size_t capacity = buffer.capacity();
    buffer.reset();
    // Taken after a reset and not from row 0, during which the storage was still growing; from
    // here on the first cell must keep its address.
    const char* first = fillRow(buffer, 1).front();
    for (int row = 2; row < 2000; ++row) {
        buffer.reset();
        std::vector<char*> cells = fillRow(buffer, row);
        ASSERT_EQ(cells.front(), first) << "row " << row;
        // Cell 39 is the last short text, read after the large one behind it was written, so an
        // overlap of the two would show.
        ASSERT_EQ(qStringFromBytes(cells[39]), QStringLiteral("row %1 cell 39").arg(row));
    }
    EXPECT_EQ(buffer.capacity(), capacity);
}

TEST(RowBuffer, CellsNeverMoveAndAreAligned) {
    RowBuffer buffer;
    struct Made { char* cell; QString text; };
    std::vector<Made> made;
    // Far more than one block, with sizes that do not fit the blocks' rests.
    for (int i = 0; i < 3000; ++i) {
        // The number at the end makes each text different, so a cell overwritten by a later one
        // cannot pass unnoticed.
        QString text = QString(i % 97, QChar(u'a' + i % 26)) + QString::number(i);
        char* cell = bytesFromQString(buffer, text);
        ASSERT_TRUE(aligned8(cell));
        made.push_back({cell, text});
        if (i % 500 == 0) made.push_back({bytesFromQString(buffer, QString(20000, QChar(u'z'))), QString(20000, QChar(u'z'))});
    }
    // Read back only after the last allocation: had growth moved a block, the early pointers would
    // now be stale.
    for (const Made& m : made) ASSERT_EQ(qStringFromBytes(m.cell), m.text);
    // Distinct allocations, even of zero bytes.
    EXPECT_NE(buffer.alloc(0), buffer.alloc(0));
}

TEST(RowBuffer, DeepResetReleasesAndRestartsSmall) {
    RowBuffer buffer;
    // At least 5,000,000 bytes in all, far above the 1000 asked for below.
    for (int i = 0; i < 50; ++i) buffer.alloc(100000);
    const size_t big = buffer.capacity();
    buffer.deepReset(1000);
    EXPECT_GE(buffer.capacity(), 1000u);
    EXPECT_LT(buffer.capacity(), big);
    char* cell = bytesFromQString(buffer, QStringLiteral("after"));
    EXPECT_EQ(qStringFromBytes(cell), QStringLiteral("after"));

    // With zero no storage is kept at all, so the next allocation has to obtain a first block by
    // itself.
    buffer.deepReset(0);
    EXPECT_EQ(buffer.capacity(), 0u);
    cell = bytesFromQString(buffer, QStringLiteral("again"));
    EXPECT_EQ(qStringFromBytes(cell), QStringLiteral("again"));
}

// ---- OneRow ----------------------------------------------------------------

const MetaInfo textMeta(MetaInfo::TypeText, -1);
const MetaInfo intMeta(MetaInfo::TypeInteger, 4);
const MetaInfo doubleMeta(MetaInfo::TypeDouble, 8);

char* intCell(RowBuffer& b, int32_t v) { char* c = b.alloc(4); CellCodec::writeInt(c, v); return c; }
char* doubleCell(RowBuffer& b, double v) { char* c = b.alloc(8); CellCodec::writeDouble(c, v); return c; }
// Copies a bit pattern so that a case can choose the first byte in memory. On a little-endian
// machine 0x3FF0000000000080 starts with 0x80, and its value is 1 + 128 * 2^-52, about
// 1.0000000000000284.
char* doubleBits(RowBuffer& b, uint64_t bits) { char* c = b.alloc(8); std::memcpy(c, &bits, 8); return c; }

// A missing text is known by this byte even at another address than missingCell(). A number column
// cannot go by the byte alone, because the integer 128 starts with it in little-endian order.
const char separateMissing[] = {char(0x80)};
const double NaN = std::numeric_limits<double>::quiet_NaN();

// One cell and what each reader must return for it. The cell is made by a function because the
// table is built before the test has a buffer.
struct CellCase {
    const char* label;
    MetaInfo meta;
    char* (*make)(RowBuffer&);
    bool missing;
    qint64 key;
    double number;  // NaN: expect NaN
    QString text;   // null: expect a null text
    bool keyOk;     // colAsKey reports a number
    bool numberOk;  // colAsDouble reports a number (a NaN double cell is one)
};

// Keys drop the fraction towards zero (-2.75 gives -2) and stop at the qint64 limits (1e300 gives
// the maximum), still reported as numbers; NaN and infinity give 0 and no number. Text is
// stricter: "3.5" has a double but no key. Blanks around " 12 " do not disturb the number, yet
// stay in the string.
const CellCase cellCases[] = {
    {"int", intMeta, [](RowBuffer& b) { return intCell(b, 42); }, false, 42, 42.0, QStringLiteral("42"), true, true},
    // An integer whose first byte is 0x80 is a value, not the missing cell.
    {"int 128", intMeta, [](RowBuffer& b) { return intCell(b, 128); }, false, 128, 128.0, QStringLiteral("128"), true, true},
    {"int negative", intMeta, [](RowBuffer& b) { return intCell(b, -7); }, false, -7, -7.0, QStringLiteral("-7"), true, true},
    {"int missing", intMeta, [](RowBuffer&) { return CellCodec::missingCell(); }, true, 0, NaN, QString(), false, false},
    {"double", doubleMeta, [](RowBuffer& b) { return doubleCell(b, 2.75); }, false, 2, 2.75, QStringLiteral("2.75"), true, true},
    {"double negative truncates", doubleMeta, [](RowBuffer& b) { return doubleCell(b, -2.75); }, false, -2, -2.75,
     QStringLiteral("-2.75"), true, true},
    {"double first byte 0x80", doubleMeta, [](RowBuffer& b) { return doubleBits(b, 0x3FF0000000000080ull); }, false, 1,
     1.0000000000000284, QStringLiteral("1.0000000000000284"), true, true},
    {"double NaN", doubleMeta, [](RowBuffer& b) { return doubleCell(b, NaN); }, false, 0, NaN, QStringLiteral("nan"), false, true},
    {"double infinity", doubleMeta, [](RowBuffer& b) { return doubleCell(b, HUGE_VAL); }, false, 0, HUGE_VAL,
     QStringLiteral("inf"), false, true},
    {"double above key range", doubleMeta, [](RowBuffer& b) { return doubleCell(b, 1e300); }, false,
     std::numeric_limits<qint64>::max(), 1e300, QStringLiteral("1e+300"), true, true},
    {"double below key range", doubleMeta, [](RowBuffer& b) { return doubleCell(b, -1e19); }, false,
     std::numeric_limits<qint64>::min(), -1e19, QStringLiteral("-1e+19"), true, true},
    {"double missing", doubleMeta, [](RowBuffer&) { return CellCodec::missingCell(); }, true, 0, NaN, QString(), false, false},
    {"text integer", textMeta, [](RowBuffer& b) { return bytesFromQString(b, QStringLiteral(" 12 ")); }, false, 12, 12.0,
     QStringLiteral(" 12 "), true, true},
    {"text decimal", textMeta, [](RowBuffer& b) { return bytesFromQString(b, QStringLiteral("3.5")); }, false, 0, 3.5,
     QStringLiteral("3.5"), false, true},
    {"text comma decimal", textMeta, [](RowBuffer& b) { return bytesFromQString(b, QStringLiteral("3,5")); }, false, 0,
     NaN, QStringLiteral("3,5"), false, false},
    {"text word", textMeta, [](RowBuffer& b) { return bytesFromQString(b, QStringLiteral("abc")); }, false, 0, NaN,
     QStringLiteral("abc"), false, false},
    {"text empty", textMeta, [](RowBuffer& b) { return bytesFromQString(b, QLatin1String("")); }, false, 0, NaN,
     QLatin1String(""), false, false},
    {"text host missing", textMeta, [](RowBuffer&) { return CellCodec::missingCell(); }, true, 0, NaN, QString(), false, false},
    {"text other 0x80", textMeta, [](RowBuffer&) { return const_cast<char*>(separateMissing); }, true, 0, NaN, QString(), false, false},
};

TEST(OneRow, ReadsCellsByMetaType) {
    RowBuffer buffer;
    OneRow row;
    row.setNumberOfColumns(int(std::size(cellCases)));
    for (size_t i = 0; i < std::size(cellCases); ++i) {
        // Each case gets its own column, so the case index is also the column index.
        row.setMetaType(int(i), cellCases[i].meta);
        row.getAllColForWrite()[i] = cellCases[i].make(buffer);
    }
    for (size_t i = 0; i < std::size(cellCases); ++i) {
        const CellCase& c = cellCases[i];
        SCOPED_TRACE(c.label);
        const int col = int(i);
        EXPECT_EQ(row.isMissing(col), c.missing);
        // The flags start as the opposite of what is expected, so a reader that leaves them
        // untouched fails.
        bool keyOk = !c.keyOk, numberOk = !c.numberOk;
        EXPECT_EQ(row.colAsKey(col, &keyOk), c.key);
        EXPECT_EQ(keyOk, c.keyOk);
        EXPECT_EQ(row.colAsKey(col), c.key);
        const double number = row.colAsDouble(col, &numberOk);
        EXPECT_EQ(numberOk, c.numberOk);
        // NaN is unequal even to itself, so it needs its own check.
        if (std::isnan(c.number)) EXPECT_TRUE(std::isnan(number)) << number;
        else EXPECT_EQ(number, c.number);
        const QString s = row.colAsString(col);
        // QString's == treats null and empty as equal; only isNull tells a missing cell from an
        // empty text.
        EXPECT_EQ(s.isNull(), c.text.isNull());
        EXPECT_EQ(s, c.text);
    }
}

TEST(OneRow, ColumnsAndCopies) {
    OneRow row;
    row.setNumberOfColumns(3);
    // New columns can be read before any cell is stored: they are text columns that point at the
    // shared missing cell.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(row.col(i), CellCodec::missingCell());
        EXPECT_TRUE(row.isMissing(i));
        EXPECT_TRUE(row.getMetaType(i).isText());
    }
    row.setColName(0, QStringLiteral("Name"));
    row.setColName(1, QStringLiteral("AGE"));
    row.setColName(2, QStringLiteral("Name"));
    row.setMetaType(1, intMeta);
    EXPECT_EQ(row.getIndexOfColumn(QStringLiteral("Name")), 0);  // the first of duplicates
    EXPECT_EQ(row.getIndexOfColumn(QStringLiteral("AGE")), 1);
    EXPECT_EQ(row.getIndexOfColumn(QStringLiteral("age")), -1);  // exact comparison
    EXPECT_EQ(row.getIndexOfColumn(QStringLiteral("Nam")), -1);
    // Two entries go in, but with true as the second argument only the first is kept.
    row.setSortInfos({SortInfos(1, true), SortInfos(0, false)}, true);
    ASSERT_EQ(row.sortInfos().size(), 1);
    EXPECT_EQ(row.sortInfos()[0], SortInfos(1, true));

    RowBuffer buffer;
    char* cells[] = {bytesFromQString(buffer, QStringLiteral("Ann")), intCell(buffer, 33), CellCodec::missingCell()};
    for (int i = 0; i < 3; ++i) row.getAllColForWrite()[i] = cells[i];

    // A copy takes columns and cell pointers (not the cells' bytes), whatever it held.
    OneRow copy;
    // Starts wider than the source, so copyFrom also has to drop four columns.
    copy.setNumberOfColumns(7);
    copy.copyFrom(row);
    ASSERT_EQ(copy.getNumberOfColumns(), 3);
    for (int i = 0; i < 3; ++i) {
        // Compares addresses: both rows point at the same bytes in the buffer, which must
        // therefore live as long as either row is read.
        EXPECT_EQ(copy.col(i), cells[i]);
        EXPECT_EQ(copy.colName(i), row.colName(i));
        EXPECT_EQ(copy.getMetaType(i), row.getMetaType(i));
    }
    EXPECT_EQ(copy.sortInfos(), row.sortInfos());
    EXPECT_EQ(copy.colAsKey(1), 33);
    // Copying a row onto itself must not clear the columns before they are read.
    copy.copyFrom(copy);
    EXPECT_EQ(copy.getNumberOfColumns(), 3);
    // The copy is independent of later changes of its source.
    row.setColName(0, QStringLiteral("Changed"));
    // Replaces only the pointer in this row's array; the bytes of "Ann" stay in the buffer, and
    // the copy still points at them.
    row.getAllColForWrite()[0] = CellCodec::missingCell();
    EXPECT_EQ(copy.colName(0), QStringLiteral("Name"));
    EXPECT_EQ(copy.colAsString(0), QStringLiteral("Ann"));

    // Growing adds missing text columns; kept columns are untouched.
    copy.setNumberOfColumns(2);
    // Column 2 was named "Name" before the cut to two columns; growing again must not bring back
    // that name or any old cell.
    copy.setNumberOfColumns(4);
    EXPECT_EQ(copy.col(1), cells[1]);
    EXPECT_EQ(copy.getMetaType(1), intMeta);
    for (int i = 2; i < 4; ++i) {
        EXPECT_EQ(copy.col(i), CellCodec::missingCell());
        EXPECT_TRUE(copy.getMetaType(i).isText());
        EXPECT_TRUE(copy.colName(i).isEmpty());
    }
}

}  // namespace
