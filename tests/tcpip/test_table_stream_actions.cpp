// "TcpIPSendTable" and "TcpIPReceiveTable" in two `quorvane run` processes
// over loopback: whole tables in both modes, fan-out by key with a rowless
// destination and with a key that comes late, several senders into one
// receiver, refused later emitters, bad frames (built by the frame peer,
// relayed to the receiver), port probes, senders stopped or failing in the
// middle of a table, killed peers and stops.
#include "MetaInfo.h"
#include "StreamDescription.h"
#include "TableStream.h"

#include "../peers/PeerProcess.h"
#include "../support/QtTestApp.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <functional>
#include <vector>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using quorvane_test::PeerProcess;

namespace {

QUORVANE_TEST_APP(QCoreApplication);

const bool debianPythonFirst = [] {
    qputenv("PATH", "/usr/bin:" + qgetenv("PATH"));
    return true;
}();

// A port nobody listens on right now (bound, read, released).
quint16 freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

int connectTo(quint16 port, int timeoutMs = 10000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        ::close(fd);
        QThread::msleep(20);
    }
    return -1;
}

bool readExact(int fd, char* p, int n) {
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, size_t(n), 0);
        if (r <= 0) return false;
        p += r;
        n -= int(r);
    }
    return true;
}

bool sendAll(int fd, const QByteArray& bytes) {
    return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

// A plain meta-data frame for the given columns (names and meta-types).
QByteArray metaFrame(const QStringList& names, const QVector<MetaInfo>& types, uint8_t mode = TableStream::modePlain) {
    StreamDescription d;
    d.blockSize = 1048576;
    d.names = names;
    d.metaTypes = types;
    QByteArray payload(int(d.payloadSize()), '\0');
    d.write(payload.data());
    QByteArray frame(5, '\0');
    frame[0] = char(mode);
    TableStream::writeInt32(frame.data() + 1, payload.size());
    return frame + payload;
}

struct Outcome {
    int code = -1;
    QString err;
    qint64 ms = 0;
};

// One `quorvane run` in the background.
class Graph {
public:
    Graph(const QString& dir, const QString& xml, const QStringList& args) {
        static int counter = 0;
        const QString path = dir + QStringLiteral("/g%1.xml").arg(++counter);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(xml.toUtf8());
        f.close();
        process.setWorkingDirectory(dir);
        timer.start();
        process.start(QStringLiteral(QUORVANE_RUNNER), QStringList{"run", path} + args);
        process.waitForStarted();
    }
    ~Graph() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    Outcome finish(int timeoutMs = 60000) {
        process.waitForFinished(timeoutMs);
        Outcome r;
        r.ms = timer.elapsed();
        r.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.err = QString::fromUtf8(process.readAllStandardError());
        return r;
    }
    void signal(int sig) { ::kill(pid_t(process.processId()), sig); }
    // Writes to the run's standard input (a graph reading `--in NODE=/dev/stdin`).
    // A pipe cannot be rewound: a table fed this way starts with a byte-order
    // mark, which the runner's look for one then takes whole.
    void feed(const QByteArray& bytes) {
        process.write(bytes);
        while (process.bytesToWrite() > 0 && process.waitForBytesWritten(10000)) {
        }
    }
    QProcess process;
    QElapsedTimer timer;
};

class Streams : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    void write(const QString& name, const QByteArray& text) const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QByteArray read(const QString& name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    std::unique_ptr<Graph> receiver(quint16 port, const QString& attributes = QString(),
                                    const QString& out = QStringLiteral("recv.csv")) {
        return std::make_unique<Graph>(
            dir.path(),
            QStringLiteral("<Graph><TcpIPReceiveTable node='in' port='%1' %2/></Graph>").arg(port).arg(attributes),
            QStringList{"--out", "in=" + path(out)});
    }
    std::unique_ptr<Graph> sender(quint16 port, const QString& in, const QString& attributes = QString(),
                                  const QStringList& extra = {}) {
        return std::make_unique<Graph>(
            dir.path(),
            QStringLiteral("<Graph><TcpIPSendTable node='out' oneDestination='1' server='127.0.0.1' port='%1' "
                           "connectionTimeOut='20000' %2/></Graph>")
                .arg(port)
                .arg(attributes),
            QStringList{"--in", "out=" + path(in), "--out", "out=" + path("pass-" + in)} + extra);
    }
};

// A listener that accepts and never greets.
struct SilentListener {
    SilentListener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~SilentListener() { ::close(fd); }
    int fd;
    quint16 port;
};

// Every cell kind: missing cells, empty texts, surrogate pairs, texts long
// enough for a 2-byte count header, integers and doubles at their edges.
QByteArray mixedTable(int rows) {
    QByteArray csv = "n:int,x:double,t\n";
    for (int r = 0; r < rows; ++r) {
        const QByteArray n = r % 11 == 0 ? "" : r % 13 == 0 ? "-2147483647" : QByteArray::number(r * 7 - 500);
        const QByteArray x = r % 7 == 0 ? "" : r % 17 == 0 ? "-1e+300" : QByteArray::number(r * 0.25);
        QByteArray t;
        switch (r % 5) {
        case 0: t = ""; break;
        case 1: t = "\"\""; break;
        case 2: t = QString::fromUtf16(u"\U0001D11E pair \u00e9").toUtf8(); break;
        case 3: t = QByteArray(130 + r % 300, 'a' + r % 26); break;  // 2-byte count header
        default: t = "row " + QByteArray::number(r); break;
        }
        csv += n + "," + x + "," + t + "\n";
    }
    return csv;
}

// Rows of about 400 bytes.
QByteArray largeTable(int rows) {
    QByteArray csv = "i:int,t\n";
    const QByteArray pad(400, 'x');
    for (int i = 0; i < rows; ++i) csv += QByteArray::number(i) + "," + pad + "\n";
    return csv;
}

// ---------------------------------------------------------------- whole tables

struct ModeCase {
    const char* name;
    const char* attributes;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class WholeTable : public Streams, public ::testing::WithParamInterface<ModeCase> {};

INSTANTIATE_TEST_SUITE_P(Modes, WholeTable,
                         ::testing::Values(ModeCase{"Snappy4Threads", "algoC='0' nThread='4'"},
                                           ModeCase{"Plain", "algoC='1'"}),
                         [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.name); });

// Several 1 MiB blocks; the receiver's table equals the sender's pass-through, row for row.
TEST_P(WholeTable, ArrivesRowForRowInStreamOrder) {
    write("t.csv", mixedTable(30000));
    const quint16 port = freePort();
    auto in = receiver(port);
    auto out = sender(port, "t.csv", GetParam().attributes);
    const Outcome s = out->finish();
    const Outcome r = in->finish();
    ASSERT_EQ(s.code, 0) << s.err.toStdString();
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(read("recv.csv"), read("pass-t.csv"));
    EXPECT_EQ(read("pass-t.csv"), read("t.csv").replace("e300", "e+300"));
}

// A table without rows: each receiver gets its columns and the end marker,
// one destination or fanned out by key, and every run ends clean with the
// header alone, the sender's pass-through included.
TEST_P(WholeTable, AHeaderWithoutRowsArrivesAsTheHeader) {
    const QByteArray header = "n:int,x:double,t\n";
    write("h.csv", header);
    const quint16 p1 = freePort(), p2 = freePort();
    write("dest.csv", "destination,port:int,value:int\n127.0.0.1," + QByteArray::number(p1) + ",1\n127.0.0.1," +
                          QByteArray::number(p2) + ",2\n");
    for (bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "by key" : "one destination");
        auto r1 = receiver(p1, {}, "r1.csv");
        auto r2 = byKey ? receiver(p2, {}, "r2.csv") : nullptr;
        const QString attributes = GetParam().attributes;
        Graph out(dir.path(),
                  byKey ? QStringLiteral("<Graph><TcpIPSendTable node='out' selectionCol='n' "
                                         "connectionTimeOut='20000' %1/></Graph>")
                              .arg(attributes)
                        : QStringLiteral("<Graph><TcpIPSendTable node='out' oneDestination='1' server='127.0.0.1' "
                                         "port='%1' connectionTimeOut='20000' %2/></Graph>")
                              .arg(p1)
                              .arg(attributes),
                  QStringList{"--in", "out=" + path("h.csv"), "--out", "out=" + path("pass.csv")} +
                      (byKey ? QStringList{"--in", "out:1=" + path("dest.csv")} : QStringList{}));
        const Outcome s = out.finish(20000);
        EXPECT_EQ(s.code, 0) << s.err.toStdString();
        EXPECT_EQ(read("pass.csv"), header);
        for (auto* g : {r1.get(), r2.get()}) {
            if (!g) continue;
            const Outcome r = g->finish(20000);
            EXPECT_EQ(r.code, 0) << r.err.toStdString();
        }
        EXPECT_EQ(read("r1.csv"), header);
        if (byKey) {
            EXPECT_EQ(read("r2.csv"), header);
        }
    }
}

