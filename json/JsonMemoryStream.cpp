/*
 * Copies a memory range out in chunks, advancing current until reads return 0.
 */
#include "JsonMemoryStream.h"

#include <cstddef>
#include <cstring>

int JsonMemoryStream::read(char* buffer, int max)
{
    if (max <= 0 || !current || current >= end)
        return 0;
    const ptrdiff_t left = end - current;
    // Narrows to int only when left is below max, so huge ranges cannot overflow.
    const int n = left < max ? static_cast<int>(left) : max;
    std::memcpy(buffer, current, static_cast<size_t>(n));
    current += n;
    return n;
}
