#pragma once
// The start/run/wait shape of a QThread on a std::thread, for the table
// sender's threads. Its wait is a real thread join, which a race detector
// sees as one; QThread::wait synchronises through Qt's own mutex, which it
// does not, so every hand-back after a QThread's end would look like a race.
// A new thread inherits its starter's scheduling priority.

#include <thread>

class JoinableThread {
public:
    JoinableThread() = default;
    JoinableThread(const JoinableThread&) = delete;
    JoinableThread& operator=(const JoinableThread&) = delete;
    // A subclass waits in its own destructor: run() is its.
    virtual ~JoinableThread() { wait(); }

    void start() { worker = std::thread([this] { run(); }); }
    // Returns once run() has returned; at once when it never started. One waiting thread at a time.
    void wait() {
        if (worker.joinable()) worker.join();
    }

protected:
    virtual void run() = 0;

private:
    std::thread worker;
};