// The receiver's header-only table, linked to a second sender in the same
// graph, is passed on: the sender learns the columns from the action before it.
TEST_F(Streams, AHeaderWithoutRowsIsRelayedThroughALinkedSender) {
    write("h.csv", "n:int,t\n");
    const quint16 first = freePort(), last = freePort();
    auto end = receiver(last, {}, "end.csv");
    Graph relay(dir.path(),
                QStringLiteral("<Graph><TcpIPReceiveTable node='in' port='%1'/><TcpIPSendTable node='on' "
                               "oneDestination='1' server='127.0.0.1' port='%2' connectionTimeOut='20000'/>"
                               "<Link from='in' to='on'/></Graph>")
                    .arg(first)
                    .arg(last),
                {"--out", "on=" + path("relayed.csv")});
    const Outcome s = sender(first, "h.csv")->finish(20000);
    const Outcome m = relay.finish(20000), r = end->finish(20000);
    EXPECT_EQ(s.code, 0) << s.err.toStdString();
    EXPECT_EQ(m.code, 0) << m.err.toStdString();
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(read("relayed.csv"), "n:int,t\n");
    EXPECT_EQ(read("end.csv"), "n:int,t\n");
}

// Listed columns take stream order: the integers, then the rest, each in reverse list order.
TEST_F(Streams, ListedColumnsOnlyAndFilteredRows) {
    write("t.csv", "a:int,b,c:int,keep\n1,x,10,yes\n2,y,20,no\n3,z,30,yes\n");
    const quint16 port = freePort();
    auto in = receiver(port);
    Graph out(dir.path(),
              QStringLiteral("<Graph><TcpIPSendTable node='out' oneDestination='1' server='127.0.0.1' port='%1' "
                             "writeAllColumns='0' writeAllRows='0' testCol='keep' testValue='yes'>"
                             "<item v='a'/><item v='b'/><item v='c'/></TcpIPSendTable></Graph>")
                  .arg(port),
              {"--in", "out=" + path("t.csv"), "--out", "out=" + path("pass.csv")});
    const Outcome s = out.finish();
    const Outcome r = in->finish();
    ASSERT_EQ(s.code, 0) << s.err.toStdString();
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(read("recv.csv").toStdString(), "c:int,a:int,b\n10,1,x\n30,3,z\n");
    EXPECT_EQ(read("pass.csv"), read("t.csv"));
}

// ---------------------------------------------------------------- fan-out

