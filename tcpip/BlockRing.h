#pragma once
// A fixed ring of holder pointers for exactly one producer thread and one
// consumer thread, without a lock. It holds at most capacity - 1 items: a
// receiver with N holders per connection builds its rings with capacity
// N + 2, so that a push never finds the ring full. The ring owns what is
// still in it when it is destroyed.

#include <atomic>
#include <cstdint>
#include <memory>

template <typename T>
class BlockRing {
public:
    explicit BlockRing(uint32_t capacity) : capacity(capacity < 2 ? 2 : capacity), holders(new T*[this->capacity]) {}
    ~BlockRing() {
        while (T* item = pop()) delete item;
    }
    BlockRing(const BlockRing&) = delete;
    BlockRing& operator=(const BlockRing&) = delete;

    // Producer. False, storing nothing, when the ring is full.
    bool push(T* item) {
        const uint32_t w = writeIndex.load(std::memory_order_relaxed);
        const uint32_t next = (w + 1) % capacity;
        if (next == readIndex.load(std::memory_order_acquire)) return false;
        holders[w] = item;
        writeIndex.store(next, std::memory_order_release);
        return true;
    }
    // Consumer. Null when the ring is empty.
    T* pop() {
        const uint32_t r = readIndex.load(std::memory_order_relaxed);
        if (r == writeIndex.load(std::memory_order_acquire)) return nullptr;
        T* item = holders[r];
        readIndex.store((r + 1) % capacity, std::memory_order_release);
        return item;
    }
    bool isEmpty() const {
        return readIndex.load(std::memory_order_acquire) == writeIndex.load(std::memory_order_acquire);
    }
    uint32_t size() const { return capacity; }

private:
    const uint32_t capacity;
    std::unique_ptr<T*[]> holders;
    // Each index is written by one side only; apart, so the two sides do not
    // share a cache line.
    alignas(64) std::atomic<uint32_t> readIndex{0};
    alignas(64) std::atomic<uint32_t> writeIndex{0};
};
