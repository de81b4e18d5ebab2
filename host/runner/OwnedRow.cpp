#include "OwnedRow.h"
#include "CellCodec.h"
#include <cstring>

// Bytes of a cell as stored (0: the missing cell, not copied).
static size_t cellBytes(const char* c, const MetaInfo& m) {
    if (!c || c == CellCodec::missingCell()) return 0;
    if (m.isInteger()) return 4;
    if (m.isDouble()) return 8;
    return size_t(CellCodec::textCellSize(c));
}

void OwnedRow::copyDeep(const OneRow& src) {
    const int n = src.getNumberOfColumns();
    char* const* in = src.getAllCol();
    size_t total = 0;
    for (int i = 0; i < n; ++i) {
        size_t size = cellBytes(in[i], src.getMetaType(i));
        if (size) total += RowBuffer::allocSize(size + 2);
    }
    buffer.reset();
    buffer.reserve(total);
    row.copyFrom(src);
    char** dst = row.getAllColForWrite();
    for (int i = 0; i < n; ++i) {
        const char* c = in[i];
        const size_t size = cellBytes(c, src.getMetaType(i));
        if (!size) {
            dst[i] = CellCodec::missingCell();
            continue;
        }
        // Two zero bytes after every copy, as after a text written by the host.
        char* copy = buffer.alloc(size + 2);
        std::memcpy(copy, c, size);
        copy[size] = 0;
        copy[size + 1] = 0;
        dst[i] = copy;
    }
}
