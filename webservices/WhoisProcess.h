#pragma once
#include <QProcess>
#include <sys/types.h>
#include <unistd.h>

// A child process that ends with the host: the kernel kills it when the
// thread that started it goes away, and it ends itself at once when the host
// is already gone by the time it runs. Start and wait on one thread.
class WhoisProcess : public QProcess {
public:
    using QProcess::QProcess;

protected:
    void setupChildProcess() override;

private:
    const pid_t host = ::getpid();
};
