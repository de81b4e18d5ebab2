#pragma once
// The process-wide list of sockets that a request server handed out in rows
// and has not closed. A reply is written only on a socket listed here, so a
// row can never make the reply action write on a descriptor the server does
// not own (the runner's output, a file, another action's socket), nor on a
// number that was closed and reused while the row was on its way.
//
// A socket enters before its first record is published and stays while rows
// of it are on their way: the server closes it at the step call after the
// one that handed out its last row, once its reader is done. A reply being
// written keeps the socket open; a close that comes meanwhile waits for it.
//
// Every request and reply passes here, on the server's step, its readers and
// the reply's step: the entries are slots indexed by the socket number
// (descriptors are small and handed out lowest first), so a look-up is an
// index and the lock is held for a few instructions.

#include <mutex>
#include <cstdint>
#include <vector>

class ReplySocketRegistry {
public:
    enum SendResult { Sent, NotListed, SendFailed };

    static ReplySocketRegistry& instance();

    // Reader: a record of the socket is about to be published.
    void recordQueued(int socket, const void* server);
    // Step: it has moved past a row of the socket (at the call after the one
    // that handed the row out). An entry of another server is left alone: a
    // server whose sockets are never listed still hands out their numbers,
    // which another server's connection may hold by now.
    void rowDone(int socket, const void* server);
    // Reader, when it has finished with its connection: true when the
    // registry keeps the socket (rows are on their way) and closes it
    // later; false when no row is on its way, and the caller closes it.
    bool readerDone(int socket);
    // The server's close: every socket it still has listed is closed.
    void closeAllOf(const void* server);

    bool isListed(int socket);
    // Writes all n bytes within timeoutMs on a listed socket.
    SendResult send(int socket, const char* data, int64_t n, int timeoutMs);

private:
    struct Entry {
        const void* server = nullptr;
        int64_t rowsOnTheirWay = 0;
        int users = 0;
        bool listed = false;
        bool readerDone = false;
        bool closing = false;
    };
    // Under the lock. Null when the socket is not listed.
    Entry* find(int socket);
    void unlist(Entry& entry);
    void closeIfDone(int socket, Entry& entry);

    std::mutex lock;
    std::vector<Entry> entries;  // by socket number
};
