#pragma once
#include "JsonDomBuilder.h"
#include "JsonMemoryStream.h"
#include "JsonNode.h"
#include "JsonTokenizer.h"
#include <QString>

// The JSON reader of an enrichment action: a memory stream over the reply,
// a tokenizer on it and a builder with its arena, made once and reused for
// every reply. The tree and every cell made from its texts live until the
// next parse or clear().
class JsonReplyReader {
public:
    JsonReplyReader();

    // Per run: a smaller read buffer and arena blocks, kept between rows.
    void sizeForRun();
    // Frees the arena and the tokenizer's buffers.
    void clear();

    enum Mode { FirstNode, AllContent };
    // Parses [begin, end); the caller includes the zero byte after the reply
    // so that it ends the input. Returns the parse code; 0 and 1 (the input
    // ended inside an open node) are accepted by the callers. `endedInText`
    // and `openAtEnd` tell how the input ended: inside a quoted text, and
    // with how many objects and arrays open (0 when the parse stopped before
    // the end).
    // A reply that nests objects and arrays deeper than kMaxNesting is not
    // parsed: the code is then kTooDeep and *line the line where it gets there.
    int parse(const char* begin, const char* end, Mode mode, JsonNode* root, int* line,
              bool* endedInText = nullptr, int* openAtEnd = nullptr);
    static bool accepted(int code) { return code == 0 || code == 1; }

    // No service reply nests this deep; the limit keeps a hostile one from
    // passing for a reply with no result.
    static constexpr int kMaxNesting = 128;
    static constexpr int kTooDeep = -1;

    // The error a parsed reply carries in place of a result: its "error"
    // member (a text, or an object with "message" and maybe "code"), or a
    // "code" with a "message" beside it, as "code: message". Empty when the
    // reply holds no such member.
    static QString errorText(const JsonNode& root);

    // Makes the stored text `text` (a pointer at its first unit, preceded by
    // its 32-bit count) into a text cell in place: the cell header goes over
    // the last bytes of the count. Null for a null text, and for one too long
    // for a header of at most 4 bytes. A text is made into a cell once.
    static char* cellInPlace(const char16_t* text);

    // The cell of the first text of `node`, or the missing cell.
    static char* textCell(const JsonNode& node, bool* tooLong = nullptr);

private:
    JsonMemoryStream stream;
    JsonTokenizer tokenizer;
    JsonDomBuilder builder;
};
