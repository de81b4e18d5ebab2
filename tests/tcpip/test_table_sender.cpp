// The sender's threads and destination connections against the Python frame
// peer (tests/peers/table_stream_peer.py), which plays the receiver, decodes
// every frame on its own and records what arrived: the bytes of whole
// streams in both modes, a destination without rows, the connection's
// greeting and failure cases, and stops while connecting, greeting and
// writing.
#include "CellCodec.h"
#include "HostFunctions.h"
#include "HostLookup.h"
#include "OneRow.h"
#include "RowBuffer.h"
#include "RowPacker.h"
#include "SendBlock.h"
#include "SendTableDestination.h"
#include "SendTablePipeline.h"
#include "StreamDescription.h"
#include "TableStream.h"

#include "../peers/JsonLines.h"
#include "../peers/PeerProcess.h"
#include "../support/QtTestApp.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>
#include <vector>

using quorvane_test::PeerProcess;

namespace {

// Drives a real sending pipeline over loopback against a peer in a child process, then compares
// the peer's record with values computed here. SenderRun ties the pipeline to a shared run state
// and a Recorder; Step packs the rows of a Table into blocks and queues them; FramePeer reads back
// what was decoded. A streaming test builds the Step first, because starting the pipeline needs
// its description, then appends rows, calls finish, and only then judges the record and the log.
// The run state links the threads: 2 at the start, 3 stored by a test to stop, 5 stored by the
// Recorder on failure.
QUORVANE_TEST_APP(QCoreApplication);

// The peer needs python3-snappy, which Debian's python3 has; PeerProcess
// takes the first python3 on PATH.
const bool debianPythonFirst = [] {
    // Runs during static initialisation, so the new PATH is in place before a test starts its
    // peer. The old PATH is kept behind /usr/bin, so other programs are still found.
    qputenv("PATH", "/usr/bin:" + qgetenv("PATH"));
    return true;
}();

// In these tests level 1 carries the errors that end a run, level 2 the connect retries and write
// warnings.
struct Log {
    int level;
    QString text;
};

// The owner's side: records what the threads report and fails the run as the action does.
class Recorder : public TableStreamListener {
public:
    explicit Recorder(std::atomic<int>* runState) : runState(runState) {}
    // Sending threads may report while the test thread reads, so each access to logs takes the
    // mutex.
    void log(int level, const QString& text) override {
        QMutexLocker lock(&mutex);
        logs.push_back({level, text});
    }
    // Sets the flag before the state, so a thread that sees the 5 stored here also finds failed
    // set. Both are atomic and need no lock.
    void runFailed() override {
        failed = true;
        runState->store(5);
    }
    // Returns a copy made under the lock. count and dump walk that copy and must not lock the
    // mutex themselves around this call, as QMutex is not recursive by default.
    std::vector<Log> all() {
        QMutexLocker lock(&mutex);
        return logs;
    }
    int count(int level, const QString& prefix) {
        int n = 0;
        for (const Log& l : all()) n += l.level == level && l.text.startsWith(prefix);
        return n;
    }
    QString dump() {
        QString s;
        for (const Log& l : all()) s += QStringLiteral("[%1] %2\n").arg(l.level).arg(l.text);
        return s;
    }
    std::atomic<bool> failed{false};

private:
    // Not owned: it points to SenderRun::runState, which is declared before the recorder and so
    // outlives it.
    std::atomic<int>* runState;
    QMutex mutex;
    std::vector<Log> logs;
};

struct FramePeer {
    QTemporaryDir dir;
    // Needs dir to be constructed already, so the member order matters. process comes last and is
    // therefore destroyed before dir removes the folder the peer writes into.
    QString recordPath = dir.filePath("record.jsonl");
    std::unique_ptr<PeerProcess> process;

    explicit FramePeer(QStringList args = {}) {
        process.reset(new PeerProcess("table_stream_peer.py",
                                      QStringList{"record", "--record", recordPath, "--lifetime", "60"} + args));
    }
    bool ok() const { return process->ok(); }
    quint16 port() const { return process->port(); }
    // The records of `n` connections, in the order they were accepted.
    std::vector<QJsonObject> records(int n) {
        // Polls for up to 10 seconds and then returns whatever is there, possibly fewer than n
        // records, so callers check the size before they index.
        std::vector<QJsonObject> out;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000) {
            // A line the peer is still writing does not count yet.
            out.clear();
            // Reads the whole file again on each pass; clearing out first keeps the earlier passes
            // from adding duplicates.
            for (const QJsonObject& o : quorvane_test::readJsonLines(recordPath)) out.push_back(o);
            if (int(out.size()) >= n) break;
            QThread::msleep(20);
        }
        // Callers pick a connection by its index, so the order comes from the conn number and not
        // from the order of lines in the file.
        std::sort(out.begin(), out.end(),
                  [](const QJsonObject& a, const QJsonObject& b) { return a["conn"].toInt() < b["conn"].toInt(); });
        return out;
    }
};

