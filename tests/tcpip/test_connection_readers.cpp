// The connection readers of the request server, fed over a real loopback
// connection packet by packet: text lines and their break forms, HTTP
// headers and bodies split anywhere, pipelining, the requests the reader
// refuses, the limits of the read buffer and of the ring, time-outs and
// stops. The records are read back from the ring as the step would.
#include "CellCodec.h"
#include "ConnectionReader.h"
#include "RequestRecord.h"
#include "RequestRing.h"
#include "SocketRequestSource.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Row = std::vector<std::string>;

// Uses the steady clock, so a change of the system time can't bend a measured span. The cast cuts
// to whole milliseconds, so 300.9 ms counts as 300.
int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A connected loopback pair: the client end and the server end.
struct LoopbackPair {
    int client = -1;
    int server = -1;
    // The port stays 0, so the kernel picks a free one, and getsockname reads it back into the
    // same address for the connect. One thread can do both ends: the backlog lets the handshake
    // finish before accept is called.
    LoopbackPair() {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 1);
        // In and out: it must hold the size of the address before getsockname and is overwritten
        // by it.
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        // Turns off the joining of small sends, so that a packet of a few bytes goes out at once
        // and the splits a case asks for are kept.
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
        server = ::accept(listener, nullptr, nullptr);
        ::close(listener);
    }
    ~LoopbackPair() {
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
    }
};

// The cells of a record, as text: a text record's line decoded from UTF-16,
// an HTTP record's three cells one character per byte (back to bytes).
Row cellsOf(const char* record, bool http) {
    // For a text record the size tells the length of the line: "hello" leaves 10 bytes after
    // textStart, so 5 UTF-16 units.
    const int32_t size = RequestRecord::size(record);
    if (!http) {
        const int units = (size - RequestRecord::textStart) / 2;
        // The record's text starts at a fixed place, while the length of the cell header before it
        // depends on the count. The cell's start is therefore found by going back from the text,
        // not forward from the record.
        const char* cell = record + RequestRecord::textStart - CellCodec::headerSize(uint32_t(units + 1));
        return {CellCodec::toQString(cell).toUtf8().toStdString()};
    }
    Row row;
    // The three cells follow each other without an index, so each one is reached only through the
    // size of the one before it.
    const char* cell = record + RequestRecord::headBytes;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(CellCodec::isMissing(cell));
        // Latin-1 turns each character back into the one byte it came from; UTF-8 would make two
        // bytes of 0x80 and break the comparison with the body that was sent.
        row.push_back(CellCodec::toQString(cell).toLatin1().toStdString());
        cell += CellCodec::textCellSize(cell);
    }
    // The record may be longer than its cells, but cells that run past its end are an error.
    EXPECT_LE(cell - record, size);
    return row;
}

// Row i and socket i come from the same record. The outcome and the time are written by the
// reader's thread and may be read only after it is joined.
struct Result {
    ConnectionReader::Outcome outcome;
    std::vector<Row> rows;
    std::vector<int32_t> sockets;
    int64_t tookMs = 0;
};

// Http and KeepAlive use the same reader call and differ only in its flag: answer one request and
// end, or go on with the next on the same connection.
enum Mode { Text, Http, KeepAlive };

// The defaults suit a case about parsing: 64 KiB of buffer and 1 MiB of ring hold its whole input.
// A case about limits or times changes just the field it tests.
struct Feed {
    Mode mode = Text;
    std::vector<std::string> packets;
    bool closeAtEnd = true;  // half-close after the last packet
    int64_t bufferBytes = 1 << 16;
    int64_t ringBytes = 1 << 20;
    int timeoutMs = ConnectionReader::defaultRequestTimeoutMs;
    // Counted from the pause after the last packet; a negative value means that the stop flag is
    // not set.
    int stopAfterMs = -1;
};

