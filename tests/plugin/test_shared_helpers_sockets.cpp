// Tests of the socket helpers against real peers on loopback: readHttpReply
// (with its byte cap and deadline) and HostLookup::connectSocket
// (plain and TLS with certificate checks on). The peers are
// tests/peers/http_peer.py, started per test on a free port.
#include "HostLookup.h"
#include "SharedHelpers.h"

#include "../peers/AssertPeer.h"
#include "../peers/PeerProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include "../support/QtTestApp.h"
#include <memory>
#include "GlobalParameters.h"
#include <atomic>
#include <functional>
#include <thread>
#include <vector>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using quorvane_test::PeerProcess;
using quorvane_test::TestCertificates;

namespace {

QUORVANE_TEST_APP(QCoreApplication);

const QByteArray kRequest = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
// Tests compare whole replies, so this must match the head sent by http_peer.py byte for byte. It
// must also stay above kReply, which is built from it.
const QByteArray kHead = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
const QByteArray kReply = kHead + "hello";

// A plain connection to a peer on 127.0.0.1, with the request sent.
void connectAndAsk(QTcpSocket& socket, const PeerProcess& peer, bool sendRequest = true) {
    QString error;
    // gtest's ASSERT macros return from the function they stand in, which is why this helper
    // returns void and passes nothing back to the test.
    ASSERT_TRUE(HostLookup::connectSocket(&socket, "127.0.0.1", peer.port(), 3000, HostLookup::Plain, &error))
        << error.toStdString();
    // Callers pass false when the peer is to speak unasked, or when this connection is about to be
    // replaced.
    if (sendRequest) {
        socket.write(kRequest);
        ASSERT_TRUE(socket.waitForBytesWritten(3000));
    }
}

// The certificates, made once per test program (each ctest case is its own
// process, so in practice once per TLS case).
const TestCertificates& certificates() {
    // Built on the first call, so tests that never touch TLS do not pay for making certificates.
    static TestCertificates certs;
    return certs;
}

// Adds the test CA to the CAs this socket already has. The change lies in the socket's own
// configuration, so it must come before the handshake and be repeated for each new socket; other
// sockets still do not know the CA.
void trustTestCa(QSslSocket& socket) {
    QSslConfiguration conf = socket.sslConfiguration();
    QList<QSslCertificate> cas = conf.caCertificates();
    cas += QSslCertificate::fromPath(certificates().caCert);
    conf.setCaCertificates(cas);
    socket.setSslConfiguration(conf);
}

// ---------------------------------------------------------------- readHttpReply, plain

TEST(ReadHttpReply, WholeReplyWhenPeerCloses) {
    PeerProcess peer("http_peer.py", {"reply-close"});
    ASSERT_PEER(peer);
    QTcpSocket socket;
    connectAndAsk(socket, peer);
    QByteArray reply = readHttpReply(&socket, 2000);
    EXPECT_EQ(reply, kReply);
    // The peer's close marks the end of the reply. The helper then returns all it gathered and
    // leaves the socket closed.
    EXPECT_EQ(socket.state(), QAbstractSocket::UnconnectedState);
    EXPECT_FALSE(socket.isOpen());  // closed by the helper
    // Feeds the received bytes to the body search, so the two helpers are checked together as a
    // caller would chain them.
    int body = findHttpBodyStart(reply.constData(), reply.size());
    EXPECT_EQ(reply.mid(body), QByteArray("hello"));
}

// readHttpReply just reads. Here nothing is sent at all, and the peer answers after waiting 100 ms
// for a request.
TEST(ReadHttpReply, ReplyWithoutRequest) {
    PeerProcess peer("http_peer.py", {"reply-close", "--request-wait-ms", "100"});
    ASSERT_PEER(peer);
    QTcpSocket socket;
    connectAndAsk(socket, peer, false);
    EXPECT_EQ(readHttpReply(&socket, 2000), kReply);
}

// A body of 300000 bytes does not fit into one TCP segment, so the helper has to join several
// arrivals. The size shows that nothing is lost, and the first ten body bytes show that the head
// ends where it should.
TEST(ReadHttpReply, LargeReplyArrivesWhole) {
    PeerProcess peer("http_peer.py", {"reply-close", "--body-size", "300000"});
    ASSERT_PEER(peer);
    QTcpSocket socket;
    connectAndAsk(socket, peer);
    QByteArray reply = readHttpReply(&socket, 2000);
    ASSERT_EQ(reply.size(), kHead.size() + 300000);
    EXPECT_TRUE(reply.startsWith(kHead));
    EXPECT_EQ(reply.mid(kHead.size(), 10), QByteArray("0123456789"));
}

// The time-out limits the silence between arrivals. When it runs out, the partial reply is dropped
// and the socket stays connected, unlike after a breach of the byte cap or the deadline, where it
// is aborted.
TEST(ReadHttpReply, StallGivesEmptyAndLeavesSocketOpen) {
    PeerProcess peer("http_peer.py", {"stall", "--stall-bytes", "20"});
    ASSERT_PEER(peer);
    QTcpSocket socket;
    connectAndAsk(socket, peer);
    QElapsedTimer clock;
    clock.start();
    QByteArray reply = readHttpReply(&socket, 300);
    qint64 elapsed = clock.elapsed();
    EXPECT_TRUE(reply.isEmpty()) << reply.constData();  // the 20 bytes that came are dropped
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
    // Returning as soon as the 20 bytes are in would fail here. The 50 ms below the 300 ms wait
    // leave room for timer tolerance, and the upper bound leaves room for a slow machine.
    EXPECT_GE(elapsed, 250);
    EXPECT_LT(elapsed, 2000);
}

struct LimitCase {
    const char* what;
    QStringList peerArgs;
    qint64 maxBytes;
    int deadlineMs;
    int expectedSize;  // -1: empty (failure)
    // Bounds in milliseconds for the whole read. The lower one matters where the deadline must be
    // what ends it: 650 for a deadline of 700.
    qint64 minElapsed, maxElapsed;
};

TEST(ReadHttpReply, ByteCapAndDeadline) {
    // The head is 64 bytes, so the full reply has 5064. A cap of 5063 must refuse it and a cap of
    // 5064 must let it through, which makes the cap inclusive.
    const int full = kHead.size() + 5000;
    const LimitCase cases[] = {
        {"reply above the cap", {"reply-close", "--body-size", "5000"}, 1000, -1, -1, 0, 2000},
        {"reply one byte above the cap", {"reply-close", "--body-size", "5000"}, full - 1, -1, -1, 0, 2000},
        {"reply exactly at the cap", {"reply-close", "--body-size", "5000"}, full, -1, full, 0, 2000},
        // A peer that sends a byte every 20 ms never lets the 300 ms wait run
        // out; only the overall deadline ends it.
        {"dripping peer past the deadline", {"drip", "--drip-ms", "20"}, kHttpReplyDefaultMaxBytes, 700, -1, 650, 2500},
        // Dripping more than the cap before the deadline.
        {"dripping peer past the cap", {"drip", "--drip-ms", "5"}, 30, 5000, -1, 0, 2500},
    };
    // In the last row a byte arrives about every 5 ms, so the cap of 30 is passed after roughly
    // 155 ms, long before the deadline of 5000 ms. In the row before it, 700 ms bring some 35
    // bytes, nowhere near the default cap.
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.what);
        PeerProcess peer("http_peer.py", c.peerArgs);
        ASSERT_PEER(peer);
        QTcpSocket socket;
        connectAndAsk(socket, peer);
        QElapsedTimer clock;
        clock.start();
        QByteArray reply = readHttpReply(&socket, 300, c.maxBytes, c.deadlineMs);
        qint64 elapsed = clock.elapsed();
        if (c.expectedSize < 0) {
            EXPECT_TRUE(reply.isEmpty()) << reply.size();
            // A peer that breaks a limit might go on sending, so the connection is given up here
            // rather than left open as after a stall.
            EXPECT_EQ(socket.state(), QAbstractSocket::UnconnectedState);  // aborted
        } else {
            EXPECT_EQ(reply.size(), c.expectedSize);
        }
        EXPECT_GE(elapsed, c.minElapsed);
        EXPECT_LT(elapsed, c.maxElapsed);
    }
}

