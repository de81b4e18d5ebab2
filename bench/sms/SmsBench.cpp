// Throughput of the GSM 03.38 codec, in bytes of septets per second (the
// same measure both ways): plain ASCII text, which stays in the direct
// range, and text with accents, Greek capitals and extension characters,
// which takes the tables.
// Then submit_sm per second over loopback, each submit waiting for its
// response: the client against a minimal in-process responder and against
// the npm smpp server (tests/peers/smpp_peer.js), and the npm package's own
// client (npm_submit.js) against that same server with the same messages.
#include "Gsm0338.h"
#include "SmppConnection.h"
#include "SmppPdu.h"

#include "../../tests/peers/PeerProcess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QtEndian>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Appends whole pieces until the size is reached, then cuts. kAscii has 75 characters, so a size
// of 160 takes three pieces (225) and drops 65. The piece must not be empty, or the loop would not
// end.
QString repeated(const QString& piece, int size) {
    QString out;
    while (out.size() < size) out += piece;
    out.truncate(size);
    return out;
}

const QString kAscii = QStringLiteral("Your parcel 4711 arrives today between 10:00 and 12:00. Reply STOP to end. ");
// The euro sign, braces, square brackets and tilde take two septets each, an escape and a code, so
// the encoded text is longer than its character count.
const QString kMixed = QString::fromUtf8("Grüße aus Zürich! Ωmega Δelta: 12€ {inkl.} [Rabatt] ~5% ¿qué tal? ");

// The text is built once, outside the timing. Bytes are counted on the output side, as the septets
// produced.
void encode(benchmark::State& state, const QString& piece) {
    const QString text = repeated(piece, int(state.range(0)));
    qint64 bytes = 0;
    for (auto _ : state) {
        QByteArray septets = gsm0338Encode(text);
        bytes += septets.size();
        // Keeps the compiler from dropping a result that is not used otherwise.
        benchmark::DoNotOptimize(septets.data());
    }
    state.SetBytesProcessed(bytes);
}

