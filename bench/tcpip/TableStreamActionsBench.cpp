// The two table-stream actions driven in one process over loopback: the
// sender's step fed from memory on this thread, the receiver's step on
// another, for a wide table (5 integer, 5 double, 40 text columns) and a
// narrow one (integer, double, short text), plain and Snappy with nThread 4.
// Prints rows/s, the packed rows' MB/s and the resident memory growth.
//
//   tstream_actions_bench [MEGABYTES_PER_CASE]
#include "ActionReceiveTable.h"
#include "ActionSendTable.h"
#include "CellCodec.h"
#include "HostFunctions.h"
#include "OneRow.h"
#include "PinIO.h"
#include "RowBuffer.h"
#include "RowPacker.h"
#include "XMLNode.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <arpa/inet.h>
#include <cstdio>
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

int64_t residentKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

void runCase(const char* name, const Table& t, int algoC, int64_t megabytes) {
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
    const int64_t before = residentKiB();
    int64_t peak = before;
    int64_t received = 0;
    QElapsedTimer timer;
    timer.start();
    std::thread r([&] {
        while (!receive(&receiver)) {
            if (receiver.takeRowReady(0)) ++received;
            if ((received & 0xFFFFF) == 0) peak = std::max(peak, residentKiB());
        }
    });
    while (!send(&sender)) sender.takeRowReady(0);
    r.join();
    const double s = timer.elapsed() / 1000.0;
    peak = std::max(peak, residentKiB());
    receiver.close();
    sender.close();
    std::printf("%-14s rows %10lld  %6.2f s  %11.0f rows/s  %8.1f MB/s of rows  memory +%lld MiB%s\n", name,
                static_cast<long long>(received), s, received / s, double(received * perRow) / s / 1048576,
                static_cast<long long>((peak - before) / 1024), received == count ? "" : "  (rows lost!)");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int64_t megabytes = argc > 1 ? atoll(argv[1]) : 1024;
    auto wide = makeTable(5, 5, 40, 28);
    auto narrow = makeTable(1, 1, 1, 12);
    runCase("wide plain", *wide, 1, megabytes);
    runCase("wide snappy", *wide, 0, megabytes);
    runCase("narrow plain", *narrow, 1, megabytes);
    runCase("narrow snappy", *narrow, 0, megabytes);
    return 0;
}