// Ten times 1000 is 10000, below the floor, so 180000 applies; ten times 30000 is 300000 and wins.
// Ten times 1 << 30 does not fit into 32 bits, yet the result must stay positive. A negative
// time-out also gives the floor.
TEST(ReadHttpReply, DefaultDeadline) {
    EXPECT_EQ(httpReplyDefaultDeadline(1000), 180000);    // at least 3 minutes
    EXPECT_EQ(httpReplyDefaultDeadline(30000), 300000);   // else 10 x the time-out
    EXPECT_EQ(httpReplyDefaultDeadline(-1), 180000);
    EXPECT_GT(httpReplyDefaultDeadline(1 << 30), 0);      // no overflow
    EXPECT_EQ(kHttpReplyDefaultMaxBytes, 64LL * 1024 * 1024);
}

TEST(ReadHttpReply, NullSocket) { EXPECT_TRUE(readHttpReply(nullptr, 100).isEmpty()); }

// ---------------------------------------------------------------- connectSocket, plain

TEST(ConnectSocket, IPv4LiteralIsReadAsDecimal) {
    // The peer listens on 127.0.0.10 only; "127.0.0.010" read as octal would
    // be 127.0.0.8, where nothing listens.
    PeerProcess peer("http_peer.py", {"reply-close", "--host", "127.0.0.10"});
    ASSERT_PEER(peer);
    QTcpSocket socket;
    QString error;
    // The literal also has blanks around it, which must be trimmed before it is read.
    ASSERT_TRUE(HostLookup::connectSocket(&socket, " 127.0.0.010 ", peer.port(), 3000, HostLookup::Plain, &error))
        << error.toStdString();
    EXPECT_EQ(socket.peerAddress(), QHostAddress("127.0.0.10"));
    EXPECT_TRUE(error.isEmpty());
    socket.write(kRequest);
    EXPECT_EQ(readHttpReply(&socket, 2000), kReply);
}

