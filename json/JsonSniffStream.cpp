#include "JsonSniffStream.h"

#include <cstring>

int JsonSniffStream::fill(JsonCharStream* source)
{
    readPos_ = end_ = buffer_;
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

void JsonSniffStream::skipByteOrderMark()
{
    const unsigned char* b = readPos_;
    const int n = remaining();
    int skip = 0;
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF)
        skip = 2;
    else if (n >= 4 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0)
        skip = 4;
    else if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE)
        skip = 2;
    else if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        skip = 3;
    else if (n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF)
        skip = 4;
    readPos_ += skip;
}
