// A tool's child process made without copying the host: what it reads and
// writes, its signals, the cap on what is read, and that every child and
// descriptor is gone afterwards.
#include "ToolProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads until the child ends (or 10 s pass); false when it did not end.
bool readToEnd(ToolProcess& p, QByteArray* out, qint64 limit = 1 << 20) {
    QElapsedTimer t;
    t.start();
    while (!p.readOutput(out, limit, 100))
        if (t.elapsed() > 10000) return false;
    return true;
}

int openDescriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size()); }

// Gone: reaped, so not even a zombie is left.
bool reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

struct OutputCase {
    const char* label;
    QString program;
    QStringList arguments;
    QByteArray output;
};
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.label; }

class ToolOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(ToolOutput, IsReadWholeAndTheChildReaped) {
    const OutputCase& c = GetParam();
    ToolProcess p;
    ASSERT_TRUE(p.start(c.program, c.arguments)) << p.errorString().toStdString();
    const pid_t pid = p.processId();
    QByteArray out;
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(readToEnd(p, &out));
    EXPECT_LT(t.elapsed(), 2500);
    EXPECT_EQ(out, c.output);
    EXPECT_FALSE(p.isRunning());
    EXPECT_TRUE(reaped(pid));
}

INSTANTIATE_TEST_SUITE_P(
    Children, ToolOutput,
    ::testing::Values(
        // One argument, taken as it is: no interpreter sees the blanks or "$(...)".
        OutputCase{"ArgumentAsItIs", "/usr/bin/printf", {"%s|", "a b;$(id) *"}, "a b;$(id) *|"},
        OutputCase{"BareNameFromPath", "printf", {"x"}, "x"},
        OutputCase{"EmptyStandardInput", "/bin/cat", {}, ""},
        OutputCase{"StandardErrorDiscarded", "/bin/sh", {"-c", "echo err >&2; echo out"}, "out\n"},
        // Ends while a child it left still holds the output open.
        OutputCase{"EndsBeforeItsOutputCloses", "/bin/sh", {"-c", "echo first; sleep 3 & exit 0"}, "first\n"},
        OutputCase{"MoreThanAPipeHolds", "/bin/sh", {"-c", "head -c 300000 /dev/zero"}, QByteArray(300000, '\0')}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.label); });

TEST(ToolProcess, ProgramsThatCannotRunLeaveNothingBehind) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plain = dir.filePath(QStringLiteral("plain"));
    {
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\necho no\n");
    }
    const int before = openDescriptors();
    const QString programs[] = {QString(), dir.filePath(QStringLiteral("none")), plain, dir.path(),
                                QStringLiteral("no-such-tool-here")};
    for (const QString& program : programs) {
        ToolProcess p;
        EXPECT_FALSE(p.start(program, {QStringLiteral("a")})) << program.toStdString();
        EXPECT_FALSE(p.isRunning());
        EXPECT_FALSE(p.errorString().isEmpty());
    }
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_TRUE(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);  // no zombie either
}

TEST(ToolProcess, OutputPastTheLimitIsNotReadAndTheChildIsKilled) {
    ToolProcess p;
    ASSERT_TRUE(p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec cat /dev/zero")}));
    const pid_t pid = p.processId();
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (!p.readOutput(&out, 100000, 100) && out.size() < 100000) ASSERT_LT(t.elapsed(), 5000);
    EXPECT_EQ(out.size(), 100000);
    EXPECT_FALSE(p.readOutput(&out, 100000, 100));  // full: returns without waiting for more
    EXPECT_EQ(out.size(), 100000);
    p.kill();
    EXPECT_FALSE(p.isRunning());
    EXPECT_TRUE(reaped(pid));
}

TEST(ToolProcess, ARunningChildIsKilledAndReapedOnKillAndByTheDestructor) {
    for (bool byDestructor : {false, true}) {
        SCOPED_TRACE(byDestructor ? "destructor" : "kill");
        pid_t pid = -1;
        {
            ToolProcess p;
            ASSERT_TRUE(p.start(QStringLiteral("/bin/sleep"), {QStringLiteral("100")}));
            pid = p.processId();
            QByteArray out;
            QElapsedTimer t;
            t.start();
            EXPECT_FALSE(p.readOutput(&out, 100, 200));
            EXPECT_GE(t.elapsed(), 150);  // waited for output that did not come
            if (!byDestructor) p.kill();
        }
        EXPECT_TRUE(reaped(pid));
    }
}

// The child starts with the starting thread's signal mask, no handler of the
// host, and SIGPIPE back to its default; what the host ignores otherwise
// stays ignored.
TEST(ToolProcess, TheChildGetsTheThreadsMaskAndNoHandlers) {
    struct sigaction ignore {}, handle {}, oldPipe {}, oldHup {}, oldUsr1 {};
    ignore.sa_handler = SIG_IGN;
    handle.sa_handler = [](int) {};
    sigaction(SIGPIPE, &ignore, &oldPipe);
    sigaction(SIGHUP, &ignore, &oldHup);
    sigaction(SIGUSR1, &handle, &oldUsr1);
    sigset_t usr2, oldMask;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &usr2, &oldMask);

    ToolProcess p;
    ASSERT_TRUE(p.start(QStringLiteral("/bin/cat"), {QStringLiteral("/proc/self/status")}));
    QByteArray status;
    ASSERT_TRUE(readToEnd(p, &status));

    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGPIPE, &oldPipe, nullptr);
    sigaction(SIGHUP, &oldHup, nullptr);
    sigaction(SIGUSR1, &oldUsr1, nullptr);

    auto mask = [&status](const char* field) {
        for (const QByteArray& line : status.split('\n'))
            if (line.startsWith(field)) return line.mid(int(qstrlen(field))).trimmed().toULongLong(nullptr, 16);
        return ~0ULL;
    };
    auto bit = [](int sig) { return 1ULL << (sig - 1); };
    EXPECT_EQ(mask("SigBlk:"), bit(SIGUSR2));
    EXPECT_EQ(mask("SigIgn:") & (bit(SIGPIPE) | bit(SIGHUP)), bit(SIGHUP));
    EXPECT_EQ(mask("SigCgt:"), 0u);
}

}  // namespace
