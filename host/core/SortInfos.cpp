/*
 * Stores a sort entry in eight bytes, the column first and then the direction.
 */
#include "SortInfos.h"
#include <cstring>

void SortInfos::write(char* dst) const {
    std::memcpy(dst, &column, 4);
    std::memcpy(dst + 4, &descending, 4);
}

SortInfos SortInfos::read(const char* src) {
    SortInfos s;
    std::memcpy(&s.column, src, 4);
    std::memcpy(&s.descending, src + 4, 4);
    return s;
}
