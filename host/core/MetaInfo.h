#pragma once
#include <cstdint>

// The meta-type of a column: 75 = 4-byte integer, 70 = 8-byte double,
// anything else holds text cells.
class MetaInfo {
public:
    enum { TypeText = 0, TypeDouble = 70, TypeInteger = 75 };
    int MetaTypeColumn = TypeText;
    int size = -1;

    MetaInfo() = default;
    MetaInfo(int type, int sz) : MetaTypeColumn(type), size(sz) {}

    bool isInteger() const { return MetaTypeColumn == TypeInteger; }
    bool isDouble() const { return MetaTypeColumn == TypeDouble; }
    bool isText() const { return !isInteger() && !isDouble(); }

    // Fixed-size serialised record: type and size, 32-bit little-endian each.
    static int memSize() { return 8; }
    void saveInBuffer(char* dst) const;
    static MetaInfo readFromBuffer(const char* src);
    bool operator==(const MetaInfo& o) const { return MetaTypeColumn == o.MetaTypeColumn && size == o.size; }
    bool operator!=(const MetaInfo& o) const { return !(*this == o); }
};
