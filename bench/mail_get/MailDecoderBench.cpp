// The mail decoder beside python's email package on one generated corpus of
// mixed mails (plain texts, text with HTML, inline images, attachments),
// and the base64 decoding of a 25 MiB attachment beside
// QByteArray::fromBase64 of the same bytes. The python peer runs once, in
// the same process run, over the corpus written to files; its figures are
// the counters of the "Python" rows. Then the download of the same corpus
// from a private dovecot with GetMail::nextMail (decoding included) beside
// python's imaplib and poplib, and the peak memory growth of one mail with a
// 25 MiB attachment over IMAP and POP3.
#include "GetMailContentFlag.h"
#include "GetMailIMAP.h"
#include "GetMailListener.h"
#include "GetMailPOP3.h"
#include "MailDecoder.h"
#include "MailRecord.h"
#include "MailTransferDecoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "../../tests/peers/DovecotPeer.h"

#include <cstdio>
#include <vector>

namespace {

// A linear congruential generator with a fixed seed, so each run produces the same mails. The
// arithmetic is unsigned and wraps modulo 2^32.
class Random {
public:
    quint32 next()
    {
        state_ = state_ * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so eight are dropped.
        // Results lie between 0 and 16,777,215.
        return state_ >> 8;
    }
    // Both ends are included: between(1, 28) takes next() % 28, which is 0 to 27, and adds 1. low
    // must not exceed high.
    int between(int low, int high) { return low + static_cast<int>(next() % static_cast<quint32>(high - low + 1)); }

private:
    quint32 state_ = 20240305;
};

// Returns at least `bytes` bytes of CRLF text, running over by the last word with its separator
// and the closing line break.
QByteArray words(Random& random, int bytes)
{
    // The last accented word is split into two literals because a hex escape takes in every hex
    // digit that follows: "\x9fe" would be read as one escape.
    static const char* const kWords[] = {"mail", "quorvane", "table", "row", "caf\xc3\xa9", "report", "the",
                                         "numbers", "of", "attached", "Gr\xc3\xbc\xc3\x9f" "e", "and", "flow"};
    QByteArray out;
    int column = 0;
    while (out.size() < bytes) {
        const QByteArray w = kWords[random.next() % (sizeof kWords / sizeof kWords[0])];
        out += w;
        column += w.size() + 1;
        // A line is broken once it has passed 66 columns. The longest words have 8 bytes, so a
        // line holds at most 74 bytes before its CRLF.
        if (column > 66) {
            out += "\r\n";
            column = 0;
        } else {
            out += ' ';
        }
    }
    return out + "\r\n";
}

// Encodes text that already has CRLF line ends. The column counts encoded characters, not source
// bytes, because the line limit of quoted-printable applies to the encoded form.
QByteArray quotedPrintable(const QByteArray& text)
{
    QByteArray out;
    int column = 0;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Line breaks of the source stay as they are and start a new encoded line.
        if (c == '\r' || c == '\n') {
            out += c;
            column = 0;
            continue;
        }
        // The soft break comes before the next character is written. A line can therefore hold 72
        // columns, take a three-character escape to reach 75 and end with "=" at 76, the longest
        // line the format allows. An escape is never split.
        if (column > 72) {
            out += "=\r\n";
            column = 0;
        }
        // The equals sign introduces escapes, so it has to be escaped itself, as =3D. Each byte of
        // a multi-byte letter is escaped separately: C3 A9 becomes =C3=A9.
        if (u >= 128 || c == '=') {
            out += '=' + QByteArray::number(u, 16).toUpper().rightJustified(2, '0');
            column += 3;
        } else {
            out += c;
            ++column;
        }
    }
    return out;
}

// Breaks base64 into lines of 76 characters, each closed by CRLF, also the last short one. Empty
// input gives an empty result.
QByteArray base64Lines(const QByteArray& bytes)
{
    const QByteArray encoded = bytes.toBase64();
    QByteArray out;
    // Room for the text and its line ends in one allocation: 100 bytes encode to 136 characters,
    // 136 / 76 * 2 + 2 adds 4, and the two lines fill exactly 140. A text that is a multiple of 76
    // leaves two bytes over.
    out.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
    for (int i = 0; i < encoded.size(); i += 76)
        out += encoded.mid(i, 76) + "\r\n";
    return out;
}

QByteArray binary(Random& random, int size)
{
    QByteArray out(size, 0);
    for (int i = 0; i < size; ++i)
        out[i] = static_cast<char>(random.next());
    return out;
}

