/*
 * Finds the cells of packed rows by walking each group from its highest position to its lowest,
 * the order in which RowPacker::pack() writes them. The column counts are set first, checkBlock()
 * then walks the whole block once, and unpack() goes row by row without bounds tests, relying on
 * that walk.
 */
#include "RowUnpacker.h"

#include "CellCodec.h"
#include "StreamDescription.h"
#include "TableStream.h"

#include <cstring>

void RowUnpacker::setColumns(const StreamDescription& description) {
    setCounts(description.integerCount(), description.doubleCount(), description.variableCount());
}

void RowUnpacker::setCounts(int32_t integers, int32_t doubles, int32_t variables) {
    nInt = integers;
    nDouble = doubles;
    nVar = variables;
}

bool RowUnpacker::checkBlock(char* begin, const char* end) const {
    // Rows of no bytes would never reach the end of a block.
    if (cellCount() == 0 || begin >= end) return false;
    const int64_t fixed = 4 * int64_t(nInt) + 8 * int64_t(nDouble);
    char* cursor = begin;
    while (cursor < end) {
        // Compared with the bytes left, so the cursor is never moved past the end.
        if (fixed > end - cursor) return false;
        cursor += fixed;
        for (int32_t i = 0; i < nVar; ++i) {
            uint32_t L;
            int headerBytes;
            if (!TableStream::readCountWithin(cursor, end, &L, &headerBytes)) return false;
            // The count is one more than the number of units: 4 behind a 1-byte header gives 1 + 3
            // x 2 = 7 bytes. A count of 0 is a single byte.
            const int64_t size = L == 0 ? 1 : headerBytes + int64_t(L - 1) * 2;
            if (size > end - cursor) return false;
            if (headerBytes == 4) cursor[3] = char(uint8_t(cursor[3]) | 0x80);
            cursor += size;
        }
    }
    return cursor == end;
}

char* RowUnpacker::unpack(char* row, char** cells) const {
    char* const missing = CellCodec::missingCell();
    for (int32_t p = nInt - 1; p >= 0; --p) {
        cells[p] = TableStream::readInt32(row) == TableStream::missingInteger ? missing : row;
        row += 4;
    }
    const int32_t firstVar = nInt + nDouble;
    for (int32_t p = firstVar - 1; p >= nInt; --p) {
        uint64_t bits;
        std::memcpy(&bits, row, 8);
        cells[p] = bits == TableStream::missingDoubleBits ? missing : row;
        row += 8;
    }
    for (int32_t p = cellCount() - 1; p >= firstVar; --p) {
        // A missing text needs no test here, since its one byte in the block is already a cell.
        cells[p] = row;
        row += TableStream::cellSize(row);
    }
    return row;
}
