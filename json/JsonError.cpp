/*
 * Maps a parse's numeric outcome code to a constant English text by using the code as a table
 * index, so a lookup allocates nothing and callers have nothing to free.
 */
#include "JsonError.h"

namespace {

// A text's position is its JsonError value, so the order must follow the enum without gaps: index
// 18 holds the DOM memory text for JsonErrorMaxMemoryReached. An entry inserted in the middle
// would shift the text of every later code.
const char16_t* const errorTexts[] = {
    u"No error",
    u"Warning: Unmatched end tag",
    u"Warning: No XML/JSON tag found",
    u"Error: No XML/JSON data",
    u"Error: Unmatched end tag",
    u"Error: Unexpected end tag",
    u"Error: Unmatched clear tag end",
    u"Error: File not found",
    u"Error: First Tag not found",
    u"Error: Unknown character entity",
    u"Error: Character code above 255 is forbidden in MultiByte char mode.",
    u"Error: Invalid char in tag name",
    u"Error: Invalid char in end tag name",
    u"Error: Invalid char at tag end",
    u"Error: Invalid char at PI end",
    u"Error: Attribute with No Equal Sign",
    u"Error: Quote or DoubleQuote expected",
    u"Error: Unable to convert between WideChar and MultiByte chars",
    u"Error: DOM Max Memory Reached",
    u"Error: Memory Allocation error",
    u"Error: read stream data",
    u"Error: Unable to open file for writing",
    u"Error: Cannot write into file",
    u"Error: colon (:) character expected",
    u"Error: invalid character inside number",
    u"Error: 'true' string expected",
    u"Error: 'false' string expected",
    u"Error: 'null' string expected",
    u"Warning: Base64-string length is not a multiple of 4",
    u"Error: Base64-string contains an illegal character",
    u"Warning: Base64-string is truncated",
    u"Error: Base64 decode output buffer is too small",
};

} // namespace

const char16_t* jsonErrorText(int code)
{
    // The bound comes from the table's own size: with 32 texts, 31 is the last valid code, while
    // -1 and 32 get the fallback.
    if (code < 0 || code >= static_cast<int>(sizeof errorTexts / sizeof errorTexts[0]))
        return u"Unknown error";
    return errorTexts[code];
}

void jsonReleaseStaticObjects()
{
}
