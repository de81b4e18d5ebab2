#pragma once
// The host's cell encoding.
//
// A cell is a pointer to bytes. A text cell starts with L = (number of UTF-16
// units) + 1, written in 7-bit groups, least significant group first: every
// byte but the last is below 0x80, the last byte is 0x80 plus the top group.
// A writer ends with a group only while it is below 127, so the header takes
// 1 to 4 bytes. Then come L - 1 UTF-16LE units; a writer adds a 2-byte zero,
// but a reader reads exactly L - 1 units and nothing after them belongs to the
// cell. The single byte 0x80 is the missing cell, 0x81 the empty text.
// Integer cells (meta-type 75) point at 4 bytes, double cells (70) at 8 bytes,
// read and written unaligned.

#include <QString>
#include <cstdint>
#include <cstring>

class CellCodec {
public:
    static constexpr unsigned char missingByte = 0x80;
    static constexpr unsigned char emptyTextByte = 0x81;

    // Number of header bytes needed for a count L.
    static int headerSize(uint32_t L) {
        int n = 1;
        while (L >= 127) { L >>= 7; ++n; }
        return n;
    }
    // Writes the header of count L at dst; returns the number of bytes written.
    static int writeHeader(char* dst, uint32_t L) {
        int n = 0;
        while (L >= 127) { dst[n++] = char(L & 0x7F); L >>= 7; }
        dst[n++] = char(0x80 + L);
        return n;
    }
    // Reads a header; stores L and returns the header's size.
    static int readHeader(const char* cell, uint32_t* L) {
        uint32_t v = 0;
        int shift = 0, n = 0;
        for (;;) {
            unsigned char b = static_cast<unsigned char>(cell[n++]);
            if (b >= 0x80) { v |= uint32_t(b - 0x80) << shift; break; }
            v |= uint32_t(b) << shift;
            shift += 7;
            if (n == 5) break; // malformed: never read further
        }
        *L = v;
        return n;
    }
    // The host's one missing cell. Numeric columns use this very pointer for a
    // missing value (their cells hold no header), text columns any 0x80 byte.
    static char* missingCell();
    static bool isMissing(const char* cell) {
        return cell == nullptr || static_cast<unsigned char>(cell[0]) == missingByte;
    }
    // Number of UTF-16 units of a text cell (0 for missing or empty).
    static int textUnits(const char* cell) {
        if (!cell) return 0;
        uint32_t L;
        readHeader(cell, &L);
        return L ? int(L - 1) : 0;
    }
    // Bytes a text cell occupies as read (header + units), without the writer's zero.
    static int textCellSize(const char* cell) {
        uint32_t L;
        int h = readHeader(cell, &L);
        return h + (L ? int(L - 1) * 2 : 0);
    }
    // Bytes a writer needs for a text of n units: header, units and the 2-byte zero.
    static int encodedSize(int units) { return headerSize(uint32_t(units) + 1) + units * 2 + 2; }
    // Writes a text cell (header, units, zero) at dst; returns bytes written.
    static int writeText(char* dst, const char16_t* units, int n) {
        int h = writeHeader(dst, uint32_t(n) + 1);
        if (n) std::memcpy(dst + h, units, size_t(n) * 2);
        dst[h + n * 2] = 0;
        dst[h + n * 2 + 1] = 0;
        return h + n * 2 + 2;
    }
    // Decodes a text cell; a missing cell gives a null QString, the empty text an empty one.
    static QString toQString(const char* cell) {
        if (isMissing(cell)) return QString();
        uint32_t L;
        int h = readHeader(cell, &L);
        if (L <= 1) return QString(QLatin1String(""));
        QString s(int(L - 1), Qt::Uninitialized);
        std::memcpy(s.data(), cell + h, size_t(L - 1) * 2);
        return s;
    }
    static int32_t readInt(const char* cell) { int32_t v; std::memcpy(&v, cell, 4); return v; }
    static double readDouble(const char* cell) { double v; std::memcpy(&v, cell, 8); return v; }
    static void writeInt(char* cell, int32_t v) { std::memcpy(cell, &v, 4); }
    static void writeDouble(char* cell, double v) { std::memcpy(cell, &v, 8); }
};

// A text cell built at compile time from an ASCII literal, in read-only storage.
// Used for the constant status cells ("OK", "ERROR", ...).
template <size_t N>
struct ConstTextCell {
    static_assert(N <= 126, "constant cells hold short ASCII texts");
    char bytes[1 + (N - 1) * 2 + 2];
    constexpr ConstTextCell(const char (&text)[N]) : bytes{} {
        bytes[0] = char(0x80 + N); // L = (N - 1) + 1
        for (size_t i = 0; i + 1 < N; ++i) {
            bytes[1 + 2 * i] = text[i];
            bytes[2 + 2 * i] = 0;
        }
    }
    const char* cell() const { return bytes; }
    operator char*() const { return const_cast<char*>(bytes); }
};
