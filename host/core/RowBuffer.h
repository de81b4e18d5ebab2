#pragma once
#include <cstddef>
#include <vector>

// Owns the bytes of the text cells an action makes for its output rows.
// reset() is called for every row; storage is kept and reused, and a cell
// never moves when later cells are added (blocks are chained, not grown).
class RowBuffer {
public:
    explicit RowBuffer(int initialSize = 0);
    ~RowBuffer();
    RowBuffer(const RowBuffer&) = delete;
    RowBuffer& operator=(const RowBuffer&) = delete;

    // n bytes, 8-aligned, valid until the next reset.
    char* alloc(size_t n);
    // What alloc(n) takes of a block (n rounded up to the alignment).
    static size_t allocSize(size_t n) { return n ? (n + 7) & ~size_t(7) : 8; }
    // A buffer without storage takes exactly n bytes as its first block in
    // place of the default 4 KiB, for a buffer filled once with a known
    // amount (a kept copy of a row). A buffer with storage keeps it.
    void reserve(size_t n);
    // Forget the cells of the previous row; keeps the storage.
    void reset();
    // Frees every block; keeps (or makes) one of `size` bytes.
    void deepReset(int size);
    size_t capacity() const;

private:
    struct Block { char* data; size_t size; };
    std::vector<Block> blocks;
    size_t current = 0;  // index of the block being filled
    size_t used = 0;     // bytes used in it
    void addBlock(size_t atLeast);
    void addExactBlock(size_t size);
};
