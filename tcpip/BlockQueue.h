#pragma once
// An unbounded linked queue for exactly one producer thread and one consumer
// thread, without a lock. The consumer's position is the last node it took;
// the nodes before it form a cache from which the producer takes its next
// nodes, so that a push in steady state allocates nothing. A null value is
// an item like any other (the senders use it as the end item).

#include "WakeEvent.h"

#include <atomic>

template <typename T>
class BlockQueue {
public:
    // With ownsItems, items still queued are deleted with the queue.
    explicit BlockQueue(bool ownsItems = false) : ownsItems(ownsItems) {
        Node* dummy = new Node;
        consumerPos.store(dummy, std::memory_order_relaxed);
        producerLast = cacheFirst = consumerPosCopy = dummy;
    }
    ~BlockQueue() {
        T* item;
        while (pop(&item))
            if (ownsItems) delete item;
        Node* n = cacheFirst;
        while (n) {
            Node* next = n->next.load(std::memory_order_relaxed);
            delete n;
            n = next;
        }
    }
    BlockQueue(const BlockQueue&) = delete;
    BlockQueue& operator=(const BlockQueue&) = delete;

    // Producer.
    void push(T* value) {
        Node* node = takeNode();
        node->next.store(nullptr, std::memory_order_relaxed);
        node->value = value;
        // Publishes the value with the link.
        producerLast->next.store(node, std::memory_order_release);
        producerLast = node;
    }
    // Consumer. False when the queue is empty; else stores the item (which may be null).
    bool pop(T** value) {
        Node* pos = consumerPos.load(std::memory_order_relaxed);
        Node* next = pos->next.load(std::memory_order_acquire);
        if (!next) return false;
        *value = next->value;
        // The node left behind joins the producer's cache.
        consumerPos.store(next, std::memory_order_release);
        return true;
    }

private:
    struct Node {
        std::atomic<Node*> next{nullptr};
        T* value = nullptr;
    };

    Node* takeNode() {
        if (cacheFirst == consumerPosCopy) {
            consumerPosCopy = consumerPos.load(std::memory_order_acquire);
            if (cacheFirst == consumerPosCopy) return new Node;
        }
        Node* node = cacheFirst;
        cacheFirst = cacheFirst->next.load(std::memory_order_relaxed);
        return node;
    }

    const bool ownsItems;
    // Consumer side.
    std::atomic<Node*> consumerPos;
    // Producer side, on another cache line.
    alignas(64) Node* producerLast;
    Node* cacheFirst;
    Node* consumerPosCopy;
};

// The consumer's waiting pop of the hand-over pattern (see WakeEvent.h) on
// one queue and the event its producer signals. True with the item (which
// may be the end item, null); false when `stopped()` says to give up. An
// item already queued is taken without asking. The waits are bounded, so a
// stop without a signal is still seen within sliceMs.
template <typename T, typename Stopped>
bool popOrWait(BlockQueue<T>& queue, WakeEvent& event, const Stopped& stopped, T** item, int sliceMs = 100) {
    if (queue.pop(item)) return true;
    for (;;) {
        event.arm();
        if (stopped()) {
            event.cancel();
            return false;
        }
        if (queue.pop(item)) {
            event.cancel();
            return true;
        }
        // A wait that ran out leaves the event armed: disarm it before looking.
        if (!event.wait(sliceMs)) event.cancel();
        if (stopped()) return false;
        if (queue.pop(item)) return true;
    }
}