// A port where nothing listens: bound but not listening, so connections are
// refused and no other test program can take the port meanwhile.
struct ClosedPort {
    ClosedPort() {
        // Close-on-exec keeps child processes from inheriting the descriptor and holding the port
        // after this object is gone.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves sin_port at 0, which lets the system choose a free port;
        // getsockname then tells which one it was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    // Gives the port back, so the object must live as long as connections to it are expected to be
    // refused.
    ~ClosedPort() { ::close(fd); }
    int fd;
    quint16 port;
};

// Rows of every cell kind: missing numbers and texts, empty texts, surrogate
// pairs, 2-byte count headers; a name with blanks around it.
struct Table {
    explicit Table(int rows) {
        // The peer is expected to report the first name as "id", without the blanks.
        const char* names[] = {" id ", "score", "label", "n2"};
        // As the cells are filled below, 75 marks 4-byte integers, 70 marks 8-byte doubles and 0
        // marks texts.
        const int types[] = {75, 70, 0, 75};
        header.setNumberOfColumns(4);
        for (int c = 0; c < 4; ++c) {
            header.setColName(c, names[c]);
            header.setMetaType(c, MetaInfo(types[c], types[c] == 75 ? 4 : types[c] == 70 ? 8 : 0));
        }
        // Sorts by input column 3, n2. The stream puts that column first, so the index has to be
        // translated on the way.
        header.setSortInfos({SortInfos(3, true)});
        static const char16_t pair[] = {0xD83D, 0xDE00};
        for (int r = 0; r < rows; ++r) {
            auto row = std::make_unique<OneRow>();
            row->copyFrom(header);
            char** cells = row->getAllColForWrite();
            cells[0] = buffer.alloc(4);
            CellCodec::writeInt(cells[0], r);
            // Rows 0, 7, 14 and so on have no score. The missing cell is not memory taken from
            // buffer for this row, so the write below repeats the test and leaves it alone.
            cells[1] = r % 7 == 0 ? CellCodec::missingCell() : buffer.alloc(8);
            if (r % 7) CellCodec::writeDouble(cells[1], r * 0.5);
            // Row 0 gets a null text, which stands for a missing cell, and row 1 an empty one,
            // which must stay distinct from it. The others repeat the pair r % 90 times: row 89
            // has 89 pairs, or 178 UTF-16 units, long enough for a 2-byte count. A multiple of 90
            // is also a multiple of 5, so zero repeats never occur in this last case.
            const QString label = r % 5 == 0 ? QString() : r % 5 == 1 ? QString("") :
                                  QString::fromUtf16(pair, 2).repeated(r % 90);
            cells[2] = bytesFromQString(buffer, label);
            cells[3] = r % 11 == 0 ? CellCodec::missingCell() : buffer.alloc(4);
            if (r % 11) CellCodec::writeInt(cells[3], -r);
            rows_.push_back(std::move(row));
        }
    }
    // The cells of row r in stream order (n2, id, score, label) as the peer reports them.
    QJsonArray expected(int r) const {
        QJsonArray a;
        // A default QJsonValue is JSON null, the peer's form for a missing cell.
        a.append(r % 11 == 0 ? QJsonValue() : QJsonValue(-r));
        a.append(r);
        if (r % 7 == 0) {
            a.append(QJsonValue());
        } else {
            const double v = r * 0.5;
            // Compares doubles by their bytes in memory order, so no rounding in a decimal text
            // can hide a difference. Row 1 holds 0.5, which gives 000000000000e03f on a
            // little-endian machine.
            a.append(QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(&v), 8).toHex()));
        }
        static const char16_t pair[] = {0xD83D, 0xDE00};
        a.append(r % 5 == 0 ? QJsonValue() : QJsonValue(r % 5 == 1 ? QString("") :
                                                        QString::fromUtf16(pair, 2).repeated(r % 90)));
        return a;
    }
    OneRow header;
    // Holds the bytes that the number and text cells of rows_ point to. Being declared before
    // rows_, it is destroyed after them.
    RowBuffer buffer;
    std::vector<std::unique_ptr<OneRow>> rows_;
};

