// "NaiveIPServer" and "WebReply" through `quorvane run`, against real clients
// on loopback (curl, wrk, socat, nc) and raw sockets for what those never
// send. The graph echoes each request back: the server's rows go to a
// "WebReply" whose data column is the request line (or the text line).

#include "ActionWebReply.h"
#include "ListeningSocketOf.h"
#include "SecretStore.h"

#include "../support/QtTestApp.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

QUORVANE_TEST_APP(QCoreApplication);

namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

int connectTo(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

void sendBytes(int s, const std::string& bytes) { ::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

// Reads until `want` bytes have come, the peer closed (*closed) or the time ran out.
std::string receive(int s, size_t want, int timeoutMs, bool* closed = nullptr) {
    std::string got;
    const auto start = Clock::now();
    if (closed) *closed = false;
    while (got.size() < want) {
        const int left = timeoutMs - int(msSince(start));
        if (left <= 0) break;
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0) break;
        char buffer[65536];
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) {
            if (closed) *closed = true;
            break;
        }
        got.append(buffer, size_t(n));
    }
    return got;
}

std::string httpEcho(const std::string& url) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(url.size()) +
           "\r\n\r\n" + url;
}

std::string readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<missing>");
}

// One `quorvane run` of a graph: a server named "server" linked to a reply
// named "reply" whose output goes to out.csv.
class GraphRun {
public:
    ~GraphRun() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Starts the graph and waits until the server listens.
    bool start(const QString& serverAttributes, const QString& replyAttributes, int stdoutFd = -1) {
        port = freePort();
        const QString graph = QStringLiteral("<Graph>\n  <NaiveIPServer node='server' port='%1' %2/>\n"
                                             "  <WebReply node='reply' %3/>\n  <Link from='server' to='reply'/>\n"
                                             "</Graph>\n")
                                  .arg(port)
                                  .arg(serverAttributes, replyAttributes);
        return spawn(graph, {"--out", "reply=" + dir.filePath("out.csv").toStdString()}, stdoutFd) && waitListening();
    }

    bool spawn(const QString& graph, std::vector<std::string> more, int stdoutFd = -1) {
        QFile g(dir.filePath("g.xml"));
        if (!g.open(QIODevice::WriteOnly) || g.write(graph.toUtf8()) < 0) return false;
        g.close();
        std::vector<std::string> args = {QUORVANE_BINARY_DIR "/bin/quorvane", "run", dir.filePath("g.xml").toStdString()};
        args.insert(args.end(), more.begin(), more.end());
        const std::string errPath = dir.filePath("err.txt").toStdString();
        pid = ::fork();
        if (pid == 0) {
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, 2);
            if (stdoutFd >= 0) ::dup2(stdoutFd, 1);
            else ::dup2(err, 1);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return pid > 0;
    }

