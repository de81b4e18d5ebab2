// Counts the bytes a process hands to send() and takes from recv(): the
// table stream's bytes on the wire (its frames one way, the greeting the
// other). Linked into a bench it replaces the C library's two calls for the
// whole program; built as a library and preloaded (LD_PRELOAD) it does the same
// for a `quorvane run`, and at exit appends "sent RECEIVED" to the file named
// by TSTREAM_BYTES_FILE. The table stream's sockets use send() and recv()
// only, never write() or read().
#include "SocketByteCounter.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/socket.h>

namespace {

std::atomic<uint64_t> sentBytes{0};
std::atomic<uint64_t> receivedBytes{0};

using SendFunction = ssize_t (*)(int, const void*, size_t, int);
using ReceiveFunction = ssize_t (*)(int, void*, size_t, int);

template <typename F>
F next(const char* name) {
    static_assert(sizeof(F) == sizeof(void*), "a function pointer as wide as a data pointer");
    void* p = dlsym(RTLD_NEXT, name);
    F f;
    __builtin_memcpy(&f, &p, sizeof f);
    return f;
}

void writeTotals() {
    const char* path = std::getenv("TSTREAM_BYTES_FILE");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%llu %llu\n", static_cast<unsigned long long>(sentBytes.load()),
                     static_cast<unsigned long long>(receivedBytes.load()));
        std::fclose(f);
    }
}

struct AtExit {
    ~AtExit() { writeTotals(); }
} atExit;

}  // namespace

uint64_t SocketByteCounter::sent() { return sentBytes.load(std::memory_order_relaxed); }
uint64_t SocketByteCounter::received() { return receivedBytes.load(std::memory_order_relaxed); }

extern "C" ssize_t send(int fd, const void* data, size_t n, int flags) {
    static const SendFunction real = next<SendFunction>("send");
    const ssize_t done = real(fd, data, n, flags);
    if (done > 0) sentBytes.fetch_add(uint64_t(done), std::memory_order_relaxed);
    return done;
}

extern "C" ssize_t recv(int fd, void* data, size_t n, int flags) {
    static const ReceiveFunction real = next<ReceiveFunction>("recv");
    const ssize_t done = real(fd, data, n, flags);
    if (done > 0) receivedBytes.fetch_add(uint64_t(done), std::memory_order_relaxed);
    return done;
}
