/*
 * Hands out cells from a chain of blocks by advancing an offset, and reset rewinds to the first
 * block so that the next row reuses the storage. Existing blocks are never resized, which keeps
 * earlier pointers valid.
 */
#include "RowBuffer.h"
#include <cstdlib>
#include <new>

RowBuffer::RowBuffer(int initialSize) {
    if (initialSize > 0) addBlock(size_t(initialSize));
}

RowBuffer::~RowBuffer() {
    for (Block& b : blocks) std::free(b.data);
}

void RowBuffer::addBlock(size_t atLeast) {
    size_t size = 4096;
    // Each new block at least doubles the last: after 4096, a request for 10000 bytes tries 8192
    // and settles on 16384.
    if (!blocks.empty()) size = blocks.back().size * 2;
    while (size < atLeast) size *= 2;
    addExactBlock(size);
}

void RowBuffer::addExactBlock(size_t size) {
    char* p = static_cast<char*>(std::malloc(size));
    if (!p) throw std::bad_alloc();
    blocks.push_back({p, size});
}

void RowBuffer::reserve(size_t n) {
    if (blocks.empty() && n > 0) addExactBlock(allocSize(n));
}

char* RowBuffer::alloc(size_t n) {
    n = allocSize(n);
    while (current < blocks.size()) {
        Block& b = blocks[current];
        if (b.size - used >= n) {
            char* p = b.data + used;
            used += n;
            return p;
        }
        // What is left of this block stays unused until the next reset.
        ++current;
        used = 0;
    }
    addBlock(n);
    current = blocks.size() - 1;
    used = n;
    return blocks.back().data;
}

void RowBuffer::reset() {
    current = 0;
    used = 0;
}

void RowBuffer::deepReset(int size) {
    for (Block& b : blocks) std::free(b.data);
    blocks.clear();
    current = 0;
    used = 0;
    if (size > 0) addBlock(size_t(size));
}

size_t RowBuffer::capacity() const {
    size_t c = 0;
    for (const Block& b : blocks) c += b.size;
    return c;
}
