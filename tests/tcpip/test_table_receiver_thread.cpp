// The receiver's connection thread over a real loopback socket, fed with
// streams that the Python frame peer (tests/peers/table_stream_peer.py)
// builds on its own: good streams in both modes, emitters without rows,
// port probes, every kind of bad frame, later emitters, and stops.
#include "CellCodec.h"
#include "MetaInfo.h"
#include "StreamDescription.h"
#include "TableReceiverOwner.h"
#include "TableReceiverThread.h"
#include "TableStream.h"
#include "WakeEvent.h"

#include "../peers/PeerProcess.h"
#include "../support/QtTestApp.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using quorvane_test::PeerProcess;

namespace {

QUORVANE_TEST_APP(QCoreApplication);

// The peer needs python3-snappy, which Debian's python3 has; PeerProcess
// takes the first python3 on PATH.
const bool debianPythonFirst = [] {
    qputenv("PATH", "/usr/bin:" + qgetenv("PATH"));
    return true;
}();

class Owner : public TableReceiverOwner {
public:
    explicit Owner(std::atomic<int>* runState) : runState(runState) {}
    void log(int level, const QString& text) override {
        QMutexLocker lock(&mutex);
        logs << QStringLiteral("[%1] %2").arg(level).arg(text);
    }
    void runFailed() override { runState->store(5); }
    void emitterSettled(TableReceiverThread* thread) override {
        settled.fetch_add(1);
        outcomeAtSettle = thread->outcome();
    }
    QStringList all() {
        QMutexLocker lock(&mutex);
        return logs;
    }
    std::atomic<int> settled{0};
    std::atomic<int> outcomeAtSettle{-1};

private:
    std::atomic<int>* runState;
    QMutex mutex;
    QStringList logs;
};

const char* columns = R"("columns": [["n", 75], ["x", 70], ["t", 0]])";

QString meta(int mode, int b = 64) {
    return QStringLiteral(R"({"meta": {"mode": %1, "b": %2, %3}})").arg(mode).arg(b).arg(columns);
}
const QString rows12 = R"({"rows": [[1, 0.5, "a"], [null, null, null]]})";
const QString rows34 = R"({"rows": [[-7, 2.25, "\ud834\udd1e pair"], [3, 1.0, ""]]})";
const QStringList expected4 = {"1|0.5|a", "-|-|-", QString::fromUtf16(u"-7|2.25|\U0001D11E pair"), "3|1|"};

// The first emitter's columns, for the later-emitter cases.
StreamDescription firstColumns() {
    StreamDescription d;
    d.blockSize = 1048576;
    d.metaTypes = {MetaInfo(75, 4), MetaInfo(70, 8), MetaInfo(0, 0)};
    d.names = QStringList{"n", "x", "t"};
    return d;
}

struct Received {
    TableReceiverThread::Outcome outcome = TableReceiverThread::Pending;
    QString cutShort;
    QStringList rows;
    QStringList logs;
    int settled = 0;
    int runState = 2;
    qint64 ms = 0;
};

struct Options {
    bool hold = false;           // the peer keeps the connection open after its stream
    int silenceTimeoutMs = 5000;
    bool later = false;          // a later emitter, checked against firstColumns() in plain mode
    bool limitToOne = true;
    int bufferCount = 2;
    int stopAfterRows = -1;      // once this many rows arrived: stop
    bool stopByRunState = true;  // else by requestStop
};

QString cellText(const char* cell, const MetaInfo& m) {
    if (cell == CellCodec::missingCell() || (m.isText() && CellCodec::isMissing(cell))) return "-";
    if (m.isInteger()) return QString::number(CellCodec::readInt(cell));
    if (m.isDouble()) return QString::number(CellCodec::readDouble(cell));
    return CellCodec::toQString(cell);
}

// Connects to the peer, greets it as the receiver does, and plays the step:
// takes the blocks, decodes their rows and gives the holders back.
Received receive(const QString& streamJson, const Options& o = Options()) {
    Received result;
    QTemporaryDir dir;
    const QString path = dir.filePath("stream.json");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return result;
    f.write(streamJson.toUtf8());
    f.close();
    QStringList args{"stream", "--stream", path, "--lifetime", "60"};
    if (o.hold) args << "--hold";
    PeerProcess peer("table_stream_peer.py", args);
    EXPECT_TRUE(peer.ok()) << peer.error().toStdString();
    if (!peer.ok()) return result;

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(peer.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const char greeting[4] = {'\xff', '\xff', '\xff', '\xff'};
    EXPECT_EQ(::send(fd, greeting, 4, MSG_NOSIGNAL), 4);

    std::atomic<int> runState{2};
    Owner owner(&runState);
    WakeEvent mainEvent;
    const StreamDescription first = firstColumns();
    TableReceiverThread::Setup setup;
    setup.owner = &owner;
    setup.mainEvent = &mainEvent;
    setup.runState = &runState;
    setup.bufferCount = o.bufferCount;
    setup.silenceTimeoutMs = o.silenceTimeoutMs;
    setup.limitToOne = o.limitToOne;
    if (o.later) {
        setup.firstDescription = &first;
        setup.firstMode = TableStream::modePlain;
    }
    QElapsedTimer clock;
    clock.start();
    qint64 stoppedAt = -1;
    {
        TableReceiverThread thread(setup, fd);
        thread.start();
        while (clock.elapsed() < 15000) {
            ReceivedBlock* block = thread.takeBlock();
            if (!block) {
                if (thread.hasEnded() && !(block = thread.takeBlock())) break;
            }
            if (!block) {
                mainEvent.arm();
                if ((block = thread.takeBlock()) || thread.hasEnded()) mainEvent.cancel();
                else mainEvent.wait(100);
                if (!block) continue;
            }
            const StreamDescription& d = thread.reader().description();
            std::vector<char*> cells(size_t(d.cellCount()));
            for (char* row = block->data.get(); row < block->end;) {
                row = thread.reader().unpacker().unpack(row, cells.data());
                QStringList parts;
                for (int p = 0; p < d.cellCount(); ++p) parts << cellText(cells[size_t(p)], d.metaTypes[p]);
                result.rows << parts.join('|');
            }
            TableReceiverThread::giveBackBlock(block);
            if (o.stopAfterRows >= 0 && result.rows.size() >= o.stopAfterRows && stoppedAt < 0) {
                stoppedAt = clock.elapsed();
                if (o.stopByRunState) runState.store(3);
                else thread.requestStop();
            }
        }
        EXPECT_TRUE(thread.hasEnded()) << "the thread did not end";
        result.outcome = thread.outcome();
        result.cutShort = thread.cutShortError();
    }
    result.ms = clock.elapsed() - (stoppedAt < 0 ? 0 : stoppedAt);
    result.logs = owner.all();
    result.settled = owner.settled;
    result.runState = runState;
    return result;
}

QString stream(const QStringList& items) { return "[" + items.join(",") + "]"; }

struct Case {
    const char* name;
    QString stream;
    TableReceiverThread::Outcome outcome;
    const char* error;  // the level-1 message, or null
    int rows;
    Options options;
    // The error is the stream's cut-short error, left to the step: nothing
    // logged, the run state untouched, the rows before the cut handed out.
    bool cutShort = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

Options later(bool limitToOne) {
    Options o;
    o.later = true;
    o.limitToOne = limitToOne;
    return o;
}
Options silent() {
    Options o;
    o.hold = true;
    o.silenceTimeoutMs = 300;
    return o;
}

// 50 frames through 2 holders: the thread waits for holders to come back.
QString manyFrames() {
    QStringList items{meta(0)};
    for (int i = 0; i < 50; ++i) items << rows12;
    items << R"({"int32": -1})";
    return stream(items);
}

const Case cases[] = {
    {"PlainStream", stream({meta(1), rows12, rows34, R"({"int32": -1})"}), TableReceiverThread::Described, nullptr,
     4, {}},
    {"SnappyStream", stream({meta(0), rows12, rows34, R"({"int32": -7})"}), TableReceiverThread::Described, nullptr,
     4, {}},
    {"SnappyManyFramesTwoHolders", manyFrames(), TableReceiverThread::Described, nullptr, 100, {}},
    // 3 rows of 13 bytes and one of 29: a frame of exactly B + 4 = 68 bytes.
    {"PlainFrameOfExactlyBPlus4",
     stream({meta(1), R"({"rows": [[1, 0.5, null], [1, 0.5, null], [1, 0.5, null], [2, 0.5, "abcdefgh"]]})",
             R"({"int32": -1})"}),
     TableReceiverThread::Described, nullptr, 4, {}},
    // Stray bytes, not a sender: a sender describes even a table without rows.
    {"EndMarkerAlone", stream({R"({"int32": -1})"}), TableReceiverThread::Refused,
     "Protocol Error: an end marker in place of the meta-data frame (emitter 127.0.0.1:", 0, {}},
    {"CloseBeforeAnyByte", stream({}), TableReceiverThread::Spurious, nullptr, 0, {}},
    {"SilentConnection", stream({}), TableReceiverThread::Spurious, nullptr, 0, silent()},
    {"DataLengthZero", stream({meta(1), rows12, R"({"int32": 0})"}), TableReceiverThread::Described,
     "Socket Error 0 at Reception: a data block of length 0, the emitter's failure to send a block", 2, {}},
    {"PlainFrameAboveBPlus4", stream({meta(1), R"({"int32": 69})"}), TableReceiverThread::Described,
     "Protocol Error: compressed block too large", 0, {}},
    {"SnappyFrameAboveBound", stream({meta(0), QStringLiteral(R"({"int32": %1})").arg(TableStream::bound(64) + 1)}),
     TableReceiverThread::Described, "Protocol Error: compressed block too large", 0, {}},
    {"RowPastTheBlockEnd", stream({meta(1), R"({"int32": 5})", R"({"hex": "0100000002"})"}),
     TableReceiverThread::Described, "Protocol Error: a block that does not end with a whole row", 0, {}},
    {"SnappyGarbage", stream({meta(0), R"({"int32": 4})", R"({"hex": "ffffffff"})"}),
     TableReceiverThread::Described, "Transmission Error: block corrupted", 0, {}},
    {"ClosedInsideAFrame", stream({meta(1), rows12, R"({"int32": 20})", R"({"hex": "0102"})"}),
     TableReceiverThread::Described, "Socket Error 0 at Reception: the peer closed the connection", 2, {}, true},
    {"ClosedBetweenFrames", stream({meta(0), rows12, rows34}), TableReceiverThread::Described,
     "Socket Error 0 at Reception: the peer closed the connection", 4, {}, true},
    {"MetaDataAboveLimit", stream({R"({"hex": "01"})", R"({"int32": 104857601})", R"({"hex": "00000000"})"}),
     TableReceiverThread::Refused, "Protocol Error: block too large (emitter 127.0.0.1:", 0, {}},
    {"StrayBytesThenAClose", stream({R"({"hex": "61626364"})"}), TableReceiverThread::Refused,
     "Protocol Error: the meta-data frame was cut short (emitter 127.0.0.1:", 0, {}},
    {"DataForAStreamWithoutColumns",
     stream({R"({"meta": {"mode": 1, "b": 64, "columns": []}})", R"({"int32": 5})", R"({"hex": "0000000000"})"}),
     TableReceiverThread::Described, "Protocol Error: data block for a stream without columns", 0, {}},
    {"LaterEmitterOfOtherMode", stream({meta(0), rows12, R"({"int32": -1})"}), TableReceiverThread::Refused,
     "Error: an emettor tried to send rows with the wrong compression(4)", 0, later(false)},
    {"LaterEmitterWithLimitToOne", stream({meta(1), rows12, R"({"int32": -1})"}), TableReceiverThread::Refused,
     "Error: a second emettor tried to connect and only one emettor is allowed.", 0, later(true)},
    {"LaterEmitterThatMatches", stream({meta(1, 128), rows12, rows34, R"({"int32": -1})"}),
     TableReceiverThread::Described, nullptr, 4, later(false)},
};

class ReceiverThread : public ::testing::TestWithParam<Case> {};

INSTANTIATE_TEST_SUITE_P(Streams, ReceiverThread, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST_P(ReceiverThread, OutcomeRowsAndError) {
    const Case& c = GetParam();
    const Received r = receive(c.stream, c.options);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.settled, 1);
    EXPECT_EQ(r.rows.size(), c.rows) << r.rows.join('\n').toStdString();
    if (std::string(c.name) == "PlainFrameOfExactlyBPlus4") {
        EXPECT_EQ(r.rows, (QStringList{"1|0.5|-", "1|0.5|-", "1|0.5|-", "2|0.5|abcdefgh"}));
    } else if (c.rows == 4) {
        EXPECT_EQ(r.rows, expected4);
    }
    if (c.cutShort) {
        EXPECT_TRUE(r.cutShort.startsWith("Error: the stream of emitter 127.0.0.1:")) << r.cutShort.toStdString();
        EXPECT_TRUE(r.cutShort.endsWith(QStringLiteral(" ended before its end marker (%1)").arg(c.error)))
            << r.cutShort.toStdString();
    } else {
        EXPECT_TRUE(r.cutShort.isEmpty()) << r.cutShort.toStdString();
    }
    if (c.error && !c.cutShort) {
        const QString expected = QStringLiteral("[1] ") + c.error;
        // A message that names the peer ends with its port, which varies.
        if (expected.endsWith(QStringLiteral(":"))) {
            ASSERT_EQ(r.logs.size(), 1);
            EXPECT_TRUE(r.logs[0].startsWith(expected)) << r.logs[0].toStdString();
        } else {
            EXPECT_EQ(r.logs, QStringList{expected});
        }
        EXPECT_EQ(r.runState, 5);
    } else {
        EXPECT_TRUE(r.logs.isEmpty()) << r.logs.join('\n').toStdString();
        EXPECT_EQ(r.runState, 2);
    }
    // A probe is let go within its time-out, well before the peer would close.
    if (c.options.hold) {
        EXPECT_LT(r.ms, 3000);
    }
}

// The peer keeps the connection open after its rows: only the stop ends the reading.
TEST(ReceiverThreadStop, EndsWithinASecondWithoutAnError) {
    for (bool byRunState : {true, false}) {
        Options o;
        o.hold = true;
        o.stopAfterRows = 4;
        o.stopByRunState = byRunState;
        const Received r = receive(stream({meta(0), rows12, rows34}), o);
        EXPECT_EQ(r.outcome, TableReceiverThread::Described);
        EXPECT_EQ(r.rows, expected4);
        EXPECT_LT(r.ms, 1000) << (byRunState ? "run state" : "stop request");
        EXPECT_TRUE(r.logs.isEmpty()) << r.logs.join('\n').toStdString();
    }
}

}  // namespace
