#pragma once
// Test support: the file size limit lowered for the life of the object, as a
// full disk would stop a writer: writes past it fail with EFBIG (SIGXFSZ
// ignored), whatever the user's rights.
#include <csignal>
#include <sys/resource.h>

namespace quorvane_test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        saved = ::getrlimit(RLIMIT_FSIZE, &previous) == 0;
        rlimit lowered = previous;
        lowered.rlim_cur = bytes;
        isLowered = saved && ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() {
        if (saved) ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // The limit was read and lowered.
    bool ok() const { return isLowered; }

private:
    rlimit previous{};
    bool saved = false;
    bool isLowered = false;
    void (*previousHandler)(int);
};

}  // namespace quorvane_test
