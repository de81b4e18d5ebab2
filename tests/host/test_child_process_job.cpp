// Child processes attached to the host's job end with the host.
#include "ChildProcessJob.h"
#include "MainUI.h"
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Starts real processes, puts them under a ChildProcessJob and checks which of them are still
// running afterwards. The children come from JobProcess, whose hook calls setupChild between fork
// and exec, or from plain fork calls where a test must control the parent itself. A pid is read
// only after the start has succeeded, and endAll reaches it only between attach and detach. The
// outcome is judged through /proc by ended and endsWithin, so the tests need Linux.
class JobProcess : public QProcess {
protected:
    void setupChildProcess() override { ChildProcessJob::setupChild(host); }

private:
    // Set in the parent when the object is constructed; the hook runs in the forked child, where
    // getpid() would give the child's own id.
    const pid_t host = getpid();
};

// A process that has exited (a zombie not yet reaped counts as ended).
bool ended(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray s = stat.readAll();
    // The command name stands in parentheses and may itself hold ')', so the state letter is
    // sought from the last one: in "7 (a) b) Z 1" it is the 'Z' two characters on.
    const int close = s.lastIndexOf(')');
    return close < 0 || close + 2 >= s.size() || s[close + 2] == 'Z' || s[close + 2] == 'X';
}

bool endsWithin(pid_t pid, int ms) {
    QElapsedTimer t;
    t.start();
    while (!ended(pid)) {
        if (t.elapsed() > ms) return false;
        usleep(10000);
    }
    return true;
}

TEST(ChildProcessJob, TheFacadeHandsOutTheProcessWideJob) {
    EXPECT_EQ(MainUI::getJobHandle(), &ChildProcessJob::instance());
}

TEST(ChildProcessJob, EndAllEndsChildrenThatIgnoreTermination) {
    struct Case { const char* label; const char* script; };
    const Case cases[] = {
        {"ends on SIGTERM", "exec sleep 30"},
        {"ignores SIGTERM", "trap '' TERM; echo ready; while :; do sleep 0.05; done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ChildProcessJob job;
        JobProcess p;
        p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLatin1(c.script)});
        ASSERT_TRUE(p.waitForStarted());
        if (QByteArray(c.script).contains("ready")) {
            ASSERT_TRUE(p.waitForReadyRead(5000));  // the trap is set
        }
        const pid_t pid = pid_t(p.processId());
        ASSERT_TRUE(job.attach(pid));
        // Attaching the same pid again succeeds but must not add a second entry.
        ASSERT_TRUE(job.attach(pid));
        EXPECT_EQ(job.children(), std::vector<pid_t>{pid});
        QElapsedTimer t;
        t.start();
        job.endAll(200);
        EXPECT_LT(t.elapsed(), 3000);
        // A zombie passes too, so this holds whether or not the child has been reaped yet.
        EXPECT_TRUE(ended(pid));
        EXPECT_TRUE(job.children().empty());
        ASSERT_TRUE(p.waitForFinished(5000));
        // QProcess reports CrashExit for a child ended by a signal, so neither script simply ran
        // to its end.
        EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
    }
}

TEST(ChildProcessJob, DetachedAndFinishedChildrenAreLeftAlone) {
    ChildProcessJob job;
    JobProcess done;
    done.start(QStringLiteral("/bin/true"), QStringList());
    ASSERT_TRUE(done.waitForStarted());
    const pid_t donePid = pid_t(done.processId());
    ASSERT_TRUE(done.waitForFinished(5000));
    EXPECT_FALSE(job.attach(donePid));  // already reaped: nothing to attach
    EXPECT_FALSE(job.attach(0));

    JobProcess kept;
    kept.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(kept.waitForStarted());
    const pid_t pid = pid_t(kept.processId());
    ASSERT_TRUE(job.attach(pid));
    job.detach(pid);
    job.detach(12345678);  // unknown: ignored
    job.endAll(100);
    EXPECT_FALSE(ended(pid));
    kept.kill();
    kept.waitForFinished(5000);
}

// The host ends without calling endAll (a crash): the kernel ends the child.
TEST(ChildProcessJob, AChildEndsWhenTheHostProcessEnds) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // This fork plays the host and forks the real child, whose pid comes back through the pipe
    // because fork tells it only to the direct parent.
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        const pid_t me = getpid();
        const pid_t child = fork();
        if (child == 0) {
            ChildProcessJob::setupChild(me);
            execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            _exit(126);
        }
        (void)!write(fds[1], &child, sizeof child);
        usleep(100000);  // the child has reached exec
        // _exit skips the exit handlers and buffered output inherited from the test process.
        _exit(0);
    }
    ::close(fds[1]);
    pid_t child = 0;
    ASSERT_EQ(read(fds[0], &child, sizeof child), ssize_t(sizeof child));
    ::close(fds[0]);
    waitpid(host, nullptr, 0);
    EXPECT_TRUE(endsWithin(child, 5000));
    if (!ended(child)) ::kill(child, SIGKILL);
}

TEST(ChildProcessJob, AChildStartedAfterItsHostIsGoneExitsAtOnce) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The wrong parent id must make setupChild exit with 127; if it returned, the next line
        // would give 0 and the test would fail.
        ChildProcessJob::setupChild(getppid() + 1);  // not the parent: as if it had gone
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);
}

}  // namespace