struct KeyCase {
    const char* name;
    const char* keyType;  // "" text, ":int" integer
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class FanOut : public Streams, public ::testing::WithParamInterface<KeyCase> {};

INSTANTIATE_TEST_SUITE_P(Keys, FanOut, ::testing::Values(KeyCase{"TextKeys", ""}, KeyCase{"IntegerKeys", ":int"}),
                         [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

// Key 1 is listed twice: its first destination (a port where nothing
// listens) is never connected. Key 3's receiver gets no row and still ends
// cleanly with the columns alone; key 9 matches no destination.
TEST_P(FanOut, RowsGoByKeyAndTheRowlessDestinationEndsClean) {
    const QByteArray type = GetParam().keyType;
    // Stream order: an integer key comes first; a text key is the last of the texts.
    QByteArray rows = "partition" + type + ",v\n";
    QByteArray one = type.isEmpty() ? "v,partition\n" : "partition:int,v\n", two = one;
    for (int r = 0; r < 5000; ++r) {
        const int key = r % 3 == 0 ? 1 : r % 3 == 1 ? 2 : 9;
        const QByteArray k = QByteArray::number(key), v = "value " + QByteArray::number(r);
        rows += k + "," + v + "\n";
        if (key != 9) (key == 1 ? one : two) += type.isEmpty() ? v + "," + k + "\n" : k + "," + v + "\n";
    }
    write("rows.csv", rows);
    const quint16 p1 = freePort(), p2 = freePort(), p3 = freePort(), unused = freePort();
    write("dest.csv", "destination,port:int,value" + type + "\n127.0.0.1," + QByteArray::number(unused) +
                          ",1\n127.0.0.1," + QByteArray::number(p2) + ",2\nlocalhost," + QByteArray::number(p1) +
                          ",1\n127.0.0.1," + QByteArray::number(p3) + ",3\n");
    auto r1 = receiver(p1, {}, "r1.csv");
    auto r2 = receiver(p2, {}, "r2.csv");
    auto r3 = receiver(p3, {}, "r3.csv");
    Graph out(dir.path(),
              "<Graph><TcpIPSendTable node='out' connectionTimeOut='20000' nThread='2'/></Graph>",
              {"--in", "out=" + path("rows.csv"), "--in", "out:1=" + path("dest.csv"), "--out",
               "out=" + path("pass.csv")});
    const Outcome s = out.finish();
    ASSERT_EQ(s.code, 0) << s.err.toStdString();
    for (auto* g : {r1.get(), r2.get(), r3.get()}) {
        const Outcome r = g->finish();
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
    }
    EXPECT_EQ(read("pass.csv"), rows);
    EXPECT_EQ(read("r1.csv"), one);
    EXPECT_EQ(read("r2.csv"), two);
    EXPECT_EQ(read("r3.csv"), one.left(one.indexOf('\n') + 1));
}

// Key B's first row comes after a pause longer than the receivers'
// connectionTimeOut (their limit for a silent new connection): both
// destinations are described as soon as they are connected, so B's receiver
// keeps the connection and gets every row of B, and all three runs end clean.
TEST_F(Streams, ADestinationWhoseFirstRowComesLateGetsAllItsRows) {
    const quint16 pa = freePort(), pb = freePort();
    write("dest.csv", "destination,port:int,value\n127.0.0.1," + QByteArray::number(pa) + ",A\n127.0.0.1," +
                          QByteArray::number(pb) + ",B\n");
    auto ra = receiver(pa, "connectionTimeOut='1000'", "a.csv");
    auto rb = receiver(pb, "connectionTimeOut='1000'", "b.csv");
    Graph out(dir.path(), "<Graph><TcpIPSendTable node='out' connectionTimeOut='20000'/></Graph>",
              {"--in", "out=/dev/stdin", "--in", "out:1=" + path("dest.csv"), "--out", "out=" + path("pass.csv")});
    // Stream order of the two texts: v, then the key.
    QByteArray rowsA, rowsB, a = "v,partition\n", b = a;
    for (int r = 0; r < 1000; ++r) {
        rowsA += "A,a" + QByteArray::number(r) + "\n";
        rowsB += "B,b" + QByteArray::number(r) + "\n";
        a += "a" + QByteArray::number(r) + ",A\n";
        b += "b" + QByteArray::number(r) + ",B\n";
    }
    out.feed("\xEF\xBB\xBFpartition,v\n" + rowsA);
    QThread::msleep(2000);
    out.feed(rowsB);
    out.process.closeWriteChannel();
    const Outcome s = out.finish(20000), fa = ra->finish(20000), fb = rb->finish(20000);
    EXPECT_EQ(s.code, 0) << s.err.toStdString();
    EXPECT_EQ(fa.code, 0) << fa.err.toStdString();
    EXPECT_EQ(fb.code, 0) << fb.err.toStdString();
    EXPECT_FALSE(fb.err.contains("spurious")) << fb.err.toStdString();
    EXPECT_EQ(read("a.csv"), a);
    EXPECT_EQ(read("b.csv"), b);
}

// ---------------------------------------------------------------- several senders

// Stands between a sender and the receiver: passes the greeting to the
// sender and the first kilobyte of its stream (the meta-data frame) to the
// receiver, then holds the rest until `gate` reaches `open`, so that both
// senders have blocks waiting when the receiver starts on their rows.
void gatedProxy(int listening, quint16 receiverPort, std::atomic<int>* gate, int open) {
    const int from = ::accept(listening, nullptr, nullptr);
    const int to = connectTo(receiverPort);
    char greeting[4];
    if (from < 0 || to < 0 || !readExact(to, greeting, 4) || !sendAll(from, QByteArray(greeting, 4))) {
        gate->fetch_add(1);
        return;
    }
    std::vector<char> buffer(1024);
    bool held = false;
    for (;;) {
        const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
        if (n <= 0 || ::send(to, buffer.data(), size_t(n), MSG_NOSIGNAL) != n) break;
        if (!held) {
            held = true;
            gate->fetch_add(1);
            QElapsedTimer t;
            t.start();
            while (gate->load() < open && t.elapsed() < 20000) QThread::msleep(5);
            QThread::msleep(200);  // the senders fill what the sockets hold
            buffer.resize(65536);
        }
    }
    ::close(from);
    ::shutdown(to, SHUT_WR);
    pollfd p{to, POLLIN, 0};
    ::poll(&p, 1, 10000);
    ::close(to);
}

TEST_F(Streams, TwoSendersIntoOneReceiverAlternateByBlock) {
    QByteArray a = "src,i:int,pad\n", b = a;
    const QByteArray pad(300, 'p');
    for (int i = 0; i < 20000; ++i) {
        a += "a," + QByteArray::number(i) + "," + pad + "\n";
        b += "b," + QByteArray::number(i) + "," + pad + "\n";
    }
    write("a.csv", a);
    write("b.csv", b);
    const quint16 port = freePort();
    auto in = receiver(port, "limitToOne='0' minNumberOfConnection='2' moreConnectionTimeOut='0' nBuffer='2'");
    SilentListener ma, mb;
    std::atomic<int> gate{0};
    std::thread ta(gatedProxy, ma.fd, port, &gate, 2), tb(gatedProxy, mb.fd, port, &gate, 2);
    auto sa = sender(ma.port, "a.csv", "algoC='1'");
    auto sb = sender(mb.port, "b.csv", "algoC='1'");
    const Outcome ra = sa->finish(), rb = sb->finish(), r = in->finish();
    ta.join();
    tb.join();
    ASSERT_EQ(ra.code, 0) << ra.err.toStdString();
    ASSERT_EQ(rb.code, 0) << rb.err.toStdString();
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QList<QByteArray> lines = read("recv.csv").split('\n');
    ASSERT_EQ(lines.size(), 40002);  // header, rows, empty after the last line break
    // Each sender's rows in its order; their blocks take turns.
    int next[2] = {0, 0};
    int switches = 0;
    char last = 0;
    for (int i = 1; i < lines.size() - 1; ++i) {
        const QList<QByteArray> cells = lines[i].split(',');
        // Output columns: the integer, then the texts in descending input order (pad, src).
        ASSERT_EQ(cells.size(), 3);
        const int who = cells[2] == "a" ? 0 : 1;
        EXPECT_EQ(cells[0].toInt(), next[who]++) << i;
        if (cells[2][0] != last) ++switches;
        last = cells[2][0];
    }
    EXPECT_EQ(next[0], 20000);
    EXPECT_EQ(next[1], 20000);
    // About 6 blocks each: at least 5 turns while both have blocks waiting.
    EXPECT_GE(switches, 6);
}

// Once every sender has ended the receiver waits moreConnectionTimeOut after
// the last block for a further one: a sender that comes within it is taken.
TEST_F(Streams, ALaterSenderWithinMoreConnectionTimeOutIsTaken) {
    write("a.csv", "n:int,t\n1,first\n2,first\n");
    write("b.csv", "n:int,t\n3,second\n");
    const quint16 port = freePort();
    auto in = receiver(port, "limitToOne='0' moreConnectionTimeOut='3000'");
    const Outcome a = sender(port, "a.csv")->finish();
    ASSERT_EQ(a.code, 0) << a.err.toStdString();
    QThread::msleep(500);
    ASSERT_EQ(in->process.state(), QProcess::Running);
    const Outcome b = sender(port, "b.csv")->finish();
    ASSERT_EQ(b.code, 0) << b.err.toStdString();
    QElapsedTimer after;
    after.start();
    const Outcome r = in->finish();
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(read("recv.csv").toStdString(), "n:int,t\n1,first\n2,first\n3,second\n");
    EXPECT_GT(after.elapsed(), 1500);  // it waited for a third sender
}

// ---------------------------------------------------------------- later emitters refused

struct LaterCase {
    const char* name;
    const char* receiverAttributes;
    QStringList firstNames;
    QVector<MetaInfo> firstTypes;
    const char* senderAttributes;
    const char* error;
};
void PrintTo(const LaterCase& c, std::ostream* os) { *os << c.name; }

class LaterEmitter : public Streams, public ::testing::WithParamInterface<LaterCase> {};

const QVector<MetaInfo> intAndDouble = {MetaInfo(75, 4), MetaInfo(70, 8)};

INSTANTIATE_TEST_SUITE_P(
    Cases, LaterEmitter,
    ::testing::Values(
        LaterCase{"LimitToOne", "", {"n", "x"}, intAndDouble, "algoC='1'",
                  "Error: a second emettor tried to connect and only one emettor is allowed."},
        LaterCase{"OtherMode", "limitToOne='0'", {"n", "x"}, intAndDouble, "algoC='0'",
                  "Error: an emettor tried to send rows with the wrong compression(4)"},
        LaterCase{"OtherColumnCount", "limitToOne='0'", {"n"}, {MetaInfo(75, 4)}, "algoC='1'",
                  "Error: an emettor tried to send rows with the wrong meta-data(1)"},
        LaterCase{"OtherMetaType", "limitToOne='0'", {"n", "x"}, {MetaInfo(75, 4), MetaInfo(75, 4)}, "algoC='1'",
                  "Error: an emettor tried to send rows with the wrong meta-data(2)"},
        LaterCase{"NameInOtherCase", "limitToOne='0'", {"N", "x"}, intAndDouble, "algoC='1'",
                  "Error: an emettor tried to send rows with the wrong meta-data(3)"}),
    [](const ::testing::TestParamInfo<LaterCase>& i) { return std::string(i.param.name); });

// A first emitter played here describes its columns and stays connected;
// the sender graph then connects as a later emitter and is refused.
TEST_P(LaterEmitter, EndsTheReceiversRunWithItsError) {
    const LaterCase& c = GetParam();
    write("t.csv", "n:int,x:double\n1,0.5\n2,1.5\n");
    const quint16 port = freePort();
    auto in = receiver(port, c.receiverAttributes);
    const int first = connectTo(port);
    ASSERT_GE(first, 0);
    char greeting[4];
    ASSERT_TRUE(readExact(first, greeting, 4));
    ASSERT_TRUE(sendAll(first, metaFrame(c.firstNames, c.firstTypes)));
    auto out = sender(port, "t.csv", c.senderAttributes);
    const Outcome r = in->finish(20000);
    out->finish(20000);
    ::close(first);
    EXPECT_EQ(r.code, 1);
    // Written by the connection's thread, tagged like the action's own lines.
    EXPECT_TRUE(r.err.contains(QStringLiteral("[in] ") + c.error)) << r.err.toStdString();
}

// A receiver that takes one emitter refuses the second sender: the receiver
// ends in error, and neither sender passes for served. The second one's
// stream was refused; the first one's was cut when the receiver's run ended.
TEST_F(Streams, TwoSendersIntoAOneEmitterReceiverBothFail) {
    write("b.csv", mixedTable(200));
    const quint16 port = freePort();
    auto in = receiver(port);
    Graph first(dir.path(),
                QStringLiteral("<Graph><TcpIPSendTable node='a' oneDestination='1' server='127.0.0.1' port='%1' "
                               "connectionTimeOut='20000' algoC='1'/></Graph>")
                    .arg(port),
                {"--in", "a=/dev/stdin", "--out", "a=" + path("pass-a.csv")});
    const QByteArray table = largeTable(20000);
    const int half = table.indexOf('\n', table.size() / 2) + 1;
    first.feed("\xEF\xBB\xBF" + table.left(half));
    QThread::msleep(1000);  // the first sender is the receiver's emitter now
    const Outcome b = sender(port, "b.csv", "algoC='1'")->finish(20000);
    const Outcome r = in->finish(20000);
    first.feed(table.mid(half));
    first.process.closeWriteChannel();
    const Outcome a = first.finish(20000);
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("[in] Error: a second emettor tried to connect and only one emettor is allowed."))
        << r.err.toStdString();
    EXPECT_EQ(b.code, 1) << b.err.toStdString();
    EXPECT_TRUE(b.err.contains(QStringLiteral("[out] ERROR: TCP/IP Write Error")) &&
                b.err.contains(QStringLiteral("(127.0.0.1:%1): ").arg(port)))
        << b.err.toStdString();
    EXPECT_EQ(a.code, 1) << a.err.toStdString();
    EXPECT_TRUE(a.err.contains(QStringLiteral("[a] ERROR: TCP/IP Write Error"))) << a.err.toStdString();
}

// Table mode, two keys to the same one-emitter receiver: the key connected
// second is refused, and the sender fails naming it.
TEST_F(Streams, TwoKeysIntoAOneEmitterReceiverFailTheSender) {
    const quint16 port = freePort();
    write("rows.csv", "k:int,v\n1,a\n2,b\n1,c\n");
    write("dest.csv", "destination,port:int,value:int\n127.0.0.1," + QByteArray::number(port) + ",1\n127.0.0.1," +
                          QByteArray::number(port) + ",2\n");
    auto in = receiver(port);
    Graph out(dir.path(), "<Graph><TcpIPSendTable node='out' selectionCol='k' connectionTimeOut='20000'/></Graph>",
              {"--in", "out=" + path("rows.csv"), "--in", "out:1=" + path("dest.csv"), "--out",
               "out=" + path("pass.csv")});
    const Outcome s = out.finish(20000), r = in->finish(20000);
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("only one emettor is allowed.")) << r.err.toStdString();
    EXPECT_EQ(s.code, 1) << s.err.toStdString();
    EXPECT_TRUE(s.err.contains(QStringLiteral("[out] ERROR: TCP/IP Write Error"))) << s.err.toStdString();
    EXPECT_FALSE(s.err.contains("WARNING: TCP/IP Write Error")) << s.err.toStdString();
}

// ---------------------------------------------------------------- bad frames

// Relays a stream of the frame peer to the receiver: greets the peer as the
// receiver's greeting arrives, then passes every byte on until the peer closes.
void relay(quint16 receiverPort, quint16 peerPort) {
    const int to = connectTo(receiverPort);
    char greeting[4];
    if (to < 0 || !readExact(to, greeting, 4)) return;
    const int from = connectTo(peerPort);
    sendAll(from, QByteArray(greeting, 4));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n <= 0 || ::send(to, buffer, size_t(n), MSG_NOSIGNAL) != n) break;
    }
    ::close(from);
    ::shutdown(to, SHUT_WR);
    // Until the receiver closes, so that its reads see the stream whole.
    pollfd p{to, POLLIN, 0};
    ::poll(&p, 1, 10000);
    ::close(to);
}

