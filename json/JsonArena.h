#pragma once

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstring>

// Memory of the parsed trees: large blocks, carved one allocation behind the
// other, that stay allocated and serve the next parse again. Requests bigger
// than a block get blocks of their own, freed when the arena is rewound.
class JsonArena
{
public:
    explicit JsonArena(int blockSize);
    ~JsonArena();
    JsonArena(const JsonArena&) = delete;
    JsonArena& operator=(const JsonArena&) = delete;

    // n bytes at an address that is a multiple of align (a power of two, at
    // most 8); null when n is below 1 or memory ran out.
    void* allocate(size_t n, size_t align)
    {
        const size_t pad = (align - (reinterpret_cast<quintptr>(free_) & (align - 1))) & (align - 1);
        if (n >= 1 && static_cast<size_t>(left_) >= pad + n) {
            char* p = free_ + pad;
            free_ = p + n;
            left_ -= static_cast<int>(pad + n);
            return p;
        }
        return allocateSlow(n, align);
    }
    // The free part of the current block, at an even address, for a record
    // whose size is known only once it is written; its size in bytes goes to
    // room. take() then claims the first n bytes (n at most room).
    char* freeSpace(size_t& room)
    {
        const size_t pad = reinterpret_cast<quintptr>(free_) & 1;
        room = static_cast<size_t>(left_) > pad ? static_cast<size_t>(left_) - pad : 0;
        return room ? free_ + pad : nullptr;
    }
    void take(size_t n)
    {
        const size_t pad = reinterpret_cast<quintptr>(free_) & 1;
        free_ += pad + n;
        left_ -= static_cast<int>(pad + n);
    }
    // A stored string: the 32-bit count of the units, the units and a zero
    // unit. Returns its first unit; null when memory ran out.
    const char16_t* storeText(const char16_t* units, size_t count);
    // Makes every block available again; frees the blocks of single requests.
    void rewind();
    // Frees every block.
    void freeAll();
    // Frees every block and takes the new size for later ones.
    void setBlockSize(int size);
    int blockSize() const { return blockSize_; }
    // Bytes of all blocks taken from the heap.
    qint64 total() const { return total_; }

private:
    void* allocateSlow(size_t n, size_t align);

    struct Block
    {
        Block* next;
    };
    static constexpr size_t LinkSize = 8;

    Block* spare_ = nullptr;
    Block* blocks_ = nullptr;
    char* free_ = nullptr;
    Block* large_ = nullptr;
    int blockSize_;
    int left_ = 0;
    qint64 total_ = 0;
};

inline const char16_t* JsonArena::storeText(const char16_t* units, size_t count)
{
    if (count > (UINT32_MAX - 8) / 2)
        return nullptr;
    char* p = static_cast<char*>(allocate(sizeof(uint32_t) + (count + 1) * sizeof(char16_t), 2));
    if (!p)
        return nullptr;
    const uint32_t stored = static_cast<uint32_t>(count);
    std::memcpy(p, &stored, sizeof stored);
    auto* text = reinterpret_cast<char16_t*>(p + sizeof stored);
    if (count)
        std::memcpy(text, units, count * sizeof(char16_t));
    text[count] = 0;
    return text;
}
