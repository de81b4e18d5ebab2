/*
 * Keeps a locked list of child processes and ends them together. attach opens a pidfd for each
 * child and the list owns it until detach, endAll or the destructor closes it; where the kernel
 * has no pidfds the entry holds -1 and the bare pid is used. endAll takes the whole list, then
 * signals and waits in two rounds, SIGTERM before SIGKILL.
 */
#include "ChildProcessJob.h"
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// Through syscall(): the C library's wrappers are not declared for C++ here.
static int pidfdOpen(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }
static int pidfdSendSignal(int fd, int sig) { return int(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

ChildProcessJob& ChildProcessJob::instance() {
    static ChildProcessJob job;
    return job;
}

// Only the descriptors are released here; children still attached get no signal, so endAll has to
// be called before if they must end.
ChildProcessJob::~ChildProcessJob() {
    for (const Child& c : attached)
        if (c.fd >= 0) ::close(c.fd);
}

bool ChildProcessJob::attach(pid_t pid) {
    if (pid <= 0) return false;
    std::lock_guard<std::mutex> guard(lock);
    for (const Child& c : attached)
        if (c.pid == pid) return true;
    int fd = pidfdOpen(pid);
    if (fd < 0) {
        if (errno != ENOSYS) return false;  // gone already (or not ours to see)
        // Signal 0 only probes for existence. A refusal for lack of permission still means that
        // the process exists, so only ESRCH rejects it.
        if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    }
    attached.push_back({pid, fd});
    return true;
}

void ChildProcessJob::detach(pid_t pid) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = std::find_if(attached.begin(), attached.end(), [pid](const Child& c) { return c.pid == pid; });
    if (it == attached.end()) return;
    if (it->fd >= 0) ::close(it->fd);
    attached.erase(it);
}

std::vector<pid_t> ChildProcessJob::children() const {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<pid_t> pids;
    for (const Child& c : attached) pids.push_back(c.pid);
    return pids;
}

static void sendSignal(pid_t pid, int fd, int sig) {
    if (fd >= 0) pidfdSendSignal(fd, sig);
    else ::kill(pid, sig);
}

// Waits until every child with a pidfd has ended, or the time is up; returns
// the children still running (those without a pidfd count as running).
template <class Clock>
static std::vector<std::pair<pid_t, int>> waitGone(std::vector<std::pair<pid_t, int>> left,
                                                   typename Clock::time_point deadline) {
    for (;;) {
        std::vector<pollfd> fds;
        for (const auto& c : left)
            if (c.second >= 0) fds.push_back({c.second, POLLIN, 0});
        if (fds.empty()) return left;
        auto now = Clock::now();
        if (now >= deadline) return left;
        // The cast rounds down, so with 0.4 ms left it gives 0 and poll would return at once,
        // spinning until the deadline; adding 1 makes it sleep 1 ms.
        int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
        int n = ::poll(fds.data(), nfds_t(fds.size()), ms);
        // After an interrupted poll every revents is still 0, so no child counts as gone and the
        // loop polls again with the time that remains.
        if (n < 0 && errno != EINTR) return left;
        std::vector<std::pair<pid_t, int>> still;
        for (const auto& c : left) {
            bool gone = false;
            for (const pollfd& p : fds)
                if (p.fd == c.second && (p.revents & (POLLIN | POLLHUP | POLLERR))) gone = true;
            // Closed as it leaves the list, so endAll's last loop cannot close it a second time.
            if (gone) ::close(c.second);
            else still.push_back(c);
        }
        left.swap(still);
    }
}

void ChildProcessJob::endAll(int graceMs) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<pid_t, int>> left;
    {
        // The descriptors change owner under the lock, and the wait runs without it. Other threads
        // can go on attaching, and a detach during the wait finds no entry, so it cannot close a
        // descriptor still being polled.
        std::lock_guard<std::mutex> guard(lock);
        for (const Child& c : attached) left.emplace_back(c.pid, c.fd);
        attached.clear();
    }
    if (left.empty()) return;
    for (const auto& c : left) sendSignal(c.first, c.second, SIGTERM);
    left = waitGone<Clock>(std::move(left), Clock::now() + std::chrono::milliseconds(std::max(0, graceMs)));
    for (const auto& c : left) sendSignal(c.first, c.second, SIGKILL);
    left = waitGone<Clock>(std::move(left), Clock::now() + std::chrono::seconds(1));
    for (const auto& c : left)
        if (c.second >= 0) ::close(c.second);
}

// hostPid must be read in the host before the fork: an orphaned child gets a new parent, and the
// mismatch is what reveals that the host has gone.
void ChildProcessJob::setupChild(pid_t hostPid) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The host may have ended between fork and prctl: then no signal would come.
    if (::getppid() != hostPid) ::_exit(127);
}
