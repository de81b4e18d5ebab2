#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// Reads a process's resident memory (VmRSS) every few milliseconds on a
// thread of its own, from start() until stop() or the process's end, and
// sums it up: the first value, the peak, the value at each quarter of the
// time sampled.
class ResidentMemorySampler {
public:
    static constexpr int64_t limitKiB = 64 * 1024;  // the growth a side may show

    struct Summary {
        int64_t startKiB = 0;
        int64_t peakKiB = 0;
        int64_t quarterKiB[4] = {0, 0, 0, 0};  // at 25, 50, 75 and 100% of the time
        int samples = 0;
        bool withinLimit() const { return peakKiB - startKiB <= limitKiB; }
        // "start=... peak=... q1=... q2=... q3=... q4=..." in KiB.
        std::string fields(const char* prefix) const;
    };

    explicit ResidentMemorySampler(pid_t pid, int intervalMs = 5);
    ~ResidentMemorySampler();
    void start();
    Summary stop();
    // Waits until the process is gone, then sums up.
    Summary waitForEnd();
    // VmRSS of the process in KiB; -1 once it is gone.
    static int64_t residentKiB(pid_t pid);

private:
    void run();
    Summary summary();
    const pid_t pid;
    const int intervalMs;
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::mutex lock;
    std::vector<std::pair<int64_t, int64_t>> samples;  // (ms since start, KiB)
};