// Plays the step thread: packs rows into each destination's current block,
// as the sending action does.
class Step {
public:
    // The packer must know the columns before it can describe them. The pipeline and the table are
    // kept by reference and must outlive the Step.
    Step(SendTablePipeline& pipeline, const Table& table, int32_t blockSize)
        : pipeline(pipeline), table(table), blockSize(blockSize) {
        packer.initAllColumns(table.header);
        description = packer.describe(table.header, blockSize);
    }
    // False when the run ended (no free holder).
    bool append(SendTableDestination* d, const OneRow& row) {
        const int32_t size = packer.packedSize(row.getAllCol());
        // endPos and writePos count only while the destination has a current block. A row that
        // fits exactly up to endPos still goes in.
        if (d->currentBlock && d->writePos + size <= d->endPos) {
            d->writePos = packer.pack(row.getAllCol(), d->writePos);
            return true;
        }
        // The full block is queued before a new one is requested. If none comes, the destination
        // is left without a current block and finish has nothing to hand over for it.
        if (d->currentBlock) hand(d);
        SendBlock* b = pipeline.takeFreeBlock();
        if (!b) return false;
        // A holder gets its memory on first use and keeps it when it comes round again.
        if (!b->hasBuffer()) b->allocate(blockSize, pipeline.compresses());
        b->destination = d;
        d->currentBlock = b;
        // A block takes blockSize + 4 bytes of rows, so 64 allows 68. The first row of a block is
        // packed without a size check, which makes this limit a precondition for the rows of each
        // test table.
        d->endPos = b->data + blockSize + 4;
        d->writePos = packer.pack(row.getAllCol(), b->data);
        return true;
    }
    // Queues the partly filled blocks first, then the null block that marks the end of the rows,
    // and waits before stopping. A null queued earlier would put the end ahead of rows still to be
    // sent. It is also called after a failed or stopped run.
    void finish(const std::vector<SendTableDestination*>& all) {
        for (SendTableDestination* d : all)
            if (d->currentBlock) hand(d);
        pipeline.queueBlock(nullptr);
        pipeline.waitForSending();
        pipeline.stop();
    }
    StreamDescription description;

private:
    void hand(SendTableDestination* d) {
        // The fill level is known only from writePos, so it is stored before the block is queued.
        // Clearing currentBlock afterwards keeps the step from writing into a block a sending
        // thread may be using.
        d->currentBlock->used = uint32_t(d->writePos - d->currentBlock->data);
        pipeline.queueBlock(d->currentBlock);
        d->currentBlock = nullptr;
    }
    SendTablePipeline& pipeline;
    const Table& table;
    const int32_t blockSize;
    RowPacker packer;
};

// The pipeline holds pointers to runState and recorder. It is declared last so that it is
// destroyed first, while both are still there.
struct SenderRun {
    std::atomic<int> runState{2};
    Recorder recorder{&runState};
    SendTablePipeline pipeline;
    // Fills the context at construction, so a test can call connect on a destination directly
    // without starting the pipeline.
    SenderRun(int connectionTimeOutMs = 5000, int writeTimeOutMs = 5000) {
        pipeline.context.runState = &runState;
        pipeline.context.listener = &recorder;
        pipeline.context.connectionTimeOutMs = connectionTimeOutMs;
        pipeline.context.writeTimeOutMs = writeTimeOutMs;
    }
    void start(const std::vector<SendTableDestination*>& d, const StreamDescription& description,
               uint8_t mode = TableStream::modePlain, int threads = 1, int32_t blockSize = 4096) {
        SendTablePipeline::Settings s;
        s.threadCount = threads;
        s.mode = mode;
        s.blockSize = blockSize;
        // Three threads and two destinations give 4 + 4 = 8 blocks. The minimum of 4 also leaves
        // blocks to work with when the thread count is 0 or there are no destinations.
        s.poolSize = uint32_t(std::max(threads, 4) + 2 * int(d.size()));
        pipeline.start(s, d, description);
    }
};

QStringList names(const QJsonObject& meta) {
    QStringList n;
    for (const QJsonValue& v : meta["names"].toArray()) n << v.toString();
    return n;
}

// ---------------------------------------------------------------- whole streams