    bool waitListening() {
        const auto start = Clock::now();
        while (msSince(start) < 10000) {
            const int s = connectTo(port);
            if (s >= 0) {
                ::close(s);
                return true;
            }
            if (exited(0) >= 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The exit status once the run has ended within ms, else -1.
    int exited(int ms) {
        const auto start = Clock::now();
        do {
            int status = 0;
            if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (pid < 0) return code;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (msSince(start) < ms);
        return -1;
    }

    // Ends the run as a user's stop does; true once it has ended.
    bool stop() {
        if (pid > 0) ::kill(pid, SIGTERM);
        return exited(10000) >= 0;
    }

    std::string output() const { return readFile(dir.filePath("out.csv")); }
    std::string log() const { return readFile(dir.filePath("err.txt")); }

    QTemporaryDir dir;
    pid_t pid = -1;
    int port = 0;
    int code = -1;
};

std::string runTool(const QString& program, const QStringList& args, const QByteArray& input = QByteArray()) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(5000)) return "<not started>";
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return "<timed out>";
    }
    return p.readAllStandardOutput().toStdString();
}

// ---------------------------------------------------------------- own answers under load

struct LoadCase {
    const char* name;
    const char* server;
    const char* reply;
    int requestsPerConnection;  // 1: a connection per request
};
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class OwnAnswers : public ::testing::TestWithParam<LoadCase> {};

// 64 clients at once, each request unique; every reply must be its own.
// Keep-alive clients pipeline every second pair, text-line clients split
// their lines across packets and mix CR LF and LF.
TEST_P(OwnAnswers, EachClientGetsItsOwnReply) {
    const LoadCase& c = GetParam();
    GraphRun run;
    ASSERT_TRUE(run.start(c.server, c.reply)) << run.log();
    const bool lines = std::string(c.server).find("protocol='0'") != std::string::npos;
    const bool keepAlive = c.requestsPerConnection > 1 && !lines;
    std::atomic<int> good{0};
    std::vector<std::string> failures(64);
    std::vector<std::thread> clients;
    for (int client = 0; client < 64; ++client) {
        clients.emplace_back([&, client] {
            int s = -1;
            for (int r = 0; r < 6; ++r) {
                if (s < 0) s = connectTo(run.port);
                // Text lines are decoded from UTF-8; HTTP cells hold one unit per byte.
                const std::string id = "/c" + std::to_string(client) + "r" + std::to_string(r) + (lines ? "\xc3\xa9" : "");
                std::string want;
                if (lines) {
                    sendBytes(s, id.substr(0, 3));
                    sendBytes(s, id.substr(3) + (r % 2 ? "\r\n" : "\n"));
                    want = id;
                } else if (keepAlive && r % 2 == 0) {
                    const std::string next = id + "p";
                    sendBytes(s, "GET " + id + " HTTP/1.1\r\nHost: h\r\n\r\nGET " + next + " HTTP/1.1\r\nHost: h\r\n\r\n");
                    want = httpEcho("GET " + id) + httpEcho("GET " + next);
                } else {
                    sendBytes(s, "GET " + id + " HTTP/1.1\r\nHost: h\r\n\r\n");
                    want = httpEcho("GET " + id);
                }
                const std::string got = receive(s, want.size(), 10000);
                if (got == want) ++good;
                else failures[size_t(client)] = "want [" + want + "] got [" + got + "]";
                if (c.requestsPerConnection == 1) {
                    ::close(s);
                    s = -1;
                }
            }
            if (s >= 0) ::close(s);
        });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(good.load(), 64 * 6);
    for (const std::string& f : failures)
        if (!f.empty()) ADD_FAILURE() << f;
    EXPECT_TRUE(run.stop()) << run.log();
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, OwnAnswers,
    ::testing::Values(LoadCase{"HttpWithReply", "protocol='2' hasSupervisor='0'", "data='URL' mimeType='text/plain'", 1},
                      LoadCase{"HttpKeepAlive", "protocol='3' hasSupervisor='0'", "data='URL' mimeType='text/plain'", 6},
                      LoadCase{"TextLines", "protocol='0' hasSupervisor='0'", "data='Text' protocol='0'", 6}),
    [](const ::testing::TestParamInfo<LoadCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- real clients

TEST(RequestServerClients, CurlAndWrkGetTheirAnswers) {
    for (const char* protocol : {"2", "3"}) {
        GraphRun run;
        ASSERT_TRUE(run.start(QStringLiteral("protocol='%1' hasSupervisor='0'").arg(protocol),
                              "data='URL' mimeType='text/plain'"))
            << run.log();
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(run.port);
        // Two URLs in one curl: on protocol 3 over one connection.
        EXPECT_EQ(runTool("curl", {"-s", "-m", "5", base + "/a?b=1", base + "/x%20y"}), "GET /a?b=1GET /x%20y")
            << protocol;
        QStringList wrk = {"-t2", "-c64", "-d2s", base + "/bench"};
        if (std::string(protocol) == "2") wrk << "-H" << "Connection: close";
        const std::string report = runTool("wrk", wrk);
        EXPECT_EQ(report.find("Non-2xx"), std::string::npos) << report;
        // With "Connection: close" wrk counts the server's close as a read
        // error: the reply carries no Connection header, so wrk expects to
        // send the next request on the same connection.
        if (std::string(protocol) == "3") {
            EXPECT_EQ(report.find("Socket errors"), std::string::npos) << report;
        }
        EXPECT_NE(report.find("Requests/sec"), std::string::npos) << report;
        EXPECT_TRUE(run.stop()) << run.log();
    }
}

TEST(RequestServerClients, SocatAndNcGetTheirLinesBack) {
    GraphRun run;
    ASSERT_TRUE(run.start("protocol='0' hasSupervisor='0'", "data='Text' protocol='0'")) << run.log();
    const QString target = QStringLiteral("TCP:127.0.0.1:%1").arg(run.port);
    // The last line has no line break: it is delivered when the client closes.
    EXPECT_EQ(runTool("socat", {"-t", "2", "-", target}, "a\r\nb\n\r\nlast"), "ablast");
    EXPECT_EQ(runTool("nc", {"-q", "2", "127.0.0.1", QString::number(run.port)}, "one\ntwo\n"), "onetwo");
    EXPECT_TRUE(run.stop()) << run.log();
    const std::string out = run.output();
    EXPECT_NE(out.find(",\"\",OK\n"), std::string::npos) << out;  // the empty line is a row too
    EXPECT_NE(out.find(",last,OK\n"), std::string::npos) << out;
}

// ---------------------------------------------------------------- when sockets close

TEST(RequestServerSockets, ProtocolOneClosesAtOnceAndItsRowsCannotBeAnswered) {
    GraphRun run;
    ASSERT_TRUE(run.start("protocol='1' hasSupervisor='0'", "data='URL'")) << run.log();
    const int s = connectTo(run.port);
    sendBytes(s, "GET /x?y=1 HTTP/1.1\r\nHost: h\r\n\r\n");
    bool closed = false;
    EXPECT_EQ(receive(s, 1, 3000, &closed), "");
    EXPECT_TRUE(closed);
    ::close(s);
    // The close comes before the row has passed the reply: give it time.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(run.stop()) << run.log();
    EXPECT_NE(run.output().find(",GET /x?y=1, h,\"\",CONNECTION ERROR\n"), std::string::npos) << run.output();
}

// Protocol 2 keeps the socket for the reply and closes it at the server's
// next step; a connection that brings no whole request is closed at once.
TEST(RequestServerSockets, ProtocolTwoClosesAfterTheReplyAndAtOnceWithoutRequest) {
    GraphRun run;
    ASSERT_TRUE(run.start("protocol='2' hasSupervisor='0'", "data='URL' mimeType='text/plain'")) << run.log();
    int s = connectTo(run.port);
    sendBytes(s, "GET /r HTTP/1.1\r\n\r\n");
    bool closed = false;
    const auto start = Clock::now();
    EXPECT_EQ(receive(s, 1 << 20, 3000, &closed), httpEcho("GET /r"));
    EXPECT_TRUE(closed);
    EXPECT_LT(msSince(start), 2000);
    ::close(s);
    for (const char* partial : {"", "GET /half HTTP/1.1\r\nHost: h\r\n"}) {
        s = connectTo(run.port);
        sendBytes(s, partial);
        ::shutdown(s, SHUT_WR);
        closed = false;
        EXPECT_EQ(receive(s, 1, 2000, &closed), "") << partial;
        EXPECT_TRUE(closed) << partial;
        ::close(s);
    }
    EXPECT_TRUE(run.stop()) << run.log();
}

// Keep-alive and text-line connections close when the peer goes; a row on
// its way still gets its answer after the client's half-close.
TEST(RequestServerSockets, LastRowAfterHalfCloseIsAnswered) {
    for (const char* server : {"protocol='3' hasSupervisor='0'", "protocol='0' hasSupervisor='0'"}) {
        const bool lines = std::string(server).find("protocol='0'") != std::string::npos;
        GraphRun run;
        ASSERT_TRUE(run.start(server, lines ? "data='Text' protocol='0'" : "data='URL' mimeType='text/plain'"))
            << run.log();
        const int s = connectTo(run.port);
        sendBytes(s, lines ? "first\nlast" : "GET /first HTTP/1.1\r\n\r\nGET /last HTTP/1.1\r\n\r\n");
        ::shutdown(s, SHUT_WR);
        bool closed = false;
        const std::string want = lines ? "firstlast" : httpEcho("GET /first") + httpEcho("GET /last");
        EXPECT_EQ(receive(s, 1 << 20, 3000, &closed), want) << server;
        EXPECT_TRUE(closed) << server;
        ::close(s);
        EXPECT_TRUE(run.stop()) << run.log();
    }
}

// A row naming a descriptor that no server handed out (here the runner's
// standard output, made a socket, and others) is refused.
TEST(RequestServerSockets, ReplyWritesOnlyOnSocketsTheServerHandedOut) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    GraphRun run;
    const QString in = run.dir.filePath("in.csv");
    QFile f(in);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("Socket:int,Data\n1,INJECTED\n0,INJECTED\n2,INJECTED\n3,INJECTED\n-1,INJECTED\n");
    f.close();
    ASSERT_TRUE(run.spawn("<Graph><WebReply node='reply' protocol='0'/></Graph>",
                          {"--in", "reply=" + in.toStdString(), "--out", "reply=" + run.dir.filePath("out.csv").toStdString()},
                          pair[1]));
    ::close(pair[1]);
    EXPECT_EQ(run.exited(10000), 0) << run.log();
    EXPECT_EQ(receive(pair[0], 1 << 20, 500), "");
    ::close(pair[0]);
    EXPECT_EQ(run.output(),
              "Socket:int,Data,SEND_STATUS\n1,INJECTED,CONNECTION ERROR\n0,INJECTED,CONNECTION ERROR\n"
              "2,INJECTED,CONNECTION ERROR\n3,INJECTED,CONNECTION ERROR\n-1,INJECTED,CONNECTION ERROR\n");
}

// A client that never reads does not hold the reply action for ever: a
// reply that cannot be written whole within 30 s is a "CONNECTION ERROR".
TEST(RequestServerSockets, ReplyNotWrittenWithinTheTimeOutIsAConnectionError) {
    GraphRun run;
    ASSERT_TRUE(run.start("protocol='0' hasSupervisor='0' bufferSize='16'", "data='Text' protocol='0'")) << run.log();
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(run.port));
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // 9 MB of reply: more than the socket buffers on both sides hold.
    std::string line;
    for (int i = 0; i < 3000000; ++i) line += "\xe2\x82\xac";
    sendBytes(s, line + "\nnext\n");
    const auto start = Clock::now();
    std::string out;
    while (msSince(start) < 45000 && out.find("CONNECTION ERROR") == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (msSince(start) > 29000) {
            // The output is written when the run ends: end it once the time-out is past.
            break;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_TRUE(run.stop());
    ::close(s);
    out = run.output();
    EXPECT_NE(out.find(",CONNECTION ERROR\n"), std::string::npos) << out.substr(out.size() > 300 ? out.size() - 300 : 0);
    EXPECT_NE(out.find(",next,"), std::string::npos) << out.substr(out.size() > 300 ? out.size() - 300 : 0);
}

TEST(RequestServerSockets, TermWithIdleClientsEndsWithinASecond) {
    for (const char* server : {"protocol='3' hasSupervisor='0'", "protocol='0' hasSupervisor='0'"}) {
        GraphRun run;
        ASSERT_TRUE(run.start(server, "data='URL'")) << run.log();
        std::vector<int> idle;
        for (int i = 0; i < 20; ++i) {
            idle.push_back(connectTo(run.port));
            if (i % 2) sendBytes(idle.back(), "GET /unfinished HTTP/1.1\r\nHo");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto start = Clock::now();
        ::kill(run.pid, SIGTERM);
        EXPECT_GE(run.exited(1000), 0) << server;
        EXPECT_LT(msSince(start), 1000) << server;
        for (int s : idle) ::close(s);
    }
}

// A failure of accept that no retry mends leaves the server deaf: the run
// ends with the error instead of waiting for ever.
TEST(RequestServerSockets, AcceptFailureThatCannotBeRetriedEndsTheRun) {
    GraphRun run;
    ASSERT_TRUE(run.start("protocol='3' hasSupervisor='0'", "data='URL'")) << run.log();
    const int copy = duplicateListeningSocket(run.pid, run.port);
    if (copy < 0) GTEST_SKIP() << "pidfd_getfd is not available";
    const auto start = Clock::now();
    ASSERT_EQ(::shutdown(copy, SHUT_RD), 0);
    ::close(copy);
    const int code = run.exited(1000);
    EXPECT_LT(msSince(start), 1100);
    EXPECT_TRUE(code > 0 && code < 128) << code << "\n" << run.log();
    const std::string log = run.log();
    EXPECT_NE(log.find("Error accept failed: " + std::to_string(EINVAL)), std::string::npos) << log;
}

// "WebReply" alone, fed from a table: the row filter, no remote work and the
// missing columns.
struct ReplyRunCase {
    const char* name;
    const char* attributes;
    std::vector<std::string> options;
    bool ends;  // exit status 0
    std::string output;
    std::string logged;
};
void PrintTo(const ReplyRunCase& c, std::ostream* os) { *os << c.name; }

class ReplyRuns : public ::testing::TestWithParam<ReplyRunCase> {};

TEST_P(ReplyRuns, Table) {
    const ReplyRunCase& c = GetParam();
    GraphRun run;
    QFile f(run.dir.filePath("in.csv"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("Socket:int,Data,t\n7,x,no\n8,y,yes\n");
    f.close();
    std::vector<std::string> args = {"--in", "reply=" + run.dir.filePath("in.csv").toStdString(), "--out",
                                     "reply=" + run.dir.filePath("out.csv").toStdString()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_TRUE(run.spawn(QStringLiteral("<Graph><WebReply node='reply' %1/></Graph>").arg(c.attributes), args));
    const int code = run.exited(10000);
    EXPECT_EQ(code == 0, c.ends) << code << run.log();
    EXPECT_EQ(run.output(), c.output);
    EXPECT_NE(run.log().find(c.logged), std::string::npos) << run.log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyRuns,
    ::testing::Values(
        ReplyRunCase{"FilterSkipsTheFirstRowToo", "writeAllRows='0' testCol='t' testValue='yes'", {}, true,
                     "Socket:int,Data,t,SEND_STATUS\n7,x,no,SKIPPED\n8,y,yes,CONNECTION ERROR\n", ""},
        ReplyRunCase{"NoRemoteWork", "", {"--no-remote"}, true, "Socket:int,Data,t,SEND_STATUS\n7,x,no,OK\n8,y,yes,OK\n", ""},
        ReplyRunCase{"MissingTestColumn", "writeAllRows='0' testCol='nope'", {}, false, "",
                     "ERROR WebReply: cannot find column 'nope' to test"},
        ReplyRunCase{"MissingSocketColumn", "socket='S' data='nope'", {}, false, "Socket:int,Data,t,SEND_STATUS\n",
                     "Error: cannot find column 'S' on pin 1?"},
        ReplyRunCase{"MissingDataColumn", "data='nope'", {}, false, "Socket:int,Data,t,SEND_STATUS\n",
                     "Error: cannot find column 'nope' on pin 1?"}),
    [](const ::testing::TestParamInfo<ReplyRunCase>& i) { return std::string(i.param.name); });

// In debug mode the server passes its input through and opens no port.
TEST(RequestServerDebug, PassesItsInputThrough) {
    GraphRun run;
    const int port = freePort();
    QFile f(run.dir.filePath("in.csv"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("a,b:int\nx,1\ny,2\n");
    f.close();
    ASSERT_TRUE(run.spawn(QStringLiteral("<Graph><NaiveIPServer node='server' debug='1' port='%1'/></Graph>").arg(port),
                          {"--in", "server=" + run.dir.filePath("in.csv").toStdString(), "--out",
                           "server=" + run.dir.filePath("out.csv").toStdString()}));
    EXPECT_EQ(run.exited(10000), 0) << run.log();
    EXPECT_EQ(run.output(), "a,b:int\nx,1\ny,2\n");
    EXPECT_EQ(run.log().find("Listener"), std::string::npos) << run.log();
}

// ---------------------------------------------------------------- the supervisor

class Supervisor : public ::testing::Test {
protected:
    static constexpr const char* password = "p w&d";

    bool startWith(const QString& clearPassword, const QString& more = QString()) {
        supervisorPort = freePort();
        bool ok = false;
        const QString stored = SecretStore::protect(clearPassword, &ok);
        return (ok || clearPassword.isEmpty()) &&
               run.start(QStringLiteral("protocol='0' supervisorPort='%1' superVisorPassword='%2' %3")
                             .arg(supervisorPort)
                             .arg(stored, more),
                         "data='Text' protocol='0'");
    }
    std::string curl(const std::string& query, bool head = false) {
        QStringList args = {"-s", "-m", "5"};
        if (head) args << "-i";
        return runTool("curl", args << QString::fromStdString("http://127.0.0.1:" + std::to_string(supervisorPort) + "/" + query));
    }

    GraphRun run;
    int supervisorPort = 0;
};

TEST_F(Supervisor, StatusPageAndRequestsThatMustNotStop) {
    ASSERT_TRUE(startWith(password)) << run.log();
    const std::string page = curl("", true);
    // The page's head lines end in a bare LF.
    const size_t bodyAt = page.find("\n\n");
    ASSERT_NE(bodyAt, std::string::npos) << page;
    const size_t lengthAt = page.find("Content-Length: ");
    ASSERT_NE(lengthAt, std::string::npos) << page;
    EXPECT_EQ(std::stoul(page.substr(lengthAt + 16)), page.size() - bodyAt - 2);
    EXPECT_NE(page.find("Number of Alive Connections"), std::string::npos);
    for (const char* query : {"?login=quorvane&password=p+w%26x&stop=Gently",  // wrong password
                              "?login=Quorvane&password=p+w%26d&stop=Gently",  // login in another case
                              "?login=quorvane&password=p+w%26d"}) {           // no stop
        curl(query);
        EXPECT_EQ(run.exited(300), -1) << query;
    }
    // A client that sends nothing holds up neither the supervisor nor the server.
    const int silent = connectTo(supervisorPort);
    const int s = connectTo(run.port);
    sendBytes(s, "quick\n");
    EXPECT_EQ(receive(s, 5, 500), "quick");
    ::close(s);
    ::close(silent);
    EXPECT_TRUE(run.stop());
    EXPECT_EQ(run.log().find("p w&d"), std::string::npos);
}

TEST_F(Supervisor, GentleStopDrainsTheQueuedLinesAndEndsWell) {
    ASSERT_TRUE(startWith(password)) << run.log();
    const int s = connectTo(run.port);
    sendBytes(s, "one\ntwo\nthree\n");
    EXPECT_EQ(receive(s, 11, 3000), "onetwothree");
    curl("?login=quorvane&password=p+w%26d&stop=Gently+Stop+Quorvane+when+the+Queue+is+empty");
    EXPECT_EQ(run.exited(5000), 0) << run.log();
    ::close(s);
    const std::string out = run.output();
    for (const char* line : {",one,OK\n", ",two,OK\n", ",three,OK\n"}) EXPECT_NE(out.find(line), std::string::npos) << out;
}

// Records queue in the ring while the reply is held up by a client that
// does not read; a gentle stop then still hands out every one of them.
TEST_F(Supervisor, GentleStopHandsOutRecordsQueuedBehindABlockedReply) {
    ASSERT_TRUE(startWith(password, "bufferSize='16'")) << run.log();
    const int slow = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(run.port));
    ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // One reply of 9 MB, far more than the socket buffers hold.
    std::string big;
    for (int i = 0; i < 3000000; ++i) big += "\xe2\x82\xac";
    big += "\n";
    std::thread writer([&] { sendBytes(slow, big); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const int s = connectTo(run.port);
    sendBytes(s, "one\ntwo\nthree\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(receive(s, 1, 200), "");  // queued behind the blocked reply
    curl("?login=quorvane&password=p+w%26d&stop=Gently+Stop+Quorvane+when+the+Queue+is+empty");
    EXPECT_EQ(run.exited(10000), 0) << run.log();
    ::shutdown(slow, SHUT_RDWR);
    writer.join();
    ::close(slow);
    ::close(s);
    const std::string out = run.output();
    for (const char* text : {",one,", ",two,", ",three,"}) EXPECT_NE(out.find(text), std::string::npos) << text;
}

TEST_F(Supervisor, AbruptStopEndsAtOnce) {
    ASSERT_TRUE(startWith(password)) << run.log();
    std::vector<int> idle = {connectTo(run.port), connectTo(run.port)};
    const auto start = Clock::now();
    curl("?login=quorvane&password=p+w%26d&stop=Stop+Quorvane+Abruptly+ASAP");
    EXPECT_GE(run.exited(2000), 0) << run.log();
    EXPECT_LT(msSince(start), 2000);
    for (int s : idle) ::close(s);
}

TEST_F(Supervisor, EmptyPasswordLeavesItClosed) {
    ASSERT_TRUE(startWith(QString())) << run.log();
    EXPECT_EQ(connectTo(supervisorPort), -1);
    EXPECT_TRUE(run.stop());
}

// ---------------------------------------------------------------- reply bytes

struct ReplyCase {
    const char* name;
    bool http;                   // an HTTP request with reply, else a text line
    const char* replyAttributes;
    std::string text;            // the request's target, or the line
    std::string want;            // the whole reply
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

std::string head(const std::string& length) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + length + "\r\n\r\n";
}

class ReplyBytes : public ::testing::TestWithParam<ReplyCase> {};

// The client half-closes after its request; the server closes the socket
// once its row is past, so everything before the close is the reply.
TEST_P(ReplyBytes, OnTheWire) {
    const ReplyCase& c = GetParam();
    GraphRun run;
    // bufferSize below 1 is held to 1 MiB, enough for the long case.
    ASSERT_TRUE(run.start(c.http ? "protocol='2' hasSupervisor='0' bufferSize='0'" : "protocol='0' hasSupervisor='0' bufferSize='-3'",
                          QString(c.replyAttributes) + (c.http ? " data='URL'" : " data='Text'")))
        << run.log();
    const int s = connectTo(run.port);
    sendBytes(s, c.http ? "GET " + c.text + " HTTP/1.1\r\n\r\n" : c.text + "\n");
    ::shutdown(s, SHUT_WR);
    bool closed = false;
    const std::string got = receive(s, 1 << 22, 5000, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(got.size(), c.want.size());
    EXPECT_TRUE(got == c.want) << got.substr(0, 200);
    ::close(s);
    EXPECT_TRUE(run.stop()) << run.log();
    EXPECT_NE(run.output().find(",OK\n"), std::string::npos);
}

std::string euros(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\xe2\x82\xac";
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyBytes,
    ::testing::Values(
        ReplyCase{"HttpUtf8Json", false, "", "{\"a\":1}", head("7") + "{\"a\":1}"},
        ReplyCase{"HttpUtf8Accent", false, "", "\xc3\xa9", head("2") + "\xc3\xa9"},
        ReplyCase{"HttpLatin1Accent", false, "textEncoding='1'", "\xc3\xa9", head("1") + "\xe9"},
        ReplyCase{"HttpUtf8Euro", false, "", "\xe2\x82\xac", head("3") + "\xe2\x82\xac"},
        ReplyCase{"HttpLatin1Euro", false, "textEncoding='1'", "\xe2\x82\xac", head("1") + "_"},
        ReplyCase{"RawUtf8", false, "protocol='0'", "\xc3\xa9", "\xc3\xa9"},
        ReplyCase{"RawEmpty", false, "protocol='0'", "", ""},
        ReplyCase{"LongerThanTheFirstBuffer", false, "protocol='0'", euros(200000), euros(200000)},
        // Request bytes 0x80 to 0xFF are units of their own value.
        ReplyCase{"HighBytesOfARequestLine", true, "protocol='0' textEncoding='1'", "/\x80\xe9\xff", "GET /\x80\xe9\xff"},
        ReplyCase{"HighBytesInUtf8", true, "protocol='0'", "/\x80\xff", "GET /\xc2\x80\xc3\xbf"}),
    [](const ::testing::TestParamInfo<ReplyCase>& i) { return std::string(i.param.name); });

struct EncodeCase {
    const char* name;
    std::u16string text;
    std::string utf8;
    std::string latin1;
};
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class ReplyEncodings : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(ReplyEncodings, BytesAndLengths) {
    const EncodeCase& c = GetParam();
    const int64_t n = int64_t(c.text.size());
    std::string out(size_t(4 * n + 1), '\x7f');
    char* end = ActionWebReply::encodeUtf8(c.text.data(), n, &out[0]);
    EXPECT_EQ(std::string(&out[0], end), c.utf8);
    EXPECT_EQ(*end, 0);
    EXPECT_EQ(ActionWebReply::utf8Length(c.text.data(), n), int64_t(c.utf8.size()));
    end = ActionWebReply::writeLatin1(&out[0], c.text.data(), n);
    EXPECT_EQ(std::string(&out[0], end), c.latin1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplyEncodings,
    ::testing::Values(EncodeCase{"Empty", u"", "", ""}, EncodeCase{"Ascii", u"{\"a\":1}", "{\"a\":1}", "{\"a\":1}"},
                      EncodeCase{"TwoBytes", u"\u00e9\u07ff", "\xc3\xa9\xdf\xbf", "\xe9_"},
                      EncodeCase{"ThreeBytes", u"\u0800\u20ac\uffff", "\xe0\xa0\x80\xe2\x82\xac\xef\xbf\xbf", "___"},
                      EncodeCase{"SurrogatePair", u"\U0001F600", "\xf0\x9f\x98\x80", "__"},
                      EncodeCase{"LoneHighThenAscii", std::u16string{char16_t(0xD83D), u'a'}, "\xed\xa0\xbd" "a", "_a"},
                      EncodeCase{"LoneLow", std::u16string{char16_t(0xDE00)}, "\xed\xb8\x80", "_"},
                      EncodeCase{"HighAtTheEnd", std::u16string{u'a', char16_t(0xDBFF)}, "a\xed\xaf\xbf", "a_"}),
    [](const ::testing::TestParamInfo<EncodeCase>& i) { return std::string(i.param.name); });

}  // namespace
