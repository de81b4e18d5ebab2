// MIME rendering throughput of a mail with a text body and one attachment
// of 0, 100 KB, 5 MB or 25 MB, next to QByteArray::toBase64 of the same
// bytes held in memory (the bound: rendering reads the file and breaks the
// lines too). Counters: MB/s of attachment bytes, and the peak of heap bytes
// in use during one rendering beyond what was in use before, as a multiple
// of the attachment size ("peak_x").
#include "MailAttachmentPart.h"
#include "MailMessage.h"
#include "MailTextPart.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <atomic>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#define MAIL_BENCH_NO_MALLOC_COUNT 1
#endif

namespace {
std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

void noteAllocated(void* p) {
    if (!p) return;
    const long long now = liveBytes.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed) +
                          static_cast<long long>(malloc_usable_size(p));
    long long peak = peakBytes.load(std::memory_order_relaxed);
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}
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

const qint64 kSizes[] = {0, 100 * 1024, 5 * 1024 * 1024, 25 * 1024 * 1024};

QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

QByteArray attachmentBytes(qint64 size) {
    QByteArray bytes(int(size), '\0');
    QRandomGenerator gen(int(size) + 7);
    for (qint64 i = 0; i < size; i += 4) {
        const quint32 v = gen.generate();
        memcpy(bytes.data() + i, &v, size_t(qMin<qint64>(4, size - i)));
    }
    return bytes;
}

QString attachmentFile(qint64 size) {
    const QString path = folder().filePath(QStringLiteral("attachment-%1.bin").arg(size));
    if (!QFile::exists(path)) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(attachmentBytes(size));
    }
    return path;
}

void setCounters(benchmark::State& state, qint64 size, long long peak) {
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
        message.clear();
        message.addTo(&to);
        message.setSubject(QStringLiteral("Your document"));
        message.addPart(&text);
        if (size > 0) message.addPart(&attachment);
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
        const long long before = liveBytes.load();
        peakBytes.store(before);
        QByteArray encoded = bytes.toBase64();
        benchmark::DoNotOptimize(encoded.constData());
        peak = qMax(peak, peakBytes.load() - before);
    }
    setCounters(state, size, peak);
}

}  // namespace

BENCHMARK(BM_RenderMail)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToBase64)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