// Whatever else localhost may resolve to, the connection has to end up at the IPv4 loopback
// address, where the peer listens.
TEST(ConnectSocket, HostNameIsResolved) {
    PeerProcess peer("http_peer.py", {"reply-close"});
    ASSERT_PEER(peer);
    QTcpSocket socket;
    QString error;
    ASSERT_TRUE(HostLookup::connectSocket(&socket, "localhost", peer.port(), 3000, HostLookup::Plain, &error))
        << error.toStdString();
    EXPECT_EQ(socket.peerAddress(), QHostAddress("127.0.0.1"));
}

// Port 0 lets the system choose a free port, and closing the server leaves that port without a
// listener. Another program could take it later, so ask for it right before use. A result of 0
// means that listening failed.
quint16 closedPort() {
    QTcpServer server;
    if (!server.listen(QHostAddress("127.0.0.1"), 0)) return 0;
    quint16 port = server.serverPort();
    server.close();
    return port;
}

// The message has to name both the target as address:port and the cause, so that a user can act on
// it. The socket must be back in the unconnected state.
TEST(ConnectSocket, RefusedGivesReadableError) {
    quint16 port = closedPort();
    ASSERT_NE(port, 0);
    QTcpSocket socket;
    QString error;
    EXPECT_FALSE(HostLookup::connectSocket(&socket, "127.0.0.1", port, 1000, HostLookup::Plain, &error));
    EXPECT_EQ(socket.state(), QAbstractSocket::UnconnectedState);
    EXPECT_TRUE(error.contains(QString("127.0.0.1:%1").arg(port))) << error.toStdString();
    EXPECT_TRUE(error.contains("refused", Qt::CaseInsensitive)) << error.toStdString();
}