struct BadCase {
    const char* name;
    const char* stream;  // the peer's JSON items after the greeting
    const char* error;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadFrames : public Streams, public ::testing::WithParamInterface<BadCase> {};

#define META(mode) "{\"meta\": {\"mode\": " #mode ", \"b\": 64, \"columns\": [[\"n\", 75], [\"t\", 0]]}}"

INSTANTIATE_TEST_SUITE_P(
    Cases, BadFrames,
    ::testing::Values(
        BadCase{"MetaTooLarge", R"([{"hex": "010100400600000000"}])", "Protocol Error: block too large"},
        BadCase{"MetaBelowFour", R"([{"hex": "0102000000ffff"}])", "Error"},
        BadCase{"MetaCutShort", R"([{"hex": "0110000000010000004000"}])", "Socket Error"},
        BadCase{"MetaSnappyCorrupt", R"([{"hex": "0008000000ffffffffffffffff"}])",
                "Transmission Error: initial block corrupted"},
        BadCase{"DataLengthZero", "[" META(1) R"(, {"int32": 0}])", "Socket Error"},
        BadCase{"PlainBlockAboveBPlus4", "[" META(1) R"(, {"int32": 69}])",
                "Protocol Error: compressed block too large"},
        BadCase{"SnappyBlockAboveBound", "[" META(0) R"(, {"int32": 107}])",
                "Protocol Error: compressed block too large"},
        BadCase{"SnappyBlockCorrupt", "[" META(0) R"(, {"int32": 8}, {"hex": "ffffffffffffffff"}])",
                "Transmission Error: block corrupted"},
        BadCase{"RowPastBlockEnd", "[" META(1) R"(, {"int32": 6}, {"hex": "010000008a41"}])", "Error"},
        BadCase{"ClosedMidBlock", "[" META(1) R"(, {"int32": 6}, {"hex": "01000000"}])", "Socket Error"}),
    [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

TEST_P(BadFrames, EndTheReceiversRunWithAnError) {
    write("stream.json", GetParam().stream);
    PeerProcess peer("table_stream_peer.py", {"stream", "--stream", path("stream.json"), "--lifetime", "60"});
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    const quint16 port = freePort();
    auto in = receiver(port);
    std::thread t(relay, port, peer.port());
    const Outcome r = in->finish(20000);
    t.join();
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(GetParam().error)) << r.err.toStdString();
}

// Stray bytes before a real sender: a protocol error naming the stray peer,
// and the receiver's run ends in error, never clean with nothing received
// (four bytes that read as an end marker included: a table without rows
// still has its columns). The real sender that comes afterwards is refused.
struct StrayCase {
    const char* name;
    const char* bytes;
    const char* log;
};
void PrintTo(const StrayCase& c, std::ostream* os) { *os << c.name; }

class StrayBytes : public Streams, public ::testing::WithParamInterface<StrayCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, StrayBytes,
    ::testing::Values(
        StrayCase{"AnEndMarker", "\xff\xff\xff\xff",
                  R"(\[in\] Protocol Error: an end marker in place of the meta-data frame \(emitter 127\.0\.0\.1:\d+\)\n)"},
        StrayCase{"FourLetters", "abcd",
                  R"(\[in\] Protocol Error: the meta-data frame was cut short \(emitter 127\.0\.0\.1:\d+\): Socket )"
                  R"(Error 0 at Reception: the peer closed the connection\n)"},
        StrayCase{"AnHttpRequest", "GET / HTTP/1.1\r\n\r\n",
                  R"(\[in\] Protocol Error: block too large \(emitter 127\.0\.0\.1:\d+\)\n)"}),
    [](const ::testing::TestParamInfo<StrayCase>& i) { return std::string(i.param.name); });

TEST_P(StrayBytes, FailTheReceiverNamingThePeer) {
    write("t.csv", mixedTable(200));
    const quint16 port = freePort();
    auto in = receiver(port);
    const int stray = connectTo(port);
    ASSERT_GE(stray, 0);
    ASSERT_TRUE(sendAll(stray, QByteArray(GetParam().bytes)));
    ::close(stray);
    QThread::msleep(300);
    Graph out(dir.path(),
              QStringLiteral("<Graph><TcpIPSendTable node='out' oneDestination='1' server='127.0.0.1' port='%1' "
                             "connectionTimeOut='2000'/></Graph>")
                  .arg(port),
              {"--in", "out=" + path("t.csv"), "--out", "out=" + path("pass.csv")});
    const Outcome r = in->finish(20000), s = out.finish(20000);
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QRegularExpression(GetParam().log))) << r.err.toStdString();
    EXPECT_EQ(s.code, 1) << s.err.toStdString();
}