struct StreamCase {
    const char* name;
    uint8_t mode;
    int threads;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class WholeStream : public ::testing::TestWithParam<StreamCase> {};

INSTANTIATE_TEST_SUITE_P(Modes, WholeStream,
                         ::testing::Values(StreamCase{"Snappy3Threads", TableStream::modeSnappy, 3},
                                           StreamCase{"SnappyThreadCount0", TableStream::modeSnappy, 0},
                                           StreamCase{"Plain", TableStream::modePlain, 1}),
                         [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

// Two destinations: the rows go by parity to the first, and none to the
// second, which still gets the meta-data frame before its end marker.
TEST_P(WholeStream, PeerDecodesEveryFrameAndTheRowlessDestinationEndsClean) {
    const StreamCase c = GetParam();
    FramePeer peer;
    ASSERT_TRUE(peer.ok()) << peer.process->error().toStdString();
    const int32_t blockSize = 4096;
    Table table(3000);
    SenderRun run;
    SendTableDestination a("127.0.0.1", peer.port()), rowless("127.0.0.1", peer.port());
    // Built before the start, which needs the description; rows can be appended only after it.
    Step step(run.pipeline, table, blockSize);
    run.start({&a, &rowless}, step.description, c.mode, c.threads, blockSize);
    for (const auto& row : table.rows_) ASSERT_TRUE(step.append(&a, *row));
    step.finish({&a, &rowless});
    EXPECT_FALSE(run.recorder.failed) << run.recorder.dump().toStdString();
    EXPECT_FALSE(a.isConnected());

    const std::vector<QJsonObject> records = peer.records(2);
    ASSERT_EQ(records.size(), 2u);
    for (const QJsonObject& r : records) {
        EXPECT_FALSE(r.contains("error")) << r["error"].toString().toStdString();
        EXPECT_TRUE(r["closed"].toBool());
        EXPECT_FALSE(r.contains("extra"));
    }
    const QJsonArray frames = records[0]["frames"].toArray();
    const QJsonObject meta = frames.first().toObject();
    EXPECT_EQ(meta["kind"].toString(), "meta");
    EXPECT_EQ(meta["mode"].toInt(), c.mode);
    EXPECT_EQ(meta["n"].toInt(), 4);
    EXPECT_EQ(meta["b"].toInt(), blockSize);
    EXPECT_EQ(meta["k"].toInt(), 1);
    EXPECT_EQ(meta["sorts"].toArray(), (QJsonArray{QJsonArray{0, 1}}));  // n2 is stream position 0
    EXPECT_EQ(meta["types"].toArray(),
              (QJsonArray{QJsonArray{75, 4}, QJsonArray{75, 4}, QJsonArray{70, 8}, QJsonArray{0, 0}}));
    EXPECT_EQ(names(meta), (QStringList{"n2", "id", "score", "label"}));

    // Counts on across all data frames, so the comparison also proves that blocks keep their order
    // when several threads work on them.
    int row = 0;
    for (int i = 1; i < frames.size() - 1; ++i) {
        const QJsonObject f = frames[i].toObject();
        ASSERT_EQ(f["kind"].toString(), "data");
        // length is the size of the rows before compression and size is what travels, so only size
        // depends on the mode.
        EXPECT_LE(f["length"].toInt(), blockSize + 4);
        if (c.mode == TableStream::modeSnappy) {
            EXPECT_LE(f["size"].toInt(), TableStream::bound(blockSize));
        } else {
            EXPECT_EQ(f["size"].toInt(), f["length"].toInt());
        }
        for (const QJsonValue& cells : f["rows"].toArray()) {
            // Ends the test on a surplus row, for which the table has no counterpart although
            // expected would still compute one.
            ASSERT_LT(row, 3000);
            ASSERT_EQ(cells.toArray(), table.expected(row)) << "row " << row;
            ++row;
        }
    }
    EXPECT_EQ(row, 3000);
    // Makes sure the rows really were spread over many blocks; otherwise the order check above
    // would prove little.
    EXPECT_GT(frames.size(), 10);
    EXPECT_EQ(frames.last().toObject()["kind"].toString(), "end");
    EXPECT_EQ(frames.last().toObject()["value"].toInt(), -1);

    const QJsonArray empty = records[1]["frames"].toArray();
    ASSERT_EQ(empty.size(), 2);
    QJsonObject emptyMeta = empty[0].toObject();
    // Compares the whole object, so both destinations must have received the same description.
    EXPECT_EQ(emptyMeta, meta);
    EXPECT_EQ(empty[1].toObject()["kind"].toString(), "end");
}

// Blocks of 64 bytes: the meta-data payload (92 bytes) is larger than a
// block and still leads the stream, and every data block keeps to B + 4.
class SmallBlocks : public ::testing::TestWithParam<uint8_t> {};

INSTANTIATE_TEST_SUITE_P(Modes, SmallBlocks, ::testing::Values(TableStream::modeSnappy, TableStream::modePlain),
                         [](const ::testing::TestParamInfo<uint8_t>& i) {
                             return std::string(i.param == TableStream::modeSnappy ? "Snappy" : "Plain");
                         });

TEST_P(SmallBlocks, MetaDataLargerThanABlockLeadsTheStream) {
    FramePeer peer;
    ASSERT_TRUE(peer.ok());
    const int32_t blockSize = 64;
    // Row 12 is the longest: 16 bytes for its three numbers, 1 for the text's count and 48 for
    // twelve surrogate pairs. Its 65 bytes fit the 68 of a block.
    Table table(13);  // rows of at most 65 bytes
    SenderRun run;
    SendTableDestination d("127.0.0.1", peer.port());
    Step step(run.pipeline, table, blockSize);
    // Guards the premise of the test: if the description shrank to 68 bytes or less, the case
    // would no longer be covered.
    ASSERT_GT(step.description.payloadSize(), blockSize + 4);
    run.start({&d}, step.description, GetParam(), 2, blockSize);
    const int rows = 400;
    for (int i = 0; i < rows; ++i) ASSERT_TRUE(step.append(&d, *table.rows_[size_t(i % 13)]));
    step.finish({&d});
    EXPECT_FALSE(run.recorder.failed) << run.recorder.dump().toStdString();

    const std::vector<QJsonObject> records = peer.records(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].contains("error")) << records[0]["error"].toString().toStdString();
    const QJsonArray frames = records[0]["frames"].toArray();
    ASSERT_GT(frames.size(), 100);
    EXPECT_EQ(frames.first().toObject()["n"].toInt(), 4);
    int row = 0;
    for (int i = 1; i < frames.size() - 1; ++i) {
        EXPECT_LE(frames[i].toObject()["length"].toInt(), blockSize + 4);
        // The 13 table rows are sent over and over, hence the modulo. The counter has already
        // moved on when the failure text is built, so row - 1 names the row that differed.
        for (const QJsonValue& cells : frames[i].toObject()["rows"].toArray())
            ASSERT_EQ(cells.toArray(), table.expected(row++ % 13)) << "row " << row - 1;
    }
    EXPECT_EQ(row, rows);
    EXPECT_EQ(frames.last().toObject()["kind"].toString(), "end");
}

// ---------------------------------------------------------------- connecting

struct ConnectCase {
    const char* name;
    QStringList peerArgs;  // empty: nothing listens
    QString host;
    // A negative value asks for port 0 itself, as 0 already has another meaning here.
    int64_t port;          // 0: the peer's (or the closed) port
    int connectionTimeOutMs;
    const char* error;     // level-1 message, null when the connection must succeed
    // The lowest number of level-2 retry lines expected; 0 checks nothing.
    int minRetries;
};

// ::1 first, then 127.0.0.1, as many systems answer for localhost.
int v6FirstResolver(const char*, const char*, const addrinfo* hints, addrinfo** result) {
    addrinfo* v4 = nullptr;
    addrinfo* v6 = nullptr;
    addrinfo h{};
    // Without a socket type getaddrinfo lists an address once for each type, and setting
    // v6->ai_next below would then cut off entries.
    h.ai_socktype = SOCK_STREAM;
    h.ai_family = AF_INET;
    int r = ::getaddrinfo("127.0.0.1", nullptr, &h, &v4);
    h.ai_family = AF_INET6;
    r |= ::getaddrinfo("::1", nullptr, &h, &v6);
    if (r) return r;
    v6->ai_next = v4;
    *result = v6;
    (void)hints;
    return 0;
}

// Fails the way a resolver does for an unknown name, so the result does not depend on the
// machine's DNS.
int noNameResolver(const char*, const char*, const addrinfo*, addrinfo**) { return EAI_NONAME; }

void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

class Connecting : public ::testing::TestWithParam<ConnectCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, Connecting,
    ::testing::Values(
        ConnectCase{"SplitGreeting", {"--split-greeting"}, "127.0.0.1", 0, 5000, nullptr, 0},
        ConnectCase{"LocalhostNamedWithV6First", {}, "localhost", 0, 5000, nullptr, 0},
        ConnectCase{"WrongGreeting", {"--greeting", "feffffff"}, "127.0.0.1", 0, 5000, "Protocol Error", 0},
        ConnectCase{"SilentReceiver", {"--silent"}, "127.0.0.1", 0, 700, "Socket Error 110 at Reception", 0},
        ConnectCase{"NobodyListens", {}, "127.0.0.1", 0, 2300, "TCP/IP Connect Error: Connection refused", 2},
        ConnectCase{"NameWithoutAddress", {}, "nowhere.test", 0, 2000,
                    "ERROR: Could not resolve host name for server 'nowhere.test'?", 0},
        ConnectCase{"PortAbove65535", {}, "127.0.0.1", 70000, 2000, "TCP/IP Connect Error: invalid port 70000", 0},
        ConnectCase{"PortZero", {}, "127.0.0.1", -1, 2000, "TCP/IP Connect Error: invalid port 0", 0}),
    [](const ::testing::TestParamInfo<ConnectCase>& i) { return std::string(i.param.name); });

TEST_P(Connecting, GreetingAndFailures) {
    const ConnectCase c = GetParam();
    // A case needs a peer if it passes arguments to one or expects success; the localhost case has
    // no arguments and still connects.
    const bool listens = !c.peerArgs.isEmpty() || c.error == nullptr;
    std::unique_ptr<FramePeer> peer;
    if (listens) {
        peer.reset(new FramePeer(c.peerArgs));
        ASSERT_TRUE(peer->ok());
    }
    ClosedPort closed;
    // 70000 is used as it stands, -1 becomes 0, and 0 becomes the peer's port or, with no peer,
    // the refusing one.
    int64_t port = c.port > 0 ? c.port : c.port < 0 ? 0 : listens ? peer->port() : closed.port;
    if (QString(c.name) == "LocalhostNamedWithV6First") HostLookup::setResolver(&v6FirstResolver);
    if (QString(c.name) == "NameWithoutAddress") HostLookup::setResolver(&noNameResolver);
    SenderRun run(c.connectionTimeOutMs);
    SendTableDestination d(c.host, port);
    // connect returns true on failure.
    const bool failed = d.connect(run.pipeline.context);
    // Restores the normal lookup before the first assertion that could leave the test, so later
    // tests do not inherit the fake resolver.
    HostLookup::setResolver(nullptr);
    if (!c.error) {
        EXPECT_FALSE(failed) << run.recorder.dump().toStdString();
        EXPECT_TRUE(d.isConnected());
        d.close(run.pipeline.context, true);
        const std::vector<QJsonObject> r = peer->records(1);
        ASSERT_EQ(r.size(), 1u);
        // Without a meta-data frame to give, the peer reads the end marker as a frame head and the close.
        EXPECT_TRUE(r[0].contains("error"));
        return;
    }
    EXPECT_TRUE(failed);
    EXPECT_FALSE(d.isConnected());
    EXPECT_TRUE(run.recorder.failed);
    EXPECT_EQ(run.runState.load(), 5);
    EXPECT_EQ(run.recorder.count(1, QString::fromUtf8(c.error)), 1) << run.recorder.dump().toStdString();
    EXPECT_GE(run.recorder.count(2, QStringLiteral("TCP/IP Connect retry (127.0.0.1:%1)...").arg(port)),
              c.minRetries);
    // Closing a destination that never connected writes and logs nothing more.
    const size_t logs = run.recorder.all().size();
    d.close(run.pipeline.context, true);
    EXPECT_EQ(run.recorder.all().size(), logs);
}

TEST(PortSettings, OnlyDecimalPortsFrom1To65535) {
    const struct {
        const char* text;
        int64_t port;  // 0: refused
    } cases[] = {{"3996", 3996}, {"1", 1}, {"65535", 65535}, {" 80 ", 80}, {"0", 0}, {"65536", 0},
                 {"70000", 0},   {"-1", 0}, {"", 0},         {"80a", 0},   {"0x50", 0}};
    for (const auto& c : cases) {
        // Starts from a value no case expects, so a success that leaves port unset is noticed.
        int64_t port = -7;
        QString error;
        const bool ok = SendTableDestination::portFromText(c.text, &port, &error);
        EXPECT_EQ(ok, c.port != 0) << c.text;
        if (ok) {
            EXPECT_EQ(port, c.port) << c.text;
        } else {
            EXPECT_TRUE(error.contains("1 to 65535")) << c.text;
        }
    }
}

TEST(BufferSizeSetting, From1To100MiB) {
    const struct {
        int64_t mib;
        int32_t bytes;  // 0: refused
    } cases[] = {{1, 1048576}, {100, 104857600}, {0, 0}, {-3, 0}, {101, 0}, {4096, 0}};
    // 4096 MiB is 2^32 bytes, which would wrap to 0 in 32 bits, so the range has to be judged on
    // the 64-bit setting and not on the converted size.
    for (const auto& c : cases) {
        int32_t size = -1;
        QString error;
        const bool ok = SendTablePipeline::blockSizeFromSetting(c.mib, &size, &error);
        EXPECT_EQ(ok, c.bytes != 0) << c.mib;
        if (ok) {
            EXPECT_EQ(size, c.bytes);
        } else {
            EXPECT_TRUE(error.contains("1 to 100 MB")) << error.toStdString();
        }
    }
}

// ---------------------------------------------------------------- stops and stalls

struct StopCase {
    const char* name;
    QStringList peerArgs;  // empty: nothing listens
    int rows;              // rows the step tries to send
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class Stopping : public ::testing::TestWithParam<StopCase> {};

// Ten rows fit in one 65536-byte block, so the first two cases wait in finish rather than in
// append. The 200000 rows far exceed what the pool and a small receive buffer hold, which keeps
// the third case stuck in its writes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Stopping,
    ::testing::Values(StopCase{"DuringConnectRetries", {}, 10},
                      StopCase{"DuringGreeting", {"--silent"}, 10},
                      StopCase{"DuringFrameWrites", {"--stall", "--rcvbuf", "4096"}, 200000}),
    [](const ::testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

// Time-outs of a minute: only the stop can end the run in time.
TEST_P(Stopping, EndsWithinASecondWithoutAnError) {
    const StopCase c = GetParam();
    std::unique_ptr<FramePeer> peer;
    if (!c.peerArgs.isEmpty()) {
        peer.reset(new FramePeer(c.peerArgs));
        ASSERT_TRUE(peer->ok());
    }
    Table table(64);
    SenderRun run(60000, 60000);
    ClosedPort closed;
    SendTableDestination d("127.0.0.1", peer ? peer->port() : closed.port);
    Step step(run.pipeline, table, 65536);
    run.start({&d}, step.description, TableStream::modePlain, 1, 65536);
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> stopped{false};
    Clock::time_point stopAt;
    // Waits 1200 ms so that the run is well inside its retries, greeting or writes. The time and
    // the flag are set before the state changes, as the run may end at once after that. Nothing
    // wakes the pipeline here: its waits have to notice the new state themselves.
    std::thread stopper([&] {
        QThread::msleep(1200);
        stopAt = Clock::now();
        stopped = true;
        run.runState.store(3);
    });
    // append returns false once the run has ended, which leaves the loop early; i moves on only
    // after a row was taken.
    for (int i = 0; i < c.rows && step.append(&d, *table.rows_[size_t(i % 64)]);) ++i;
    step.finish({&d});
    // Read before the join, because after it the flag is true in any case.
    const bool endedAfterStop = stopped;
    const Clock::time_point endedAt = Clock::now();
    stopper.join();
    // stopAt is a plain variable written by the other thread, so it may be read only after the
    // join.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(endedAt - stopAt).count();
    ASSERT_TRUE(endedAfterStop) << "the run ended before the stop";
    EXPECT_LT(took, 1000);
    EXPECT_FALSE(run.recorder.failed) << run.recorder.dump().toStdString();
    EXPECT_EQ(run.recorder.count(1, ""), 0);
    EXPECT_FALSE(d.isConnected());
}

// One of three receivers stops reading: the write time-out ends the run with
// one write error; the stalled stream is cut inside a frame, and the two
// others, described at once, end without the end marker too, so that no
// receiver takes its part of the table for the whole.
TEST(StalledReceiver, WriteTimeOutFailsTheRunAndEndsTheOthers) {
    FramePeer healthy;
    FramePeer stalled({"--stall", "--rcvbuf", "4096"});
    ASSERT_TRUE(healthy.ok() && stalled.ok());
    Table table(64);
    SenderRun run(5000, 600);
    SendTableDestination a("127.0.0.1", healthy.port()), b("127.0.0.1", stalled.port()),
        c("127.0.0.1", healthy.port());
    Step step(run.pipeline, table, 65536);
    run.start({&a, &b, &c}, step.description, TableStream::modePlain, 1, 65536);
    ASSERT_TRUE(step.append(&a, *table.rows_[0]));
    QElapsedTimer t;
    t.start();
    for (int i = 0; step.append(&b, *table.rows_[size_t(i % 64)]); ++i) ASSERT_LT(t.elapsed(), 20000);
    step.finish({&a, &b, &c});
    EXPECT_TRUE(run.recorder.failed);
    EXPECT_EQ(run.recorder.count(1, QStringLiteral("ERROR: TCP/IP Write Error (127.0.0.1:%1): ").arg(stalled.port())),
              1)
        << run.recorder.dump().toStdString();
    EXPECT_EQ(run.recorder.count(1, "ERROR: TCP/IP Write Error when closing"), 0);

    const std::vector<QJsonObject> records = healthy.records(2);
    ASSERT_EQ(records.size(), 2u);
    for (const QJsonObject& r : records) {
        const QJsonArray frames = r["frames"].toArray();
        ASSERT_EQ(frames.size(), 1);
        EXPECT_EQ(frames.first().toObject()["kind"].toString(), "meta");
        EXPECT_EQ(r["error"].toString(), "closed after 0 of 4 bytes");
    }
}

// A receiver that closes after the meta-data frame (as one that refuses a
// second emitter does), or that never closes after the end marker: the
// sender cannot know its stream was taken whole, and fails naming it.
struct NotServedCase {
    const char* name;
    QStringList peerArgs;
    const char* reason;  // the start of the reason, "" for any
    bool peerClosesFirst;  // the rows follow once the peer has closed
};
void PrintTo(const NotServedCase& c, std::ostream* os) { *os << c.name; }

class NotServed : public ::testing::TestWithParam<NotServedCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, NotServed,
    ::testing::Values(NotServedCase{"ClosedAfterTheMetaData", {"--close-after-meta"}, "", true},
                      NotServedCase{"OpenAfterTheEndMarker", {"--hold-after-end"},
                                    "when closing connection (127.0.0.1:%1): the receiver did not close the "
                                    "connection within 600 ms of the last data it took",
                                    false}),
    [](const ::testing::TestParamInfo<NotServedCase>& i) { return std::string(i.param.name); });

TEST_P(NotServed, FailsTheRunNamingTheDestination) {
    const NotServedCase& c = GetParam();
    FramePeer peer(c.peerArgs);
    ASSERT_TRUE(peer.ok());
    Table table(64);
    SenderRun run(5000, 600);
    SendTableDestination d("127.0.0.1", peer.port());
    Step step(run.pipeline, table, 65536);
    run.start({&d}, step.description);
    if (c.peerClosesFirst) {
        ASSERT_EQ(peer.records(1).size(), 1u);
    }
    for (int i = 0; i < 64; ++i) step.append(&d, *table.rows_[size_t(i)]);
    step.finish({&d});
    EXPECT_TRUE(run.recorder.failed);
    const QString reason = QString::fromUtf8(c.reason);
    const QString message =
        QStringLiteral("ERROR: TCP/IP Write Error ") + (reason.isEmpty() ? reason : reason.arg(peer.port()));
    const std::vector<Log> logs = run.recorder.all();
    ASSERT_EQ(logs.size(), 1u) << run.recorder.dump().toStdString();
    EXPECT_EQ(logs[0].level, 1);
    EXPECT_TRUE(logs[0].text.startsWith(message)) << logs[0].text.toStdString();
    EXPECT_TRUE(logs[0].text.contains(QStringLiteral("(127.0.0.1:%1): ").arg(peer.port()))) << logs[0].text.toStdString();
}

// A slow receiver still reading the tail of the stream when the end marker
// is written is served: the write time-out runs from the last data it took,
// not from the end marker.
TEST(SlowReceiver, IsWaitedForWhileItTakesTheTail) {
    FramePeer peer({"--rcvbuf", "4096", "--read-pause", "0.03"});
    ASSERT_TRUE(peer.ok());
    Table table(13);
    SenderRun run(5000, 600);
    SendTableDestination d("127.0.0.1", peer.port());
    Step step(run.pipeline, table, 4096);
    run.start({&d}, step.description);
    const int rows = 6000;  // some 60 frames: 1.8 s of reading, most of it after the end marker
    for (int i = 0; i < rows; ++i) ASSERT_TRUE(step.append(&d, *table.rows_[size_t(i % 13)]));
    step.finish({&d});
    EXPECT_FALSE(run.recorder.failed) << run.recorder.dump().toStdString();
    const std::vector<QJsonObject> records = peer.records(1);
    ASSERT_EQ(records.size(), 1u);
    const QJsonArray frames = records[0]["frames"].toArray();
    int got = 0;
    for (const QJsonValue& f : frames) got += f.toObject()["rows"].toArray().size();
    EXPECT_EQ(got, rows);
    EXPECT_EQ(frames.last().toObject()["kind"].toString(), "end");
}

// The host's stop comes from another thread (the runner's watcher) while the
// step thread starts and stops runs: each wake-up finds a whole pipeline or none.
TEST(WakeAll, FromAnotherThreadWhileRunsStartAndStop) {
    Table table(1);
    RowPacker packer;
    packer.initAllColumns(table.header);
    const StreamDescription description = packer.describe(table.header, 4096);
    for (uint8_t mode : {TableStream::modeSnappy, TableStream::modePlain}) {
        SenderRun run;
        std::atomic<bool> done{false};
        // Calls wakeAll without a pause, to hit the moments at which the pipeline is being set up
        // or taken down.
        std::thread waker([&] {
            while (!done) run.pipeline.wakeAll();
        });
        for (int i = 0; i < 50; ++i) {
            // With no destinations and no rows a run consists only of starting and stopping its
            // threads, so 50 rounds pass quickly.
            run.start({}, description, mode, 3, 4096);
            run.pipeline.stop();
        }
        // Must come before the join, or the waker would loop for ever. The join in turn comes
        // before run is destroyed, since the waker still uses its pipeline.
        done = true;
        waker.join();
        EXPECT_FALSE(run.recorder.failed) << run.recorder.dump().toStdString();
    }
}

}  // namespace