// connectSocket must drop an existing connection by itself. The first peer only stalls, so both
// the peer port and the complete reply show that the socket now talks to the second one.
TEST(ConnectSocket, ReconnectsAConnectedSocket) {
    PeerProcess first("http_peer.py", {"stall"});
    PeerProcess second("http_peer.py", {"reply-close"});
    ASSERT_PEER(first);
    ASSERT_PEER(second);
    QTcpSocket socket;
    connectAndAsk(socket, first, false);
    QString error;
    ASSERT_TRUE(HostLookup::connectSocket(&socket, "127.0.0.1", second.port(), 3000, HostLookup::Plain, &error))
        << error.toStdString();
    EXPECT_EQ(socket.peerPort(), second.port());
    EXPECT_EQ(readHttpReply(&socket, 2000), kReply);
}

TEST(ConnectSocket, BadArguments) {
    QString error;
    EXPECT_FALSE(HostLookup::connectSocket(nullptr, "127.0.0.1", 1, 100, HostLookup::Plain, &error));
    EXPECT_FALSE(error.isEmpty());
    QTcpSocket plain;
    // Cleared so that the next check proves that the second call wrote its own message.
    error.clear();
    // TLS needs a QSslSocket. A plain QTcpSocket is refused, and the message names the class that
    // is required.
    EXPECT_FALSE(HostLookup::connectSocket(&plain, "127.0.0.1", 1, 100, HostLookup::Tls, &error));
    EXPECT_TRUE(error.contains("QSslSocket")) << error.toStdString();
    EXPECT_FALSE(HostLookup::connectSocket(&plain, "127.0.0.1", closedPort(), 100));  // no error pointer
    HostLookup::disableCache();  // still there, still does nothing
}

// ---------------------------------------------------------------- TLS

class Tls : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip comes first, so no certificates are made where TLS cannot be used. Skipping in
        // SetUp also keeps the test body from running.
        if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "Qt has no TLS backend";
        ASSERT_TRUE(certificates().ok) << certificates().error.toStdString();
    }
    // Puts the peer's mode first and then the server certificate and key. Tests that need further
    // options, such as another host, build their own list.
    QStringList peerArgs(const char* mode) {
        return {mode, "--cert", certificates().serverCert, "--key", certificates().serverKey};
    }
};

TEST_F(Tls, TrustedCertificateByAddressAndByName) {
    PeerProcess peer("http_peer.py", peerArgs("tls-reply-close"));
    ASSERT_PEER(peer);
    // By address (IP subjectAltName), by address with leading zeros (checked
    // as 127.0.0.1), and by name (DNS subjectAltName, resolved).
    for (const char* host : {"127.0.0.1", "127.000.000.001", "localhost"}) {
        SCOPED_TRACE(host);
        // A new socket for each spelling, so no earlier handshake can help a later one. The same
        // peer process serves all three connections in turn.
        QSslSocket socket;
        trustTestCa(socket);
        QString error;
        ASSERT_TRUE(HostLookup::connectSocket(&socket, host, peer.port(), 3000, HostLookup::Tls, &error))
            << error.toStdString();
        EXPECT_TRUE(socket.isEncrypted());
        EXPECT_EQ(socket.peerCertificate().subjectInfo(QSslCertificate::CommonName), QStringList{"localhost"});
        socket.write(kRequest);
        ASSERT_TRUE(socket.waitForBytesWritten(3000));
        EXPECT_EQ(readHttpReply(&socket, 2000), kReply);
    }
}

// A failed check must leave no half-open connection: the call returns false, and the socket is
// neither encrypted nor connected.
TEST_F(Tls, UntrustedCertificateFails) {
    PeerProcess peer("http_peer.py", peerArgs("tls-reply-close"));
    ASSERT_PEER(peer);
    QSslSocket socket;  // the system's CAs only: the test CA is unknown
    QString error;
    EXPECT_FALSE(HostLookup::connectSocket(&socket, "127.0.0.1", peer.port(), 3000, HostLookup::Tls, &error));
    EXPECT_FALSE(socket.isEncrypted());
    EXPECT_EQ(socket.state(), QAbstractSocket::UnconnectedState);
    EXPECT_TRUE(error.contains("certificate", Qt::CaseInsensitive)) << error.toStdString();
}

