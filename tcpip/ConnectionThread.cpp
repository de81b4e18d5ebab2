/*
 * Runs one connection from its accepted socket to the end of its reading, then leaves the socket
 * to the reply registry or closes it. socketLock guards the socket because a shutdown comes from
 * another thread; -1 marks it as given away, while socketNumber keeps naming it in the records.
 */
#include "ConnectionThread.h"

#include "ReplySocketRegistry.h"
#include "SocketLayer.h"
#include "SocketRequestSource.h"

#include <memory>
#include <new>

ConnectionThread::ConnectionThread(ConnectionOwner* owner, int socket)
    : owner(owner), socket(socket), socketNumber(int32_t(socket)) {}

ConnectionThread::~ConnectionThread() {
    stop = true;
    wait();
    // A completed run leaves -1 here, so an open socket remains only if the thread never ran.
    QMutexLocker lock(&socketLock);
    SocketLayer::closeSocket(socket);
    socket = -1;
}

void ConnectionThread::shutdownConnection() {
    // Set before the shutdown, so that a receive ended by it reads as a stop and not as the peer
    // closing.
    stop = true;
    QMutexLocker lock(&socketLock);
    SocketLayer::shutdownSocket(socket);
}

void ConnectionThread::recordQueued() {
    if (owner->protocol() != ConnectionOwner::HttpNoReply)
        ReplySocketRegistry::instance().recordQueued(socketNumber, owner);
}

void ConnectionThread::recordPublished() { owner->recordPublished(); }

void ConnectionThread::handOverSocket() {
    QMutexLocker lock(&socketLock);
    if (socket < 0) return;
    const bool kept = owner->protocol() != ConnectionOwner::HttpNoReply &&
                      ReplySocketRegistry::instance().readerDone(socket);
    if (!kept) SocketLayer::closeSocket(socket);
    socket = -1;
}

void ConnectionThread::run() {
    setTcpNoDelay(socket);  // a reply goes out as soon as it is written
    owner->connectionStarted();
    const QString peer = SocketLayer::peerAddress(socket);
    const int64_t bytes = owner->readBufferBytes();
    // With nothrow, a failed allocation costs this one connection instead of throwing an exception
    // out of the thread.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size_t(bytes)]);
    if (!buffer) {
        owner->connectionMessage(2, QStringLiteral("WebServer: Memory Allocation Error (connection from %1 closed)").arg(peer));
    } else {
        SocketRequestSource source(socket, &stop);
        ConnectionReader reader(&source, &owner->requestRing(), socketNumber, &stop, buffer.get(), bytes, this);
        reader.setRequestTimeoutMs(owner->requestTimeoutMs());
        ConnectionReader::Outcome outcome = ConnectionReader::PeerClosed;
        switch (owner->protocol()) {
            case ConnectionOwner::TextLines: outcome = reader.readTextLines(); break;
            case ConnectionOwner::HttpNoReply:
            case ConnectionOwner::HttpReply: outcome = reader.readHttpRequests(false); break;
            case ConnectionOwner::HttpKeepAlive: outcome = reader.readHttpRequests(true); break;
            default: break;  // no reader: the connection is closed unread
        }
        if (outcome == ConnectionReader::TooLarge)
            owner->connectionMessage(2, QStringLiteral("WebServer: buffer too small (connection from %1 closed)").arg(peer));
        else if (outcome == ConnectionReader::BadRequest)
            owner->connectionMessage(2, QStringLiteral("WebServer: malformed request (connection from %1 closed)").arg(peer));
    }
    // The ring holds copies of the messages, so the buffer can go before the socket is handed
    // over.
    buffer.reset();
    handOverSocket();
    // One owner call still follows, so a thread seen as finished has to be waited for before it is
    // deleted.
    finished = true;
    owner->connectionEnded();
}
