#pragma once
// The thread that owns a listening TCP socket, accepts connections and hands
// each one to its owner (TcpListenerOwner::onAccept), with an optional second
// listening socket, the supervisor: a tiny HTTP server that shows a status
// page and lets a user stop the owner from a browser with a login and a
// password. The loop waits in poll on both sockets, on the clients of the
// supervisor that are still sending, and on a pipe through which stop wakes
// it, so neither a stop nor a silent supervisor client ever waits on a
// blocked accept.

#include "TcpListenerOwner.h"

#include <QByteArray>
#include <QMutex>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <vector>

class TcpListenerThread : public QThread {
public:
    explicit TcpListenerThread(TcpListenerOwner* owner);
    ~TcpListenerThread() override;

    // Statistics that the owner keeps from its threads and the status page
    // shows; start clears them.
    std::atomic<int32_t> aliveConnections{0};
    std::atomic<int64_t> linesProcessed{0};
    std::atomic<int64_t> linesReceived{0};

    // Keeps the first 23 bytes; the login is the name with its first letter
    // lowered ("Quorvane" logs in as "quorvane").
    void setSupervisorName(const QByteArray& name);
    // Before startListening. A null password: no supervisor. An empty one:
    // the supervisor stays closed (a stop could never succeed) and start
    // says so in the log.
    void setSupervisorPassword(const QByteArray* password, int supervisorPort);
    // 0 when the listener runs; else 2 (socket), 3 (bind), 4 (listen) or
    // 5 (the wake pipe) with the message in errorText().
    int startListening(int port);
    // Ends the accept loop and waits for the thread; 0.
    int stopListening();
    void closeSockets();

    bool isListening() const { return running.load(); }
    QString errorText() const;
    // The ports actually bound (useful when started on port 0).
    int boundPort() const { return boundMainPort; }
    int boundSupervisorPort() const { return boundSupervisor; }
    QByteArray supervisorName() const { return name; }

    // A connection refused at the cap, or a paused accept, is logged once
    // per run; tests shorten the pause.
    void setAcceptRetryPauseMs(int ms) { retryPauseMs = ms; }

    static constexpr int supervisorWaitMs = 1000;
    static constexpr int supervisorMaxRequest = 1999;
    static constexpr int supervisorMaxClients = 8;
    // Connections taken one after the other before the loop looks at its
    // other sockets again: under a stream of short connections one poll
    // per connection costs the listener, which starts every reader thread,
    // a good part of its time.
    static constexpr int acceptBatch = 16;

protected:
    void run() override;

private:
    struct SupervisorClient {
        int socket;
        QByteArray received;
        int64_t deadlineMs;
    };

    void setError(const QString& text);
    int openListener(int* socket, int port);
    enum AcceptResult { Accepted, NoneWaiting, AcceptFailed };
    // NoneWaiting also after a failure that is retried (and paused for);
    // AcceptFailed when the loop must end (a failure it cannot retry).
    AcceptResult acceptMain();
    void acceptSupervisorClient();
    // True when the client's request is complete or its time is over; it
    // has then been answered (or closed) and kindServed says what it asked.
    bool serveSupervisorClient(SupervisorClient& client, bool timedOut, int* kindServed);
    void finishLoop();
    bool pauseWithWake(int ms);
    void freePassword();

    TcpListenerOwner* const owner;
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};  // ends a batch of accepts early
    int listenSocket = -1;
    int supervisorSocket = -1;
    int wakePipe[2] = {-1, -1};
    int port = 0;
    int supervisorPort = 0;
    int boundMainPort = 0;
    int boundSupervisor = 0;
    int retryPauseMs = 100;
    bool retryLogged = false;
    bool hasPassword = false;
    QByteArray password;
    QByteArray name;
    QByteArray login;
    std::vector<SupervisorClient> clients;
    mutable QMutex errorMutex;
    QString error;
};
