#pragma once
// Packs the cells of the sender's input rows into the table stream's row
// layout: the 4-byte integer cells, then the 8-byte doubles, then the
// variable (text) cells, each group in stream order from its last position to
// its first.

#include "StreamDescription.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

class OneRow;

class RowPacker {
public:
    RowPacker() = default;
    RowPacker(const RowPacker&) = delete;
    RowPacker& operator=(const RowPacker&) = delete;

    // Sets up for every column of the row, each group in descending column order.
    void initAllColumns(const OneRow& row);
    // Sets up for the listed columns, each group in reverse list order. The
    // first name the row lacks is logged ("cannot find column '%1'") and gives
    // true; the packer then holds the listed columns the row has.
    bool initFromColumnNames(const OneRow& row, const QStringList& names);
    // Releases the index block; the packer is empty again.
    void free();

    int32_t cellCount() const { return nInt + nDouble + nVar; }
    // Stream position of an input column (its highest one), -1 when not sent.
    int32_t findColumn(int32_t column) const;
    // Bytes pack() writes for the row (saturated at INT32_MAX).
    int32_t packedSize(char* const* cells) const;
    // Writes the packed row at dst, exactly packedSize() bytes; returns the end.
    char* pack(char* const* cells, char* dst) const;

    // The meta-data the receiver needs for the stream of this packer: the
    // sent columns' meta-types and trimmed names in stream order, and the
    // row's sort records up to the first sorted column that is not sent.
    StreamDescription describe(const OneRow& row, int32_t blockSize) const;

    int32_t nInt = 0;
    int32_t nDouble = 0;
    int32_t nVar = 0;
    // Entry p is the input column at stream position p.
    std::unique_ptr<int32_t[]> indexBlock;
    int32_t fixedSize = 0;

private:
    // Fills the index block from columns given in packing order, counted by meta-type.
    void build(const OneRow& row, const int32_t* columns, int count);
};