// Ends after the Content-Type line without the blank line that closes a header block, so a caller
// can add further header fields and has to write the blank line itself. The sender name uses the Q
// form of encoded words and the subject the B form, so both decoders are exercised.
QByteArray headers(Random& random, int i, const QByteArray& contentType)
{
    return "Return-Path: <sender" + QByteArray::number(i) + "@example.org>\r\n"
           "Received: from mx.example.org by mail.example.org; Tue, 5 Mar 2024 10:00:00 +0100\r\n"
           "From: =?utf-8?Q?J=C3=B6rg_Sender?= <sender@example.org>\r\nTo: team@example.org\r\n"
           "Cc: boss@example.org, other@example.org\r\n"
           "Subject: =?utf-8?B?UmVwb3J0IG7CsA==?= " + QByteArray::number(i) + " of the week\r\n"
           "Date: Tue, " + QByteArray::number(random.between(1, 28)) + " Mar 2024 10:00:00 +0100\r\n"
           "Message-ID: <" + QByteArray::number(random.next()) + "@example.org>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: " + contentType + "\r\n";
}

// 1,000 mails: 40 % plain text, 30 % text and HTML, 20 % with an inline
// image, 10 % with an attachment.
const std::vector<QByteArray>& corpus()
{
    // Built on the first call and kept for the run. All mails draw from one generator, so a
    // changed draw in one mail changes every mail after it.
    static const std::vector<QByteArray> mails = [] {
        std::vector<QByteArray> out;
        Random random;
        for (int i = 0; i < 1000; ++i) {
            // The last digit of i picks the kind, which spreads the kinds evenly over the corpus:
            // 0 to 3 plain text, 4 to 6 text and HTML, 7 and 8 an inline image, 9 an attachment.
            // Mail 27 has an image, for instance.
            const int kind = i % 10;
            QByteArray m;
            if (kind < 4) {
                m = headers(random, i, "text/plain; charset=utf-8") + "Content-Transfer-Encoding: 8bit\r\n\r\n" +
                    words(random, random.between(2000, 8000));
            } else {
                const QByteArray text = words(random, random.between(2000, 6000));
                // Both versions carry the same words, the HTML one wrapped in tags. The boundary
                // contains the mail's number. Each encoded text ends with CRLF, so the delimiter
                // after it starts on its own line, as MIME requires.
                const QByteArray alternative =
                    "Content-Type: multipart/alternative; boundary=\"alt" + QByteArray::number(i) + "\"\r\n\r\n"
                    "--alt" + QByteArray::number(i) + "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                    "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + quotedPrintable(text) +
                    "--alt" + QByteArray::number(i) + "\r\nContent-Type: text/html; charset=utf-8\r\n"
                    "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                    quotedPrintable("<html><body><p>" + text + "</p></body></html>\r\n") +
                    "--alt" + QByteArray::number(i) + "--\r\n";
                if (kind < 7) {
                    m = headers(random, i, alternative.left(alternative.indexOf("\r\n"))) + alternative.mid(alternative.indexOf("\r\n") + 2);
                } else {
                    const bool image = kind < 9;
                    // The sizes are those of the raw bytes; base64 adds a third, and the line ends
                    // a little more.
                    const QByteArray file = binary(random, image ? random.between(20000, 80000) : random.between(100000, 200000));
                    // The leading CRLF closes the header block. The sentence after it stands
                    // before the first delimiter, where a decoder has to skip it. The alternative
                    // part brings its own Content-Type line and so can be nested as it is.
                    m = headers(random, i, "multipart/mixed; boundary=\"mix" + QByteArray::number(i) + "\"") +
                        "\r\nThis is a multi-part message in MIME format.\r\n--mix" + QByteArray::number(i) + "\r\n" +
                        alternative + "--mix" + QByteArray::number(i) + "\r\n" +
                        (image ? "Content-Type: image/png\r\nContent-Disposition: inline; filename=\"photo.png\"\r\n"
                               : "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"report.pdf\"\r\n") +
                        "Content-Transfer-Encoding: base64\r\n\r\n" + base64Lines(file) + "--mix" +
                        QByteArray::number(i) + "--\r\n";
                }
            }
            out.push_back(m);
        }
        return out;
    }();
    return mails;
}

qint64 corpusBytes()
{
    qint64 total = 0;
    for (const QByteArray& m : corpus())
        total += m.size();
    return total;
}