// ---------------------------------------------------------------- port probes

// A probe that closes at once, and one that stays silent for longer than
// connectionTimeOut: each is rejected with the warning, and the real sender
// after them still becomes the first emitter.
TEST_F(Streams, SpuriousConnectionsAreRejectedAndLeaveTheFirstEmitterRole) {
    write("t.csv", mixedTable(200));
    const quint16 port = freePort();
    auto in = receiver(port, "connectionTimeOut='1000'");
    const int closing = connectTo(port);
    ASSERT_GE(closing, 0);
    ::close(closing);
    const int silent = connectTo(port);
    ASSERT_GE(silent, 0);
    QElapsedTimer held;
    held.start();
    auto out = sender(port, "t.csv");
    const Outcome s = out->finish();
    const Outcome r = in->finish();
    ::close(silent);
    ASSERT_EQ(s.code, 0) << s.err.toStdString();
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.err.count("[in] Socket Warning: one spurious connection rejected"), 2) << r.err.toStdString();
    EXPECT_EQ(read("recv.csv"), read("pass-t.csv"));
    // The silent probe held the listener about connectionTimeOut, not the default minute.
    EXPECT_LT(held.elapsed(), 15000);
}

// ---------------------------------------------------------------- killed peers

// Stands between a sender and the receiver: passes the greeting one way and
// the stream the other, and calls `cut` once `after` bytes of stream went
// through; then passes on what still comes until the sender's side closes.
void proxy(int listening, quint16 receiverPort, int64_t after, const std::function<void()>& cut) {
    const int from = ::accept(listening, nullptr, nullptr);
    const int to = connectTo(receiverPort);
    char greeting[4];
    if (from < 0 || to < 0 || !readExact(to, greeting, 4) || !sendAll(from, QByteArray(greeting, 4))) return;
    std::vector<char> buffer(65536);
    int64_t passed = 0;
    bool done = false;
    for (;;) {
        const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
        if (n <= 0 || ::send(to, buffer.data(), size_t(n), MSG_NOSIGNAL) != n) break;
        passed += n;
        if (!done && passed >= after) {
            cut();
            done = true;
        }
    }
    ::close(from);
    ::shutdown(to, SHUT_WR);
    pollfd p{to, POLLIN, 0};
    ::poll(&p, 1, 10000);
    ::close(to);
}

