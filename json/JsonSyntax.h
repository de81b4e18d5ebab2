#pragma once

#include <initializer_list>

// Character classes of the JSON syntax, shared by the tokenizer and the
// builder's fast path.
namespace jsonsyntax {

// Units that end the plain run of a string.
struct StringStops
{
    bool stop[128];
    constexpr StringStops() : stop()
    {
        for (unsigned char c : {'\0', '\n', '\r', '"', '\'', '\\'})
            stop[c] = true;
    }
};
inline constexpr StringStops stringStops;

inline bool isNumberChar(char16_t c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

inline bool endsValue(char16_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == '}' || c == ']' || c == 0;
}

// c is the letter lower in either case.
inline bool is(char16_t c, char lower)
{
    return c == lower || c == lower - ('a' - 'A');
}

// Whitespace, which trimming removes from texts.
inline bool isTrimmed(char16_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The character that the UTF-8 bytes at p (p < e) stand for, by the length
// its first byte gives: 0x00 to 0xC1 and 0xF5 to 0xFF are one byte standing
// for its own value; 0xC2 to 0xDF lead two bytes, 0xE0 to 0xEF three, 0xF0 to
// 0xF4 four, whose following bytes are taken as they come. Returns the
// number of bytes, or 0 when e cuts the sequence.
inline int utf8Sequence(const unsigned char* p, const unsigned char* e, char32_t& cp)
{
    const unsigned c = *p;
    int n;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        cp = c;
        return 1;
    }
    if (e - p < n)
        return 0;
    for (int k = 1; k < n; ++k)
        cp = (cp << 6) | (p[k] & 0x3Fu);
    return n;
}

} // namespace jsonsyntax