// Shared by the two corpus rows, which differ only in the content flags.
void parseCorpus(benchmark::State& state, int flags)
{
    QTemporaryDir dir;
    MailDecoder decoder;
    // Every image is called photo.png and every attachment report.pdf, and the corpus is parsed
    // repeatedly, so names collide from mail to mail and from pass to pass. The overwrite flags
    // are therefore always added.
    decoder.setContentFlags(flags | GetMailContentOverwriteImages | GetMailContentOverwriteAttachments);
    decoder.setFolders(dir.filePath("images"), dir.filePath("attachments"));
    MailRecord mail;
    std::vector<QList<QByteArray>> replies;
    // Each mail is wrapped like a FETCH answer split at its literal: the line announcing the
    // length in braces, the mail, and the closing parenthesis. This is done before the loop, and
    // QByteArray shares its data, so the mails are not copied.
    for (const QByteArray& m : corpus())
        replies.push_back({"* 1 FETCH (UID 1 BODY[] {" + QByteArray::number(m.size()) + "}", m, ")"});
    for (auto _ : state) {
        for (const QList<QByteArray>& reply : replies)
            if (!decoder.parseMail(reply, GetMailProtocolImap, mail))
                state.SkipWithError("parseMail failed");
        benchmark::DoNotOptimize(mail.text.size());
    }
    state.SetBytesProcessed(state.iterations() * corpusBytes());
    state.counters["mails"] = static_cast<double>(corpus().size());
}

// Text and HTML decoded, images and attachments skipped (the default).
void BM_ParseMail_TextHtml(benchmark::State& state)
{
    parseCorpus(state, GetMailContentText | GetMailContentHtml);
}
// Asks for at least two seconds of measurement, to average over more passes.
BENCHMARK(BM_ParseMail_TextHtml)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Everything decoded, images and attachments written to files.
void BM_ParseMail_AllSaved(benchmark::State& state)
{
    parseCorpus(state, GetMailContentText | GetMailContentHtml | GetMailContentImages | GetMailContentAttachments);
}
BENCHMARK(BM_ParseMail_AllSaved)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// python's email package (compat32) over the same mails, run once.
void BM_Python_Compat32(benchmark::State& state)
{
    QTemporaryDir dir;
    QStringList arguments{QStringLiteral(MAIL_PARSE_PEER), QStringLiteral("3")};
    int n = 0;
    for (const QByteArray& m : corpus()) {
        // The file object ends with each turn of the loop, which flushes and closes the file
        // before python opens it.
        QFile file(dir.filePath(QStringLiteral("%1.eml").arg(n++)));
        file.open(QIODevice::WriteOnly);
        file.write(m);
        arguments << file.fileName();
    }
    QJsonObject result;
    // Runs once, as registered below. The row's own time includes starting the interpreter; the
    // figures to compare are the counters taken from the script's JSON.
    for (auto _ : state) {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), arguments);
        if (!python.waitForFinished(600000) || python.exitCode() != 0) {
            state.SkipWithError("python peer failed");
            break;
        }
        result = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    }
    // A key missing from the result reads as 0, so a failed run shows zeros here.
    state.counters["parse_MB/s"] = result.value("parse_mb_s").toDouble();
    state.counters["parse_decode_MB/s"] = result.value("decode_mb_s").toDouble();
    state.counters["corpus_MB"] = result.value("mb").toDouble();
}
BENCHMARK(BM_Python_Compat32)->Unit(benchmark::kMillisecond)->Iterations(1);

// Shared by the base64 rows and both 25 MiB mails. The 26,214,400 bytes become 34,952,536
// characters in 459,902 lines, 35,872,340 bytes with the line ends.
const QByteArray& attachmentBase64()
{
    static const QByteArray encoded = [] {
        Random random;
        return base64Lines(binary(random, 25 * 1024 * 1024));
    }();
    return encoded;
}

void BM_Base64_25MiB_Decoder(benchmark::State& state)
{
    const QByteArray& in = attachmentBase64();
    for (auto _ : state)
        benchmark::DoNotOptimize(MailTransferDecoder::decodeBase64(in.constData(), in.size()).size());
    // Throughput is counted in encoded input bytes, line ends included, here and in the Qt row, so
    // the two compare directly.
    state.SetBytesProcessed(state.iterations() * in.size());
}
BENCHMARK(BM_Base64_25MiB_Decoder)->Unit(benchmark::kMillisecond);

