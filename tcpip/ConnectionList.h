#pragma once
// The connection threads of one request server, guarded by one lock: the
// listener adds, the step purges the finished ones, a stop shuts every
// connection down, the server's close joins them all. At most
// maxConnections run at once; a connection beyond is closed at once, with
// one warning per run.

#include "ConnectionOwner.h"

#include <QMutex>
#include <QList>

class ConnectionThread;

class ConnectionList {
public:
    static constexpr int defaultMaxConnections = 1024;

    explicit ConnectionList(ConnectionOwner* owner, int maxConnections = defaultMaxConnections);
    ~ConnectionList();

    // A new run: the cap's warning may be given again.
    void startRun();
    // Listener thread: a thread for the socket, or the socket closed.
    void accept(int socket);
    // Stop flags set and sockets shut down; writers waiting for ring space
    // are woken to see their flags.
    void closeConnections();
    // Joins and deletes the threads that have finished.
    void purgeFinished();
    // Joins and deletes every thread, the last first.
    void joinAll();
    int size();

private:
    ConnectionOwner* const owner;
    const int maxConnections;
    QMutex lock;
    QList<ConnectionThread*> threads;
    bool capWarned = false;
};
