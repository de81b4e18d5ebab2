// The listener thread with real clients on loopback: hand-over of accepted
// sockets, a taken port, stops, accept failures retried or fatal, and the
// supervisor port through curl (status page, stop requests, wrong logins,
// a silent client) and its request and page rules.
#include "SupervisorPages.h"
#include "SupervisorRequest.h"
#include "TcpListenerThread.h"

#include "ListeningSocketOf.h"

#include <gtest/gtest.h>
#include <QMutex>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Counts what the listener reports. The counters are atomic and the messages locked because the
// calls come from the listener's side while the test thread reads.
class RecordingOwner : public TcpListenerOwner {
public:
    // The count goes up after the close, so a test that sees the new number knows that this
    // descriptor is free again.
    void onAccept(int socket) override {
        ::close(socket);
        ++accepted;
    }
    void onStopGently() override { ++gentle; }
    void onStopAbruptly() override { ++abrupt; }
    // The text is not kept here. The tests read it from the listener's errorText().
    void onAcceptLoopFailed(const QString& text) override { ++failures; }
    void onListenerMessage(int level, const QString& text) override {
        QMutexLocker lock(&mutex);
        // The level is put in front of the text, so the tests search within a line rather than
        // compare all of it.
        messages.push_back(std::to_string(level) + " " + text.toStdString());
    }
    std::vector<std::string> lines() {
        QMutexLocker lock(&mutex);
        return messages;
    }
    std::atomic<int> accepted{0}, gentle{0}, abrupt{0}, failures{0};

private:
    QMutex mutex;
    std::vector<std::string> messages;
};