void BM_Base64_25MiB_QtFromBase64(benchmark::State& state)
{
    const QByteArray& in = attachmentBase64();
    // fromBase64 skips characters outside its alphabet by default, so it can take the wrapped text
    // as it is.
    for (auto _ : state)
        benchmark::DoNotOptimize(QByteArray::fromBase64(in).size());
    state.SetBytesProcessed(state.iterations() * in.size());
}
BENCHMARK(BM_Base64_25MiB_QtFromBase64)->Unit(benchmark::kMillisecond);

// The whole mail: parsed, decoded and written as one 25 MiB file.
void BM_ParseMail_25MiBAttachment(benchmark::State& state)
{
    const QByteArray m = "Subject: big\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                         "Content-Type: text/plain\r\n\r\nsee attached\r\n--b\r\nContent-Type: application/zip\r\n"
                         "Content-Disposition: attachment; filename=\"big.zip\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                         attachmentBase64() + "--b--\r\n";
    QTemporaryDir dir;
    MailDecoder decoder;
    // Each iteration writes big.zip again, which needs the overwrite flag.
    decoder.setContentFlags(GetMailContentText | GetMailContentAttachments | GetMailContentOverwriteAttachments);
    decoder.setFolders(dir.filePath("images"), dir.filePath("attachments"));
    MailRecord mail;
    const QList<QByteArray> reply{"* 1 FETCH (BODY[] {" + QByteArray::number(m.size()) + "}", m, ")"};
    for (auto _ : state)
        if (!decoder.parseMail(reply, GetMailProtocolImap, mail))
            state.SkipWithError("parseMail failed");
    state.SetBytesProcessed(state.iterations() * m.size());
}
BENCHMARK(BM_ParseMail_25MiBAttachment)->Unit(benchmark::kMillisecond);


// The download benches share one dovecot: user 0 holds the corpus, user 1
// the one mail with the 25 MiB attachment.
quorvane_test::DovecotPeer* dovecot()
{
    // Started and filled on the first call. The benchmarks call this before their timed loops, so
    // neither the start nor the seeding is measured.
    static quorvane_test::DovecotPeer* peer = [] {
        auto* p = new quorvane_test::DovecotPeer({QStringLiteral("--user"), QStringLiteral("bench:bench"),
                                                  QStringLiteral("--user"), QStringLiteral("big:big")});
        // A server that did not start is returned without mails, so callers have to test ok()
        // first.
        if (!p->ok())
            return p;
        for (const QByteArray& m : corpus())
            p->seed(QStringLiteral("bench"), QStringLiteral("INBOX"), m);
        const QByteArray big = "Subject: big\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                               "Content-Type: text/plain\r\n\r\nsee attached\r\n--b\r\nContent-Type: application/zip\r\n"
                               "Content-Disposition: attachment; filename=\"big.zip\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                               attachmentBase64() + "--b--\r\n";
        p->seed(QStringLiteral("big"), QStringLiteral("INBOX"), big);
        return p;
    }();
    return peer;
}

// Keeps the client from waiting or stopping on the listener's account: sleep returns at once and
// isAborted is always false. Messages are dropped.
class BenchListener : public GetMailListener {
public:
    void log(int, const QString&) override {}
    void progress(int, const QString&) override {}
    bool sleep(int) override { return true; }
    bool isAborted() override { return false; }
};

// Reads one field of the process status in kB: from "VmRSS:   12345 kB" it returns 12345. The
// colon is part of the match so that a longer field name with the same start is not taken. An
// unreadable file or an absent field gives 0.
long statusKb(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(QByteArray(field) + ':'))
            return line.mid(int(strlen(field)) + 1).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Downloads the whole mailbox of `user` once; the number of mails.
int download(bool imap, const QString& user, int flags, const QString& folder, int postAction = 0)
{
    quorvane_test::DovecotPeer* peer = dovecot();
    // Declared before the client, which keeps a plain pointer to it, so the client is destroyed
    // first.
    BenchListener listener;
    std::unique_ptr<GetMail> client;
    if (imap)
        client = std::make_unique<GetMailIMAP>();
    else
        client = std::make_unique<GetMailPOP3>();
    client->listener = &listener;
    // The user name is passed twice because the test accounts use it as their password too.
    client->setParameters(peer->plainHost(), imap ? peer->imapPort() : peer->pop3Port(), false, user, user,
                          QStringLiteral("INBOX"), 0, postAction, false, false, 0, flags, 0, 1, folder + "/images",
                          folder + "/attachments");
    int n = 0;
    int r;
    // A return of 2 counts one mail and 1 ends the run. Any other value gives -1, even if mails
    // were counted before it.
    while ((r = client->nextMail(0)) == 2)
        ++n;
    return r == 1 ? n : -1;
}

