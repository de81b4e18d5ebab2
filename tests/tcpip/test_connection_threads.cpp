// Connection threads behind a real listener, driven by a small stand-in for
// the server's step: which sockets stay open for replies and for how long,
// the reply-socket registry, the cap on connections, failures that end only
// their own connection, and stops. Many keep-alive clients each get their
// own answers.
#include "CellCodec.h"
#include "ConnectionList.h"
#include "ConnectionOwner.h"
#include "RequestRecord.h"
#include "ReplySocketRegistry.h"
#include "SocketLayer.h"
#include "TcpListenerThread.h"

#include <gtest/gtest.h>
#include <QMutex>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// A read buffer that cannot be had must come back as null, as it does
// without the sanitizer, instead of ending the program.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is set, so the time limits built on this
// hold. Fractions of a millisecond are cut off.
int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Asks the condition before looking at the clock, so one that already holds returns true without a
// sleep. After that it asks about every 5 ms, and once more after the sleep that crosses the
// limit. The condition runs on the calling thread, so what it reads from other threads must be
// atomic or locked.
bool waitFor(const std::function<bool()>& condition, int ms = 3000) {
    const auto start = Clock::now();
    while (!condition()) {
        if (msSince(start) > ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Plays both owner roles at once. The listener thread brings sockets in through onAccept,
// connection threads turn requests into records in the ring, and the test's own thread takes them
// out with step, in place of the server.
class MiniServer : public TcpListenerOwner, public ConnectionOwner {
public:
    MiniServer(int protocol, int64_t bufferBytes = 1 << 16, int maxConnections = 1024)
        : proto(protocol), bufferBytes(bufferBytes), connections(this, maxConnections) {
        // The ring and the connection list must be ready before the port opens, because a client
        // can be accepted on the listener's thread before this constructor returns. Port 0 lets
        // the kernel pick a free port, which port() then tells.
        ring.allocate(1 << 20);
        connections.startRun();
        EXPECT_EQ(listener.startListening(0), 0);
    }
    ~MiniServer() override {
        // The threads have to end here in the body, since mutex and messages are declared last and
        // so are destroyed before the listener and the list. The listener stops first, so that no
        // new socket arrives while the connections are being closed and joined.
        listener.stopListening();
        connections.closeConnections();
        ring.wakeReader();
        connections.joinAll();
        // The registry tells owners apart by address alone. With two base classes the
        // ConnectionOwner part need not start where the MiniServer starts, so a plain this could
        // give another address and match nothing. The same cast is used for rowDone in step.
        ReplySocketRegistry::instance().closeAllOf(static_cast<ConnectionOwner*>(this));
    }

    // TcpListenerOwner
    void onAccept(int socket) override { connections.accept(socket); }
    // ConnectionOwner
    RequestRing& requestRing() override { return ring; }
    int protocol() const override { return proto; }
    int64_t readBufferBytes() const override { return bufferBytes; }
    // One minute is far longer than the waits of the tests with idle clients, so this limit stays
    // out of their results.
    int requestTimeoutMs() const override { return 60000; }
    void connectionMessage(int level, const QString& text) override {
        // Messages come from other threads while the test may be reading them through lines(),
        // hence the lock. The level is dropped, as the tests look at the text.
        QMutexLocker lock(&mutex);
        messages.push_back(text.toStdString());
    }
    void recordPublished() override { ++published; }

    // The step: moves past the previous row, then hands out the next one.
    // False when none comes within ms.
    bool step(int32_t* socket, std::string* text, int ms = 3000) {
        // The row handed out by the previous call counts as finished from here on, and that is
        // what lets the registry close its socket. At the first call lastSocket is -1 and there is
        // nothing to report.
        if (lastSocket >= 0) ReplySocketRegistry::instance().rowDone(lastSocket, static_cast<ConnectionOwner*>(this));
        // Reset before the wait, so that a call that finds no row does not make the following call
        // report the same row twice.
        lastSocket = -1;
        ring.giveBack();
        // waitForRecord takes no time limit, so it is called only after bytes have been published.
        // A test that expects no row therefore gets false after ms instead of hanging.
        if (!waitFor([&] { return ring.publishedBytes() >= 4; }, ms) || !ring.waitForRecord()) return false;
        const char* record = ring.take();
        *socket = RequestRecord::socket(record);
        const char* cell = record + RequestRecord::headBytes;
        // For text lines the cell header has no fixed start: it is placed so that it ends where
        // the text begins. The start is found backwards from textStart, by the header size for the
        // text's length plus one. With 10 bytes of text, units is 5 and the header size is asked
        // for 6.
        if (proto == TextLines) {
            const int units = (RequestRecord::size(record) - RequestRecord::textStart) / 2;
            cell = record + RequestRecord::textStart - CellCodec::headerSize(uint32_t(units + 1));
        }
        *text = CellCodec::toQString(cell).toStdString();
        // Kept for the next call, which reports this row as done. Until then the test may answer
        // on the socket.
        lastSocket = *socket;
        return true;
    }
    std::vector<std::string> lines() {
        // Returns a copy made under the lock, so the caller can go through it while further
        // messages arrive.
        QMutexLocker lock(&mutex);
        return messages;
    }
    int port() const { return listener.boundPort(); }

    const int proto;
    const int64_t bufferBytes;
    RequestRing ring;
    ConnectionList connections;
    TcpListenerThread listener{this};
    std::atomic<int> published{0};
    // Not atomic, because step is called from the test's own thread alone.
    int32_t lastSocket = -1;

private:
    QMutex mutex;
    std::vector<std::string> messages;
};

// The kernel completes the handshake by itself, so this can return before the listener thread has
// accepted the socket. Tests that count connections must wait for them. A failed connect is not
// reported here and shows up in later reads.
int connectTo(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return s;
}

// Without MSG_NOSIGNAL, writing to a connection the server has already closed could raise SIGPIPE
// and end the whole test program.
void sendText(int s, const std::string& text) { ::send(s, text.data(), text.size(), MSG_NOSIGNAL); }

// What the peer sends within ms, and whether it closed.
std::string readAll(int s, int ms, bool* closed = nullptr) {
    std::string got;
    const auto start = Clock::now();
    if (closed) *closed = false;
    while (msSince(start) < ms) {
        pollfd p{s, POLLIN, 0};
        // Short waits of 20 ms let the loop look at its deadline even when nothing arrives. Data
        // does not end the loop, so on a connection that stays open the call lasts the full ms.
        if (::poll(&p, 1, 20) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::recv(s, chunk, sizeof chunk, 0);
        // A reset counts as closed just like an orderly end. A server that closes with bytes still
        // unread, as can happen with 100 bytes against a 64-byte buffer, may show up as -1 rather
        // than 0.
        if (n <= 0) {
            if (closed) *closed = true;
            break;
        }
        got.append(chunk, size_t(n));
    }
    return got;
}

bool send(int32_t socket, const std::string& text) {
    return ReplySocketRegistry::instance().send(socket, text.data(), int64_t(text.size()), 30000) ==
           ReplySocketRegistry::Sent;
}

TEST(ConnectionSockets, ReplySocketStaysOpenUntilTheStepAfterItsRow) {
    MiniServer server(ConnectionOwner::HttpReply);
    const int client = connectTo(server.port());
    sendText(client, "GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
    int32_t socket;
    std::string url;
    ASSERT_TRUE(server.step(&socket, &url));
    EXPECT_EQ(url, "GET /a");
    EXPECT_TRUE(ReplySocketRegistry::instance().isListed(socket));
    EXPECT_TRUE(send(socket, "answer"));
    bool closed;
    EXPECT_EQ(readAll(client, 200, &closed), "answer");
    EXPECT_FALSE(closed);
    // The next step call closes it; a late reply is refused.
    int32_t other;
    std::string none;
    // The socket is closed although this call returns false, because rowDone runs before the 200
    // ms wait for a row.
    EXPECT_FALSE(server.step(&other, &none, 200));
    EXPECT_FALSE(send(socket, "late"));
    readAll(client, 500, &closed);
    EXPECT_TRUE(closed);
    ::close(client);
}

TEST(ConnectionSockets, LastLineAfterAHalfCloseStillGetsItsAnswer) {
    MiniServer server(ConnectionOwner::TextLines);
    const int client = connectTo(server.port());
    // No line feed follows "last". The half close below is what ends that line, and it leaves the
    // client able to receive.
    sendText(client, "first\nlast");
    ::shutdown(client, SHUT_WR);
    int32_t s1, s2;
    std::string a, b;
    ASSERT_TRUE(server.step(&s1, &a));
    ASSERT_TRUE(server.step(&s2, &b));
    EXPECT_EQ(a, "first");
    EXPECT_EQ(b, "last");
    // Both rows belong to one connection. The second step has already reported the first row as
    // done, so the socket must survive that while another of its rows is outstanding.
    EXPECT_EQ(s1, s2);
    // The reader is done, but the socket waits for the step to pass its last row.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(send(s2, "to the last line"));
    bool closed;
    EXPECT_EQ(readAll(client, 200, &closed), "to the last line");
    int32_t none;
    std::string nothing;
    EXPECT_FALSE(server.step(&none, &nothing, 100));
    readAll(client, 500, &closed);
    EXPECT_TRUE(closed);
    ::close(client);
}

struct ClosedAtOnceCase {
    const char* name;
    int protocol;
    std::string request;
    bool givesRow;
    // Null means that the server must not log anything in this case.
    const char* warning;
};

class ClosedAtOnce : public ::testing::TestWithParam<ClosedAtOnceCase> {};

TEST_P(ClosedAtOnce, WithoutWaitingForTheStep) {
    const ClosedAtOnceCase& c = GetParam();
    // With 64 bytes the 19-byte GET request fits, while the 100-byte strings cannot.
    MiniServer server(c.protocol, 64);
    const int client = connectTo(server.port());
    sendText(client, c.request);
    bool closed;
    readAll(client, 1000, &closed);
    EXPECT_TRUE(closed);
    // Read right after the close without waiting, so a record has to be counted before its
    // connection is closed.
    EXPECT_EQ(server.published.load(), c.givesRow ? 1 : 0);
    if (c.givesRow) {
        int32_t socket;
        std::string url;
        ASSERT_TRUE(server.step(&socket, &url));
        // The row still carries the socket's number, but that socket is closed already and must
        // not be open for replies.
        EXPECT_FALSE(ReplySocketRegistry::instance().isListed(socket));
    }
    const auto lines = server.lines();
    if (c.warning) {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.warning), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("127.0.0.1:"), std::string::npos) << lines[0];
    } else {
        EXPECT_TRUE(lines.empty());
    }
    ::close(client);
}

// The name field becomes part of the test name, so it may hold only letters and digits. NOBLANK
// ends with a complete blank line, so it is refused for its missing blank and not for its size.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClosedAtOnce,
    ::testing::Values(
        ClosedAtOnceCase{"NoReplyProtocol", ConnectionOwner::HttpNoReply, "GET /a HTTP/1.1\r\n\r\n", true, nullptr},
        ClosedAtOnceCase{"ReplyProtocolWithoutRequest", ConnectionOwner::HttpReply, "NOBLANK\r\n\r\n", false,
                         "malformed request"},
        ClosedAtOnceCase{"OversizedHeader", ConnectionOwner::HttpKeepAlive, std::string(100, 'a'), false,
                         "WebServer: buffer too small"},
        ClosedAtOnceCase{"OversizedLine", ConnectionOwner::TextLines, std::string(100, 'a'), false,
                         "WebServer: buffer too small"}),
    [](const ::testing::TestParamInfo<ClosedAtOnceCase>& info) { return std::string(info.param.name); });

TEST(ConnectionSockets, OversizedLineEndsOnlyItsOwnConnection) {
    MiniServer server(ConnectionOwner::TextLines, 64);
    // Connected first and left idle, so this connection is open while the other one fails.
    const int good = connectTo(server.port());
    const int bad = connectTo(server.port());
    sendText(bad, std::string(100, 'x'));
    bool closed;
    readAll(bad, 1000, &closed);
    EXPECT_TRUE(closed);
    sendText(good, "still here\n");
    int32_t socket;
    std::string line;
    ASSERT_TRUE(server.step(&socket, &line));
    EXPECT_EQ(line, "still here");
    ::close(good);
    ::close(bad);
}

TEST(ConnectionSockets, RegistryWritesOnlyOnSocketsTheServerHandedOut) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The pipe's write end is a valid open descriptor, so a plain write would succeed. It has to
    // be refused because it is not listed.
    EXPECT_EQ(ReplySocketRegistry::instance().send(fds[1], "x", 1, 1000), ReplySocketRegistry::NotListed);
    EXPECT_EQ(ReplySocketRegistry::instance().send(1, "x", 1, 1000), ReplySocketRegistry::NotListed);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char byte;
    // The write end is still open, so an empty pipe gives -1 at once in non-blocking mode. A
    // result of 1 would mean that the byte got through.
    EXPECT_EQ(::read(fds[0], &byte, 1), -1);  // nothing reached the pipe
    ::close(fds[0]);
    ::close(fds[1]);
}

// Socket numbers come back at once: a server without replies closes its
// sockets unlisted while their rows are still on their way, and another
// server's connection may get the number before the first server's step
// moves past that row.
TEST(ConnectionSockets, AStepMovingPastARowLeavesAnotherServersSocketAlone) {
    ReplySocketRegistry& registry = ReplySocketRegistry::instance();
    // Only the addresses of these two serve, as the owner keys of two servers. Their equal values
    // do not matter.
    const int serverA = 0, serverB = 0;
    int first[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, first), 0);
    const int s = first[0];
    ::close(s);  // server A's reader, done with its request
    int second[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, second), 0);
    // The kernel gives out the lowest free number. If first is 5 and 6, closing 5 makes second 5
    // and 7, so s now names server B's socket. The rest of the test means nothing without this.
    ASSERT_EQ(second[0], s);
    registry.recordQueued(s, &serverB);
    EXPECT_TRUE(registry.readerDone(s));  // kept for B's reply
    registry.rowDone(s, &serverA);
    EXPECT_TRUE(registry.isListed(s));
    // F_GETFD asks the kernel whether the number is open without touching the connection.
    EXPECT_NE(::fcntl(s, F_GETFD), -1);
    registry.rowDone(s, &serverB);  // B's own step closes it
    EXPECT_FALSE(registry.isListed(s));
    // The registry closed the descriptor itself, so just the two far ends are left to close below.
    EXPECT_EQ(::fcntl(s, F_GETFD), -1);
    ::close(first[1]);
    ::close(second[1]);
}

