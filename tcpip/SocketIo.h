#pragma once
// Blocking reads and writes on a native stream socket that give up on a
// stop: every wait is cut into slices of sliceMs, and between two slices the
// stop check is asked. Writes never raise SIGPIPE.

#include <QString>
#include <atomic>
#include <cstdint>

class SocketIo {
public:
    static constexpr int sliceMs = 100;
    static constexpr int running = 2;  // the host's run state while a run goes on

    // Stopped when the run state (if given) is not running, or the flag (if given) is set.
    struct StopCheck {
        const std::atomic<int>* runState = nullptr;
        const std::atomic<bool>* flag = nullptr;
        bool operator()() const {
            return (runState && runState->load(std::memory_order_acquire) != running) ||
                   (flag && flag->load(std::memory_order_acquire));
        }
    };

    enum Result {
        Done,
        TimedOut,  // the time-out passed (error number ETIMEDOUT)
        Closed,    // the peer closed before the bytes were complete (error number 0)
        Failed,    // the system refused; the error number says why
        Stopped    // the stop check said so, nothing more was done
    };

    // Writes all n bytes within timeoutMs in total (negative: no limit). A
    // null stop check is never asked.
    static Result sendAll(int fd, const char* data, int64_t n, int timeoutMs, const StopCheck* stop, int* error);
    // Reads exactly n bytes; each wait for an arrival of data lasts at most
    // timeoutMs (negative: no limit).
    static Result receiveExact(int fd, char* dst, int64_t n, int timeoutMs, const StopCheck* stop, int* error);
    // Waits until fd is ready for the poll events; Done, TimedOut, Stopped or Failed.
    static Result waitFor(int fd, short events, int timeoutMs, const StopCheck* stop, int* error);
    // Sleeps up to ms; false when the stop check ended it early.
    static bool pause(int ms, const StopCheck* stop);

    // How far a connected stream socket's peer has got with what was
    // written: the bytes it has not acknowledged yet, and the receive window
    // it last advertised (-1 where the system does not tell). Either one
    // moving its way (fewer bytes, a wider window) means the peer reads.
    struct SendProgress {
        int64_t unacknowledged = -1;
        int64_t peerWindow = -1;
        bool advancedSince(const SendProgress& before) const {
            return (unacknowledged >= 0 && unacknowledged < before.unacknowledged) ||
                   (peerWindow >= 0 && peerWindow > before.peerWindow);
        }
    };
    static SendProgress sendProgress(int fd);

    static int64_t nowMs();
    // The system's text for an error number.
    static QString errorText(int error);
};
