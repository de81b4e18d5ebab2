#pragma once
#include <cstdint>

// Sort order of one column of a table: which column and in which direction.
// A table carries a list of them, most significant first.
class SortInfos {
public:
    int32_t column = -1;
    int32_t descending = 0;

    SortInfos() = default;
    SortInfos(int col, bool desc) : column(col), descending(desc ? 1 : 0) {}

    static int memSize() { return 8; }
    void write(char* dst) const;
    static SortInfos read(const char* src);
    bool operator==(const SortInfos& o) const { return column == o.column && descending == o.descending; }
    bool operator!=(const SortInfos& o) const { return !(*this == o); }
};