TEST(ConnectionSockets, ConnectionsBeyondTheCapAreClosedWithOneWarning) {
    MiniServer server(ConnectionOwner::TextLines, 1 << 16, 2);
    std::vector<int> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(connectTo(server.port()));
        // Lets the server take each client before the next one comes, so that clients 2 and 3 are
        // the ones beyond the cap of 2.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    bool closed;
    for (int i = 0; i < 4; ++i) {
        readAll(clients[size_t(i)], 200, &closed);
        EXPECT_EQ(closed, i >= 2) << i;
    }
    const auto lines = server.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("more than 2 connections"), std::string::npos);
    // A place that frees up is taken again.
    ::close(clients[0]);
    // Gives the connection's thread time to notice that its client has gone and to free the place.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int again = connectTo(server.port());
    sendText(again, "in\n");
    int32_t socket;
    std::string line;
    ASSERT_TRUE(server.step(&socket, &line));
    EXPECT_EQ(line, "in");
    for (int c : clients) ::close(c);
    ::close(again);
}

TEST(ConnectionSockets, ReadBufferThatCannotBeHadClosesTheConnection) {
    // 2 to the power of 50 bytes is more than the address space a process usually gets, so the
    // allocation fails whatever memory the machine has. The client sends nothing, so the failure
    // must show before any request.
    MiniServer server(ConnectionOwner::TextLines, int64_t(1) << 50);
    const int client = connectTo(server.port());
    bool closed;
    readAll(client, 1000, &closed);
    EXPECT_TRUE(closed);
    const auto lines = server.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Memory Allocation Error"), std::string::npos);
    ::close(client);
}

