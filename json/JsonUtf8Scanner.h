#pragma once

#include "JsonTokenizer.h"

#include <QtGlobal>

#include <cstddef>

class JsonArena;
class JsonMemoryStream;

// The document builder's fast path for the common input: UTF-8 bytes in a
// JsonMemoryStream. It yields the same tokens as a JsonTokenizer over that
// input, reading the bytes in place and decoding names and texts straight
// into the arena as stored strings, without the work buffer. finish() then
// leaves the tokenizer as its own calls would have.
class JsonUtf8Scanner
{
public:
    JsonUtf8Scanner() = default;
    ~JsonUtf8Scanner();
    JsonUtf8Scanner(const JsonUtf8Scanner&) = delete;
    JsonUtf8Scanner& operator=(const JsonUtf8Scanner&) = delete;

    // Takes over the first step of a tokenizer that has read nothing yet,
    // when its input is UTF-8 from a JsonMemoryStream; false otherwise, and
    // the tokenizer is then used as it is.
    bool start(JsonTokenizer* tokenizer, JsonArena* arena, bool trim);
    JsonToken next();
    // Hands the state after the last token back to the tokenizer.
    void finish();

    // After ElementStart the stored name, after Value the stored text
    // (trimmed when asked to), null when memory ran out; after ElementEnd
    // the name of the element that ends and its length.
    const char16_t* text = nullptr;
    int length = 0;
    int error = 0;
    qint64 line = 1;

private:
    JsonToken scan();
    char16_t unitAt(const unsigned char* p, int& bytes) const;
    void skipSpace();
    JsonToken fail(int code);
    JsonToken memberName();
    JsonToken closeElement(bool comma);
    JsonToken word(char16_t first);
    JsonToken number();
    // Decodes a string whose opening quote lies behind p_ into the output.
    void readString(char16_t quote);
    void readEscape();

    // The output: a stored string written in place in the arena's current
    // block, or in the scratch buffer once the block is full.
    void beginText();
    bool roomFor(size_t units)
    {
        return static_cast<size_t>(outEnd_ - out_) >= units || spill(units);
    }
    bool spill(size_t units);
    void put(char16_t c)
    {
        if (roomFor(1))
            *out_++ = c;
    }
    const char16_t* endText(bool trim);
    const char16_t* storeCopy(const char16_t* units, size_t count);
    bool pushName(const char16_t* name);

    JsonTokenizer* tokenizer_ = nullptr;
    JsonMemoryStream* stream_ = nullptr;
    JsonArena* arena_ = nullptr;
    bool trim_ = true;
    const unsigned char* p_ = nullptr;
    const unsigned char* end_ = nullptr;
    int pushedBack_ = -1;
    bool pendingEnd_ = false;
    JsonToken last_ = JsonToken::Error;

    char16_t* base_ = nullptr;   // first unit of the text being written
    char16_t* out_ = nullptr;    // next unit to write
    char16_t* outEnd_ = nullptr; // end of the room, less one unit for the zero
    bool inScratch_ = false;
    bool outFailed_ = false;
    char16_t* scratch_ = nullptr;
    size_t scratchUnits_ = 0;

    // The open names, as the tokenizer's name stack holds them: stored
    // names, null for an array.
    const char16_t** names_ = nullptr;
    int depth_ = 0;
    int nameCapacity_ = 0;
};
