#pragma once
// The small POSIX socket layer that the listener, the request server and the
// table sender share. Every socket here is an IPv4 TCP socket in blocking
// mode, created close-on-exec so that child processes never inherit one.
// Only a socket's owner closes it; other threads call shutdownSocket, which
// wakes a reader blocked on it without freeing the number for reuse.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>

// Start-up context of initWinsockExtensions, owned by the table sender. On
// Linux nothing needs starting or looking up: the pointer stays null.
struct WinsockExtensionContext {
    void* extensionFunction = nullptr;
    char message[56] = {0};
};

// 0 when done; on Linux always 0.
int initWinsockExtensions(WinsockExtensionContext* context);
// A Windows loop-back option; nothing to do on Linux.
void enableLoopbackFastPath(int socket);
// Turns Nagle's algorithm off; the result is not looked at.
void setTcpNoDelay(int socket);

namespace SocketLayer {

constexpr int invalidSocket = -1;
// Every wait here wakes at least this often to look at its stop flag.
constexpr int stopSliceMs = 100;

// A listening socket on every local address at port (0: the system picks),
// SO_REUSEADDR set. Returns the socket, or -1 with errno kept.
int openListeningSocket(int port, int* failedStep);
// The local port of a bound socket, -1 on failure.
int localPort(int socket);
// "address:port" of the peer, or "unknown peer".
QString peerAddress(int socket);
void shutdownSocket(int socket);
void closeSocket(int socket);
void setCloseOnExec(int socket);

// Writes all n bytes within timeoutMs, waiting in slices so that a set stop
// flag ends it. False when the peer is gone, the time ran out or a stop came.
bool sendAll(int socket, const char* data, int64_t n, int timeoutMs, const std::atomic<bool>* stop = nullptr);

// errno as text, for log lines.
QString errorText(int error);

}  // namespace SocketLayer
