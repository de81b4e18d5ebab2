/*
 * Samples one process's resident memory from /proc on a second thread and reduces the readings to
 * a start value, a peak and four quarter values. start() clears the old samples and launches
 * run(), which loops until the stop flag is set or a reading fails. stop() sets that flag and
 * joins, while waitForEnd() only joins and so depends on the process ending. Both sum up after the
 * join. A new start() must follow one of them, because assigning to a std::thread that is still
 * joinable terminates the program.
 */
#include "ResidentMemorySampler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

ResidentMemorySampler::ResidentMemorySampler(pid_t p, int ms) : pid(p), intervalMs(ms) {}

ResidentMemorySampler::~ResidentMemorySampler() {
    stopping = true;
    // Destroying a joinable std::thread would terminate the program; after stop() there is nothing
    // left to join.
    if (thread.joinable()) thread.join();
}

int64_t ResidentMemorySampler::residentKiB(pid_t p) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", int(p));
    FILE* f = std::fopen(path, "r");
    if (!f) return -1;
    char line[256];
    int64_t kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            // atoll() skips the blanks after the label and stops at the unit: "VmRSS:   5120 kB"
            // gives 5120.
            kib = std::atoll(line + 6);
            break;
        }
    std::fclose(f);
    return kib;  // a zombie has no VmRSS line: gone as well
}

void ResidentMemorySampler::start() {
    stopping = false;
    samples.clear();
    thread = std::thread([this] { run(); });
}

void ResidentMemorySampler::run() {
    const auto begin = std::chrono::steady_clock::now();
    while (!stopping.load()) {
        const int64_t kib = residentKiB(pid);
        if (kib < 0) break;
        const int64_t ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
        {
            std::lock_guard<std::mutex> g(lock);
            samples.emplace_back(ms, kib);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
}

ResidentMemorySampler::Summary ResidentMemorySampler::stop() {
    stopping = true;
    if (thread.joinable()) thread.join();
    return summary();
}

ResidentMemorySampler::Summary ResidentMemorySampler::waitForEnd() {
    if (thread.joinable()) thread.join();
    return summary();
}

ResidentMemorySampler::Summary ResidentMemorySampler::summary() {
    std::lock_guard<std::mutex> g(lock);
    Summary s;
    s.samples = int(samples.size());
    if (samples.empty()) return s;
    s.startKiB = samples.front().second;
    const int64_t end = samples.back().first;
    size_t next = 0;
    for (int q = 0; q < 4; ++q) {
        // With a last sample at 100 ms the marks are 25, 50, 75 and 100; samples every 10 ms give
        // the values at 30, 50, 80 and 100. The marks only rise, so next carries on from the
        // previous quarter.
        const int64_t at = end * (q + 1) / 4;
        while (next + 1 < samples.size() && samples[next].first < at) ++next;
        s.quarterKiB[q] = samples[next].second;
    }
    for (const auto& p : samples) s.peakKiB = std::max(s.peakKiB, p.second);
    return s;
}

std::string ResidentMemorySampler::Summary::fields(const char* prefix) const {
    char text[256];
    std::snprintf(text, sizeof text, "%sstart=%lld %speak=%lld %sq1=%lld %sq2=%lld %sq3=%lld %sq4=%lld", prefix,
                  static_cast<long long>(startKiB), prefix, static_cast<long long>(peakKiB), prefix,
                  static_cast<long long>(quarterKiB[0]), prefix, static_cast<long long>(quarterKiB[1]), prefix,
                  static_cast<long long>(quarterKiB[2]), prefix, static_cast<long long>(quarterKiB[3]));
    return text;
}
