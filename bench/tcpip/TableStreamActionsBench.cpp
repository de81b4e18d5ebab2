// The two table-stream actions driven in one process over loopback: the
// sender's step fed from memory on this thread, the receiver's step on
// another, for a wide table (5 integer, 5 double, 40 text columns) and a
// narrow one (integer, double, short text), plain and Snappy with nThread 4.
// Prints rows/s, the packed rows' MB/s, the frames' bytes and MB/s (what
// went through recv(), see SocketByteCounter.cpp) and the process's resident
// memory: at its start, its peak and at each quarter of the case's time.
// With --records each case is one line of name=value fields instead.
//
//   tstream_actions_bench [MEGABYTES_PER_CASE] [--records] [--only CASE]
#include "ActionReceiveTable.h"
#include "ActionSendTable.h"
#include "CellCodec.h"
#include "HostFunctions.h"
#include "OneRow.h"
#include "PinIO.h"
#include "RowBuffer.h"
#include "ResidentMemorySampler.h"
#include "RowPacker.h"
#include "SocketByteCounter.h"
#include "XMLNode.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int distinctRows = 4096;

QString sampleText(int row, int column, int maxLength) {
    static const char* words[] = {"alpha", "Berlin", "order", "42", "customer", "Quai", "north", "2026-12-27"};
    QString s;
    const int length = 4 + (row * 7 + column * 13) % (maxLength - 3);
    for (int w = row + column; s.size() < length; ++w) s += QLatin1String(words[w % 8]) + QLatin1Char(' ');
    s.truncate(length);
    return s;
}

struct Table {
    RowBuffer buffer;
    std::vector<std::unique_ptr<OneRow>> rows;
    int64_t rowBytes = 0;  // packed bytes of the distinct rows
};

std::unique_ptr<Table> makeTable(int nInt, int nDouble, int nText, int textLength) {
    auto t = std::make_unique<Table>();
    const int n = nInt + nDouble + nText;
    OneRow header;
    header.setNumberOfColumns(n);
    for (int c = 0; c < n; ++c) {
        const int type = c < nInt ? 75 : c < nInt + nDouble ? 70 : 0;
        header.setMetaType(c, MetaInfo(type, type == 75 ? 4 : type == 70 ? 8 : 0));
        header.setColName(c, QStringLiteral("col%1").arg(c));
    }
    RowPacker packer;
    packer.initAllColumns(header);
    for (int r = 0; r < distinctRows; ++r) {
        auto row = std::make_unique<OneRow>();
        row->copyFrom(header);
        char** cells = row->getAllColForWrite();
        for (int c = 0; c < n; ++c) {
            if (c < nInt) {
                cells[c] = t->buffer.alloc(4);
                CellCodec::writeInt(cells[c], r * 31 + c);
            } else if (c < nInt + nDouble) {
                cells[c] = t->buffer.alloc(8);
                CellCodec::writeDouble(cells[c], r * 0.125 + c);
            } else {
                cells[c] = bytesFromQString(t->buffer, sampleText(r, c, textLength));
            }
        }
        t->rowBytes += packer.packedSize(row->getAllCol());
        t->rows.push_back(std::move(row));
    }
    return t;
}

class Feed : public PinIO {
public:
    Feed(const Table& t, int64_t count) : table(t), count(count) {}
    OneRow* nextRow(ActionItem*, int pin) override {
        if (pin != 0 || next == count) return nullptr;
        return table.rows[size_t(next++ % distinctRows)].get();
    }

private:
    const Table& table;
    const int64_t count;
    int64_t next = 0;
};

class Nothing : public PinIO {
public:
    OneRow* nextRow(ActionItem*, int) override { return nullptr; }
};