TEST_F(Tls, WrongPeerNameFails) {
    // The certificate names 127.0.0.1 and localhost, not 127.0.0.10.
    PeerProcess peer("http_peer.py", {"tls-reply-close", "--host", "127.0.0.10", "--cert",
                                      certificates().serverCert, "--key", certificates().serverKey});
    ASSERT_PEER(peer);
    QSslSocket socket;
    // With the CA trusted, the name mismatch is the one thing left that can make the handshake
    // fail.
    trustTestCa(socket);
    QString error;
    EXPECT_FALSE(HostLookup::connectSocket(&socket, "127.0.0.10", peer.port(), 3000, HostLookup::Tls, &error));
    EXPECT_TRUE(error.contains("host name", Qt::CaseInsensitive)) << error.toStdString();
}

// The plain stall test over an encrypted connection: silence gives an empty reply after the
// time-out, and the socket stays connected.
TEST_F(Tls, StallGivesEmpty) {
    PeerProcess peer("http_peer.py", peerArgs("tls-stall"));
    ASSERT_PEER(peer);
    QSslSocket socket;
    trustTestCa(socket);
    QString error;
    ASSERT_TRUE(HostLookup::connectSocket(&socket, "127.0.0.1", peer.port(), 3000, HostLookup::Tls, &error))
        << error.toStdString();
    socket.write(kRequest);
    ASSERT_TRUE(socket.waitForBytesWritten(3000));
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(readHttpReply(&socket, 300).isEmpty());
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
}

// The TCP connect succeeds at once, so the 400 ms must also bound the handshake. The peer keeps
// waiting for 5000 ms and cannot end the test early by closing.
TEST_F(Tls, PlainPeerFailsHandshakeWithinTimeout) {
    // A plain peer that says nothing: the handshake runs out of time.
    PeerProcess peer("http_peer.py", {"stall", "--stall-bytes", "0", "--request-wait-ms", "5000"});
    ASSERT_PEER(peer);
    QSslSocket socket;
    trustTestCa(socket);
    QString error;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(HostLookup::connectSocket(&socket, "127.0.0.1", peer.port(), 400, HostLookup::Tls, &error));
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(socket.state(), QAbstractSocket::UnconnectedState);
    EXPECT_TRUE(error.contains("timed out", Qt::CaseInsensitive)) << error.toStdString();
}

}  // namespace

// ---------------------------------------------------------------- bounded and stoppable waits

namespace {

// A resolver that never answers until the program lets it go, like a name
// server that drops every query.
std::atomic<bool> releaseSilentResolver{false};
// Has the signature of getaddrinfo, so HostLookup can call it in its place. It checks the release
// flag every 20 ms and does not return before that is set, so a look-up that ends in time must
// have stopped waiting for it.
int silentResolver(const char*, const char*, const struct addrinfo*, struct addrinfo** result) {
    *result = nullptr;
    while (!releaseSilentResolver.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return EAI_AGAIN;
}

// Installs the silent resolver for one scope. The destructor takes it out again even if an ASSERT
// leaves the test early, so later tests resolve names normally.
struct SilentResolver {
    SilentResolver() { HostLookup::setResolver(&silentResolver); }
    ~SilentResolver() { HostLookup::setResolver(nullptr); }
};

// A listening socket whose accept queue is full: a further connect gets no
// answer to its SYN and stays in progress.
class FullBacklog {
public:
    FullBacklog() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The address has port 0, so the system picks one, and getsockname reads it back below. On
        // failure the constructor returns with full still false, which the tests assert before
        // going on.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 0) != 0) return;
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // Nobody accepts, so each client that connects takes up a place in the queue. With a
        // backlog of 0 that should take few of the 16 tries; if all of them connect, full stays
        // false.
        for (int i = 0; i < 16; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            // A non-blocking connect becomes writable once it is established. No event within 300
            // ms means that this client got no answer.
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 300) == 0) {  // this one hangs: the queue is full
                ::close(fd);
                full = true;
                return;
            }
            // Clients that got through are kept open until the destructor closes them.
            clients.push_back(fd);
        }
    }
    ~FullBacklog() {
        for (int fd : clients) ::close(fd);
        if (listener >= 0) ::close(listener);
    }
    int listener = -1;
    quint16 port = 0;
    bool full = false;
    std::vector<int> clients;
};

