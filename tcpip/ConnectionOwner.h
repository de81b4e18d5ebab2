#pragma once
// What a request server's ConnectionThread needs of the action that owns it:
// the ring it writes to, how to read, where to log, and the statistics.

#include "RequestRing.h"

#include <QString>
#include <cstdint>

class ConnectionOwner {
public:
    // The readers of the protocols: text lines, one HTTP request and close
    // at once, one HTTP request answered by a reply, HTTP kept alive.
    enum Protocol { TextLines = 0, HttpNoReply = 1, HttpReply = 2, HttpKeepAlive = 3 };

    // bufferSize, in MiB, sizes the ring and each read buffer; the panel
    // offers 1 to 1000, and a hand-written document is held to that range
    // (beyond it the byte counts no longer fit a record's 32-bit size).
    static constexpr int minBufferSizeMiB = 1;
    static constexpr int maxBufferSizeMiB = 1000;
    static int64_t bufferBytesFor(int bufferSizeMiB) {
        const int mib = bufferSizeMiB < minBufferSizeMiB   ? minBufferSizeMiB
                        : bufferSizeMiB > maxBufferSizeMiB ? maxBufferSizeMiB
                                                           : bufferSizeMiB;
        return int64_t(mib) * 1048576;
    }

    virtual ~ConnectionOwner() = default;

    virtual RequestRing& requestRing() = 0;
    virtual int protocol() const = 0;
    // Size of each connection's read buffer.
    virtual int64_t readBufferBytes() const = 0;
    virtual int requestTimeoutMs() const { return 60000; }

    // A line for the host log (1 error, 2 warning, 4 information).
    virtual void connectionMessage(int level, const QString& text) = 0;
    // Statistics: a connection thread starts or ends; a record was published.
    virtual void connectionStarted() {}
    virtual void connectionEnded() {}
    virtual void recordPublished() {}
};
