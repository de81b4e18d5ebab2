#include "ReplySocketRegistry.h"

#include "SocketLayer.h"

ReplySocketRegistry& ReplySocketRegistry::instance() {
    static ReplySocketRegistry registry;
    return registry;
}

void ReplySocketRegistry::recordQueued(int socket, const void* server) {
    QMutexLocker locker(&lock);
    Entry& entry = entries[socket];
    entry.server = server;
    ++entry.rowsOnTheirWay;
}

void ReplySocketRegistry::closeIfDone(int socket, Entry& entry) {
    if (!entry.closing && !(entry.readerDone && entry.rowsOnTheirWay <= 0)) return;
    entry.closing = true;
    if (entry.users > 0) return;  // the last writer closes it
    entries.erase(socket);
    SocketLayer::closeSocket(socket);
}

void ReplySocketRegistry::rowDone(int socket) {
    QMutexLocker locker(&lock);
    auto it = entries.find(socket);
    if (it == entries.end()) return;
    --it->second.rowsOnTheirWay;
    closeIfDone(socket, it->second);
}

bool ReplySocketRegistry::readerDone(int socket) {
    QMutexLocker locker(&lock);
    auto it = entries.find(socket);
    if (it == entries.end()) return false;
    it->second.readerDone = true;
    if (it->second.rowsOnTheirWay > 0) return true;
    // No row on its way: the caller closes it, unless a reply is being
    // written right now, which then closes it.
    if (it->second.users > 0) {
        it->second.closing = true;
        return true;
    }
    entries.erase(it);
    return false;
}

void ReplySocketRegistry::closeAllOf(const void* server) {
    QMutexLocker locker(&lock);
    for (auto it = entries.begin(); it != entries.end();) {
        auto next = std::next(it);
        if (it->second.server == server) {
            it->second.closing = true;
            // Wakes a reply blocked on a full send buffer.
            if (it->second.users > 0) SocketLayer::shutdownSocket(it->first);
            closeIfDone(it->first, it->second);
        }
        it = next;
    }
}

bool ReplySocketRegistry::isListed(int socket) {
    QMutexLocker locker(&lock);
    auto it = entries.find(socket);
    return it != entries.end() && !it->second.closing;
}

ReplySocketRegistry::SendResult ReplySocketRegistry::send(int socket, const char* data, int64_t n, int timeoutMs) {
    {
        QMutexLocker locker(&lock);
        auto it = entries.find(socket);
        if (it == entries.end() || it->second.closing) return NotListed;
        ++it->second.users;
    }
    const bool sent = SocketLayer::sendAll(socket, data, n, timeoutMs);
    QMutexLocker locker(&lock);
    auto it = entries.find(socket);
    if (it != entries.end()) {
        --it->second.users;
        if (it->second.closing) closeIfDone(socket, it->second);
    }
    return sent ? Sent : SendFailed;
}