// Sends the packets from this thread while the reader works in another, then joins it and empties
// the ring. Nothing takes records while the reader runs, so the ring must have room for all the
// records of a case. A feed that neither closes nor stops ends only through an answer, a refusal
// or the time-out.
Result run(const Feed& feed) {
    LoopbackPair pair;
    RequestRing ring;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return a Result.
    EXPECT_TRUE(ring.allocate(feed.ringBytes));
    std::atomic<bool> stop{false};
    std::vector<char> buffer(size_t(feed.bufferBytes));
    Result result{};
    // Taken before the thread starts, so the measured time includes the 20 ms pause after each
    // packet.
    const auto start = Clock::now();
    std::thread reader([&] {
        SocketRequestSource source(pair.server, &stop);
        // 4242 is a mark and not an open descriptor: the reader copies it into its records, where
        // the test looks for it.
        ConnectionReader r(&source, &ring, 4242, &stop, buffer.data(), feed.bufferBytes);
        r.setRequestTimeoutMs(feed.timeoutMs);
        result.outcome = feed.mode == Text ? r.readTextLines() : r.readHttpRequests(feed.mode == KeepAlive);
        result.tookMs = msSince(start);
    });
    for (const std::string& packet : feed.packets) {
        ::send(pair.client, packet.data(), packet.size(), MSG_NOSIGNAL);
        // Gives the reader time to take this packet before the next arrives; without the pause the
        // kernel could join them and the split would go untested.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Only the sending side is shut: the reader sees the end of the input while the connection
    // itself stays open.
    if (feed.closeAtEnd) ::shutdown(pair.client, SHUT_WR);
    if (feed.stopAfterMs >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(feed.stopAfterMs));
        stop = true;
    }
    reader.join();
    // Without this wake the first wait would block for good when the reader refused its input and
    // left the ring empty.
    ring.wakeReader();
    for (;;) {
        // Hands back the record of the turn before, whose cells have been copied by then; in the
        // first turn none has been taken yet.
        ring.giveBack();
        if (!ring.waitForRecord()) break;
        const char* record = ring.take();
        result.rows.push_back(cellsOf(record, feed.mode != Text));
        result.sockets.push_back(RequestRecord::socket(record));
        ring.wakeReader();  // the next wait ends at once when nothing is left
    }
    return result;
}

// The name becomes part of the test's name, so it must be unique within its table and made of
// letters, digits and underscores.
struct ReaderCase {
    const char* name;
    Feed feed;
    ConnectionReader::Outcome outcome;
    std::vector<Row> rows;
};

class Readers : public ::testing::TestWithParam<ReaderCase> {};

// The rows are compared after failures too: records finished before a refusal must still be
// delivered, and nothing of the refused one.
TEST_P(Readers, GiveTheirRowsAndOutcome) {
    const ReaderCase& c = GetParam();
    const Result r = run(c.feed);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.rows, c.rows);
    for (int32_t s : r.sockets) EXPECT_EQ(s, 4242);
}

Feed text(std::vector<std::string> packets) {
    Feed f;
    f.packets = std::move(packets);
    return f;
}
Feed http(std::vector<std::string> packets, Mode mode = Http) {
    Feed f;
    f.mode = mode;
    f.packets = std::move(packets);
    return f;
}
Feed sized(Feed f, int64_t bufferBytes, int64_t ringBytes) {
    f.bufferBytes = bufferBytes;
    f.ringBytes = ringBytes;
    return f;
}

// Gives 128 bytes, the number the Content-Length of its case states. The counter is an int because
// an unsigned char can't pass 0xFF and the loop would not end.
std::string highBytes() {
    std::string s;
    for (int b = 0x80; b <= 0xFF; ++b) s += char(b);
    return s;
}

// Its record is "GET /x?y=1", " h" and an empty body: the version is dropped, the query kept, and
// the blank after "Host:" stays in the cell.
const std::string get = "GET /x?y=1 HTTP/1.1\r\nHost: h\r\n\r\n";

