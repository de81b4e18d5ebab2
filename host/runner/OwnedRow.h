#pragma once
#include "OneRow.h"
#include "RowBuffer.h"

// A row whose cells the runner owns: a deep copy of a published row, or a row
// read from a CSV file. Reusing one OwnedRow for row after row allocates
// nothing once its buffer has grown to the largest row.
class OwnedRow {
public:
    OwnedRow() : buffer(4096) {}
    // Copies the columns and the bytes of every cell of `src`.
    void copyDeep(const OneRow& src);
    OneRow row;
    RowBuffer buffer;
};
