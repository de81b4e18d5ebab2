#pragma once

#include "JsonCharStream.h"

#include <cwchar>

// Decodes the bytes of another stream into UTF-16 code units (machine byte
// order). Bytes of a sequence that is split between two reads stay pending
// in the stream's buffer until the rest arrives.
class JsonToUtf16Stream : public JsonCharStream
{
public:
    enum Encoding { Utf32 = 1, Utf8 = 3, Multibyte = 4 };

    JsonToUtf16Stream() = default;
    ~JsonToUtf16Stream() override;
    JsonToUtf16Stream(const JsonToUtf16Stream&) = delete;
    JsonToUtf16Stream& operator=(const JsonToUtf16Stream&) = delete;

    int read(char* dst, int max) override;
    void setBufferSize(int size) override;
    void setSource(JsonCharStream* source) override { source_ = source; }
    JsonCharStream* getSource() override { return source_; }
    void reset() override;

    void setEncoding(int encoding) { encoding_ = encoding; }
    int encoding() const { return encoding_; }
    // Frees the byte buffer (the next read allocates it again).
    void freeBuffer();

private:
    // Converts pending bytes into at most maxUnits units; consumed bytes are
    // dropped and the rest moved to the buffer's front. Returns the units written.
    int convert(char16_t* dst, int maxUnits);
    int convertUtf8(char16_t* dst, int maxUnits, int& used);
    int convertUtf32(char16_t* dst, int maxUnits, int& used);
    int convertMultibyte(char16_t* dst, int maxUnits, int& used);

    JsonCharStream* source_ = nullptr;
    int encoding_ = Utf8;
    std::mbstate_t state_{};
    int bufferSize_ = 0; // bytes the reader asks for at most, halved
    int capacity_ = 0;   // bytes allocated
    int pending_ = 0;
    char16_t heldUnit_ = 0; // a low surrogate still to deliver
    unsigned char* buffer_ = nullptr;
};
