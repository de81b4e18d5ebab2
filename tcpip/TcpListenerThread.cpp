/*
 * Runs an accept loop on its own thread. startListening opens the wake pipe and the sockets on the
 * caller's thread, so a port that can't be had shows in its return value; run() then polls them
 * and hands accepted sockets to the owner. The loop ends on a byte in the wake pipe, a stop
 * request to the supervisor or a failure it can't retry, and finishLoop closes the sockets. The
 * password is wiped when a run ends, so setSupervisorPassword is needed again before a start that
 * wants a supervisor.
 */
#include "TcpListenerThread.h"

#include "SocketLayer.h"
#include "SupervisorPages.h"
#include "SupervisorRequest.h"

#include <QElapsedTimer>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Milliseconds since the first call, from a monotonic clock, so client deadlines don't move when
// the system time is changed.
int64_t nowMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// run() accepts in batches until nothing is waiting, and a client may leave between poll and
// accept; on a blocking socket either would hang the loop.
void setNonBlocking(int socket) {
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags >= 0) (void)::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
}

// Failures of accept after which the next accept may well succeed: a
// resource running short, or (on Linux) a network error of the connection
// being accepted that accept passes on.
bool isTransientAcceptError(int error) {
    switch (error) {
        case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case ECONNABORTED: case EINTR:
        case EPROTO: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN: case ENONET: case EHOSTUNREACH:
        case ENETUNREACH: case EPERM:
            return true;
        default:
            return false;
    }
}

// Resource shortages: accept at once would fail again.
bool needsPause(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// The volatile pointer keeps the compiler from dropping writes to memory that is released right
// after.
void wipe(QByteArray& bytes) {
    volatile char* p = bytes.data();
    for (int i = 0; i < bytes.size(); ++i) p[i] = 0;
    bytes.clear();
}

}  // namespace

TcpListenerThread::TcpListenerThread(TcpListenerOwner* owner) : owner(owner) {
    setSupervisorName("Quorvane");
}

TcpListenerThread::~TcpListenerThread() {
    stopListening();
    closeSockets();
}

void TcpListenerThread::setError(const QString& text) {
    QMutexLocker lock(&errorMutex);
    error = text;
}

QString TcpListenerThread::errorText() const {
    QMutexLocker lock(&errorMutex);
    return error;
}

// The cut at the first NUL comes before the login is copied, so both end at the same place. Only
// an ASCII capital is lowered: "Abc" gives the login "abc", while "9Abc" stays as it is.
void TcpListenerThread::setSupervisorName(const QByteArray& supervisorName) {
    name = supervisorName.left(23);
    const int nul = name.indexOf('\0');
    if (nul >= 0) name.truncate(nul);
    login = name;
    if (!login.isEmpty() && login[0] >= 'A' && login[0] <= 'Z') login[0] = char(login[0] - 'A' + 'a');
}

void TcpListenerThread::freePassword() {
    wipe(password);
    hasPassword = false;
}

void TcpListenerThread::setSupervisorPassword(const QByteArray* supervisorPassword, int portOfSupervisor) {
    supervisorPort = portOfSupervisor;
    freePassword();
    if (supervisorPassword) {
        password = *supervisorPassword;
        // A private copy at once: wipe() later overwrites the very bytes in use and leaves the
        // caller's array alone.
        password.detach();
        hasPassword = true;
    }
}

int TcpListenerThread::openListener(int* socket, int atPort) {
    int step = 0;
    *socket = SocketLayer::openListeningSocket(atPort, &step);
    if (*socket >= 0) {
        setNonBlocking(*socket);
        return 0;
    }
    // Saved before anything else, as building the text may change errno.
    const int e = errno;
    if (step == 2) setError(QStringLiteral("Could not create socket: %1\n").arg(e));
    else if (step == 3)
        setError(QStringLiteral("Error in bind: %1: The port %2 is already used by another process.\n").arg(e).arg(atPort));
    else setError(QStringLiteral("Error in listen: %1\n").arg(e));
    return step;
}

