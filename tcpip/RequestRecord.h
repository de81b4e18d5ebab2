#pragma once
// One message of a request-server connection, as it lies in the request ring
// (little-endian; records lie back to back):
//
//   int32 size    the whole record, these 4 bytes included; -1 here is the
//                 wrap marker (the record is at the ring's start)
//   int32 socket  the connection's socket number, handed out as an integer cell
//   cells         a text line: its cell header right-aligned in bytes 8..11,
//                 the UTF-16LE units from byte 12 (size 12 + 2u);
//                 an HTTP request: the cells URL, Host and Data back to back
//                 from byte 8, one unit per byte (size 20 + 2 x bytes, 4
//                 header bytes counted per cell)
//
// The step points the cells of its output row straight at these bytes.

#include <cstdint>

class RequestRecord {
public:
    static constexpr int32_t wrapMarker = -1;
    static constexpr int headBytes = 8;
    static constexpr int textStart = 12;

    static int64_t textRecordSize(int64_t units) { return textStart + 2 * units; }
    static int64_t httpRecordSize(int64_t urlBytes, int64_t hostBytes, int64_t bodyBytes) {
        return 20 + 2 * (urlBytes + hostBytes + bodyBytes);
    }

    static int32_t size(const char* record);
    static int32_t socket(const char* record);
    static void writeHead(char* record, int32_t size, int32_t socket);

    // A cell of one unit per byte (0 to 255); n = 0 gives the empty text
    // (the single byte 0x81). Returns the position after the cell.
    static char* writeByteCell(char* position, const char* bytes, int64_t n);

    // UTF-16 units that the UTF-8 bytes decode to. NUL bytes at the end are
    // not part of the text. Lead bytes C0..DF, E0..EF and F0..F7 start 2, 3
    // and 4 byte sequences whose following bytes give their 6 low bits
    // unchecked; any other byte in lead place, and each byte of a sequence
    // cut by the end, is the character of its own value.
    static int64_t utf8ToUtf16Length(const char* bytes, int64_t n);
    // Writes the units at textPosition and the cell header for them right in
    // front (1 to 4 bytes); returns the position of the header's first byte.
    static char* decodeUtf8Cell(const char* bytes, int64_t n, char* textPosition);

    // Bytes before the first CR, LF or NUL, at most n.
    static int64_t firstLineLength(const char* text, int64_t n);
};
