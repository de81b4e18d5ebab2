#pragma once

#include "JsonCharStream.h"

// Holds the first bytes of an input, read ahead by the tokenizer to skip a
// byte-order mark and to guess the encoding, and replays them once.
class JsonSniffStream : public JsonCharStream
{
public:
    enum { Capacity = 512 };

    // Reads up to Capacity bytes from source. Returns the number read, or a
    // negative number when the source failed.
    int fill(JsonCharStream* source);

    int read(char* buffer, int max) override;

    // Moves the read pointer past a byte-order mark at the front, if any.
    void skipByteOrderMark();

    const unsigned char* data() const { return buffer_; }
    int size() const { return static_cast<int>(end_ - buffer_); }
    int remaining() const { return static_cast<int>(end_ - readPos_); }

private:
    unsigned char buffer_[Capacity];
    unsigned char* readPos_ = buffer_;
    unsigned char* end_ = buffer_;
};

// The length of the byte-order mark that the size bytes at bytes begin with;
// 0 for none.
int jsonByteOrderMarkLength(const unsigned char* bytes, int size);