// Runs `wait` while another thread ends the run after 200 ms; the time it took.
template <class Wait>
qint64 timeUntilStopped(std::atomic<int>& runState, Wait wait) {
    // The previous case left the state at Stopping, so it has to be set back before the next wait
    // begins.
    runState = GlobalParameters::Running;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        runState = GlobalParameters::Stopping;
    });
    QElapsedTimer clock;
    clock.start();
    wait();
    // Taken before the join, so a wait that ends early is not charged for the stopper's sleep. The
    // join itself is needed because the thread writes to runState and must not reach into the next
    // case.
    const qint64 took = clock.elapsed();
    stopper.join();
    return took;
}

}  // namespace

// The look-up is part of the connect time-out: with 500 ms allowed, the call must fail well within
// 1500 ms and name the look-up, not the connect, as the step that failed.
TEST(LookUp, SilentResolverIsBoundedByTheTimeout) {
    SilentResolver silent;
    QElapsedTimer clock;
    clock.start();
    QTcpSocket socket;
    QString error;
    HostLookup::Failure failure = HostLookup::NoFailure;
    EXPECT_FALSE(HostLookup::connectSocket(&socket, "no-answer.invalid", 80, 500, HostLookup::Plain, &error, nullptr,
                                           &failure));
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_EQ(failure, HostLookup::LookupFailed);
    EXPECT_TRUE(error.contains("timed out", Qt::CaseInsensitive)) << error.toStdString();
    // Literals need no resolver.
    QList<QHostAddress> addresses;
    // The silent resolver is still installed, so success within 100 ms shows that literals bypass
    // it. Blanks are trimmed and "010" is read as decimal 10.
    EXPECT_TRUE(HostLookup::lookUp(" 010.0.0.1 ", 100, &addresses));
    EXPECT_EQ(addresses, QList<QHostAddress>{QHostAddress("10.0.0.1")});
    EXPECT_TRUE(HostLookup::lookUp("::1", 100, &addresses));
    EXPECT_EQ(addresses, QList<QHostAddress>{QHostAddress::LocalHostIPv6});
}