// Needs the previous loop to have ended or be ending: wait() would block on one that still runs. A
// failure on either port fails the whole start and closes what was opened.
int TcpListenerThread::startListening(int atPort) {
    wait();  // a loop that ended by itself may still be finishing
    SocketLayer::closeSocket(wakePipe[0]);
    SocketLayer::closeSocket(wakePipe[1]);
    port = atPort;
    aliveConnections = 0;
    linesProcessed = 0;
    linesReceived = 0;
    retryLogged = false;
    stopping = false;
    setError(QString());
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        setError(QStringLiteral("Could not create the wake-up pipe: %1\n").arg(errno));
        wakePipe[0] = wakePipe[1] = -1;
        return 5;
    }
    int code = openListener(&listenSocket, port);
    if (code == 0) {
        boundMainPort = SocketLayer::localPort(listenSocket);
        if (hasPassword && password.isEmpty()) {
            owner->onListenerMessage(TcpListenerOwner::levelInformation,
                                     QStringLiteral("Supervisor is off: it opens only when a password is set"));
        } else if (hasPassword) {
            code = openListener(&supervisorSocket, supervisorPort);
            if (code == 0) boundSupervisor = SocketLayer::localPort(supervisorSocket);
        }
    }
    if (code != 0) {
        closeSockets();
        return code;
    }
    // Set before start(): set afterwards, it could overwrite the false of a loop that ended at
    // once.
    running = true;
    start(QThread::InheritPriority);
    return 0;
}

int TcpListenerThread::stopListening() {
    stopping = true;
    if (isRunning() && wakePipe[1] >= 0) {
        const char byte = 1;
        (void)!::write(wakePipe[1], &byte, 1);
    }
    wait();
    closeSockets();
    return 0;
}

void TcpListenerThread::closeSockets() {
    if (isRunning()) return;  // only after the loop has ended
    SocketLayer::closeSocket(listenSocket);
    SocketLayer::closeSocket(supervisorSocket);
    listenSocket = supervisorSocket = -1;
    for (SupervisorClient& client : clients) SocketLayer::closeSocket(client.socket);
    clients.clear();
    SocketLayer::closeSocket(wakePipe[0]);
    SocketLayer::closeSocket(wakePipe[1]);
    wakePipe[0] = wakePipe[1] = -1;
    freePassword();
}

bool TcpListenerThread::pauseWithWake(int ms) {
    // The wake byte isn't read, so after a stop cuts the pause short the poll in run() still sees
    // it.
    pollfd p{wakePipe[0], POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

TcpListenerThread::AcceptResult TcpListenerThread::acceptMain() {
    // No SOCK_NONBLOCK: on Linux the accepted socket doesn't inherit the listener's flag, so it
    // starts out blocking.
    const int socket = ::accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket >= 0) {
        enableLoopbackFastPath(socket);
        owner->onAccept(socket);
        return Accepted;
    }
    const int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK) return NoneWaiting;  // or the client went before we took it
    if (!isTransientAcceptError(e)) {
        const QString text = QStringLiteral("accept failed: %1\n").arg(e);
        setError(text);
        owner->onAcceptLoopFailed(text);
        return AcceptFailed;
    }
    if (!retryLogged) {
        retryLogged = true;
        owner->onListenerMessage(TcpListenerOwner::levelWarning,
                                 QStringLiteral("accept failed: %1; retrying").arg(SocketLayer::errorText(e)));
    }
    // The connection stays queued, so without a pause poll would report the socket again at once
    // and the loop would spin.
    if (needsPause(e)) pauseWithWake(retryPauseMs);
    return NoneWaiting;
}

void TcpListenerThread::acceptSupervisorClient() {
    const int socket = ::accept4(supervisorSocket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (socket < 0) return;  // a failed accept on the supervisor port is ignored
    if (int(clients.size()) >= supervisorMaxClients) {
        // The oldest client has had the longest time to send its request.
        SocketLayer::shutdownSocket(clients.front().socket);
        SocketLayer::closeSocket(clients.front().socket);
        clients.erase(clients.begin());
    }
    // The deadline runs from the accept; later bytes don't move it. Appending keeps the oldest
    // client at the front, which the cap above relies on.
    clients.push_back({socket, QByteArray(), nowMs() + supervisorWaitMs});
}

bool TcpListenerThread::serveSupervisorClient(SupervisorClient& client, bool timedOut, int* kindServed) {
    bool complete = timedOut;
    if (!timedOut) {
        char chunk[supervisorMaxRequest];
        // At least 1, since a client that reaches supervisorMaxRequest bytes is complete and isn't
        // read again. With room 0, recv would return 0 and look like a close. After 1500 bytes,
        // 499 are left.
        const int room = supervisorMaxRequest - client.received.size();
        const ssize_t n = ::recv(client.socket, chunk, size_t(room), 0);
        if (n > 0) client.received.append(chunk, int(n));
        else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) complete = true;
        if (client.received.size() >= supervisorMaxRequest || client.received.contains("\r\n\r\n") ||
            client.received.contains("\n\n"))
            complete = true;
    }
    if (!complete) return false;
    // Too little to be a request: closed without a reply.
    if (client.received.size() > 10) {
        const SupervisorRequest::Kind kind = SupervisorRequest::evaluate(client.received, login, password);
        QByteArray page;
        if (kind == SupervisorRequest::Status)
            page = SupervisorPages::statusPage(name, boundMainPort, aliveConnections.load(), linesReceived.load(),
                                               linesProcessed.load());
        else page = SupervisorPages::stopPage(name, kind == SupervisorRequest::StopGently ? "Gently" : "");
        SocketLayer::sendAll(client.socket, page.constData(), page.size(), supervisorWaitMs);
        *kindServed = kind;
    }
    wipe(client.received);
    SocketLayer::shutdownSocket(client.socket);
    SocketLayer::closeSocket(client.socket);
    // Marks the entry for removal by run(), which is still walking the vector by index.
    client.socket = -1;
    return true;
}

