// The hand-over between the table stream's threads: the wake event's
// arm/cancel/wait/signal rules, the ring and the linked queue, and a million
// blocks through each between two threads, in order, with no lost wake-up.
#include "BlockQueue.h"
#include "BlockRing.h"
#include "WakeEvent.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// ---------------------------------------------------------------- wake event

TEST(WakeEventRules, SignalWhileNotArmedReleasesNothing) {
    WakeEvent event;
    event.signal();
    event.arm();
    EXPECT_FALSE(event.wait(30));
    EXPECT_TRUE(event.isArmed());  // a timed-out wait leaves the event armed
}

TEST(WakeEventRules, SignalAfterArmEndsTheWaitAndTheNextArmSwallowsItsRelease) {
    WakeEvent event;
    event.arm();
    event.signal();
    EXPECT_FALSE(event.isArmed());
    auto start = Clock::now();
    EXPECT_TRUE(event.wait(5000));
    EXPECT_LT(msSince(start), 1000);
    // The release is still in the semaphore: the arm takes it, so the
    // following wait blocks instead of returning at once.
    start = Clock::now();
    event.arm(5000);
    EXPECT_LT(msSince(start), 1000);
    EXPECT_FALSE(event.wait(50));
}

TEST(WakeEventRules, CancelWithoutSignalLeavesNothingToSwallow) {
    WakeEvent event;
    event.arm();
    event.cancel();
    EXPECT_FALSE(event.isArmed());
    auto start = Clock::now();
    event.arm(2000);  // would wait for a release that never comes
    EXPECT_LT(msSince(start), 1000);
    EXPECT_TRUE(event.isArmed());
}

TEST(WakeEventRules, TimedOutWaitIsRearmedWithoutWaiting) {
    WakeEvent event;
    event.arm();
    EXPECT_FALSE(event.wait(20));
    auto start = Clock::now();
    event.arm(2000);
    EXPECT_LT(msSince(start), 1000);
    EXPECT_TRUE(event.isArmed());
}

TEST(WakeEventRules, SignalFromAnotherThreadWakesABlockedWaiter) {
    for (bool yield : {false, true}) {
        WakeEvent event(yield);
        event.arm();
        std::thread signaller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            event.signal();
        });
        EXPECT_TRUE(event.wait(10000));
        signaller.join();
    }
}

// ---------------------------------------------------------------- ring and queue

struct Counted {
    explicit Counted(int* deaths) : deaths(deaths) {}
    ~Counted() { ++*deaths; }
    int* deaths;
};

TEST(BlockRingRules, HoldsOneLessThanItsCapacityAndOwnsWhatIsLeft) {
    int deaths = 0;
    {
        BlockRing<Counted> ring(4);
        EXPECT_EQ(ring.pop(), nullptr);  // an empty ring gives nothing and stays usable
        Counted* items[4] = {new Counted(&deaths), new Counted(&deaths), new Counted(&deaths), new Counted(&deaths)};
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(ring.push(items[i]));
        EXPECT_FALSE(ring.push(items[3]));
        EXPECT_EQ(ring.pop(), items[0]);
        EXPECT_TRUE(ring.push(items[3]));  // wraps around
        EXPECT_EQ(ring.pop(), items[1]);
        delete items[0];
        delete items[1];
        EXPECT_EQ(deaths, 2);
    }
    EXPECT_EQ(deaths, 4);  // items 2 and 3 went with the ring
}

TEST(BlockRingRules, RingOfHoldersPlusTwoNeverFills) {
    // N holders circulating through two rings of capacity N + 2, in any
    // interleaving, always find room.
    const int n = 3;
    BlockRing<int> freeRing(n + 2), fullRing(n + 2);
    int holders[n];
    for (int& h : holders) ASSERT_TRUE(freeRing.push(&h));
    for (int round = 0; round < 50; ++round) {
        for (int k = 0; k <= round % n; ++k) {
            int* h = freeRing.pop();
            ASSERT_NE(h, nullptr);
            ASSERT_TRUE(fullRing.push(h));
        }
        while (int* h = fullRing.pop()) ASSERT_TRUE(freeRing.push(h));
    }
    while (freeRing.pop()) {}  // the holders are the test's, not the ring's
}