// Runs four blocking waits, each allowed 30 seconds, and ends the run after 200 ms. Each must give
// up within 1200 ms and report Stopped, so a stop is not mistaken for a time-out or a network
// error.
TEST(Stop, EndsEveryBlockingWaitWithinASecond) {
    SilentResolver silent;
    FullBacklog backlog;
    ASSERT_TRUE(backlog.full) << "the accept queue could not be filled";
    PeerProcess stall("http_peer.py", {"stall", "--stall-bytes", "0", "--request-wait-ms", "30000"});
    ASSERT_PEER(stall);
    std::atomic<int> runState{GlobalParameters::Running};
    const int longWait = 30000;
    struct Case {
        const char* label;
        std::function<bool(QString*, HostLookup::Failure*)> wait;
    };
    const Case cases[] = {
        {"look-up",
         [&](QString* e, HostLookup::Failure* f) {
             QList<QHostAddress> a;
             return HostLookup::lookUp("no-answer.invalid", longWait, &a, e, &runState, f);
         }},
        {"connect",
         [&](QString* e, HostLookup::Failure* f) {
             QTcpSocket s;
             return HostLookup::connectSocket(&s, "127.0.0.1", backlog.port, longWait, HostLookup::Plain, e,
                                              &runState, f);
         }},
        {"TLS handshake",
         [&](QString* e, HostLookup::Failure* f) {
             QSslSocket s;
             // connectToAddress takes the address and the name to check separately, so no look-up
             // is involved. The peer accepts the connection but never answers the handshake.
             return HostLookup::connectToAddress(&s, QHostAddress::LocalHost, stall.port(), "localhost", longWait,
                                                 HostLookup::Tls, e, &runState, f);
         }},
        {"reply read",
         [&](QString* e, HostLookup::Failure* f) {
             QTcpSocket s;
             // Connects with a null run state, so a stop can take effect only in the read. If the
             // connect fails, returning true makes the EXPECT_FALSE below report it.
             if (!HostLookup::connectSocket(&s, "127.0.0.1", stall.port(), 3000, HostLookup::Plain, e, nullptr, f))
                 return true;
             *f = HostLookup::Stopped;
             // readHttpReply has no failure output, so the case sets Stopped itself. What is
             // really tested here is the empty reply and the time taken.
             return !readHttpReply(&s, longWait, kHttpReplyDefaultMaxBytes, longWait, &runState).isEmpty();
         }},
    };
    if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "Qt has no TLS backend";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QString error;
        HostLookup::Failure failure = HostLookup::NoFailure;
        // Starts as true so that the check for false depends on what the wait returned.
        bool ok = true;
        const qint64 took = timeUntilStopped(runState, [&] { ok = c.wait(&error, &failure); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(failure, HostLookup::Stopped) << error.toStdString();
        EXPECT_LT(took, 1200);
    }
}

// No run state is passed, so the 400 ms time-out alone must end a connect that gets no answer. The
// failure is ConnectFailed, and the message names the target.
TEST(ConnectSocket, ConnectTimeoutBoundsAHangingConnect) {
    FullBacklog backlog;
    ASSERT_TRUE(backlog.full);
    QTcpSocket socket;
    QString error;
    HostLookup::Failure failure = HostLookup::NoFailure;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(HostLookup::connectSocket(&socket, "127.0.0.1", backlog.port, 400, HostLookup::Plain, &error, nullptr,
                                           &failure));
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_EQ(failure, HostLookup::ConnectFailed);
    EXPECT_TRUE(error.startsWith("cannot connect to 127.0.0.1:")) << error.toStdString();
}

TEST_F(Tls, FailuresOfConnectAndOfTlsReadApart) {
    PeerProcess peer("http_peer.py", peerArgs("tls-reply-close"));
    ASSERT_PEER(peer);
    struct Case {
        const char* label;
        quint16 port;
        const char* peerName;
        bool trusted;
        HostLookup::Failure failure;
        const char* text;
    };
    // Each row changes one thing against the first: the name to check, the trust in the CA, or the
    // port. A name or trust problem must read as TlsFailed, while a closed port fails before TLS
    // begins and must read as ConnectFailed.
    const Case cases[] = {
        {"by address, checked as the name", peer.port(), "localhost", true, HostLookup::NoFailure, ""},
        {"by address, another name", peer.port(), "service.example.org", true, HostLookup::TlsFailed, "host name"},
        {"untrusted", peer.port(), "localhost", false, HostLookup::TlsFailed, "TLS with"},
        {"nobody listening", closedPort(), "localhost", true, HostLookup::ConnectFailed, "cannot connect to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QSslSocket socket;
        if (c.trusted) trustTestCa(socket);
        QString error;
        // Starts with a value that no row expects, so even the successful row proves that the call
        // wrote NoFailure.
        HostLookup::Failure failure = HostLookup::Stopped;
        // The connection goes to the loopback address, but the certificate is checked against
        // peerName. The first row therefore passes with "localhost".
        const bool ok = HostLookup::connectToAddress(&socket, QHostAddress::LocalHost, c.port, c.peerName, 3000,
                                                     HostLookup::Tls, &error, nullptr, &failure);
        EXPECT_EQ(ok, c.failure == HostLookup::NoFailure) << error.toStdString();
        EXPECT_EQ(failure, c.failure);
        EXPECT_TRUE(error.contains(c.text, Qt::CaseInsensitive)) << error.toStdString();
        // The socket may be encrypted only when the call succeeded; a handshake that failed its
        // checks must not leave an encrypted channel behind.
        EXPECT_EQ(socket.isEncrypted(), ok);
    }
}
