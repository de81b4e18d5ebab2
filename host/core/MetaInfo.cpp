/*
 * Packs a column's type and size as two 32-bit integers, type first, and reads them back.
 */
#include "MetaInfo.h"
#include <cstring>

void MetaInfo::saveInBuffer(char* dst) const {
    int32_t t = MetaTypeColumn, s = size;
    std::memcpy(dst, &t, 4);
    std::memcpy(dst + 4, &s, 4);
}

MetaInfo MetaInfo::readFromBuffer(const char* src) {
    int32_t t, s;
    std::memcpy(&t, src, 4);
    std::memcpy(&s, src + 4, 4);
    return MetaInfo(t, s);
}
