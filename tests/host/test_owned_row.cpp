// Deep copies of rows, as the runner keeps them (tables of a second input pin,
// rows taken aside): every cell's bytes, and no more memory than the row needs.
#include "CellCodec.h"
#include "HostFunctions.h"
#include "OwnedRow.h"
#include <gtest/gtest.h>
#include <malloc.h>
#include <memory>
#include <vector>

namespace {

// Bytes of the heap in use; a sanitizer's allocator counts them itself
// (mallinfo2 knows nothing of it).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
size_t heapInUse() { return __sanitizer_get_current_allocated_bytes(); }
#else
size_t heapInUse() { return mallinfo2().uordblks; }
#endif

TEST(OwnedRow, CopiesEveryCellWhateverItsSize) {
    // Texts around the sizes where the cell header takes one more byte.
    const int lengths[] = {0, 1, 125, 126, 127, 16254, 16255, 70000};
    RowBuffer source;
    OneRow row;
    const int n = int(std::size(lengths)) + 3;
    row.setNumberOfColumns(n);
    for (size_t i = 0; i < std::size(lengths); ++i)
        row.getAllColForWrite()[i] = bytesFromQString(source, QString(lengths[i], QChar(u'a' + int(i))));
    const int intCol = n - 3, doubleCol = n - 2, missingCol = n - 1;
    row.setMetaType(intCol, MetaInfo(MetaInfo::TypeInteger, 4));
    row.setMetaType(doubleCol, MetaInfo(MetaInfo::TypeDouble, 8));
    row.setMetaType(missingCol, MetaInfo(MetaInfo::TypeInteger, 4));
    row.getAllColForWrite()[intCol] = source.alloc(4);
    CellCodec::writeInt(row.getAllColForWrite()[intCol], -5);
    row.getAllColForWrite()[doubleCol] = source.alloc(8);
    CellCodec::writeDouble(row.getAllColForWrite()[doubleCol], 0.125);
    row.setColName(0, QStringLiteral("first"));

    auto copy = std::make_unique<OwnedRow>();
    copy->copyDeep(row);
    source.deepReset(0);  // the source's bytes are gone: the copy must not point at them
    const OneRow& c = copy->row;
    ASSERT_EQ(c.getNumberOfColumns(), n);
    EXPECT_EQ(c.colName(0), QStringLiteral("first"));
    for (size_t i = 0; i < std::size(lengths); ++i)
        EXPECT_EQ(c.colAsString(int(i)), QString(lengths[i], QChar(u'a' + int(i)))) << lengths[i];
    EXPECT_EQ(c.colAsKey(intCol), -5);
    EXPECT_EQ(c.colAsDouble(doubleCol), 0.125);
    EXPECT_EQ(c.col(missingCol), CellCodec::missingCell());
}

TEST(OwnedRow, AKeptRowCostsLittleMoreThanItsCells) {
    constexpr int rows = 100000;
    RowBuffer source;
    OneRow row;
    row.setNumberOfColumns(2);
    row.setColName(0, QStringLiteral("name"));
    row.setColName(1, QStringLiteral("n"));
    row.setMetaType(1, MetaInfo(MetaInfo::TypeInteger, 4));

    std::vector<std::unique_ptr<OwnedRow>> kept;
    kept.reserve(rows);
    const size_t before = heapInUse();
    for (int i = 0; i < rows; ++i) {
        source.reset();
        row.getAllColForWrite()[0] = bytesFromQString(source, QStringLiteral("name%1").arg(i));
        row.getAllColForWrite()[1] = source.alloc(4);
        CellCodec::writeInt(row.getAllColForWrite()[1], i);
        auto copy = std::make_unique<OwnedRow>();
        copy->copyDeep(row);
        kept.push_back(std::move(copy));
    }
    const double perRow = double(heapInUse() - before) / rows;
    // The object, its cell array and the cells' 32 bytes: about 200 bytes
    // with the allocator's overhead, where a fixed 4 KiB block per row made
    // a table of 100,000 short rows take over 400 MB.
    EXPECT_LT(perRow, 320.0);
    RecordProperty("bytes_per_kept_row", int(perRow));
    EXPECT_EQ(kept[rows - 1]->row.colAsString(0), QStringLiteral("name%1").arg(rows - 1));
    EXPECT_EQ(kept[12345]->row.colAsKey(1), 12345);
}

TEST(OwnedRow, AReusedRowStopsAllocatingOnceGrown) {
    RowBuffer source;
    OneRow row;
    row.setNumberOfColumns(3);
    OwnedRow reused;
    size_t capacity = 0;
    for (int i = 0; i < 2000; ++i) {
        source.reset();
        for (int k = 0; k < 3; ++k)
            row.getAllColForWrite()[k] = bytesFromQString(source, QString((i * 7 + k * 13) % 300, QChar(u'x')));
        reused.copyDeep(row);
        ASSERT_EQ(reused.row.colAsString(2), QString((i * 7 + 26) % 300, QChar(u'x')));
        if (i == 1000) capacity = reused.buffer.capacity();
    }
    EXPECT_EQ(reused.buffer.capacity(), capacity);
}

}  // namespace
