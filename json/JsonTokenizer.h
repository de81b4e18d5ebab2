#pragma once

#include "JsonTokenizerBase.h"

// Turns JSON text into a flat sequence of tokens describing a tree of named
// elements: every object member and every array item is an element (array
// items are named "a"); a scalar is a Value inside its element. Strings are
// unescaped in place in the work buffer; tokenText stays valid until the
// next call.
class JsonTokenizer : public JsonTokenizerBase
{
    friend class JsonUtf8Scanner;

public:
    JsonTokenizer(JsonCharStream* source, int bufferSize);
    ~JsonTokenizer() override;

    void reset() override;
    void freeBuffers() override;
    JsonToken nextToken() override;

private:
    JsonToken produce();
    JsonToken failToken(int code);
    bool readString(char16_t quote);
    JsonToken readMemberName();
    JsonToken readNumber();
    JsonToken readWord(char16_t first);
    JsonToken closeElement(bool comma);
    bool pushName(const char16_t* text, size_t length);
    // The block of the name stack: pointers from the front, names from the back.
    char16_t** entries() const { return reinterpret_cast<char16_t**>(nameStack_); }

    char* nameStack_ = nullptr;
    char16_t* itemName_ = nullptr;
    int pushedBack_ = -1;
    int nameStackSize_ = 512;
    bool pendingEnd_ = false;
};