// A break takes at most two characters, so "\n\n" ends one line but "\r\n\r\n" ends two, the
// second empty. The limits differ: 100 characters without a break overrun a 64-byte buffer, while
// 40 fit a 1024-byte buffer but need 80 bytes as UTF-16, more than the 64-byte ring.
INSTANTIATE_TEST_SUITE_P(
    TextLines, Readers,
    ::testing::Values(
        ReaderCase{"CrLfAndLf", text({"a\r\nb\n"}), ConnectionReader::PeerClosed, {{"a"}, {"b"}}},
        ReaderCase{"CrLfTwiceIsAnEmptyLine", text({"a\r\n\r\nb"}), ConnectionReader::PeerClosed, {{"a"}, {""}, {"b"}}},
        ReaderCase{"LfCrAndCrCrAndLfLfEndOneLine", text({"a\n\rb\r\rc\n\nd\n"}), ConnectionReader::PeerClosed,
                   {{"a"}, {"b"}, {"c"}, {"d"}}},
        ReaderCase{"BreakSplitBetweenPackets", text({"a\r", "\nb\r", "\n"}), ConnectionReader::PeerClosed,
                   {{"a"}, {"b"}}},
        ReaderCase{"LineSplitBetweenPackets", text({"he", "llo\nwor", "ld\n"}), ConnectionReader::PeerClosed,
                   {{"hello"}, {"world"}}},
        ReaderCase{"LastLineDeliveredOnClose", text({"a\nlast"}), ConnectionReader::PeerClosed, {{"a"}, {"last"}}},
        ReaderCase{"Utf8SplitBetweenPackets", text({"caf\xC3", "\xA9\n"}), ConnectionReader::PeerClosed,
                   {{"caf\xC3\xA9"}}},
        ReaderCase{"LineLongerThanTheBuffer", sized(text({"ok\n", std::string(100, 'x')}), 64, 1 << 20),
                   ConnectionReader::TooLarge, {{"ok"}}},
        ReaderCase{"RecordLargerThanTheRing", sized(text({"ok\n", std::string(40, 'x') + "\n"}), 1024, 64),
                   ConnectionReader::TooLarge, {{"ok"}}}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

// The outcome shows the mode: a single request ends with Answered, a kept connection with
// PeerClosed once the client shuts its side. In the pipelined case the length 2 alone tells where
// "hi" ends and the third request begins.
INSTANTIATE_TEST_SUITE_P(
    HttpRequests, Readers,
    ::testing::Values(
        ReaderCase{"RequestLineHostAndNoBody", http({get}), ConnectionReader::Answered, {{"GET /x?y=1", " h", ""}}},
        ReaderCase{"BodyInTwoPackets",
                   http({"POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nab", "cde"}),
                   ConnectionReader::Answered, {{"POST /p", " h", "abcde"}}},
        ReaderCase{"HeaderEndSplitAfterItsCr", http({"GET / HTTP/1.1\r\nHost: h\r\n\r", "\n"}, KeepAlive),
                   ConnectionReader::PeerClosed, {{"GET /", " h", ""}}},
        ReaderCase{"LfOnlyHeader", http({"GET / HTTP/1.0\nHost:h\n\n"}), ConnectionReader::Answered,
                   {{"GET /", "h", ""}}},
        ReaderCase{"NoHostGivesAnEmptyCell", http({"GET / HTTP/1.1\r\n\r\n"}), ConnectionReader::Answered,
                   {{"GET /", "", ""}}},
        ReaderCase{"HeaderNamesAtLineStartInAnyCase",
                   http({"POST /p HTTP/1.1\r\nX-Forwarded-Host: proxy\r\nX-Content-Length: 9\r\nhost: real\r\n"
                         "content-length: 3\r\n\r\nabc"}),
                   ConnectionReader::Answered, {{"POST /p", " real", "abc"}}},
        ReaderCase{"HighBytesAsTheirCharacters",
                   http({"GET /" + highBytes() + " HTTP/1.1\r\nHost: " + highBytes() +
                         "\r\nContent-Length: 128\r\n\r\n" + highBytes()}),
                   ConnectionReader::Answered, {{"GET /" + highBytes(), " " + highBytes(), highBytes()}}},
        ReaderCase{"PipelinedOnOneConnection",
                   http({get + "POST /b HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi" + "GET /c HTTP/1.1\r\n\r\n"},
                        KeepAlive),
                   ConnectionReader::PeerClosed,
                   {{"GET /x?y=1", " h", ""}, {"POST /b", "", "hi"}, {"GET /c", "", ""}}},
        ReaderCase{"WithoutKeepAliveOnlyTheFirstRequest", http({get + get}), ConnectionReader::Answered,
                   {{"GET /x?y=1", " h", ""}}},
        ReaderCase{"UnfinishedRequestDroppedOnClose", http({get + "GET /y HTTP/1.1\r\n"}, KeepAlive),
                   ConnectionReader::PeerClosed, {{"GET /x?y=1", " h", ""}}}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

// A body is refused by its declared length, before it arrives: a 40-byte header fits the 80-byte
// buffer, but 40 + 100 does not, though only 2 body bytes were sent. A length too big for 64 bits
// counts as too large, not as malformed.
INSTANTIATE_TEST_SUITE_P(
    RefusedRequests, Readers,
    ::testing::Values(
        ReaderCase{"TransferEncoding",
                   http({get + "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"}, KeepAlive),
                   ConnectionReader::BadRequest, {{"GET /x?y=1", " h", ""}}},
        ReaderCase{"NegativeContentLength", http({"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n"}),
                   ConnectionReader::BadRequest, {}},
        ReaderCase{"ConflictingContentLengths",
                   http({"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"}),
                   ConnectionReader::BadRequest, {}},
        ReaderCase{"RequestLineWithoutBlank", http({"GARBAGE\r\nHost: h\r\n\r\n"}), ConnectionReader::BadRequest, {}},
        ReaderCase{"HeaderLongerThanTheBuffer", sized(http({"GET /" + std::string(100, 'a')}), 64, 1 << 20),
                   ConnectionReader::TooLarge, {}},
        ReaderCase{"BodyLongerThanTheBuffer",
                   sized(http({"POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\nab"}), 80, 1 << 20),
                   ConnectionReader::TooLarge, {}},
        ReaderCase{"HugeContentLength",
                   http({"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n"}),
                   ConnectionReader::TooLarge, {}}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

TEST(ReaderTimes, IdleKeepAliveAndSlowRequestsAreClosedAfterTheirTime) {
    Feed idle = http({get}, KeepAlive);
    // With the client's side left open, only the time-out can end this run.
    idle.closeAtEnd = false;
    idle.timeoutMs = 300;
    Result r = run(idle);
    EXPECT_EQ(r.outcome, ConnectionReader::TimedOut);
    EXPECT_EQ(r.rows.size(), 1u);
    EXPECT_GE(r.tookMs, 300);
    EXPECT_LT(r.tookMs, 1500);

    // Here the time runs out inside a header, so no record may appear, unlike the idle connection
    // above, which had one request served.
    Feed slow = http({"GET / HTTP/1.1\r\n"}, KeepAlive);
    slow.closeAtEnd = false;
    slow.timeoutMs = 300;
    r = run(slow);
    EXPECT_EQ(r.outcome, ConnectionReader::TimedOut);
    EXPECT_TRUE(r.rows.empty());
}

TEST(ReaderTimes, QuietTextClientMayStayButAStopEndsTheWaitWithinASecond) {
    for (Mode mode : {Text, KeepAlive}) {
        Feed quiet = mode == Text ? text({"a\n"}) : http({get}, KeepAlive);
        quiet.closeAtEnd = false;
        // Far longer than the test lasts, so an end within the limit below can only come from the
        // stop.
        quiet.timeoutMs = 60000;
        quiet.stopAfterMs = 400;
        const Result r = run(quiet);
        EXPECT_EQ(r.outcome, ConnectionReader::Stopped) << mode;
        EXPECT_EQ(r.rows.size(), 1u);
        // 400 ms until the stop, 20 ms of pause after the one packet, and a second for the reader
        // to notice.
        EXPECT_LT(r.tookMs, 400 + 20 + 1000);
    }
}

// The header ends at offset 27 of 31. A cut at 26 leaves the last "\n" for the second call, which
// starts at 26 and must look back over the bytes already searched to know the blank line. Cuts
// past 27 are held to 27, where the first call already finds the end.
TEST(ReaderHeaderEnd, FoundAcrossEveryCut) {
    const std::string request = "GET / HTTP/1.1\r\nHost: h\r\n\r\nBODY";
    const int64_t end = int64_t(request.find("BODY"));
    for (int64_t cut = 1; cut <= int64_t(request.size()); ++cut) {
        const int64_t first = ConnectionReader::findHeaderEnd(request.data(), std::min<int64_t>(cut, end), 0);
        // A result of 0 means not found, so the second search runs only then, as a reader would
        // after more bytes came in.
        const int64_t found = first ? first : ConnectionReader::findHeaderEnd(request.data(), int64_t(request.size()), std::min<int64_t>(cut, end));
        EXPECT_EQ(found, end) << "cut at " << cut;
    }
}

}  // namespace
