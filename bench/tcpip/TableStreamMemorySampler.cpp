// Samples the resident memory of the given processes until each has ended,
// then prints one line a process, in KiB:
//   pid=PID start=... peak=... q1=... q2=... q3=... q4=...
//
//   tstream_memory_sampler PID [PID...]
#include "ResidentMemorySampler.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tstream_memory_sampler PID [PID...]\n");
        return 2;
    }
    std::vector<std::unique_ptr<ResidentMemorySampler>> samplers;
    for (int i = 1; i < argc; ++i) {
        samplers.push_back(std::make_unique<ResidentMemorySampler>(pid_t(std::atoi(argv[i]))));
        samplers.back()->start();
    }
    for (int i = 1; i < argc; ++i)
        std::printf("pid=%s %s\n", argv[i], samplers[size_t(i - 1)]->waitForEnd().fields("").c_str());
    return 0;
}
