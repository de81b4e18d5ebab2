#pragma once
// One receiver that the table sender streams to: its host and port, the
// connection, and the block that the step thread is filling for it.
//
// connect, writeFrame and close run on the sending thread (close also in the
// owner's close, once that thread has ended); the block fields belong to the
// step thread. The socket is a native IPv4 stream socket that only this
// record closes.

#include "SocketIo.h"

#include <QString>
#include <cstdint>
#include <vector>

class SendBlock;
struct TableSendContext;

class SendTableDestination {
public:
    SendTableDestination(const QString& host, int64_t port);
    ~SendTableDestination();
    SendTableDestination(const SendTableDestination&) = delete;
    SendTableDestination& operator=(const SendTableDestination&) = delete;

    // Resolves the host (an IPv4 address is used as it is), connects before
    // the context's connection time-out with a retry every second, and waits
    // for the receiver's greeting. True on failure: an error has been
    // reported through the context, except on a stop, which fails silently.
    bool connect(const TableSendContext& context);
    // Writes one whole frame within the write time-out. True on failure: a
    // write error has been reported (the run failed); a stop fails silently.
    // Either way the stream of this destination is cut inside a frame and
    // gets no end marker.
    bool writeFrame(const TableSendContext& context, const char* frame, int32_t length);
    // When connected: with endOfStream the end marker, then the wait for the
    // receiver to close, which tells that it read the whole stream (it fails
    // once the receiver took nothing for the write time-out); without it (a stop or a failure) the socket is
    // closed with no end marker, so that the receiver sees its table cut
    // short rather than complete. True when the receiver was not served: the
    // reason has been reported and the run failed. Does nothing when not
    // connected. While the run stops, the end marker's write ends by
    // stopDeadlineMs (SocketIo::nowMs's clock; negative: closingWhileStoppedMs
    // from now), still tried once without waiting, and the close is not
    // awaited: a stalled receiver must not hold the stop.
    bool close(const TableSendContext& context, bool endOfStream, int64_t stopDeadlineMs = -1);

    bool isConnected() const { return fd >= 0; }

    static constexpr int closingWhileStoppedMs = 500;

    // Accepts 1..65535; otherwise false with the reason.
    static bool checkPort(int64_t port, QString* error);
    // A port setting as text: decimal digits only, 1..65535.
    static bool portFromText(const QString& text, int64_t* port, QString* error);

    const QString host;
    const int64_t port;

    // Step thread: the block being filled, where the next row goes and the end of its room.
    SendBlock* currentBlock = nullptr;
    char* writePos = nullptr;
    char* endPos = nullptr;

private:
    // Attempts the addresses in turn; the socket is kept on success.
    bool attempt(const TableSendContext& context, const std::vector<uint32_t>& addresses, int64_t deadline,
                 int* error);
    bool readGreeting(const TableSendContext& context);
    // The end marker and, with awaitClose (a stop check that ends the wait),
    // the receiver's close; empty when it was served, else why not.
    QString endStream(int timeoutMs, const SocketIo::StopCheck* awaitClose);
    void release();
    static void setNoDelay(int fd);

    int fd = -1;
    bool broken = false;
};
