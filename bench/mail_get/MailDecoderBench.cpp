// The mail decoder beside python's email package on one generated corpus of
// mixed mails (plain texts, text with HTML, inline images, attachments),
// and the base64 decoding of a 25 MiB attachment beside
// QByteArray::fromBase64 of the same bytes. The python peer runs once, in
// the same process run, over the corpus written to files; its figures are
// the counters of the "Python" rows.
#include "GetMailContentFlag.h"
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

#include <cstdio>
#include <vector>

namespace {

class Random {
public:
    quint32 next()
    {
        state_ = state_ * 1103515245u + 12345u;
        return state_ >> 8;
    }
    int between(int low, int high) { return low + static_cast<int>(next() % static_cast<quint32>(high - low + 1)); }

private:
    quint32 state_ = 20240305;
};

QByteArray words(Random& random, int bytes)
{
    static const char* const kWords[] = {"mail", "quorvane", "table", "row", "caf\xc3\xa9", "report", "the",
                                         "numbers", "of", "attached", "Gr\xc3\xbc\xc3\x9f" "e", "and", "flow"};
    QByteArray out;
    int column = 0;
    while (out.size() < bytes) {
        const QByteArray w = kWords[random.next() % (sizeof kWords / sizeof kWords[0])];
        out += w;
        column += w.size() + 1;
        if (column > 66) {
            out += "\r\n";
            column = 0;
        } else {
            out += ' ';
        }
    }
    return out + "\r\n";
}

QByteArray quotedPrintable(const QByteArray& text)
{
    QByteArray out;
    int column = 0;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r' || c == '\n') {
            out += c;
            column = 0;
            continue;
        }
        if (column > 72) {
            out += "=\r\n";
            column = 0;
        }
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

QByteArray base64Lines(const QByteArray& bytes)
{
    const QByteArray encoded = bytes.toBase64();
    QByteArray out;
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
    static const std::vector<QByteArray> mails = [] {
        std::vector<QByteArray> out;
        Random random;
        for (int i = 0; i < 1000; ++i) {
            const int kind = i % 10;
            QByteArray m;
            if (kind < 4) {
                m = headers(random, i, "text/plain; charset=utf-8") + "Content-Transfer-Encoding: 8bit\r\n\r\n" +
                    words(random, random.between(2000, 8000));
            } else {
                const QByteArray text = words(random, random.between(2000, 6000));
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
                    const QByteArray file = binary(random, image ? random.between(20000, 80000) : random.between(100000, 200000));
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

void parseCorpus(benchmark::State& state, int flags)
{
    QTemporaryDir dir;
    MailDecoder decoder;
    decoder.setContentFlags(flags | GetMailContentOverwriteImages | GetMailContentOverwriteAttachments);
    decoder.setFolders(dir.filePath("images"), dir.filePath("attachments"));
    MailRecord mail;
    std::vector<QList<QByteArray>> replies;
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
        QFile file(dir.filePath(QStringLiteral("%1.eml").arg(n++)));
        file.open(QIODevice::WriteOnly);
        file.write(m);
        arguments << file.fileName();
    }
    QJsonObject result;
    for (auto _ : state) {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), arguments);
        if (!python.waitForFinished(600000) || python.exitCode() != 0) {
            state.SkipWithError("python peer failed");
            break;
        }
        result = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    }
    state.counters["parse_MB/s"] = result.value("parse_mb_s").toDouble();
    state.counters["parse_decode_MB/s"] = result.value("decode_mb_s").toDouble();
    state.counters["corpus_MB"] = result.value("mb").toDouble();
}
BENCHMARK(BM_Python_Compat32)->Unit(benchmark::kMillisecond)->Iterations(1);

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
    state.SetBytesProcessed(state.iterations() * in.size());
}
BENCHMARK(BM_Base64_25MiB_Decoder)->Unit(benchmark::kMillisecond);

void BM_Base64_25MiB_QtFromBase64(benchmark::State& state)
{
    const QByteArray& in = attachmentBase64();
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

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
