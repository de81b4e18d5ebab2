// MIME rendering throughput of a mail with a text body and one attachment
// of 0, 100 KB, 5 MB or 25 MB, next to QByteArray::toBase64 of the same
// bytes held in memory (the bound: rendering reads the file and breaks the
// lines too). Counters: MB/s of attachment bytes, and the peak of heap bytes
// in use during one rendering beyond what was in use before, as a multiple
// of the attachment size ("peak_x").
//
// Also mails per second through one SmtpClient connection to the aiosmtpd
// test server (tests/peers/smtp_peer.py, plain), next to python's smtplib
// sending the same mail text to the same server (smtplib_send.py).
#include "MailAttachmentPart.h"
#include "MailMessage.h"
#include "MailTextPart.h"
#include "SmtpClient.h"

#include "../../tests/peers/PeerProcess.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <atomic>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer supplies its own malloc. Without the replacements below, both byte counters
// stay at 0 and so do the reported peaks.
#define MAIL_BENCH_NO_MALLOC_COUNT 1
#endif

namespace {
std::atomic<long long> liveBytes{0};
// The highest value of liveBytes since a benchmark last stored a starting point here.
std::atomic<long long> peakBytes{0};

// Uses the block's usable size, not the requested one, because that is all noteFreed can learn
// from a pointer; with two different measures the sum would drift. fetch_add returns the old
// total, so the size is added again to get the new one.
void noteAllocated(void* p) {
    if (!p) return;
    const long long now = liveBytes.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed) +
                          static_cast<long long>(malloc_usable_size(p));
    long long peak = peakBytes.load(std::memory_order_relaxed);
    // Another thread may raise the peak in between. A failed exchange reloads it, and the loop
    // ends once the stored peak is at least this thread's value.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}
// Has to run while the block still exists, because its size is read from the heap.
void noteFreed(void* p) {
    if (p) liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
}
}  // namespace

#ifndef MAIL_BENCH_NO_MALLOC_COUNT
// Tracks the heap bytes in use (glibc); large blocks are mmap'd chunks and
// counted at their usable size like any other.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
// Replaces malloc for the whole process. The bookkeeping must not allocate, or it would end up
// here again.
extern "C" void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    noteAllocated(p);
    return p;
}
extern "C" void* calloc(size_t n, size_t m) {
    void* p = __libc_calloc(n, m);
    noteAllocated(p);
    return p;
}
extern "C" void* realloc(void* old, size_t n) {
    // Taken off before the call, since afterwards the old block may be gone. When a size of 0
    // frees the block and returns null, nothing is added back.
    noteFreed(old);
    void* p = __libc_realloc(old, n);
    if (p) noteAllocated(p);
    else if (old && n != 0) noteAllocated(old);  // failed: the old block stays
    return p;
}
extern "C" void free(void* p) {
    noteFreed(p);
    __libc_free(p);
}
#endif

namespace {

// Indexed by the benchmark argument 0 to 3. Size 0 stands for a mail without an attachment.
const qint64 kSizes[] = {0, 100 * 1024, 5 * 1024 * 1024, 25 * 1024 * 1024};

QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

// The seed depends only on the size, so the rendering and the plain base64 row work on the same
// bytes.
QByteArray attachmentBytes(qint64 size) {
    QByteArray bytes(int(size), '\0');
    QRandomGenerator gen(int(size) + 7);
    for (qint64 i = 0; i < size; i += 4) {
        const quint32 v = gen.generate();
        // Copies four bytes at a time and fewer at the end: for a size of 10, the step at 8 copies
        // two.
        memcpy(bytes.data() + i, &v, size_t(qMin<qint64>(4, size - i)));
    }
    return bytes;
}

QString attachmentFile(qint64 size) {
    const QString path = folder().filePath(QStringLiteral("attachment-%1.bin").arg(size));
    // Written on the first request for a size and reused afterwards. The file object closes at the
    // end of this block, so the file is complete when its path is returned.
    if (!QFile::exists(path)) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(attachmentBytes(size));
    }
    return path;
}

void setCounters(benchmark::State& state, qint64 size, long long peak) {
    // Without an attachment one byte is counted per iteration, so the rate then reads as
    // renderings per second. The multiple below is left out for that size, as it would divide by
    // zero.
    state.SetBytesProcessed(int64_t(state.iterations()) * (size > 0 ? size : 1));
    state.counters["peak_MB"] = double(peak) / (1024.0 * 1024.0);
    if (size > 0) state.counters["peak_x"] = double(peak) / double(size);
}

