/*
 * Starts one thread per accepted socket and later waits for it and deletes it. Threads that have
 * finished stay in the list until the next accept, purge or join removes them. Shutting a
 * connection down only makes its thread end; freeing it is a separate step, so a stop comes before
 * a join that must not wait on a live connection.
 */
#include "ConnectionList.h"

#include "ConnectionThread.h"
#include "SocketLayer.h"

ConnectionList::ConnectionList(ConnectionOwner* owner, int maxConnections)
    : owner(owner), maxConnections(maxConnections) {}

ConnectionList::~ConnectionList() {
    {
        QMutexLocker locker(&lock);
        for (ConnectionThread* thread : threads) thread->shutdownConnection();
    }
    // joinAll takes the lock itself and QMutex is not recursive, so the block above must have
    // released it.
    joinAll();
}

void ConnectionList::startRun() {
    QMutexLocker locker(&lock);
    capWarned = false;
}

void ConnectionList::accept(int socket) {
    QMutexLocker locker(&lock);
    int alive = 0;
    // Finished threads go first so that they do not count towards the cap; running backwards keeps
    // the remaining indices right after takeAt.
    for (int i = threads.size(); i-- > 0;) {
        if (threads[i]->isFinished()) {
            threads[i]->wait();
            delete threads.takeAt(i);
        } else {
            ++alive;
        }
    }
    if (alive >= maxConnections) {
        SocketLayer::closeSocket(socket);
        if (!capWarned) {
            capWarned = true;
            owner->connectionMessage(2, QStringLiteral("WebServer: more than %1 connections at once; "
                                                       "further connections are closed")
                                            .arg(maxConnections));
        }
        return;
    }
    auto* thread = new ConnectionThread(owner, socket);
    thread->setStackSize(ConnectionThread::stackBytes);
    threads.append(thread);
    thread->start(QThread::InheritPriority);
}

void ConnectionList::closeConnections() {
    {
        QMutexLocker locker(&lock);
        for (int i = threads.size(); i-- > 0;) threads[i]->shutdownConnection();
    }
    owner->requestRing().wakeWriters();
}

void ConnectionList::purgeFinished() {
    QMutexLocker locker(&lock);
    for (int i = threads.size(); i-- > 0;) {
        if (threads[i]->isFinished()) {
            threads[i]->wait();
            delete threads.takeAt(i);
        }
    }
}

void ConnectionList::joinAll() {
    QList<ConnectionThread*> all;
    {
        QMutexLocker locker(&lock);
        // Emptying the list under the lock lets the waits below run without it.
        all.swap(threads);
    }
    for (int i = all.size(); i-- > 0;) {
        all[i]->wait();
        delete all[i];
    }
}

int ConnectionList::size() {
    QMutexLocker locker(&lock);
    return threads.size();
}