// No truncated table passes as clean: the stream breaks inside a frame.
TEST_F(Streams, SenderKilledMidStreamFailsTheReceiver) {
    write("big.csv", largeTable(100000));
    SilentListener middle;
    const quint16 port = freePort();
    auto in = receiver(port);
    auto out = sender(middle.port, "big.csv", "algoC='1'");
    std::thread t(proxy, middle.fd, port, int64_t(3) << 20, [&out] { out->signal(SIGKILL); });
    const Outcome r = in->finish(20000);
    t.join();
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Socket Error")) << r.err.toStdString();
}

// Killed once 3 MiB went through; the proxy then closes on the sender as
// the dead receiver's system would.
TEST_F(Streams, ReceiverKilledUnderALargeTableFailsTheSender) {
    write("big.csv", largeTable(100000));
    SilentListener middle;
    const quint16 port = freePort();
    auto in = receiver(port);
    auto out = sender(middle.port, "big.csv", "algoC='1' writeTimeOut='5000'");
    std::thread t(proxy, middle.fd, port, int64_t(3) << 20, [&in] { in->signal(SIGKILL); });
    const Outcome s = out->finish(30000);
    t.join();
    EXPECT_EQ(s.code, 1) << s.err.toStdString();
    // Written by the sending thread, tagged like the action's own lines.
    EXPECT_TRUE(s.err.contains("[out] ERROR: TCP/IP Write Error (127.0.0.1:")) << s.err.toStdString();
}

