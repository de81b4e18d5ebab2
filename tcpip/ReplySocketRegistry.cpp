/*
 * Counts, for each socket number, the rows on their way and the replies being written, and closes
 * the socket once neither needs it. Readers raise the row count and report their end, the step
 * lowers the count, and send holds a user count while it writes. Whichever of these finishes last
 * does the closing. One lock guards all slots; a slot pointer is valid only while it is held,
 * because the vector can grow.
 */
#include "ReplySocketRegistry.h"

#include "SocketLayer.h"

ReplySocketRegistry& ReplySocketRegistry::instance() {
    static ReplySocketRegistry registry;
    return registry;
}

ReplySocketRegistry::Entry* ReplySocketRegistry::find(int socket) {
    if (socket < 0 || size_t(socket) >= entries.size()) return nullptr;
    Entry& entry = entries[size_t(socket)];
    return entry.listed ? &entry : nullptr;
}

void ReplySocketRegistry::unlist(Entry& entry) { entry = Entry(); }

void ReplySocketRegistry::recordQueued(int socket, const void* server) {
    if (socket < 0) return;
    std::lock_guard<std::mutex> locker(lock);
    // The 64 spare slots save a resize for each new highest number: socket 70 makes 134 slots.
    if (size_t(socket) >= entries.size()) entries.resize(size_t(socket) + 64);
    Entry& entry = entries[size_t(socket)];
    entry.listed = true;
    entry.server = server;
    ++entry.rowsOnTheirWay;
}

void ReplySocketRegistry::closeIfDone(int socket, Entry& entry) {
    if (!entry.closing && !(entry.readerDone && entry.rowsOnTheirWay <= 0)) return;
    entry.closing = true;
    if (entry.users > 0) return;  // the last writer closes it
    // The slot is emptied and the socket closed under one lock, so a new connection that gets the
    // same number cannot enter before the old entry is gone.
    unlist(entry);
    SocketLayer::closeSocket(socket);
}

void ReplySocketRegistry::rowDone(int socket, const void* server) {
    std::lock_guard<std::mutex> locker(lock);
    Entry* entry = find(socket);
    if (!entry || entry->server != server) return;
    --entry->rowsOnTheirWay;
    closeIfDone(socket, *entry);
}

bool ReplySocketRegistry::readerDone(int socket) {
    std::lock_guard<std::mutex> locker(lock);
    Entry* entry = find(socket);
    if (!entry) return false;
    entry->readerDone = true;
    if (entry->rowsOnTheirWay > 0) return true;
    // No row on its way: the caller closes it, unless a reply is being
    // written right now, which then closes it.
    if (entry->users > 0) {
        // True tells the reader to leave the socket alone; send closes it when its last user
        // leaves.
        entry->closing = true;
        return true;
    }
    unlist(*entry);
    return false;
}

void ReplySocketRegistry::closeAllOf(const void* server) {
    std::lock_guard<std::mutex> locker(lock);
    for (size_t socket = 0; socket < entries.size(); ++socket) {
        Entry& entry = entries[socket];
        if (!entry.listed || entry.server != server) continue;
        entry.closing = true;
        // Wakes a reply blocked on a full send buffer.
        if (entry.users > 0) SocketLayer::shutdownSocket(int(socket));
        closeIfDone(int(socket), entry);
    }
}

bool ReplySocketRegistry::isListed(int socket) {
    std::lock_guard<std::mutex> locker(lock);
    const Entry* entry = find(socket);
    return entry && !entry->closing;
}

ReplySocketRegistry::SendResult ReplySocketRegistry::send(int socket, const char* data, int64_t n, int timeoutMs) {
    {
        std::lock_guard<std::mutex> locker(lock);
        Entry* entry = find(socket);
        if (!entry || entry->closing) return NotListed;
        ++entry->users;
    }
    // Written without the lock, so that a slow receiver holds up no other connection. The user
    // count taken above keeps the socket open meanwhile.
    const bool sent = SocketLayer::sendAll(socket, data, n, timeoutMs);
    std::lock_guard<std::mutex> locker(lock);
    // A socket with a user stays listed; its slot may have moved meanwhile.
    Entry* entry = find(socket);
    if (entry) {
        --entry->users;
        if (entry->closing) closeIfDone(socket, *entry);
    }
    return sent ? Sent : SendFailed;
}
