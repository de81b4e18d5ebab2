/*
 * Buffers the head of an input with fill(), after which skipByteOrderMark() can move the read
 * position before read() hands out the rest once.
 */
#include "JsonSniffStream.h"

#include <cstring>

int JsonSniffStream::fill(JsonCharStream* source)
{
    readPos_ = end_ = buffer_;
    // A source may deliver less than asked, so reading goes on until the buffer is full or a read
    // returns 0.
    while (end_ < buffer_ + Capacity) {
        const int n = source->read(reinterpret_cast<char*>(end_), static_cast<int>(buffer_ + Capacity - end_));
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        end_ += n > buffer_ + Capacity - end_ ? buffer_ + Capacity - end_ : n;
    }
    return size();
}

int JsonSniffStream::read(char* buffer, int max)
{
    int n = remaining();
    if (n > max)
        n = max;
    if (n <= 0)
        return 0;
    std::memcpy(buffer, readPos_, static_cast<size_t>(n));
    readPos_ += n;
    return n;
}

int jsonByteOrderMarkLength(const unsigned char* b, int n)
{
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF)
        return 2;
    // Must come before the two-byte FF FE test, which is a prefix of this mark and would leave its
    // two zero bytes in the data.
    if (n >= 4 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0)
        return 4;
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE)
        return 2;
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        return 3;
    if (n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF)
        return 4;
    return 0;
}

void JsonSniffStream::skipByteOrderMark()
{
    readPos_ += jsonByteOrderMarkLength(readPos_, remaining());
}