// ---------------------------------------------------------------- senders ending early

enum class EndsEarly { RowLargerThanItsBlock, Sigterm };

class SenderEndsEarly : public Streams, public ::testing::WithParamInterface<EndsEarly> {};

INSTANTIATE_TEST_SUITE_P(Cases, SenderEndsEarly, ::testing::Values(EndsEarly::RowLargerThanItsBlock, EndsEarly::Sigterm),
                         [](const ::testing::TestParamInfo<EndsEarly>& i) {
                             return std::string(i.param == EndsEarly::Sigterm ? "Sigterm" : "RowLargerThanItsBlock");
                         });

// 5000 rows of about 800 bytes (a few 1 MiB blocks), fed through a pipe;
// once they are on their way, the sender fails on a row larger than its
// block, or is stopped. Its receiver ends in error, naming the emitter, and
// keeps the rows that arrived: a prefix of the table, not the whole.
TEST_P(SenderEndsEarly, ItsReceiverEndsInErrorWithTheRowsThatArrived) {
    const quint16 port = freePort();
    auto in = receiver(port);
    Graph out(dir.path(),
              QStringLiteral("<Graph><TcpIPSendTable node='out' oneDestination='1' server='127.0.0.1' port='%1' "
                             "connectionTimeOut='20000' algoC='1'/></Graph>")
                  .arg(port),
              {"--in", "out=/dev/stdin", "--out", "out=" + path("pass.csv")});
    const QByteArray table = largeTable(5000);
    out.feed("\xEF\xBB\xBF" + table);
    QThread::msleep(1000);
    if (GetParam() == EndsEarly::Sigterm) {
        out.signal(SIGTERM);
        // The stopped run's input then ends too: its end must not pass for the table's.
        QThread::msleep(300);
    } else {
        out.feed("5000," + QByteArray(600000, 'x') + "\n");
    }
    out.process.closeWriteChannel();
    const Outcome s = out.finish(20000), r = in->finish(20000);
    EXPECT_EQ(s.code, 1) << s.err.toStdString();
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QRegularExpression(
        R"(\[in\] Error: the stream of emitter 127\.0\.0\.1:\d+ ended before its end marker \(Socket Error 0 at Reception: the peer closed the connection\))")))
        << r.err.toStdString();
    const QByteArray got = read("recv.csv");
    EXPECT_TRUE(table.startsWith(got)) << got.left(200).toStdString();
    EXPECT_GT(got.count('\n'), 1000);
}

// A sender that fails before its first row is sent (its block size setting
// is refused, the first row does not fit a block, a listed column or the
// filter column is missing) still describes its receiver and then cuts the
// stream: the receiver ends in error, with the header of what was described,
// instead of waiting for ever. The sender's message is one line.
struct FailsFirstCase {
    const char* name;
    const char* attributes;
    const char* items;
    int textLength;
    const char* error;
    const char* header;
};
void PrintTo(const FailsFirstCase& c, std::ostream* os) { *os << c.name; }

class SenderFailsFirst : public Streams, public ::testing::WithParamInterface<FailsFirstCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, SenderFailsFirst,
    ::testing::Values(FailsFirstCase{"BadBufferSize", "bufferSize='0'", "", 10,
                                     "ERROR: Network Send Table: invalid buffer size 0 MB: the buffer size is from 1 "
                                     "to 100 MB",
                                     "i:int,t\n"},
                      FailsFirstCase{"FirstRowLargerThanItsBlock", "", "", 600000,
                                     "ERROR: Network Send Table: buffer is to small: Enlarge to at least 2 MB",
                                     "i:int,t\n"},
                      FailsFirstCase{"ListedColumnMissing", "writeAllColumns='0'", "<item v='t'/><item v='gone'/>",
                                     10, "cannot find column 'gone'", "t\n"},
                      FailsFirstCase{"FilterColumnMissing", "writeAllRows='0' testCol='gone' testValue='1'", "", 10,
                                     "ERROR Network Send Table: cannot find column 'gone' to test", "i:int,t\n"}),
    [](const ::testing::TestParamInfo<FailsFirstCase>& i) { return std::string(i.param.name); });

TEST_P(SenderFailsFirst, ItsReceiverEndsInErrorWithTheHeader) {
    const FailsFirstCase& c = GetParam();
    write("t.csv", "i:int,t\n1," + QByteArray(c.textLength, 'x') + "\n2,y\n");
    const quint16 port = freePort();
    auto in = receiver(port);
    Graph out(dir.path(),
              QStringLiteral("<Graph><TcpIPSendTable node='out' oneDestination='1' server='127.0.0.1' port='%1' "
                             "connectionTimeOut='20000' %2>%3</TcpIPSendTable></Graph>")
                  .arg(port)
                  .arg(QString::fromUtf8(c.attributes), QString::fromUtf8(c.items)),
              {"--in", "out=" + path("t.csv"), "--out", "out=" + path("pass.csv")});
    const Outcome s = out.finish(20000);
    const Outcome r = in->finish(20000);
    EXPECT_EQ(s.code, 1) << s.err.toStdString();
    EXPECT_TRUE(s.err.contains("[out] " + QString::fromUtf8(c.error) + "\n")) << s.err.toStdString();
    EXPECT_FALSE(s.err.contains(QRegularExpression(R"(\[out\] *\n)"))) << s.err.toStdString();
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("ended before its end marker")) << r.err.toStdString();
    EXPECT_EQ(read("recv.csv"), c.header);
    EXPECT_LT(r.ms, 15000);
}

