#include "OwnedRow.h"
#include "CellCodec.h"
#include <cstring>

void OwnedRow::copyDeep(const OneRow& src) {
    buffer.reset();
    row.copyFrom(src);
    const int n = src.getNumberOfColumns();
    char** dst = row.getAllColForWrite();
    char* const* in = src.getAllCol();
    for (int i = 0; i < n; ++i) {
        const char* c = in[i];
        const MetaInfo& m = src.getMetaType(i);
        if (!c || c == CellCodec::missingCell()) {
            dst[i] = CellCodec::missingCell();
            continue;
        }
        size_t size;
        if (m.isInteger()) size = 4;
        else if (m.isDouble()) size = 8;
        else size = size_t(CellCodec::textCellSize(c));
        char* copy = buffer.alloc(size + 2);
        std::memcpy(copy, c, size);
        copy[size] = 0;
        copy[size + 1] = 0;
        dst[i] = copy;
    }
}
