/*
 * Reads and writes the head of a request record, its size in the first four bytes and the socket
 * number in the next four, and builds text cells of two bytes per unit, low byte first. The length
 * count and the decoder share walkUtf8, so the space computed and the text written agree.
 */
#include "RequestRecord.h"

#include "CellCodec.h"
#include "TableStream.h"

int32_t RequestRecord::size(const char* record) { return TableStream::readInt32(record); }
int32_t RequestRecord::socket(const char* record) { return TableStream::readInt32(record + 4); }

void RequestRecord::writeHead(char* record, int32_t size, int32_t socket) {
    TableStream::writeInt32(record, size);
    TableStream::writeInt32(record + 4, socket);
}

char* RequestRecord::writeByteCell(char* position, const char* bytes, int64_t n) {
    if (n == 0) {
        *position = char(CellCodec::emptyTextByte);
        return position + 1;
    }
    // The header holds the length plus one: 3 bytes give a header for 4, followed by 6 bytes of
    // text.
    char* p = position + CellCodec::writeHeader(position, uint32_t(n + 1));
    for (int64_t i = 0; i < n; ++i) {
        *p++ = bytes[i];
        *p++ = 0;
    }
    return p;
}

namespace {

// Walks the characters of the UTF-8 bytes; calls emit(code point) for each.
template <typename Emit>
void walkUtf8(const unsigned char* b, int64_t n, Emit emit) {
    while (n > 0 && b[n - 1] == 0) --n;
    int64_t i = 0;
    while (i < n) {
        const unsigned char lead = b[i];
        int follow = 0;
        uint32_t c = lead;
        if (lead >= 0xC0 && lead <= 0xDF) { follow = 1; c = lead & 0x1F; }
        else if (lead >= 0xE0 && lead <= 0xEF) { follow = 2; c = lead & 0x0F; }
        else if (lead >= 0xF0 && lead <= 0xF7) { follow = 3; c = lead & 0x07; }
        // A byte that starts no sequence, or whose sequence would run past the end, is emitted as
        // it is. E2 82 at the end gives the two characters E2 and 82.
        if (follow == 0 || i + follow >= n) {
            emit(lead);
            ++i;
            continue;
        }
        // Each following byte adds six bits: E2 82 AC goes from 2 over 130 to 8364, the euro sign.
        for (int k = 1; k <= follow; ++k) c = (c << 6) | (b[i + k] & 0x3F);
        emit(c);
        i += 1 + follow;
    }
}

}  // namespace

int64_t RequestRecord::utf8ToUtf16Length(const char* bytes, int64_t n) {
    int64_t units = 0;
    walkUtf8(reinterpret_cast<const unsigned char*>(bytes), n, [&](uint32_t c) { units += c >= 0x10000 ? 2 : 1; });
    return units;
}

char* RequestRecord::decodeUtf8Cell(const char* bytes, int64_t n, char* textPosition) {
    char* p = textPosition;
    auto put = [&p](uint32_t unit) {
        *p++ = char(unit & 0xFF);
        *p++ = char((unit >> 8) & 0xFF);
    };
    walkUtf8(reinterpret_cast<const unsigned char*>(bytes), n, [&](uint32_t c) {
        if (c >= 0x10000) {
            // Code points above FFFF become a surrogate pair: 1F600 gives D83D and DE00.
            put(((c - 0x10000) >> 10) + 0xD800);
            put((c & 0x3FF) | 0xDC00);
        } else {
            put(c);
        }
    });
    // The header's size depends on the length, known only now, so it is written backwards from the
    // text. The caller must leave room before textPosition; the cell's start is returned, not its
    // end.
    const uint32_t L = uint32_t((p - textPosition) / 2 + 1);
    const int header = CellCodec::headerSize(L);
    CellCodec::writeHeader(textPosition - header, L);
    return textPosition - header;
}

// Stops before the first CR, LF or zero byte, or gives n when there is none.
int64_t RequestRecord::firstLineLength(const char* text, int64_t n) {
    int64_t i = 0;
    while (i < n && text[i] != '\r' && text[i] != '\n' && text[i] != 0) ++i;
    return i;
}
