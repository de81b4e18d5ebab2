#pragma once

#include "JsonCharStream.h"

// Delivers a range of the caller's memory. The caller sets both pointers
// before each parse; the memory stays the caller's.
class JsonMemoryStream : public JsonCharStream
{
public:
    JsonMemoryStream() = default;
    JsonMemoryStream(const char* begin, const char* end) : current(begin), end(end) {}

    int read(char* buffer, int max) override;

    const char* current = nullptr; // next byte to deliver
    const char* end = nullptr;     // one past the last byte
};
