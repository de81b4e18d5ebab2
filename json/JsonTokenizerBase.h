#pragma once

#include "JsonCharStream.h"
#include "JsonToUtf16Stream.h"

#include <QtGlobal>

#include <cstddef>

// The kinds of token that JsonTokenizer::nextToken returns.
enum class JsonToken : int {
    ElementStart = 1,
    ElementEnd = 2,
    Value = 3,
    EndOfInput = 6,
    Error = 8
};

// The part of the tokenizer that does not depend on the syntax: the input
// streams, the work buffer of UTF-16 text and its refills, whitespace and
// line counting.
class JsonTokenizerBase
{
    friend class JsonUtf8Scanner;

public:
    enum Encoding { Utf32 = 1, Utf16 = 2, Utf8 = 3, Multibyte = 4 };

    JsonTokenizerBase(JsonCharStream* source, int bufferSize);
    virtual ~JsonTokenizerBase();
    JsonTokenizerBase(const JsonTokenizerBase&) = delete;
    JsonTokenizerBase& operator=(const JsonTokenizerBase&) = delete;

    virtual void reset();
    virtual void freeBuffers();
    virtual JsonToken nextToken() = 0;
    virtual int column();
    // Returns false when the encoding was taken, true when it is unknown.
    virtual bool setEncoding(int encoding);
    virtual int getEncoding();

    // Refused (returns true) once a token was read since construction or reset.
    bool setBufferSize(int size);
    void setAutoDetectEncoding(bool on) { autoDetect_ = on; }
    // The objects and arrays open behind the last token.
    int openElements() const { return depth_; }

protected:
    JsonCharStream* active_;
    JsonCharStream* raw_;
    int bufferSize_;
    int state_ = 0;
    int depth_ = 0;

public:
    // What the last token returned: read directly by the document builder.
    int tokenLength = 0;
    qint64 line = 1;
    int error = 0;
    const char16_t* tokenText = nullptr;
    // Set when the input ended inside a quoted text; cleared by reset().
    bool endedInText = false;

protected:
    static bool isSpace(char16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // First step of an input: allocates the buffer, sniffs the encoding,
    // skips a byte-order mark and fills the buffer. Sets error on failure.
    bool startInput();
    // Makes more text available at the end of the buffer; keeps everything
    // from keep_ on and shifts pos_, keep_ and mark_ with it. Returns false
    // (with error set) when the stream failed or memory ran out.
    bool refill();
    // The unit at pos_, after a refill when pos_ reached the filled end.
    // A zero unit below the limit is the end of the input.
    bool current(char16_t& c)
    {
        c = buffer_[pos_];
        if (c == 0 && pos_ >= limit_) {
            if (!refill())
                return false;
            c = buffer_[pos_];
        }
        return true;
    }
    // Skips whitespace from pos_, counting line breaks.
    bool skipSpace()
    {
        // Most tokens are followed by nothing or by one blank.
        char16_t c = buffer_[pos_];
        if (c == ' ')
            c = buffer_[++pos_];
        if (c > ' ')
            return true;
        return skipSpaceRun();
    }
    bool skipSpaceRun();
    bool fail(int code);

    bool autoDetect_ = true;
    int requestedEncoding_ = Utf16;
    JsonToUtf16Stream converter_;
    char16_t* buffer_ = nullptr;
    size_t pos_ = 0;   // next unit to read
    size_t limit_ = 0; // end of the filled part; buffer_[limit_] is a zero sentinel
    size_t keep_ = 0;  // start of the text a refill must keep
    size_t mark_ = 0;  // a further index that a refill shifts
    bool endOfInput_ = false;

private:
    int readStream(JsonCharStream* stream, size_t units);
    int oddByte_ = -1; // half a unit left by a raw stream's odd read
};