quint16 freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Someone holds the port: a bind to it fails (no SO_REUSEADDR here, and
// freePort's choice has no old connections in TIME_WAIT).
bool listensOn(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    ::close(fd);
    return taken;
}

void runCase(const char* name, const Table& t, int algoC, int64_t megabytes, bool records) {
    const int64_t perRow = t.rowBytes / distinctRows;
    const int64_t count = megabytes * 1048576 / (perRow ? perRow : 1);
    GlobalParameters context;
    context.runState = GlobalParameters::Running;
    const quint16 port = freePort();
    ActionReceiveTable receiver(XMLNode::parseString(QStringLiteral("<TcpIPReceiveTable port='%1'/>").arg(port)),
                                &context);
    ActionSendTable sender(XMLNode::parseString(QStringLiteral("<TcpIPSendTable oneDestination='1' "
                                                               "server='127.0.0.1' port='%1' algoC='%2' "
                                                               "nThread='4'/>")
                                                    .arg(port)
                                                    .arg(algoC)),
                           &context);
    Nothing none;
    Feed feed(t, count);
    receiver.pinIO = &none;
    sender.pinIO = &feed;
    receiver.prepareRun();
    sender.prepareRun();
    ActionItem::StepFunction receive = receiver.setComputeStep();
    ActionItem::StepFunction send = sender.setComputeStep();
    ResidentMemorySampler memory(::getpid());
    memory.start();
    const uint64_t bytesBefore = SocketByteCounter::received();
    int64_t received = 0;
    std::thread r([&] {
        while (!receive(&receiver))
            if (receiver.takeRowReady(0)) ++received;
    });
    // The receiver listens from its first step on; a sender that came first
    // would pause a second before its retry, and that second is no figure.
    while (!listensOn(port)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QElapsedTimer timer;
    timer.start();
    while (!send(&sender)) sender.takeRowReady(0);
    r.join();
    const double s = timer.elapsed() / 1000.0;
    const ResidentMemorySampler::Summary m = memory.stop();
    const double frameBytes = double(SocketByteCounter::received() - bytesBefore);
    receiver.close();
    sender.close();
    const double rowMBs = double(received * perRow) / s / 1048576;
    if (records) {
        std::printf("case=%s rows=%lld expected=%lld seconds=%.3f rows_s=%.0f row_mb_s=%.1f frame_bytes=%.0f "
                    "frame_mb_s=%.1f %s\n",
                    name, static_cast<long long>(received), static_cast<long long>(count), s, received / s, rowMBs,
                    frameBytes, frameBytes / s / 1048576, m.fields("rss_").c_str());
    } else {
        std::printf("%-14s rows %10lld  %6.2f s  %11.0f rows/s  %8.1f MB/s of rows  %8.1f MB/s of frames  "
                    "memory MiB start %lld peak +%lld quarters +%lld +%lld +%lld +%lld%s\n",
                    name, static_cast<long long>(received), s, received / s, rowMBs, frameBytes / s / 1048576,
                    static_cast<long long>(m.startKiB / 1024), static_cast<long long>((m.peakKiB - m.startKiB) / 1024),
                    static_cast<long long>((m.quarterKiB[0] - m.startKiB) / 1024),
                    static_cast<long long>((m.quarterKiB[1] - m.startKiB) / 1024),
                    static_cast<long long>((m.quarterKiB[2] - m.startKiB) / 1024),
                    static_cast<long long>((m.quarterKiB[3] - m.startKiB) / 1024),
                    received == count ? "" : "  (rows lost!)");
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int64_t megabytes = 1024;
    bool records = false;
    const char* only = nullptr;  // one case, e.g. for a profiler
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--records") == 0)
            records = true;
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
        else
            megabytes = atoll(argv[i]);
    }
    auto wide = makeTable(5, 5, 40, 28);
    auto narrow = makeTable(1, 1, 1, 12);
    const struct {
        const char* name;
        const Table& table;
        int algoC;
    } cases[] = {{"wide_plain", *wide, 1}, {"wide_snappy", *wide, 0}, {"narrow_plain", *narrow, 1},
                 {"narrow_snappy", *narrow, 0}};
    for (const auto& c : cases)
        if (!only || std::strcmp(only, c.name) == 0) runCase(c.name, c.table, c.algoC, megabytes, records);
    return 0;
}