// Returns -1 when the connection is refused, which the stop test uses to show that the port is
// closed. The socket is closed first, so a failed try leaves no descriptor behind.
int connectTo(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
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

// The condition is asked before the time is checked, so it succeeds at once when it already holds.
// Otherwise it is asked again about every 5 ms until the limit has passed.
bool waitFor(const std::function<bool()>& condition, int ms = 2000) {
    const auto start = Clock::now();
    while (!condition()) {
        if (msSince(start) > ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Blocks until the command ends and returns its standard output. An empty text can also mean that
// the command could not be started.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    ::pclose(pipe);
    return out;
}

// curl against the supervisor: the whole reply, head included.
std::string curl(int port, const std::string& query = "") {
    // The single quotes keep the shell from acting on the ? and & in the query. The time limit
    // ends a request that gets no answer.
    return run("curl -s -i --max-time 5 'http://127.0.0.1:" + std::to_string(port) + "/" + query + "'");
}

// Blank, & and % each have a meaning of their own in a query, so this password matches only if the
// fields are decoded properly. In the encoded form they become +, %26 and %25.
const QByteArray password = "p w&d%";
// The form as a browser submits it.
const std::string encodedPassword = "p+w%26d%25";

TEST(Listener, HandsEveryClientToItsOwnerAndStopsWithinASecond) {
    RecordingOwner owner;
    TcpListenerThread listener(&owner);
    ASSERT_EQ(listener.startListening(0), 0) << listener.errorText().toStdString();
    const int port = listener.boundPort();
    for (int i = 0; i < 3; ++i) {
        const int c = connectTo(port);
        ASSERT_GE(c, 0);
        ::close(c);
    }
    // The clients have closed already, but their connections were complete and still have to reach
    // the owner.
    EXPECT_TRUE(waitFor([&] { return owner.accepted.load() == 3; }));
    EXPECT_TRUE(listener.isListening());
    const auto start = Clock::now();
    EXPECT_EQ(listener.stopListening(), 0);
    EXPECT_LT(msSince(start), 1000);
    EXPECT_FALSE(listener.isListening());
    EXPECT_LT(connectTo(port), 0);  // the port is closed
    EXPECT_EQ(listener.stopListening(), 0);  // again: nothing to stop
    // It listens again after a stop, on the same port.
    ASSERT_EQ(listener.startListening(port), 0) << listener.errorText().toStdString();
    // Connections on this port ended moments ago, and the kernel may still remember them. The new
    // start must succeed all the same.
    const int c = connectTo(port);
    EXPECT_GE(c, 0);
    ::close(c);
    // The owner's count runs on across the restart: three clients before it and one after.
    EXPECT_TRUE(waitFor([&] { return owner.accepted.load() == 4; }));
}

TEST(Listener, TakenPortFailsWithTheBindMessage) {
    RecordingOwner owner;
    TcpListenerThread first(&owner), second(&owner);
    ASSERT_EQ(first.startListening(0), 0);
    // The first listener holds the port and keeps running, so the second start returns 3, the code
    // this test expects for a failed bind.
    EXPECT_EQ(second.startListening(first.boundPort()), 3);
    const std::string text = second.errorText().toStdString();
    EXPECT_NE(text.find("Error in bind: "), std::string::npos) << text;
    EXPECT_NE(text.find("The port " + std::to_string(first.boundPort()) + " is already used by another process.\n"),
              std::string::npos)
        << text;
    EXPECT_FALSE(second.isListening());
    // Stopping a listener that did not start is not an error.
    EXPECT_EQ(second.stopListening(), 0);
}

TEST(Listener, AcceptOutOfDescriptorsIsRetriedAndLoggedOnce) {
    RecordingOwner owner;
    TcpListenerThread listener(&owner);
    ASSERT_EQ(listener.startListening(0), 0);
    // The thread must be up before descriptors run out (starting it needs some).
    ::close(connectTo(listener.boundPort()));
    ASSERT_TRUE(waitFor([&] { return owner.accepted.load() == 1; }));
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    // Made before the descriptors run out, because socket() would fail afterwards. The connect
    // that is left to do needs no new descriptor.
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    std::vector<int> fillers;
    rlimit low = saved;
    // Only the soft limit is lowered, so it can be raised again without special rights. A small
    // limit also keeps the number of fillers low.
    low.rlim_cur = 256;
    ::setrlimit(RLIMIT_NOFILE, &low);
    // Each dup takes the lowest free number, so the loop ends when none is left below the limit
    // and accept can get none either.
    for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(listener.boundPort()));
    // Succeeds although accept is failing, because the kernel completes the handshake and keeps
    // the connection waiting.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // several failed accepts
    EXPECT_EQ(owner.accepted.load(), 1);
    for (int fd : fillers) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    // The client that was waiting all along is accepted now, so a failed accept must not have lost
    // it.
    EXPECT_TRUE(waitFor([&] { return owner.accepted.load() == 2; }));
    EXPECT_TRUE(listener.isListening());
    EXPECT_EQ(owner.failures.load(), 0);
    const auto lines = owner.lines();
    // Several accepts failed in the 400 ms, yet they may leave only one message.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("accept failed"), std::string::npos) << lines[0];
    ::close(client);
}

TEST(Listener, AcceptFailureThatCannotBeRetriedEndsTheLoopWithItsError) {
    RecordingOwner owner;
    TcpListenerThread listener(&owner);
    ASSERT_EQ(listener.startListening(0), 0);
    // The copy refers to the same socket as the listener's own descriptor, so a shutdown on it
    // reaches the listener from outside. The test is skipped where no such copy can be had.
    const int copy = duplicateListeningSocket(::getpid(), listener.boundPort());
    if (copy < 0) GTEST_SKIP() << "pidfd_getfd is not available";
    const auto start = Clock::now();
    // On Linux this makes accept on a listening socket fail with EINVAL, now and at every later
    // try, so retrying could not help.
    ASSERT_EQ(::shutdown(copy, SHUT_RD), 0);
    ::close(copy);
    EXPECT_TRUE(waitFor([&] { return owner.failures.load() == 1; }, 1000));
    EXPECT_LT(msSince(start), 1000);
    // Waited for separately, since the owner may hear of the failure a moment before the listener
    // counts as stopped.
    EXPECT_TRUE(waitFor([&] { return !listener.isListening(); }, 1000));
    EXPECT_EQ(listener.errorText().toStdString(), "accept failed: " + std::to_string(EINVAL) + "\n");
    EXPECT_EQ(owner.accepted.load(), 0);
    EXPECT_TRUE(owner.lines().empty());  // not taken for a failure worth retrying
    // The loop has already ended by itself. Stopping afterwards still returns 0 and must not
    // report the failure a second time.
    EXPECT_EQ(listener.stopListening(), 0);
    EXPECT_EQ(owner.failures.load(), 1);
}

// ------------------------------------------------------------ supervisor

struct Supervised {
    // Declared before the listener, so it is destroyed after it and the listener's pointer stays
    // valid to the end.
    RecordingOwner owner;
    TcpListenerThread listener{&owner};
    explicit Supervised(const QByteArray* pw = &password) {
        // The name and password are set before the start, which is when the supervisor's port
        // opens.
        listener.setSupervisorName("Quorvane");
        listener.setSupervisorPassword(pw, 0);
        EXPECT_EQ(listener.startListening(0), 0) << listener.errorText().toStdString();
    }
};

TEST(Supervisor, StatusPageTellsItsLengthAndTheCounters) {
    Supervised s;
    s.listener.aliveConnections = 3;
    s.listener.linesReceived = 12;
    s.listener.linesProcessed = 11;
    const std::string reply = curl(s.listener.boundSupervisorPort());
    // The lines of the head end in a plain line feed, so two of them in a row mark the start of
    // the body.
    const size_t bodyStart = reply.find("\n\n");
    ASSERT_NE(bodyStart, std::string::npos) << reply;
    const std::string body = reply.substr(bodyStart + 2);
    // Built from the body as received, so the number in the head has to be right. A body of 487
    // bytes gives 19 characters here, and 17 blanks then fill the line to its 36.
    const std::string lengthLine = "Content-Length: " + std::to_string(body.size());
    const size_t at = reply.find(lengthLine);
    ASSERT_NE(at, std::string::npos) << reply;
    // The blanks after the number stay in the line, which keeps 36 bytes.
    EXPECT_EQ(reply.find('\n', at) - at, 36u);
    // The page names the port for ordinary clients, not the supervisor's port the request came in
    // on.
    EXPECT_NE(body.find("Accept connection on port " + std::to_string(s.listener.boundPort()) + "<br/>"),
              std::string::npos);
    EXPECT_NE(body.find("Number of Alive Connections: 3<br/>"), std::string::npos);
    EXPECT_NE(body.find("Number of Text Lines Received: 12<br/>"), std::string::npos);
    EXPECT_NE(body.find("Number of Text Lines Processed: 11<br/>"), std::string::npos);
    EXPECT_NE(body.find("<title>Quorvane WebServer Supervisor v0.2</title>"), std::string::npos);
    EXPECT_TRUE(s.listener.isListening());
}

struct StopCase {
    const char* name;
    std::string query;
    // How often each stop call must reach the owner. When both are 0 the request must be answered
    // with the status page and the listener must go on.
    int gentle, abrupt;
    const char* pageHas;
};

class SupervisorStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(SupervisorStops, OnlyTheRightLoginAndPasswordStop) {
    const StopCase& c = GetParam();
    Supervised s;
    const std::string reply = curl(s.listener.boundSupervisorPort(), c.query);
    EXPECT_NE(reply.find(c.pageHas), std::string::npos) << reply;
    const bool stops = c.gentle + c.abrupt > 0;
    // For a stop this waits until the listener no longer listens. For the other cases it holds at
    // once while the listener still runs.
    EXPECT_TRUE(waitFor([&] { return s.listener.isListening() != stops; }));
    // Read without waiting, so the owner must have been told of the stop by the time isListening()
    // turns false.
    EXPECT_EQ(s.owner.gentle.load(), c.gentle);
    EXPECT_EQ(s.owner.abrupt.load(), c.abrupt);
    EXPECT_EQ(s.listener.stopListening(), 0);
}

// The login is the supervisor's name with a small first letter. The name as it was set, with its
// capital, is among the refused cases below.
const std::string rightLogin = "?login=quorvane&password=" + encodedPassword;

// The stop field's first letter decides: G stops gently, the S of "Stop" abruptly. The password
// p%20w%26d%25x decodes to "p w&d%x", one letter more than the right one, so it is refused like
// the shorter "p+w".
INSTANTIATE_TEST_SUITE_P(
    Requests, SupervisorStops,
    ::testing::Values(
        StopCase{"Gently", rightLogin + "&stop=Gently+Stop+Quorvane+when+the+Queue+is+empty", 1, 0,
                 "Stopping Gently...</body></html>"},
        StopCase{"Abruptly", rightLogin + "&stop=Stop+Quorvane+Abruptly+ASAP", 0, 1, "Stopping ...</body></html>"},
        StopCase{"WrongPassword", "?login=quorvane&password=p+w&stop=Gently", 0, 0, "Number of Alive Connections"},
        StopCase{"PasswordAsSentWithoutDecoding", "?login=quorvane&password=p%20w%26d%25x&stop=G", 0, 0,
                 "Number of Alive Connections"},
        StopCase{"LoginInAnotherCase", "?login=Quorvane&password=" + encodedPassword + "&stop=Gently", 0, 0,
                 "Number of Alive Connections"},
        StopCase{"NoStopField", rightLogin, 0, 0, "Number of Alive Connections"}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST(Supervisor, EmptyPasswordOpensNoPortAndSaysSo) {
    // An empty password and a null pointer both leave the supervisor off, with 0 as its port. Only
    // the empty one is reported.
    const QByteArray empty;
    Supervised s(&empty);
    EXPECT_EQ(s.listener.boundSupervisorPort(), 0);
    const auto lines = s.owner.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Supervisor is off"), std::string::npos);

    Supervised none(nullptr);
    EXPECT_EQ(none.listener.boundSupervisorPort(), 0);
    EXPECT_TRUE(none.owner.lines().empty());
}

TEST(Supervisor, SilentClientHoldsUpNothingAndIsClosedWithoutReply) {
    Supervised s;
    const int silent = connectTo(s.listener.boundSupervisorPort());
    ASSERT_GE(silent, 0);
    // Gives the supervisor time to take up the silent client, so that the requests below really
    // arrive while it is being waited for.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = Clock::now();
    const int client = connectTo(s.listener.boundPort());
    EXPECT_TRUE(waitFor([&] { return s.owner.accepted.load() == 1; }, 500));
    // The limit is well below the second or so that the silent client is kept, so a listener that
    // waited for that client first would fail here.
    EXPECT_LT(msSince(start), 300);
    // The status page is served meanwhile too.
    EXPECT_NE(curl(s.listener.boundSupervisorPort()).find("Number of Alive"), std::string::npos);
    char byte;
    // The recv blocks until the supervisor gives up. 0 means an orderly close without a single
    // byte before it.
    EXPECT_EQ(::recv(silent, &byte, 1, 0), 0);  // closed after about a second, nothing sent
    EXPECT_LT(msSince(start), 2500);
    ::close(silent);
    ::close(client);
}

struct EvaluateCase {
    const char* name;
    QByteArray request;
    QByteArray password;
    SupervisorRequest::Kind kind;
};

class SupervisorEvaluate : public ::testing::TestWithParam<EvaluateCase> {};

TEST_P(SupervisorEvaluate, Kind) {
    const EvaluateCase& c = GetParam();
    // Works on the request's bytes alone, so these rules are tested without a port or a running
    // listener.
    EXPECT_EQ(SupervisorRequest::evaluate(c.request, "quorvane", c.password), c.kind);
}

// Fields are split at & before they are decoded, so "50%" keeps its lone percent sign although &
// follows it. %2b becomes a plus that must not then be turned into a blank: a+b%26c%2b gives "a
// b&c+". An empty password gives the status page even when the request's field is empty too.
INSTANTIATE_TEST_SUITE_P(
    Table, SupervisorEvaluate,
    ::testing::Values(
        EvaluateCase{"Gentle", "GET /?login=quorvane&password=s&stop=Gently HTTP/1.1\r\n\r\n", "s",
                     SupervisorRequest::StopGently},
        EvaluateCase{"AbruptOnAnyOtherLetter", "GET /?login=quorvane&password=s&stop=Stop HTTP/1.1\r\n\r\n", "s",
                     SupervisorRequest::StopAbruptly},
        EvaluateCase{"EmptyPasswordNeverStops", "GET /?login=quorvane&password=&stop=G HTTP/1.1\r\n\r\n", "",
                     SupervisorRequest::Status},
        EvaluateCase{"PlusAndPercentDecoded", "GET /?login=quorvane&password=a+b%26c%2b&stop=G HTTP/1.1\r\n\r\n",
                     "a b&c+", SupervisorRequest::StopGently},
        EvaluateCase{"LonelyPercentKept", "GET /?login=quorvane&password=50%&stop=G HTTP/1.1\r\n\r\n", "50%",
                     SupervisorRequest::StopGently},
        EvaluateCase{"PrefixOfThePassword", "GET /?login=quorvane&password=se&stop=G HTTP/1.1\r\n\r\n", "secret",
                     SupervisorRequest::Status},
        EvaluateCase{"FieldsInTheHeaderDoNotCount",
                     "GET / HTTP/1.1\r\nX: login=quorvane&password=s&stop=G\r\n\r\n", "s", SupervisorRequest::Status},
        EvaluateCase{"NotAnHttpLine", "login=quorvane&password=s&stop=G", "s", SupervisorRequest::Status}),
    [](const ::testing::TestParamInfo<EvaluateCase>& info) { return std::string(info.param.name); });

TEST(SupervisorPagesRules, HeadIs112BytesAndLengthCountsTheBody) {
    for (const QByteArray& page : {SupervisorPages::statusPage("Quorvane", 5510, 1, 2, 3),
                                   SupervisorPages::stopPage("Quorvane", "Gently"),
                                   SupervisorPages::stopPage("Quorvane", "")}) {
        EXPECT_EQ(page.indexOf("\n\n") + 2, SupervisorPages::headLength);
        // These 37 bytes are the length line's 36 and its line feed, so the line must stand at the
        // same place in all three pages.
        const QByteArray lengthLine = page.mid(16, 37);
        // The blank after the number matters: for a page of 612 bytes the line must say 500, and
        // without the blank 5000 would match as well.
        EXPECT_TRUE(lengthLine.startsWith("Content-Length: " + QByteArray::number(page.size() - 112) + " "))
            << lengthLine.constData();
        // At least one blank must be left before the line feed, so the number has not used up its
        // room.
        EXPECT_TRUE(lengthLine.endsWith(" \n"));
    }
}

TEST(SupervisorPagesRules, LongNameIsCutTo23BytesAndTheLoginLowered) {
    RecordingOwner owner;
    TcpListenerThread listener(&owner);
    listener.setSupervisorName("AbcdefghijKlmnopqrstuvwxyz");
    // The 26 letters are cut after the 23rd, w.
    EXPECT_EQ(listener.supervisorName(), QByteArray("AbcdefghijKlmnopqrstuvw"));
    const QByteArray pw = "x";
    listener.setSupervisorPassword(&pw, 0);
    ASSERT_EQ(listener.startListening(0), 0);
    // Only the first letter is lowered for the login: the K in the middle stays a capital. The
    // login is also the shortened name, without x, y and z.
    EXPECT_NE(curl(listener.boundSupervisorPort(), "?login=abcdefghijKlmnopqrstuvw&password=x&stop=G")
                  .find("Stopping Gently"),
              std::string::npos);
    // The page goes out before the owner hears of the stop.
    EXPECT_TRUE(waitFor([&] { return owner.gentle.load() == 1; }));
}

}  // namespace
