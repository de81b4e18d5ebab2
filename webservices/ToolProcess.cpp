#include "ToolProcess.h"
#include "ChildProcessJob.h"
#include <QFile>
#include <QString>
#include <QStandardPaths>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// What the child needs, made ready by the parent before clone: the child
// reads it from the parent's memory and writes only `error`.
struct ChildStart {
    const char* path;
    char* const* argv;
    char* const* envp;
    int null;    // /dev/null, read and write
    int output;  // write end of the output pipe
    pid_t host;
    int firstRealtime;  // SIGRTMIN: the signals below it from 32 on are the C library's
    sigset_t mask;  // the parent thread's mask, for the program
    volatile int error;
};

// The child's stack: it only makes system calls, but sanitizer builds and
// the C library's wrappers want some room.
constexpr size_t kChildStackBytes = 64 * 1024;

// The kernel's forms of a signal action and of a signal mask: the C
// library's calls would refuse its own two internal signals.
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};
constexpr size_t kKernelMaskBytes = sizeof(unsigned long);

int setSignalMask(const sigset_t* mask, sigset_t* old) {
    return int(::syscall(SYS_rt_sigprocmask, SIG_SETMASK, mask, old, kKernelMaskBytes));
}

// In the child, on the parent's memory, until exec: async-signal-safe calls
// only, no allocation, no instrumentation that keeps per-thread state.
__attribute__((no_sanitize("address"))) int childMain(void* arg) {
    ChildStart* s = static_cast<ChildStart*>(arg);
    // Every signal is blocked here. A handler of the host must never run in
    // the child (it would run on the host's memory and thread state): handled
    // signals go back to their default, the C library's internal ones are
    // ignored, before the mask is lifted. Ignored signals stay ignored,
    // except SIGPIPE and SIGXFSZ, which the host ignores for its own sockets
    // and files only.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        KernelSigaction sa{};
        if (sig >= 32 && sig < s->firstRealtime) {
            sa.handler = SIG_IGN;
        } else {
            KernelSigaction now{};
            if (::syscall(SYS_rt_sigaction, sig, nullptr, &now, kKernelMaskBytes) != 0) continue;
            if (now.handler == SIG_DFL || (now.handler == SIG_IGN && sig != SIGPIPE && sig != SIGXFSZ)) continue;
            sa.handler = SIG_DFL;
        }
        ::syscall(SYS_rt_sigaction, sig, &sa, nullptr, kKernelMaskBytes);
    }
    // The parent keeps these descriptors above 2, so no dup2 clobbers another.
    if (::dup2(s->null, 0) < 0 || ::dup2(s->output, 1) < 0 || ::dup2(s->null, 2) < 0) {
        s->error = errno;
        ::_exit(127);
    }
    ChildProcessJob::setupChild(s->host);
    setSignalMask(&s->mask, nullptr);
    ::execve(s->path, s->argv, s->envp);
    s->error = errno;
    ::_exit(127);
}

// A descriptor moved above the standard ones, close-on-exec.
int aboveStandard(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

void closeFd(int* fd) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
}

}  // namespace

ToolProcess::~ToolProcess() { kill(); }

bool ToolProcess::start(const QString& program, const QStringList& arguments) {
    kill();
    startError = 0;
    // As QProcess does: a bare name is looked for in PATH.
    const QString found = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (found.isEmpty()) {
        startError = ENOENT;
        return false;
    }
    const QByteArray path = QFile::encodeName(found);
    std::vector<QByteArray> texts;
    texts.reserve(size_t(arguments.size()) + 1);
    texts.push_back(path);
    for (const QString& a : arguments) texts.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        startError = errno;
        return false;
    }
    int readEnd = aboveStandard(pipeFds[0]);
    int writeEnd = aboveStandard(pipeFds[1]);
    int null = aboveStandard(::open("/dev/null", O_RDWR | O_CLOEXEC));
    void* stack = ::mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                         -1, 0);
    auto fail = [&](int error) {
        startError = error;
        closeFd(&readEnd);
        closeFd(&writeEnd);
        closeFd(&null);
        if (stack != MAP_FAILED) ::munmap(stack, kChildStackBytes);
        return false;
    };
    if (readEnd < 0 || writeEnd < 0 || null < 0 || stack == MAP_FAILED) return fail(errno ? errno : EMFILE);
    ::fcntl(readEnd, F_SETFL, ::fcntl(readEnd, F_GETFL) | O_NONBLOCK);

    ChildStart s;
    std::memset(&s.mask, 0, sizeof s.mask);  // the kernel fills only its own part
    s.path = path.constData();
    s.argv = argv.data();
    s.envp = environ;
    s.null = null;
    s.output = writeEnd;
    s.host = ::getpid();
    s.firstRealtime = SIGRTMIN;
    s.error = 0;
    sigset_t all;
    std::memset(&all, 0xff, sizeof all);
    setSignalMask(&all, &s.mask);
    char* top = static_cast<char*>(stack) + kChildStackBytes;
    int fd = -1;
    pid_t child = ::clone(childMain, top, CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &s, &fd);
    if (child < 0 && errno == EINVAL) {  // a kernel without CLONE_PIDFD
        fd = -1;
        child = ::clone(childMain, top, CLONE_VM | CLONE_VFORK | SIGCHLD, &s, nullptr);
    }
    const int cloneError = errno;
    setSignalMask(&s.mask, nullptr);
    // The child has exec'd or exited: its stack and our copies are free.
    closeFd(&writeEnd);
    if (child < 0) return fail(cloneError);
    if (s.error != 0) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (fd >= 0) ::close(fd);
        return fail(s.error);
    }
    ::munmap(stack, kChildStackBytes);
    closeFd(&null);
    pid = child;
    pidfd = fd;
    output = readEnd;
    return true;
}

bool ToolProcess::drain(QByteArray* out, qint64 limit) {
    bool got = false;
    while (output >= 0 && out->size() < limit) {
        const int old = out->size();
        const int room = int(qMin<qint64>(limit - old, 64 * 1024));
        out->resize(old + room);
        const ssize_t n = ::read(output, out->data() + old, size_t(room));
        out->resize(old + int(qMax<ssize_t>(n, 0)));
        if (n > 0) {
            got = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) closeFd(&output);  // end of file: the child (and any it left) closed it
        break;
    }
    return got;
}

bool ToolProcess::hasExited() const {
    siginfo_t info;
    info.si_pid = 0;
    return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

bool ToolProcess::readOutput(QByteArray* out, qint64 limit, int ms) {
    if (pid <= 0) return true;
    const bool full = out->size() >= limit;
    if (!drain(out, limit) && !full && !hasExited()) {
        pollfd fds[2];
        nfds_t n = 0;
        if (output >= 0) fds[n++] = {output, POLLIN, 0};
        if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
        // Without a pidfd a child that closed its output is looked at again
        // after a short sleep.
        ::poll(fds, n, pidfd >= 0 ? ms : qMin(ms, 10));
        drain(out, limit);
    }
    if (!hasExited()) return false;
    drain(out, limit);  // what it wrote just before it ended
    reap();
    return true;
}

void ToolProcess::reap() {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    closeFd(&pidfd);
    closeFd(&output);
}

void ToolProcess::kill() {
    if (pid <= 0) return;
    // Not reaped yet, so the pid cannot have been reused.
    ::kill(pid, SIGKILL);
    reap();
}

QString ToolProcess::errorString() const { return qt_error_string(startError); }
