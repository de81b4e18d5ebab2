/*
 * Fixes an order of columns once, in build(), and uses it for everything that follows.
 * packedSize(), pack(), findColumn() and describe() read the same index block, so the description
 * sent to the receiver agrees with the bytes of the rows. Both init methods end in build(), which
 * replaces the previous set-up.
 */
#include "RowPacker.h"

#include "CellCodec.h"
#include "MainUI.h"
#include "OneRow.h"
#include "StreamDescription.h"
#include "TableStream.h"

#include <algorithm>
#include <vector>

namespace {

// The host's missing cell is recognised by its address, not by its content.
bool isMissingNumber(const char* cell) { return cell == nullptr || cell == CellCodec::missingCell(); }

// Stands in for a null text pointer in pack(); packedSize() counts 1 byte for it.
const char missingTextCell = char(CellCodec::missingByte);

}  // namespace

void RowPacker::build(const OneRow& row, const int32_t* columns, int count) {
    nInt = nDouble = nVar = 0;
    for (int i = 0; i < count; ++i) {
        const MetaInfo& m = row.getMetaType(columns[i]);
        if (m.isInteger()) ++nInt;
        else if (m.isDouble()) ++nDouble;
        else ++nVar;
    }
    indexBlock.reset(new int32_t[size_t(std::max(count, 1))]);
    // For columns 0 integer, 1 text, 2 integer, 3 double the groups start at 0, 2 and 3, and the
    // block becomes {2, 0, 3, 1}. pack() walks each group from its last position down, so the
    // bytes come out as columns 0, 2, 3, 1: list order within each group.
    int32_t next[3] = {0, nInt, nInt + nDouble};
    // Walking from the last column to the first puts each group in reverse order.
    for (int i = count - 1; i >= 0; --i) {
        const MetaInfo& m = row.getMetaType(columns[i]);
        const int group = m.isInteger() ? 0 : m.isDouble() ? 1 : 2;
        indexBlock[size_t(next[group]++)] = columns[i];
    }
    fixedSize = 4 * nInt + 8 * nDouble;
}

void RowPacker::initAllColumns(const OneRow& row) {
    const int n = row.getNumberOfColumns();
    std::vector<int32_t> columns(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) columns[size_t(c)] = c;
    build(row, columns.data(), n);
}

bool RowPacker::initFromColumnNames(const OneRow& row, const QStringList& names) {
    std::vector<int32_t> columns;
    columns.reserve(size_t(names.size()));
    bool missing = false;
    for (const QString& name : names) {
        const int c = row.getIndexOfColumn(name);
        if (c >= 0) {
            // A name listed twice is added twice, and its column is then packed at two positions.
            columns.push_back(c);
        } else if (!missing) {
            MainUI::addLog(1, QStringLiteral("cannot find column '%1'").arg(name));
            missing = true;
        }
    }
    build(row, columns.data(), int(columns.size()));
    return missing;
}

void RowPacker::free() {
    indexBlock.reset();
    nInt = nDouble = nVar = 0;
    fixedSize = 0;
}

int32_t RowPacker::findColumn(int32_t column) const {
    for (int32_t p = cellCount() - 1; p >= 0; --p)
        if (indexBlock[size_t(p)] == column) return p;
    return -1;
}

int32_t RowPacker::packedSize(char* const* cells) const {
    // Summed in 64 bits, so several long texts cannot overflow before the result is capped.
    int64_t size = fixedSize;
    const int32_t first = nInt + nDouble;
    for (int32_t p = cellCount() - 1; p >= first; --p) {
        const char* cell = cells[indexBlock[size_t(p)]];
        size += cell ? TableStream::cellSize(cell) : 1;
    }
    return size > INT32_MAX ? INT32_MAX : int32_t(size);
}

char* RowPacker::pack(char* const* cells, char* dst) const {
    const int32_t* entry = indexBlock.get();
    for (int32_t p = nInt - 1; p >= 0; --p) {
        const char* cell = cells[entry[p]];
        // The stream carries no pointers, so a missing number travels as a reserved value that
        // RowUnpacker::unpack() turns back into the missing cell.
        if (isMissingNumber(cell)) TableStream::writeInt32(dst, TableStream::missingInteger);
        else std::memcpy(dst, cell, 4);
        dst += 4;
    }
    for (int32_t p = nInt + nDouble - 1; p >= nInt; --p) {
        const char* cell = cells[entry[p]];
        if (isMissingNumber(cell)) {
            const uint64_t bits = TableStream::missingDoubleBits;
            std::memcpy(dst, &bits, 8);
        } else {
            // With one integer cell the doubles start 4 bytes into the row, so they are copied as
            // bytes and need no alignment.
            std::memcpy(dst, cell, 8);
        }
        dst += 8;
    }
    for (int32_t p = cellCount() - 1; p >= nInt + nDouble; --p) {
        const char* cell = cells[entry[p]];
        if (!cell) cell = &missingTextCell;
        const int size = TableStream::cellSize(cell);
        std::memcpy(dst, cell, size_t(size));
        dst += size;
    }
    return dst;
}

StreamDescription RowPacker::describe(const OneRow& row, int32_t blockSize) const {
    StreamDescription d;
    d.blockSize = blockSize;
    for (const SortInfos& s : row.sortInfos()) {
        const int32_t position = findColumn(s.column);
        // Later sort columns are ordered only within equal values of the earlier ones. For a sort
        // by X, Y, Z without Y in the stream, only X still holds.
        if (position < 0) break;
        SortInfos mapped = s;
        // The receiver knows stream positions, not input columns, so the record is renumbered to
        // match the order of the lists below.
        mapped.column = position;
        d.sorts.append(mapped);
    }
    const int32_t n = cellCount();
    d.metaTypes.reserve(n);
    d.names.reserve(n);
    for (int32_t p = 0; p < n; ++p) {
        const int32_t c = indexBlock[size_t(p)];
        d.metaTypes.append(row.getMetaType(c));
        d.names.append(row.colName(c).trimmed());
    }
    return d;
}