// ---------------------------------------------------------------- stops

enum class StopWhile { Connecting, AwaitingGreeting, ReceiverWaiting, ReceiverWithSilentPeer };

class Stops : public Streams, public ::testing::WithParamInterface<StopWhile> {};

INSTANTIATE_TEST_SUITE_P(Cases, Stops,
                         ::testing::Values(StopWhile::Connecting, StopWhile::AwaitingGreeting,
                                           StopWhile::ReceiverWaiting, StopWhile::ReceiverWithSilentPeer));

TEST_P(Stops, EndTheRunWithinASecond) {
    write("t.csv", "n:int\n1\n");
    SilentListener silent;
    std::unique_ptr<Graph> g;
    int peer = -1;
    switch (GetParam()) {
    case StopWhile::Connecting:
        g = std::make_unique<Graph>(
            dir.path(),
            QStringLiteral("<Graph><TcpIPSendTable node='out' oneDestination='1' server='127.0.0.1' port='%1'/></Graph>")
                .arg(freePort()),
            QStringList{"--in", "out=" + path("t.csv")});
        break;
    case StopWhile::AwaitingGreeting:
        g = std::make_unique<Graph>(
            dir.path(),
            QStringLiteral("<Graph><TcpIPSendTable node='out' oneDestination='1' server='127.0.0.1' port='%1'/></Graph>")
                .arg(silent.port),
            QStringList{"--in", "out=" + path("t.csv")});
        break;
    case StopWhile::ReceiverWaiting: g = receiver(freePort()); break;
    case StopWhile::ReceiverWithSilentPeer: {
        const quint16 port = freePort();
        g = receiver(port);
        peer = connectTo(port);
        ASSERT_GE(peer, 0);
        break;
    }
    }
    QThread::msleep(1500);
    ASSERT_EQ(g->process.state(), QProcess::Running) << g->finish().err.toStdString();
    QElapsedTimer t;
    t.start();
    g->signal(SIGTERM);
    const Outcome r = g->finish(10000);
    if (peer >= 0) ::close(peer);
    EXPECT_LT(t.elapsed(), 1000) << r.err.toStdString();
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
}

// ---------------------------------------------------------------- settings and no remote work

struct SettingCase {
    const char* name;
    bool isSender;
    const char* port;
    const char* attributes;
    const char* error;
    int code;
};
constexpr const char* kNotAPort = "node 'a': the setting 'port' is";
void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

class BadSettings : public Streams, public ::testing::WithParamInterface<SettingCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, BadSettings,
    // A port is refused before any step (status 2); the buffer size by the sender's first step.
    ::testing::Values(SettingCase{"SenderPortAbove65535", true, "70000", "", kNotAPort, 2},
                      SettingCase{"SenderPortNotANumber", true, "abc", "", kNotAPort, 2},
                      SettingCase{"SenderPortZero", true, "0", "", kNotAPort, 2},
                      SettingCase{"BufferSizeZero", true, "3996", "bufferSize='0'", "invalid buffer size 0", 1},
                      SettingCase{"BufferSize101", true, "3996", "bufferSize='101'", "invalid buffer size 101", 1},
                      SettingCase{"ReceiverPortAbove65535", false, "70000", "", kNotAPort, 2},
                      SettingCase{"ReceiverPortNotANumber", false, "x1", "", kNotAPort, 2}),
    [](const ::testing::TestParamInfo<SettingCase>& i) { return std::string(i.param.name); });

TEST_P(BadSettings, StopTheRunWithAClearError) {
    const SettingCase& c = GetParam();
    write("t.csv", "n:int\n1\n");
    const QString xml =
        c.isSender ? QStringLiteral("<Graph><TcpIPSendTable node='a' oneDestination='1' server='127.0.0.1' "
                                    "port='%1' %2/></Graph>")
                         .arg(c.port)
                         .arg(c.attributes)
                   : QStringLiteral("<Graph><TcpIPReceiveTable node='a' port='%1'/></Graph>").arg(c.port);
    Graph g(dir.path(), xml, c.isSender ? QStringList{"--in", "a=" + path("t.csv"), "--out", "a=" + path("o.csv")}
                                        : QStringList{"--out", "a=" + path("o.csv")});
    const Outcome r = g.finish(10000);
    EXPECT_EQ(r.code, c.code) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(c.error)) << r.err.toStdString();
}

// Debug mode listens nowhere: the rows of its input pin pass through.
TEST_F(Streams, ReceiverInDebugModePassesItsInputThrough) {
    write("t.csv", mixedTable(50));
    const quint16 port = freePort();
    Graph g(dir.path(), QStringLiteral("<Graph><TcpIPReceiveTable node='in' debug='1' port='%1'/></Graph>").arg(port),
            {"--in", "in=" + path("t.csv"), "--out", "in=" + path("o.csv")});
    const Outcome r = g.finish(10000);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(read("o.csv"), read("t.csv").replace("e300", "e+300"));
    EXPECT_LT(connectTo(port, 200), 0) << "debug mode opened its port";
}

TEST_F(Streams, NoRemoteWorkSendsNothing) {
    write("t.csv", "n:int,t\n1,a\n2,b\n");
    SilentListener listener;
    Graph g(dir.path(),
            QStringLiteral("<Graph><TcpIPSendTable node='out' oneDestination='1' server='127.0.0.1' port='%1'/></Graph>")
                .arg(listener.port),
            {"--in", "out=" + path("t.csv"), "--out", "out=" + path("pass.csv"), "--no-remote"});
    const Outcome r = g.finish(10000);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(read("pass.csv"), read("t.csv"));
    pollfd p{listener.fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "a connection was made";
}

}  // namespace