void TcpListenerThread::run() {
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        // Fixed places: 0 the pipe, 1 the main socket, 2 the supervisor if it is open, then the
        // clients, from index 2 or 3.
        fds.push_back({wakePipe[0], POLLIN, 0});
        fds.push_back({listenSocket, POLLIN, 0});
        if (supervisorSocket >= 0) fds.push_back({supervisorSocket, POLLIN, 0});
        const size_t firstClient = fds.size();
        int timeoutMs = -1;
        const int64_t now = nowMs();
        for (const SupervisorClient& client : clients) {
            fds.push_back({client.socket, POLLIN, 0});
            const int64_t left = client.deadlineMs - now;
            // Clamped to 0, since a negative timeout makes poll wait for ever. Clients with 300
            // and 700 ms left give a timeout of 300; with no clients it stays -1.
            const int wait = left < 0 ? 0 : int(left);
            if (timeoutMs < 0 || wait < timeoutMs) timeoutMs = wait;
        }
        const int ready = ::poll(fds.data(), nfds_t(fds.size()), timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            const QString text = QStringLiteral("poll failed: %1\n").arg(errno);
            setError(text);
            owner->onAcceptLoopFailed(text);
            break;
        }
        if (fds[0].revents) break;  // stopListening

        // The supervisor goes first; the main socket is served in this same
        // pass, so its clients never wait behind a slow supervisor client.
        int stopKind = SupervisorRequest::Status;
        // Read again after the poll: by the old time, a deadline that ended the wait would seem
        // still ahead.
        const int64_t after = nowMs();
        // clients hasn't changed since fds was filled, so index i fits both; removals and new
        // clients come after this loop.
        for (size_t i = 0; i < clients.size(); ++i) {
            const bool readable = fds[firstClient + i].revents != 0;
            const bool timedOut = !readable && after >= clients[i].deadlineMs;
            if (!readable && !timedOut) continue;
            int kind = SupervisorRequest::Status;
            if (serveSupervisorClient(clients[i], timedOut, &kind) && kind != SupervisorRequest::Status) stopKind = kind;
        }
        // From the back, so an erase doesn't shift entries still to be checked.
        for (size_t i = clients.size(); i-- > 0;)
            if (clients[i].socket < 0) clients.erase(clients.begin() + long(i));
        if (stopKind != SupervisorRequest::Status) {
            // Cleared first, so the owner sees isListening() false in its callback.
            running = false;
            if (stopKind == SupervisorRequest::StopGently) owner->onStopGently();
            else owner->onStopAbruptly();
            break;
        }
        if (supervisorSocket >= 0 && fds[2].revents) acceptSupervisorClient();
        if (fds[1].revents) {
            AcceptResult result = Accepted;
            for (int i = 0; i < acceptBatch && result == Accepted && !stopping; ++i) result = acceptMain();
            if (result == AcceptFailed) break;
        }
    }
    finishLoop();
}

// Runs on the loop's own thread, where isRunning() is still true and closeSockets would return
// without closing. The wake pipe stays open, as stopListening may be about to write to it from
// another thread.
void TcpListenerThread::finishLoop() {
    running = false;
    SocketLayer::closeSocket(listenSocket);
    SocketLayer::closeSocket(supervisorSocket);
    listenSocket = supervisorSocket = -1;
    for (SupervisorClient& client : clients) SocketLayer::closeSocket(client.socket);
    clients.clear();
    freePassword();
}
