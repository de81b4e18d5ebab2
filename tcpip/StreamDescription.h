#pragma once
// The meta-data payload of a table stream: what a sender tells the receiver
// about its columns before the first data frame.
//
//   int32 N (cells per row), int32 B (block size), int32 K (sort records),
//   K sort records (SortInfos::write, SortInfos::memSize() bytes each),
//   N meta-type records (MetaInfo::saveInBuffer, MetaInfo::memSize() each),
//   N names, each a text cell as bytesFromQString writes it: the count header,
//   the UTF-16LE units and a 2-byte zero.
//
// Records and names stand in stream order; a sort record's column is a
// stream position.

#include "MetaInfo.h"
#include "SortInfos.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>

class StreamDescription {
public:
    int32_t blockSize = 0;
    QVector<SortInfos> sorts;
    QVector<MetaInfo> metaTypes;
    QStringList names;

    int32_t cellCount() const { return int32_t(metaTypes.size()); }
    // Stream positions per group (4-byte integers, 8-byte doubles, the rest).
    int32_t integerCount() const;
    int32_t doubleCount() const;
    int32_t variableCount() const { return cellCount() - integerCount() - doubleCount(); }

    // Exact number of bytes write() produces.
    int64_t payloadSize() const;
    // Writes the payload at dst; returns the end.
    char* write(char* dst) const;

    // Reads a payload of `size` bytes. Refuses, with the reason in `error`,
    // negative counts, records or names that pass the payload's end and a
    // block size outside 1..TableStream::maxFrameSize; reads nothing outside
    // [payload, payload + size).
    static bool read(const char* payload, int64_t size, StreamDescription* out, QString* error);

    // For a later emitter: the error text when this stream does not carry the
    // same columns as the first emitter's, else an empty text. Sort records
    // and the block size may differ.
    QString mismatch(const StreamDescription& first) const;
};
