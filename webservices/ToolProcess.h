#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <sys/types.h>

// One run of a command-line tool whose standard output is read: the program
// is executed directly with its argument list (no command interpreter), its
// standard input reads /dev/null, its standard error goes there, and it ends
// with the host (ChildProcessJob::setupChild).
//
// The child is made with clone(CLONE_VM | CLONE_VFORK): it runs on the
// host's memory until its exec, so none of the page tables of a host with Qt
// and the plug-ins loaded are copied, and the host's pages do not turn
// copy-on-write behind it. start() returns once the exec has happened or
// failed. Between clone and exec the child makes only async-signal-safe calls
// and writes nothing of the host's but the start's error number (and the
// starting thread's errno, which start() does not rely on).
//
// Start, read and end a child on one thread: the kernel's death signal
// follows the thread that started it.
class ToolProcess {
public:
    ToolProcess() = default;
    ~ToolProcess();  // a child still running is killed and reaped
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    // Runs `program` (searched in PATH when it has no "/") with `arguments`.
    // False when it could not be run: errorString() tells why.
    bool start(const QString& program, const QStringList& arguments);

    // Appends what the child wrote to `out`, up to `limit` bytes in `out`,
    // waiting at most `ms` when nothing has come yet. True once the child has
    // ended, everything it wrote is read (or `out` is full) and it is reaped.
    bool readOutput(QByteArray* out, qint64 limit, int ms);

    // Ends a running child with SIGKILL and reaps it.
    void kill();

    bool isRunning() const { return pid > 0; }
    pid_t processId() const { return pid; }
    QString errorString() const;

private:
    // Reads what the pipe holds without waiting; true when anything came.
    bool drain(QByteArray* out, qint64 limit);
    bool hasExited() const;
    void reap();

    pid_t pid = -1;
    int pidfd = -1;   // readable once the child has ended; -1 on kernels without pidfds
    int output = -1;  // read end of the child's standard output, non-blocking
    int startError = 0;
};
