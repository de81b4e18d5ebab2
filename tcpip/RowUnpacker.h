#pragma once
// Turns the packed rows of a received block back into cells: every cell of
// an output row points into the block, nothing is copied. A missing number
// (INT32_MIN, or the stream's missing NaN) is given back as the host's
// missing cell.

#include <cstdint>

class StreamDescription;

class RowUnpacker {
public:
    RowUnpacker() = default;
    explicit RowUnpacker(const StreamDescription& description) { setColumns(description); }

    void setColumns(const StreamDescription& description);
    void setCounts(int32_t integers, int32_t doubles, int32_t variables);
    int32_t cellCount() const { return nInt + nDouble + nVar; }

    // True when [begin, end) holds whole rows only, the last one ending exactly
    // at end, and at least one row. Reads nothing outside the block. A 4-byte
    // count header whose last byte lacks its top bit gets that bit set, so the
    // host's readers end the header where the stream does.
    bool checkBlock(char* begin, const char* end) const;

    // Points cells[0 .. cellCount() - 1] at the row that starts at `row` and
    // returns where the next row starts. The block must have passed checkBlock.
    char* unpack(char* row, char** cells) const;

    int32_t nInt = 0;
    int32_t nDouble = 0;
    int32_t nVar = 0;
};
