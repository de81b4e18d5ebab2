#pragma once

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

} // namespace jsonsyntax