// Fetches from the same server and account as download() but in a child process. A timeout or a
// non-zero exit gives an empty object, whose values read as 0.
QJsonObject pythonFetch(bool imap, const QString& user, bool parse)
{
    quorvane_test::DovecotPeer* peer = dovecot();
    QProcess python;
    QStringList args{QStringLiteral(MAIL_FETCH_PEER), QLatin1String(imap ? "imap" : "pop3"), peer->plainHost(),
                     QString::number(imap ? peer->imapPort() : peer->pop3Port()), user, user};
    if (parse)
        args << QStringLiteral("--parse");
    python.start(QStringLiteral("/usr/bin/python3"), args);
    if (!python.waitForFinished(600000) || python.exitCode() != 0)
        return QJsonObject();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// Arg 0 IMAP, 1 POP3, 2 IMAP marking every mail seen (post-action 1: the
// mailbox is selected and a STORE follows each saved mail; the seen flags
// stay, the reads take every mail).
void BM_Download_NextMail(benchmark::State& state)
{
    const bool imap = state.range(0) != 1;
    const int postAction = state.range(0) == 2 ? 1 : 0;
    if (!dovecot()->ok()) {
        state.SkipWithError("dovecot did not start");
        return;
    }
    QTemporaryDir dir;
    int n = 0;
    // Each iteration creates a new client, so setting up the connection is part of the time. The
    // count of the last iteration is the one reported.
    for (auto _ : state)
        n = download(imap, QStringLiteral("bench"), GetMailContentText | GetMailContentHtml, dir.path(), postAction);
    if (n < 0)
        state.SkipWithError("download failed");
    // Multiplied by the iterations and divided by the time: 1,000 mails in each of 3 iterations
    // taking 6 seconds together give 500 mails/s.
    state.counters["mails/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(postAction ? "imap-seen" : imap ? "imap" : "pop3");
}
// Real time is used because waiting for the server costs this process no CPU time.
BENCHMARK(BM_Download_NextMail)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Download_Python(benchmark::State& state)
{
    const bool imap = state.range(0) == 0;
    if (!dovecot()->ok()) {
        state.SkipWithError("dovecot did not start");
        return;
    }
    QJsonObject result;
    for (auto _ : state)
        result = pythonFetch(imap, QStringLiteral("bench"), false);
    // The rate the script reports, not one derived from this row's time.
    state.counters["mails/s"] = result.value("mails_s").toDouble();
    state.SetLabel(imap ? "imaplib" : "poplib");
}
BENCHMARK(BM_Download_Python)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Peak resident memory over the resident memory before, for one mail with
// a 25 MiB attachment saved to a file.
void BM_PeakGrowth_25MiB(benchmark::State& state)
{
    const bool imap = state.range(0) == 0;
    // Also builds the corpus and the large mail on first use, so their memory is already resident
    // before the measurement starts.
    if (!dovecot()->ok()) {
        state.SkipWithError("dovecot did not start");
        return;
    }
    QTemporaryDir dir;
    double growthMb = 0;
    for (auto _ : state) {
        // Writing 5 to clear_refs sets the kernel's peak mark, VmHWM, back to the current resident
        // size. Otherwise the mark would still hold the highest value of the earlier benchmarks.
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        if (reset.open(QIODevice::WriteOnly))
            reset.write("5");
        // QFile buffers the write, so it has to be closed before the memory is read for the reset
        // to have happened.
        reset.close();
        const long before = statusKb("VmRSS");
        // The mailbox holds a single mail, so any count other than 1 is a failure.
        if (download(imap, QStringLiteral("big"),
                     GetMailContentText | GetMailContentAttachments | GetMailContentOverwriteAttachments,
                     dir.path()) != 1)
            state.SkipWithError("download failed");
        // Both values are in kB: a start of 200,000 and a peak of 261,440 give 61,440 / 1024 = 60
        // MB.
        growthMb = (statusKb("VmHWM") - before) / 1024.0;
    }
    state.counters["peak_growth_MB"] = growthMb;
    // Fetched after the loop and outside its time. The python process has its own memory, which
    // does not enter the growth above.
    state.counters["python_peak_growth_MB"] = pythonFetch(imap, QStringLiteral("big"), true).value("peak_growth_mb").toDouble();
    state.SetLabel(imap ? "imap" : "pop3");
}
BENCHMARK(BM_PeakGrowth_25MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // Must exist before the benchmarks run, since QProcess relies on it; this is why main is
    // written out here.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
