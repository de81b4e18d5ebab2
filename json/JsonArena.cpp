/*
 * Hands out memory from a chain of equal blocks by moving free_ forward and counting left_ down.
 * allocateSlow takes over when the current block is too full, rewind() makes the chain reusable
 * for the next parse, and freeAll() returns it to the heap. Whatever was handed out before a
 * rewind must no longer be used.
 */
#include "JsonArena.h"

#include <cstdint>
#include <cstdlib>

static_assert(sizeof(void*) <= 8, "the block link must fit in front of the payload");

JsonArena::JsonArena(int blockSize) : blockSize_(blockSize) {}

JsonArena::~JsonArena()
{
    freeAll();
}

void* JsonArena::allocateSlow(size_t n, size_t align)
{
    if (n < 1)
        return nullptr;
    size_t pad = (align - (reinterpret_cast<uintptr_t>(free_) & (align - 1))) & (align - 1);
    if (static_cast<size_t>(left_) < pad + n) {
        // A request over blockSize_ - 8 bytes, 4089 with blocks of 4096, gets its own block; free_
        // and left_ stay on the current one.
        if (static_cast<qint64>(n) > static_cast<qint64>(blockSize_) - static_cast<qint64>(LinkSize)) {
            if (n > SIZE_MAX - LinkSize)
                return nullptr;
            auto* big = static_cast<Block*>(std::malloc(n + LinkSize));
            if (!big)
                return nullptr;
            big->next = large_;
            large_ = big;
            total_ += static_cast<qint64>(n + LinkSize);
            return reinterpret_cast<char*>(big) + LinkSize;
        }
        Block* block = spare_;
        if (block) {
            spare_ = block->next;
        } else {
            block = static_cast<Block*>(std::malloc(static_cast<size_t>(blockSize_)));
            if (!block)
                return nullptr;
            block->next = blocks_;
            blocks_ = block;
            total_ += blockSize_;
        }
        free_ = reinterpret_cast<char*>(block) + LinkSize;
        left_ = blockSize_ - static_cast<int>(LinkSize);
        // malloc's alignment plus the 8 bytes of LinkSize leave free_ aligned.
        pad = 0;
    }
    char* p = free_ + pad;
    free_ = p + n;
    left_ -= static_cast<int>(pad + n);
    return p;
}

void JsonArena::rewind()
{
    spare_ = blocks_;
    free_ = nullptr;
    left_ = 0;
    while (large_) {
        Block* next = large_->next;
        std::free(large_);
        large_ = next;
    }
}

void JsonArena::freeAll()
{
    rewind();
    while (blocks_) {
        Block* next = blocks_->next;
        std::free(blocks_);
        blocks_ = next;
    }
    // rewind() left it pointing at a block that is now freed.
    spare_ = nullptr;
    total_ = 0;
}

void JsonArena::setBlockSize(int size)
{
    freeAll();
    blockSize_ = size;
}