TEST(ConnectionSockets, BufferSizeIsHeldToWhatThePanelOffers) {
    const std::vector<std::pair<int, int64_t>> cases = {
        {-5, 1048576}, {0, 1048576}, {1, 1048576}, {1000, 1048576000}, {1001, 1048576000}, {2048, 1048576000}};
    // The size is held between 1 and 1000 units of 1048576 bytes: -5 and 0 give the same as 1, and
    // 1001 and 2048 the same as 1000.
    for (const auto& c : cases) EXPECT_EQ(ConnectionOwner::bufferBytesFor(c.first), c.second) << c.first;
}

TEST(ConnectionSockets, CloseConnectionsEndsIdleClientsWithinASecond) {
    MiniServer server(ConnectionOwner::HttpKeepAlive);
    std::vector<int> clients;
    for (int i = 0; i < 20; ++i) clients.push_back(connectTo(server.port()));
    // Clients still waiting to be accepted would not put the stop to the test, so all 20 must be
    // in the list first.
    ASSERT_TRUE(waitFor([&] { return server.connections.size() == 20; }));
    const auto start = Clock::now();
    server.connections.closeConnections();
    server.connections.joinAll();
    // One limit for all 20 together, so the waits of the single connections must not add up. The
    // destructor makes both calls again, which must do no harm.
    EXPECT_LT(msSince(start), 1000);
    for (int c : clients) ::close(c);
}