void BM_RenderMail(benchmark::State& state) {
    const qint64 size = kSizes[state.range(0)];
    MailAddress sender(QStringLiteral("Sender"), QStringLiteral("sender@example.org"));
    MailAddress to(QStringLiteral("Recipient"), QStringLiteral("to@example.org"));
    MailTextPart text(QStringLiteral("Hello,\nplease find the file attached.\n"));
    MailAttachmentPart attachment(attachmentFile(size));
    MailMessage message;
    message.setHeaderEncoding(MailEncodingBase64);
    message.setSender(&sender);
    long long peak = 0;
    for (auto _ : state) {
        // The message is put together anew for each iteration, while the addresses and parts it is
        // given pointers to live outside the loop.
        message.clear();
        message.addTo(&to);
        message.setSubject(QStringLiteral("Your document"));
        message.addPart(&text);
        if (size > 0) message.addPart(&attachment);
        // Taken once the message is filled, so the peak covers rendering alone. Storing it as the
        // new peak wipes out earlier highs, and the largest difference of the iterations is kept.
        const long long before = liveBytes.load();
        peakBytes.store(before);
        if (!message.render()) state.SkipWithError("render failed");
        benchmark::DoNotOptimize(message.renderedBytes().constData());
        peak = qMax(peak, peakBytes.load() - before);
    }
    message.clear();
    setCounters(state, size, peak);
}

void BM_ToBase64(benchmark::State& state) {
    const qint64 size = kSizes[state.range(0)];
    const QByteArray bytes = attachmentBytes(size);
    long long peak = 0;
    for (auto _ : state) {
        // The input is already part of this value, so the peak is the output: 102,400 bytes encode
        // to 136,536 characters, about 1.33 times the size.
        const long long before = liveBytes.load();
        peakBytes.store(before);
        QByteArray encoded = bytes.toBase64();
        benchmark::DoNotOptimize(encoded.constData());
        peak = qMax(peak, peakBytes.load() - before);
    }
    setCounters(state, size, peak);
}

// Mails of the send benchmarks: a short text, or a text and 100 KB.
const qint64 kSendSizes[] = {0, 100 * 1024};

// QCoreApplication keeps references to argc and argv, so they must live as long as it does and are
// static. It is created on demand because BENCHMARK_MAIN supplies main.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "mail_send_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

quorvane_test::PeerProcess* startPeer() {
    app();
    // Set before the process is started so that the child inherits it. The caller owns the
    // returned object.
    qputenv("QUORVANE_SOURCE_DIR", QUORVANE_SOURCE_DIR);
    return new quorvane_test::PeerProcess("smtp_peer.py", {"plain", "--lifetime", "600"}, 10000,
                                          "/usr/bin/python3");
}

// The message is given pointers to the other members, so an object of this type must not be copied
// or moved while in use.
struct BenchMail {
    MailAddress sender{QStringLiteral("Sender"), QStringLiteral("sender@example.org")};
    MailAddress to{QStringLiteral("Recipient"), QStringLiteral("to@example.org")};
    MailTextPart text{QStringLiteral("Hello,\nplease find the file attached.\n")};
    MailAttachmentPart attachment;
    MailMessage message;
    qint64 size;
    explicit BenchMail(qint64 size) : attachment(attachmentFile(size)), size(size) {
        message.setHeaderEncoding(MailEncodingBase64);
        message.setSender(&sender);
    }
    void fill() {
        message.clear();
        message.addTo(&to);
        message.setSubject(QStringLiteral("Your document"));
        message.addPart(&text);
        if (size > 0) message.addPart(&attachment);
    }
};

void BM_SmtpClientSend(benchmark::State& state) {
    std::unique_ptr<quorvane_test::PeerProcess> peer(startPeer());
    if (!peer->ok()) return state.SkipWithError(peer->error().toUtf8().constData());
    BenchMail mail(kSendSizes[state.range(0)]);
    // One connection serves the whole loop. Opening and quitting are outside the timing, filling
    // the message is inside.
    SmtpClient client(QStringLiteral("127.0.0.1"), peer->port(), SmtpPlain);
    if (!client.openConnection()) return state.SkipWithError("no connection");
    for (auto _ : state) {
        mail.fill();
        if (!client.sendMail(mail.message)) return state.SkipWithError("mail refused");
    }
    client.quit();
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_SmtplibSend(benchmark::State& state) {
    std::unique_ptr<quorvane_test::PeerProcess> peer(startPeer());
    if (!peer->ok()) return state.SkipWithError(peer->error().toUtf8().constData());
    BenchMail mail(kSendSizes[state.range(0)]);
    mail.fill();
    // Rendered once and saved, so that python sends finished text. The block below closes the file
    // before the script reads it.
    mail.message.render();
    const QString path = folder().filePath(QStringLiteral("mail-%1.eml").arg(mail.size));
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(mail.message.renderedBytes());
    }
    const int count = 200;
    const QString script = QDir(QStringLiteral(QUORVANE_SOURCE_DIR)).filePath(QStringLiteral("bench/mail_send/smtplib_send.py"));
    for (auto _ : state) {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {script, QString::number(peer->port()), QString::number(count), path});
        if (!p.waitForFinished(120000) || p.exitCode() != 0) return state.SkipWithError("smtplib_send.py failed");
        // The script prints the seconds it took, and these replace the loop's own time, so
        // starting the process does not count. With 200 mails in 0.5 seconds the row shows 400
        // items/s.
        state.SetIterationTime(p.readAllStandardOutput().trimmed().toDouble());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

}  // namespace

// The ranges here are indexes into kSendSizes and, for the last two rows, kSizes; they have to
// change with those arrays.
BENCHMARK(BM_SmtpClientSend)->DenseRange(0, 1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmtplibSend)->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderMail)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToBase64)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
