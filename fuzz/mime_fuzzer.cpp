// Renders a mail from fuzzed names, addresses, subject and body text and
// checks what a receiver relies on: the header block holds only its own
// lines (no CR or LF from a value starts a new header), in 7 bits and within
// the line limit whatever the names and subject (and whatever the addresses
// when the mail passes validation), with encoded words of at
// most 75 characters; the boundary appears only on its delimiter lines,
// encoded lines keep their length limits, and the body decodes back to the
// text.
//
// Input: fields separated by zero bytes: header encoding (first byte),
// sender name, sender address, To name, To address, Cc address, subject,
// body text, HTML flag (any byte).
#include "MailHtmlPart.h"
#include "MailMessage.h"
#include "MailTextPart.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Names the broken property before the crash that libFuzzer reports.
#define check(ok)                                                      \
    do {                                                               \
        if (!(ok)) {                                                   \
            fprintf(stderr, "mime_fuzzer: %s (line %d)\n", #ok, __LINE__); \
            abort();                                                   \
        }                                                              \
    } while (0)

// Quoted-printable as the part writes it: soft breaks "=" CR LF, "=XX".
QByteArray decodeQuotedPrintable(const QByteArray& in) {
    QByteArray out;
    for (int i = 0; i < in.size(); ++i) {
        if (in[i] != '=') {
            out.append(in[i]);
            continue;
        }
        check(i + 2 < in.size());  // a whole triple or soft break
        if (in.mid(i + 1, 2) == "\r\n") {
            i += 2;
            continue;
        }
        bool ok = false;
        out.append(char(in.mid(i + 1, 2).toInt(&ok, 16)));
        check(ok);
        i += 2;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QList<QByteArray> f = QByteArray(reinterpret_cast<const char*>(data), int(size)).split('\0');
    auto field = [&](int i) { return i < f.size() ? QString::fromUtf8(f[i]) : QString(); };
    const int encoding = f.value(0).isEmpty() ? 2 : uchar(f[0][0]) % 4;

    MailAddress sender(field(1), field(2)), to(field(3), field(4)), cc(QString(), field(5));
    const QString text = field(7);
    MailTextPart plain(text);
    MailHtmlPart html(text);
    MailTextPart& body = f.size() > 8 ? static_cast<MailTextPart&>(html) : plain;
    MailMessage message;
    message.setHeaderEncoding(MailTransferEncoding(encoding));
    message.setSender(&sender);
    message.addTo(&to);
    if (!cc.getAddress().isEmpty()) message.addCc(&cc);
    message.setSubject(field(6));
    message.addPart(&body);
    check(message.render());
    const QByteArray mail = message.renderedBytes();

    // The header block: only our own header lines and folded continuations.
    const int contentStart = mail.indexOf("Content-Type: multipart/related; boundary=");
    check(contentStart > 0);
    const QByteArray header = mail.left(contentStart);
    check(header.endsWith("MIME-Version: 1.0\r\n"));
    QList<QByteArray> lines = header.split('\n');
    check(lines.last().isEmpty());
    lines.removeLast();
    // Only an address of hundreds of bytes can make a line long (names and
    // subject split into encoded words), and only a non-ASCII address puts
    // 8-bit bytes into the header; a mail that passes validation has
    // neither. A value counts as it goes out: each byte that is not UTF-8
    // becomes U+FFFD, three bytes.
    bool shortAddresses = true, asciiAddresses = true, wordsOfOurOwn = true;
    for (int i = 1; i <= 6; ++i) wordsOfOurOwn = wordsOfOurOwn && !f.value(i).contains("=?");
    for (int i : {2, 4, 5}) {
        const QByteArray utf8 = field(i).toUtf8();
        shortAddresses = shortAddresses && utf8.size() < 200;
        for (char c : utf8) asciiAddresses = asciiAddresses && uchar(c) < 0x80;
    }
    const bool valid = message.validate(nullptr);
    shortAddresses = shortAddresses || valid;
    asciiAddresses = asciiAddresses || valid;
    int dates = 0, ids = 0;
    for (const QByteArray& line : lines) {
        check(line.endsWith('\r'));
        check(line.indexOf('\r') == line.size() - 1);
        check(line.startsWith("From:") || line.startsWith("To:") || line.startsWith("Cc:") ||
              line.startsWith("Subject: ") || line.startsWith("Date: ") || line.startsWith("Message-ID: <") ||
              line.startsWith("MIME-Version: 1.0") || line.startsWith(' '));
        dates += line.startsWith("Date: ");
        ids += line.startsWith("Message-ID: <");
        if (shortAddresses) check(line.size() <= 999);
        if (asciiAddresses)
            for (char c : line) check(uchar(c) < 0x80);
        for (int at = wordsOfOurOwn ? line.indexOf("=?utf-8?") : -1; at >= 0; at = line.indexOf("=?utf-8?", at + 1)) {
            const int end = line.indexOf("?=", at + 10);
            check(end > at && end + 2 - at <= 75);
        }
    }
    check(dates == 1 && ids == 1);

    // The boundary: the multipart's header, one delimiter, the closing one.
    const QByteArray boundary = message.getContent().getBoundary().toLatin1();
    check(boundary.size() == 32);
    check(mail.count(boundary) == 3);
    const QByteArray open = "\r\n--" + boundary + "\r\n";
    const QByteArray close = "\r\n--" + boundary + "--\r\n\r\n";
    check(mail.endsWith(close));
    const int partStart = mail.indexOf(open) + open.size();
    const QByteArray part = mail.mid(partStart, mail.size() - close.size() + 2 - partStart);
    const int bodyStart = part.indexOf("\r\n\r\n") + 4;
    check(bodyStart >= 4);
    QByteArray encoded = part.mid(bodyStart);
    check(encoded.endsWith("\r\n"));
    encoded.chop(2);

    const QByteArray utf8 = text.toUtf8();
    if (part.contains("Content-Transfer-Encoding: quoted-printable\r\n")) {
        for (const QByteArray& line : encoded.split('\n')) check(line.size() <= 77);  // 75, "=", CR
        check(decodeQuotedPrintable(encoded) == utf8);
    } else {
        check(part.contains("Content-Transfer-Encoding: 8bit\r\n"));
        check(encoded == utf8);
        int run = 0;
        for (char c : utf8) {
            run = (c == '\r' || c == '\n') ? 0 : run + 1;
            check(run <= 998);
        }
    }
    return 0;
}