TEST(BlockQueueRules, KeepsOrderAndNullItemsAndOwnsOnlyWhenAsked) {
    int deaths = 0;
    {
        BlockQueue<Counted> owning(true), borrowing(false);
        Counted kept(&deaths);
        Counted* a = new Counted(&deaths);
        Counted* b = new Counted(&deaths);
        Counted* got = nullptr;
        EXPECT_FALSE(owning.pop(&got));
        owning.push(a);
        owning.push(nullptr);  // the end item
        owning.push(b);
        ASSERT_TRUE(owning.pop(&got));
        EXPECT_EQ(got, a);
        ASSERT_TRUE(owning.pop(&got));
        EXPECT_EQ(got, nullptr);
        delete a;
        // Nodes come back through the cache: a long run in lock step needs none new.
        for (int i = 0; i < 1000; ++i) {
            borrowing.push(&kept);
            ASSERT_TRUE(borrowing.pop(&got));
            ASSERT_EQ(got, &kept);
        }
        borrowing.push(&kept);
        EXPECT_EQ(deaths, 1);
    }
    EXPECT_EQ(deaths, 3);  // b went with its queue; the borrowed item was not deleted by it
}

// ---------------------------------------------------------------- two threads

constexpr int blockCount = 1000000;
constexpr int timeoutMs = 10000;

struct Holder {
    int sequence = -1;
};

// The consumers' waiting pattern: look, arm, look again, wait, look.
// A wait that runs out of time means a lost wake-up: the other side had
// nothing left to do but wait for this one.
template <typename TryTake>
Holder* takeWaiting(WakeEvent& event, std::atomic<int>& lostWakeUps, TryTake tryTake) {
    Holder* item;
    if (tryTake(&item)) return item;
    for (;;) {
        event.arm();
        if (tryTake(&item)) {
            event.cancel();
            return item;
        }
        if (!event.wait(timeoutMs)) {
            ++lostWakeUps;
            return nullptr;
        }
        if (tryTake(&item)) return item;
    }
}

struct Exchange {
    std::vector<Holder> holders;
    std::atomic<int> lostWakeUps{0};
    std::atomic<int> outOfOrder{0};
    int received = 0;
};

// Producer fills holders taken from a pool and hands them to the consumer,
// which checks their order and gives them back; both sides sleep often, as
// the pool is small.
template <typename Pool, typename Work>
void runExchange(Exchange& x, Pool& pool, WakeEvent& poolEvent, Work& work, WakeEvent& workEvent) {
    std::thread consumer([&] {
        for (;;) {
            Holder* h = takeWaiting(workEvent, x.lostWakeUps, [&](Holder** out) { return work.tryTake(out); });
            if (!h) break;
            if (h->sequence != x.received) ++x.outOfOrder;
            if (++x.received == blockCount) break;
            pool.give(h);
            poolEvent.signal();
        }
    });
    for (int i = 0; i < blockCount; ++i) {
        Holder* h = takeWaiting(poolEvent, x.lostWakeUps, [&](Holder** out) { return pool.tryTake(out); });
        if (!h) break;
        h->sequence = i;
        work.give(h);
        workEvent.signal();
        if (i % 4096 == 0) std::this_thread::yield();  // let the consumer drain and sleep
    }
    consumer.join();
}

struct RingSide {
    explicit RingSide(uint32_t capacity) : ring(capacity) {}
    bool tryTake(Holder** out) { return (*out = ring.pop()) != nullptr; }
    void give(Holder* h) { ASSERT_TRUE(ring.push(h)); }
    BlockRing<Holder> ring;
    ~RingSide() { while (ring.pop()) {} }  // the holders belong to the test
};

struct QueueSide {
    bool tryTake(Holder** out) { return queue.pop(out); }
    void give(Holder* h) { queue.push(h); }
    BlockQueue<Holder> queue;
};

TEST(TwoThreads, MillionBlocksThroughRingsInOrder) {
    // As a receiver connection: N = 2 holders, rings of N + 2, the producer's
    // event yielding after each wait.
    Exchange x;
    x.holders.resize(2);
    RingSide freeRing(4), fullRing(4);
    for (Holder& h : x.holders) freeRing.give(&h);
    WakeEvent freeEvent(true), fullEvent(false);
    runExchange(x, freeRing, freeEvent, fullRing, fullEvent);
    EXPECT_EQ(x.received, blockCount);
    EXPECT_EQ(x.outOfOrder.load(), 0);
    EXPECT_EQ(x.lostWakeUps.load(), 0);
}

TEST(TwoThreads, MillionBlocksThroughQueuesInOrder) {
    // As the sender's pool and send queue: a few holders circulate.
    Exchange x;
    x.holders.resize(3);
    QueueSide pool, sendQueue;
    for (Holder& h : x.holders) pool.give(&h);
    WakeEvent poolEvent, sendEvent;
    runExchange(x, pool, poolEvent, sendQueue, sendEvent);
    EXPECT_EQ(x.received, blockCount);
    EXPECT_EQ(x.outOfOrder.load(), 0);
    EXPECT_EQ(x.lostWakeUps.load(), 0);
}

}  // namespace
