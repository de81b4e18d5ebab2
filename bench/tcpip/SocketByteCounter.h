#pragma once
#include <cstdint>

// The bytes this process has sent and received through send() and recv()
// since it started (see SocketByteCounter.cpp).
class SocketByteCounter {
public:
    static uint64_t sent();
    static uint64_t received();
};