// Collects what the command writes to its standard output. Its exit status is dropped, and a
// command that cannot be started gives an empty text.
std::string runCommand(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    ::pclose(pipe);
    return out;
}

TEST(RealClients, SocatLinesAndTheLastOneWithoutBreak) {
    if (std::system("command -v socat >/dev/null 2>&1") != 0) GTEST_SKIP() << "socat is not installed";
    MiniServer server(ConnectionOwner::TextLines);
    std::thread client([&] {
        // Runs on its own thread because the command blocks until socat ends, while the rows are
        // taken here. The end of the input makes socat close its sending side, which completes
        // "three".
        runCommand("printf 'one\\r\\ntwo\\nthree' | socat -t 0.5 - TCP:127.0.0.1:" + std::to_string(server.port()));
    });
    std::vector<std::string> lines;
    for (int i = 0; i < 3; ++i) {
        int32_t socket;
        std::string line;
        ASSERT_TRUE(server.step(&socket, &line));
        lines.push_back(line);
    }
    client.join();
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(RealClients, CurlGetsTheReplyWrittenOnItsRowsSocket) {
    MiniServer server(ConnectionOwner::HttpReply);
    std::string got;
    std::thread client([&] {
        got = runCommand("curl -s --max-time 5 'http://127.0.0.1:" + std::to_string(server.port()) + "/x?y=1'");
    });
    int32_t socket;
    std::string url;
    ASSERT_TRUE(server.step(&socket, &url));
    EXPECT_EQ(url, "GET /x?y=1");
    // The length, 10 for "GET /x?y=1", lets curl finish while the connection is still open. No
    // further step runs before the join, so the server does not close it in between.
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                              std::to_string(url.size()) + "\r\n\r\n" + url;
    EXPECT_TRUE(send(socket, reply));
    client.join();
    EXPECT_EQ(got, url);
}

TEST(ConnectionSockets, ManyKeepAliveClientsEachGetTheirOwnAnswers) {
    constexpr int clients = 64;
    constexpr int requests = 20;
    MiniServer server(ConnectionOwner::HttpKeepAlive);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            const int s = connectTo(server.port());
            for (int r = 0; r < requests; ++r) {
                // Client and request number make every text different, so an answer sent to the
                // wrong socket or out of turn is noticed.
                const std::string url = "GET /" + std::to_string(c) + "-" + std::to_string(r);
                sendText(s, url + " HTTP/1.1\r\nHost: h\r\n\r\n");
                std::string got;
                const auto start = Clock::now();
                // An answer may arrive in pieces, so reading goes on until its full length is
                // there.
                while (got.size() < url.size() && msSince(start) < 5000) {
                    char chunk[256];
                    const ssize_t n = ::recv(s, chunk, sizeof chunk, 0);
                    if (n <= 0) break;
                    got.append(chunk, size_t(n));
                }
                if (got != url) ++wrong;
            }
            ::close(s);
        });
    }
    // 64 times 20 makes 1280 rows, all taken on this one thread. The next step reports each row as
    // done, which must leave the connection open here, since the client sends its further requests
    // on it.
    for (int n = 0; n < clients * requests; ++n) {
        int32_t socket;
        std::string url;
        ASSERT_TRUE(server.step(&socket, &url));
        EXPECT_TRUE(send(socket, url));
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
