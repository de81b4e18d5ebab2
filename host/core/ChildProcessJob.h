#pragma once
#include <sys/types.h>
#include <mutex>
#include <vector>

// The host's job: the child processes (whois and the like) that must end
// with the host. The process-wide instance is what MainUI::getJobHandle()
// returns.
//
// Two halves make sure a child does not outlive the host:
// - the child, between fork and exec, calls setupChild: the kernel then
//   kills it when the host goes away, however the host ends;
// - the host, on exit and on stop, calls endAll for the children attached
//   to the job.
//
//   class WhoisProcess : public QProcess {
//       const pid_t host = getpid();
//       void setupChildProcess() override { ChildProcessJob::setupChild(host); }
//   };
//   ... process.start(...);
//   job->attach(process.processId());
//   ... process.waitForFinished(...);
//   job->detach(process.processId());
//
// The kernel's death signal follows the thread that started the child, so
// the child must be started and waited for on one thread (as an action's run
// thread does). The job does not reap its children: whoever started them
// (a QProcess, a ToolProcess) does.
class ChildProcessJob {
public:
    static ChildProcessJob& instance();

    ChildProcessJob() = default;
    ~ChildProcessJob();
    ChildProcessJob(const ChildProcessJob&) = delete;
    ChildProcessJob& operator=(const ChildProcessJob&) = delete;

    // Attaches a running child (twice is once); false when the pid is not a
    // running process.
    bool attach(pid_t pid);
    // Forgets a child (after it finished); an unknown pid is ignored.
    void detach(pid_t pid);
    // Ends every attached child: SIGTERM, then SIGKILL for those still running
    // after graceMs; returns when all are gone (or at most graceMs + 1 s) and
    // leaves the job empty. Thread-safe; not for a signal handler.
    void endAll(int graceMs = 500);
    // The attached children.
    std::vector<pid_t> children() const;

    // In the child after fork, before exec (async-signal-safe): the child
    // gets SIGKILL when its parent ends, and exits at once (status 127) when
    // the parent `hostPid` is already gone.
    static void setupChild(pid_t hostPid);

private:
    struct Child {
        pid_t pid;
        int fd;  // a pidfd: signals reach this very process, never a reused pid
    };
    mutable std::mutex lock;
    std::vector<Child> attached;
};