// Encodes once before the loop and counts the septets read, so its rate compares directly with
// that of encode().
void decode(benchmark::State& state, const QString& piece) {
    const QByteArray septets = gsm0338Encode(repeated(piece, int(state.range(0))));
    for (auto _ : state) {
        QString text = gsm0338Decode(septets);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(qint64(state.iterations()) * septets.size());
}

void BM_GsmEncodeAscii(benchmark::State& s) { encode(s, kAscii); }
void BM_GsmEncodeMixed(benchmark::State& s) { encode(s, kMixed); }
void BM_GsmDecodeAscii(benchmark::State& s) { decode(s, kAscii); }
void BM_GsmDecodeMixed(benchmark::State& s) { decode(s, kMixed); }

// One message, and a long text.
BENCHMARK(BM_GsmEncodeAscii)->Arg(160)->Arg(1 << 20);
BENCHMARK(BM_GsmEncodeMixed)->Arg(160)->Arg(1 << 20);
BENCHMARK(BM_GsmDecodeAscii)->Arg(160)->Arg(1 << 20);
BENCHMARK(BM_GsmDecodeMixed)->Arg(160)->Arg(1 << 20);

// Must stay below kAscii: constants in one file are initialised in the order they are written. 160
// characters of one septet each just fill a single message.
const QString kMessage = repeated(kAscii, 160);

// Answers bind_transmitter, submit_sm and unbind on one connection, with
// plain POSIX sockets: the smallest server there can be.
class InProcessResponder {
public:
    // Binds with port 0, so the system picks a free port, which getsockname() reads back. The
    // socket already listens when the constructor returns, so a client may connect before serve()
    // reaches accept().
    InProcessResponder() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The join returns once serve() ends, which takes a client that connects and then unbinds or
    // closes. submitLoop() keeps its connection as a local, so that is gone before this runs.
    ~InProcessResponder() {
        thread_.join();
        ::close(listener_);
    }
    quint16 port() const { return port_; }

private:
    // read() may deliver less than asked for, so this loops until n bytes are in. It returns false
    // on end of stream or an error, and true at once for n = 0, as with a PDU that has no body.
    static bool readFull(int fd, char* p, size_t n) {
        while (n > 0) {
            ssize_t r = ::read(fd, p, n);
            if (r <= 0) return false;
            p += r;
            n -= size_t(r);
        }
        return true;
    }
    void serve() {
        int fd = ::accept(listener_, nullptr, nullptr);
        char buf[1024];
        // An SMPP header is 16 bytes: length, command id, status and sequence number, 4 bytes
        // each, big-endian.
        while (readFull(fd, buf, 16)) {
            const quint32 length = qFromBigEndian<quint32>(buf);
            // The length includes the header. Below 16 the unsigned subtraction would wrap round,
            // and above 1024 the body would overrun buf.
            if (length < 16 || length > sizeof buf || !readFull(fd, buf + 16, length - 16)) break;
            const quint32 id = qFromBigEndian<quint32>(buf + 4);
            // Zeroed, so the status field at bytes 8 to 11 reports success without being written.
            char out[32] = {};
            quint32 outLength = 16;
            if (id == smpp::SubmitSm) {
                // The 5 bytes are the message id with its closing zero, which makes the answer 16
                // + 5 = 21 bytes long.
                memcpy(out + 16, "id-1", 5);
                outLength = 21;
            }
            qToBigEndian(outLength, out);
            qToBigEndian(id | smpp::kResponseBit, out + 4);
            // The sequence number is copied unconverted, since it is already in network order; the
            // client matches answers to requests by it.
            memcpy(out + 12, buf + 12, 4);
            if (::write(fd, out, outLength) != ssize_t(outLength)) break;
            // Checked after the write, so the unbind gets its answer before the connection closes.
            if (id == smpp::Unbind) break;
        }
        ::close(fd);
    }
    int listener_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
};

void submitLoop(benchmark::State& state, quint16 port) {
    // Connecting and binding come before the loop, so only the submits are timed.
    smpp::SmppConnection c(QStringLiteral("127.0.0.1"), port);
    c.bindTransmitter(QStringLiteral("bench"), QStringLiteral("pw"), QStringLiteral("SMPP"), 0, 1);
    const smpp::SmeAddress from("4179000", 1, 1), to("4178000", 1, 1);
    for (auto _ : state) benchmark::DoNotOptimize(c.sendSms(from, to, kMessage, {}, false, QString(), 0));
    state.SetItemsProcessed(state.iterations());
}

void BM_SubmitInProcessResponder(benchmark::State& state) {
    InProcessResponder responder;
    submitLoop(state, responder.port());
}

void BM_SubmitNpmServer(benchmark::State& state) {
    quorvane_test::PeerProcess peer(QStringLiteral("smpp_peer.js"), {});
    if (!peer.ok()) {
        state.SkipWithError(peer.error().toUtf8().constData());
        return;
    }
    submitLoop(state, peer.port());
}

// The npm client's own rate, measured by the script itself over `count` submits.
void BM_SubmitNpmClientToNpmServer(benchmark::State& state) {
    quorvane_test::PeerProcess peer(QStringLiteral("smpp_peer.js"), {});
    if (!peer.ok()) {
        state.SkipWithError(peer.error().toUtf8().constData());
        return;
    }
    // The path is joined by literal concatenation, so QUORVANE_SOURCE_DIR must be defined as a
    // quoted string.
    const QString script = QStringLiteral(QUORVANE_SOURCE_DIR "/bench/sms/npm_submit.js");
    double rate = 0;
    for (auto _ : state) {
        QProcess node;
        node.start(QStringLiteral("node"), {script, QString::number(peer.port()), QString::number(state.range(0)), kMessage});
        if (!node.waitForFinished(120000) || node.exitCode() != 0) {
            state.SkipWithError("npm_submit.js failed");
            return;
        }
        const QList<QByteArray> words = node.readAllStandardOutput().trimmed().split(' ');
        // Expects exactly two words and takes the second as the rate; other output gives 0.
        rate = words.size() == 2 ? words[1].toDouble() : 0;
    }
    // A plain counter without kIsRate, because the value is already per second.
    state.counters["submits_per_second"] = rate;
}

BENCHMARK(BM_SubmitInProcessResponder)->UseRealTime();
BENCHMARK(BM_SubmitNpmServer)->UseRealTime();
// One iteration, since the 5000 submits are repeated inside the script.
BENCHMARK(BM_SubmitNpmClientToNpmServer)->Arg(5000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
