#pragma once
#include "OneRow.h"
#include "RowBuffer.h"

// A row whose cells the runner owns: a deep copy of a published row, or a row
// read from a CSV file. Reusing one OwnedRow for row after row allocates
// nothing once its buffer has grown to the largest row. A fresh OwnedRow
// given one copyDeep holds the row's cells in one allocation of their size,
// so that kept rows (whole tables of an input pin) cost little more than
// their bytes; the column names and types are shared with the source row.
class OwnedRow {
public:
    OwnedRow() = default;
    // Copies the columns and the bytes of every cell of `src`.
    void copyDeep(const OneRow& src);
    OneRow row;
    RowBuffer buffer;
};
