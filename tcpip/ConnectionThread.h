#pragma once
// The reader thread of one request-server connection: reads it with the
// reader of the owner's protocol into the request ring, then hands its
// socket on. Sockets of connections whose rows may be answered (text lines,
// HTTP with reply, HTTP kept alive) pass to the ReplySocketRegistry, which
// closes them once the step is past their last row, or at once when they
// had none; HTTP without reply is closed right after its request.
//
// Only this thread closes the socket while it holds it; others call
// shutdownConnection(), which wakes the reader.

#include "ConnectionOwner.h"
#include "ConnectionReader.h"

#include <QMutex>
#include <QThread>
#include <atomic>

class ConnectionThread : public QThread, private ConnectionReader::Listener {
public:
    ConnectionThread(ConnectionOwner* owner, int socket);
    ~ConnectionThread() override;

    // A connection is read into a heap buffer; its thread's own frames are
    // small. With the system's 8 MiB stacks the C library keeps only a few
    // of them for reuse, so with many short connections nearly every thread
    // start mapped and zeroed a fresh stack.
    static constexpr unsigned stackBytes = 256 * 1024;

    // Sets the stop flag and shuts the socket down, if this thread still
    // holds it.
    void shutdownConnection();
    bool isFinished() const { return finished.load(); }
    std::atomic<bool>* stopFlag() { return &stop; }

protected:
    void run() override;

private:
    void recordQueued() override;
    void recordPublished() override;
    void handOverSocket();

    ConnectionOwner* const owner;
    QMutex socketLock;
    int socket;
    const int32_t socketNumber;
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
};
