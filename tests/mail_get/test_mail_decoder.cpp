// The fetched-mail decoder against python's email package: a table of mails
// is written to files, python reads the same bytes (mail_reference.py) and
// each row's record and saved files must match what it makes of them, over
// the IMAP input (one literal) and the POP3 input (one element per line).
// Then the cases python cannot judge: failed saves, file names, the
// transfer decodings, encoded words, dates and the limits.
#include "GetMailContentFlag.h"
#include "GetMailListener.h"
#include "MailDecoder.h"
#include "MailFileSaver.h"
#include "MailRecord.h"
#include "MailTransferDecoder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "FetchedMail.h"
#include "../support/QtTestApp.h"
#include "../support/RecordingMailListener.h"

#include <tuple>

namespace {

QUORVANE_TEST_APP(QCoreApplication);

using RecordingListener = quorvane_test::RecordingMailListener;

// Turns each LF into CR LF, so the rows can be written with plain "\n": "a\nb\n" becomes
// "a\r\nb\r\n". The text must not hold CR LF already, since that would come out as CR CR LF, nor a
// NUL, where the C string ends. Binary data is therefore appended after the call rather than
// passed through it.
QByteArray crlf(const char* text)
{
    return QByteArray(text).replace("\n", "\r\n");
}

// Deterministic bytes of every value; without CR and LF when the bytes go
// unencoded through a line protocol.
QByteArray binaryBytes(int size, bool lineSafe)
{
    QByteArray bytes(size, 0);
    // The fixed start value gives the same bytes on each run, so a failing row can be repeated.
    quint32 state = 12345;
    for (int i = 0; i < size;) {
        state = state * 1103515245u + 12345u;
        // Takes bits 23 to 30 of the state. The low bits of a generator that wraps at a power of
        // two repeat after a short cycle, the higher ones do not.
        const char c = static_cast<char>(state >> 23);
        // A refused CR or LF leaves i where it is and the loop draws again, so the result still
        // has exactly size bytes.
        if (!lineSafe || (c != '\r' && c != '\n'))
            bytes[i++] = c;
    }
    return bytes;
}

// Breaks the encoded text into lines of 76 characters, 57 bytes each: 3000 bytes give 4000
// characters, which are 52 full lines and one of 48. The last line gets its CR LF too, so a
// delimiter can be appended straight after it. Empty input gives no line at all.
QByteArray base64Lines(const QByteArray& bytes)
{
    const QByteArray encoded = bytes.toBase64();
    QByteArray out;
    for (int i = 0; i < encoded.size(); i += 76)
        out += encoded.mid(i, 76) + "\r\n";
    return out;
}

// The name becomes part of the test name, so it must be unique in the table and made of letters,
// digits and underscores. The mail is built by a plain function pointer, which keeps the lambdas
// free of captures and builds a mail only when its test runs.
struct MailRow {
    const char* name;
    QByteArray (*build)();
};

const MailRow kRows[] = {
    {"plain_utf8", [] {
         // The literal is split before the "e" because a hex escape takes in every hex digit that
         // follows: "\x9fe" would be read as one number too large for a char.
         return crlf("From: Alice <alice@example.org>\nTo: bob@example.org\nSubject: Greetings\n"
                     "Date: Tue, 5 Mar 2024 10:00:00 +0100\nContent-Type: text/plain; charset=utf-8\n\n"
                     "Gr\xc3\xbc\xc3\x9f" "e\nsecond line\n");
     }},
    // Without Content-Type the body is text: its header-like lines stay text.
    {"no_content_type", [] {
         return crlf("Subject: Original\nFrom: a@example.org\n\nSubject: not a header\nFrom: x\n\nmore\n");
     }},
    {"letter_case", [] {
         // The body is encoded after its own CR LF was added, so the line end is part of the
         // decoded text and not just of the encoded lines.
         return crlf("Subject: cases\nContent-Type: Text/Plain; Charset=\"UTF-8\"\nContent-Transfer-Encoding: Base64\n\n") +
                QByteArray("Stra\xc3\x9f" "e\r\n").toBase64() + "\r\n";
     }},
    {"no_charset", [] { return crlf("Subject: ascii\nContent-Type: text/plain\n\nplain ascii\n"); }},
    {"boundary_then_params", [] {
         // The boundary is unquoted and followed by another parameter: its value must end at the
         // semicolon.
         return crlf("Subject: related\nContent-Type: multipart/related; boundary=b1; type=\"text/html\"\n\n"
                     "--b1\nContent-Type: text/html; charset=utf-8\n\n<p>hi</p>\n"
                     "--b1\nContent-Type: image/gif\nContent-Transfer-Encoding: base64\n"
                     "Content-Disposition: inline; filename=\"dot.gif\"\n\nR0lGODlhAQABAAAAACw=\n--b1--\n");
     }},
    {"parameters_anywhere", [] {
         // The quoted boundary holds a semicolon and a blank and stands on a folded line after
         // another parameter, so cutting the header at each semicolon would lose half of it. The
         // byte \xe9 is an e with acute accent in iso-8859-1 but not valid UTF-8 here, which shows
         // whether the charset is used.
         return crlf("Subject: params\nContent-Type: multipart/mixed; foo=bar;\n boundary=\"=_outer; x\"\n\n"
                     "--=_outer; x\nContent-Type: text/plain; format=flowed; charset=iso-8859-1\n\n"
                     "caf\xe9\n"
                     "--=_outer; x\nContent-Disposition: attachment; size=5; filename=report.txt\n"
                     "Content-Type: text/plain\nContent-Transfer-Encoding: 7bit\n\nline one\nline two\n"
                     "--=_outer; x--\n");
     }},
    {"disposition_first", [] {
         return crlf("Subject: pdf\nContent-Type: multipart/mixed; boundary=\"z\"\n\n--z\n"
                     "Content-Disposition: attachment; filename=\"r.pdf\"\nContent-Type: application/pdf\n"
                     "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n--z--\n");
     }},
    {"quoted_printable", [] {
         // Mixes lower-case escapes, soft breaks and broken escapes. "100=" joins the next line,
         // which then starts with the invalid "=zz"; "sign=" runs into "soft" without a blank,
         // while "soft =" keeps the blank before "break". "=4" at the line end has one digit too
         // few.
         return crlf("Subject: qp\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
                     "caf=c3=a9 costs 100=\n=zz and =3d sign=\nsoft =\nbreak\nlast=4\n");
     }},
    {"folding", [] {
         // The continued subject line looks like a header of its own, and To and Date have no
         // blank after the colon. The date is 1 February in UTC but 31 January in the sender's
         // zone, so a shift between zones changes the day and the month.
         return crlf("Subject: Hello\n\tRe: x\nTo:bob@example.org\nCc: a@example.org,\n b@example.org\n"
                     "Date:Wed, 31 Jan 2024 23:59:59 -0800\n\nbody\n");
     }},
    {"nested", [] {
         // Text outside the parts, meaning the preamble and the epilogues of both levels, must not
         // reach the record, even where it looks like a header block.
         return crlf("Subject: nested\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"outer\"\n\n"
                     "This is the preamble.\n--outer\nContent-Type: multipart/alternative; boundary=\"inner\"\n\n"
                     "--inner\nContent-Type: text/plain; charset=us-ascii\n\nplain version\n"
                     "--inner\nContent-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
                     "<b>html</b> caf=C3=A9\n--inner--\nepilogue of inner\n"
                     "--outer\nContent-Type: image/png\nContent-Disposition: inline; filename=\"a.png\"\n"
                     "Content-Transfer-Encoding: base64\n\niVBORw0KGgo=\n"
                     "--outer\nContent-Type: application/pdf; name=\"r.pdf\"\n"
                     "Content-Disposition: attachment; filename=\"r.pdf\"\nContent-Transfer-Encoding: base64\n\n"
                     "JVBERi0xLjcKJeLjz9MK\n--outer--\n\nSubject: epilogue\n\nnot content\n");
     }},
    {"encoded_words", [] {
         // The blank between two neighbouring encoded words is dropped, the ones around the plain
         // "and" stay. An underscore in the Q form stands for a blank.
         return crlf("Subject: =?utf-8?Q?Hello_World?= =?utf-8?B?IQ==?= and =?UTF-8?q?caf=c3=a9?=\n"
                     "From: =?iso-8859-1?q?J=F6rg?= <j@example.org>\nTo: plain@example.org\n\ntext\n");
     }},
    {"empty_and_binary", [] {
         // The first part has no body line between its header block and the next delimiter and
         // must still give a file, of size 0. The raw part avoids CR and LF because the POP3 input
         // is cut into lines. It has no line end of its own, so the closing text starts with one,
         // which belongs to the delimiter and not to the file.
         return crlf("Subject: files\nContent-Type: multipart/mixed; boundary=\"sep\"\n\n"
                     "--sep\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"empty.bin\"\n"
                     "Content-Transfer-Encoding: base64\n\n"
                     "--sep\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"data.bin\"\n"
                     "Content-Transfer-Encoding: base64\n\n") +
                base64Lines(binaryBytes(3000, false)) +
                crlf("--sep\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"raw.bin\"\n"
                     "Content-Transfer-Encoding: binary\n\n") +
                binaryBytes(2000, true) + crlf("\n--sep--\n");
     }},
    {"file_names", [] {
         QByteArray m = crlf("Subject: names\nContent-Type: multipart/mixed; boundary=\"n\"\n\n");
         // Names with a path, names that are folders ("." and ".."), a part without a name and the
         // same name twice. In the quoted string each doubled backslash stands for one.
         for (const char* name : {"filename=\"..\\\\..\\\\x.exe\"", "filename=\"C:/tmp/y.exe\"", "filename=\"..\"",
                                  "filename=\".\"", "size=1", "filename=\"dup.txt\"", "filename=\"dup.txt\""})
             m += crlf("--n\nContent-Type: application/octet-stream\nContent-Disposition: attachment; ") + name +
                  crlf("\n\nbytes\n");
         // An image with neither a name nor a disposition, so the type is all there is to go by.
         m += crlf("--n\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\niVBORw0KGgo=\n--n--\n");
         return m;
     }},
    {"bare_lf", [] {
         // Not passed through crlf(): the IMAP input keeps the bare LF, whereas the POP3 reference
         // is written with CR LF.
         return QByteArray("Subject: lf\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain; charset=utf-8\n\n"
                           "one\ntwo\n--b\nContent-Disposition: attachment; filename=f.bin\nContent-Transfer-Encoding: base64\n\n"
                           "AAEC\nAwQF\n--b--\n");
     }},
    {"missing_closing_delimiter", [] {
         return crlf("Subject: cut\nContent-Type: multipart/mixed; boundary=c\n\n--c\nContent-Type: text/plain\n\nfirst\n"
                     "--c\nContent-Type: text/plain\n\nsecond, kept\n");
     }},
    {"attachment_25mib", [] {
         // Static, so the rows of both protocols share one copy when they run in the same process.
         // The 25 MiB become about 35 million characters in 459902 lines, each of them an element
         // of the POP3 input.
         static const QByteArray m =
             crlf("Subject: big\nContent-Type: multipart/mixed; boundary=\"big\"\n\n--big\nContent-Type: text/plain\n\n"
                  "see attached\n--big\nContent-Type: application/zip\nContent-Disposition: attachment; filename=\"big.zip\"\n"
                  "Content-Transfer-Encoding: base64\n\n") +
             base64Lines(binaryBytes(25 * 1024 * 1024, false)) + crlf("--big--\n");
         return m;
     }},
    // An envelope line, a line without a name (and what continues it), a
    // header given twice; a line that is no header ends the block.
    {"header_block_shapes", [] {
         return crlf("From sender@example.org Mon Mar  4 09:00:00 2024\nSubject: first\n:nameless\n continued\n"
                     "To: t@example.org\nSubject: second\nContent-Type: text/plain; charset=utf-8\n"
                     "no header here, the body starts\nSubject: still body\n");
     }},
    // A multipart left open ends at its parent's delimiter; a delimiter
    // line is the delimiter alone (blanks may follow), not a longer word.
    {"inner_left_open", [] {
         // The pdf part has no disposition, and its file name comes from the name parameter of the
         // type.
         return crlf("Subject: open\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
                     "Content-Type: multipart/alternative; boundary=i\n\n--i\nContent-Type: text/plain\n\n"
                     "inner, never closed\n--bx is text\n--b  \nContent-Type: application/pdf; name=r.pdf\n\n"
                     "after the inner\n--b--\n");
     }},
    {"unknown_transfer_encoding", [] {
         return crlf("Subject: cte\nContent-Type: multipart/mixed; boundary=u\n\n--u\n"
                     "Content-Disposition: attachment; filename=\"odd.dat\"\nContent-Transfer-Encoding: x-private\n\n"
                     "kept as sent\n--u--\n");
     }},
};

// python's reading of one form of a row's mail. A POP3 server hands every
// line over with CR LF: that form of the mail is the reference of the POP3
// input. Each test program run reads only the rows it checks.
QJsonObject pythonReference(const MailRow& row, GetMailProtocol protocol, const QByteArray& bytes)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("mail.eml")));
    // An empty object stands for failure here and below; the calling test stops on it.
    if (!file.open(QIODevice::WriteOnly))
        return QJsonObject();
    file.write(protocol == GetMailProtocolImap ? bytes : pop3Lines(bytes).join("\r\n") + "\r\n");
    // Closed before python starts, so that buffered bytes are in the file when it is read.
    file.close();
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(QUORVANE_SOURCE_DIR "/tests/mail_get/mail_reference.py"), file.fileName()});
    // False also when python could not be started, not just after 60 seconds.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        // ADD_FAILURE instead of an ASSERT macro, because those return without a value and do not
        // compile in a function that returns one.
        ADD_FAILURE() << row.name << ": " << python.readAllStandardError().constData();
        return QJsonObject();
    }
    // The output is keyed by file name, so the key must match the name the mail was written under
    // above. A missing key gives an empty object as well.
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object().value("mail.eml").toObject();
}

// The parameter is an index into kRows and the protocol by which the row is fed in.
class MailDecoderReference : public ::testing::TestWithParam<std::tuple<int, GetMailProtocol>> {};

// Checks the saved files against the reference in order: names is the record's list joined with
// "|", as in "a.txt|b.txt". The ASSERT lines leave this function but not the test that calls it,
// so the other folder is still checked.
void expectFiles(const QString& folder, const QString& names, const QJsonArray& expected)
{
    // Splitting an empty string gives a list with one empty name, not an empty list, hence the
    // separate case.
    QStringList listed = names.isEmpty() ? QStringList() : names.split(QLatin1Char('|'));
    // Must stop here on a difference, as the loop below indexes listed by the size of expected.
    ASSERT_EQ(listed.size(), expected.size()) << names.toStdString();
    for (int i = 0; i < expected.size(); ++i) {
        const QJsonObject want = expected.at(i).toObject();
        EXPECT_EQ(listed.at(i), want.value("name").toString());
        QFile file(folder + QLatin1Char('/') + listed.at(i));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QByteArray bytes = file.readAll();
        EXPECT_EQ(bytes.size(), want.value("size").toInt()) << listed.at(i).toStdString();
        // Comparing digests keeps a failure message short even for the 25 MiB file. toHex() writes
        // lower-case digits, so the reference has to as well.
        EXPECT_EQ(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(),
                  want.value("sha256").toString().toLatin1())
            << listed.at(i).toStdString();
    }
    // Nothing else, no temporary file either.
    const QStringList present =
        QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot);
    // A folder that does not exist lists as empty, so this also holds when nothing was to be saved
    // and the folder was not created.
    EXPECT_EQ(present.size(), expected.size()) << present.join(' ').toStdString();
}

// Builds the row once and gives the same bytes to python and to the decoder, then compares the
// headers, the day, both bodies and the files of both folders. The comparisons use EXPECT, so one
// run shows every field that differs.
TEST_P(MailDecoderReference, RecordAndFilesMatchPython)
{
    const MailRow& row = kRows[std::get<0>(GetParam())];
    const GetMailProtocol protocol = std::get<1>(GetParam());
    const QByteArray bytes = row.build();
    const QJsonObject want = pythonReference(row, protocol, bytes);
    ASSERT_FALSE(want.isEmpty());

    QTemporaryDir out;
    // Neither folder is created here; the decoder just gets the paths.
    const QString images = out.filePath("images"), attachments = out.filePath("attachments");
    RecordingListener listener;
    MailDecoder decoder;
    decoder.setListener(&listener);
    // GetMailContentOverwriteAttachments is left out, which matters for the row that sends dup.txt
    // twice.
    decoder.setContentFlags(GetMailContentText | GetMailContentHtml | GetMailContentImages | GetMailContentAttachments);
    decoder.setFolders(images, attachments);
    MailRecord mail;
    ASSERT_TRUE(decoder.parseMail(protocol == GetMailProtocolImap ? imapReply(bytes) : pop3Lines(bytes), protocol, mail))
        << listener.lines.join('\n').toStdString();

    // The position is the index into mail.headers, so this order has to follow that of the record:
    // 0 is the date, 4 the subject.
    const char* const names[] = {"date", "from", "to", "cc", "subject"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(mail.headers[i], want.value(names[i]).toString()) << names[i];
    // A JSON null means python found no usable date. A missing key is undefined rather than null
    // and takes the else branch.
    if (want.value("day").isNull())
        EXPECT_TRUE(mail.date.isNull());
    else
        EXPECT_EQ(mail.date.toString(Qt::ISODate), want.value("day").toString());
    EXPECT_EQ(mail.text, want.value("text").toString());
    EXPECT_EQ(mail.html, want.value("html").toString());
    expectFiles(images, mail.images, want.value("images").toArray());
    expectFiles(attachments, mail.attachments, want.value("attachments").toArray());
}

// Runs each row once per protocol, 19 rows giving 38 tests. The end of Range is exclusive and
// computed from the table, so a new row is picked up without a change here.
INSTANTIATE_TEST_SUITE_P(Mails, MailDecoderReference,
                         ::testing::Combine(::testing::Range(0, int(sizeof kRows / sizeof kRows[0])),
                                            ::testing::Values(GetMailProtocolImap, GetMailProtocolPop3)),
                         [](const ::testing::TestParamInfo<std::tuple<int, GetMailProtocol>>& info) {
                             // Names the test after row and protocol, as in "folding_pop3", so
                             // that one case can be picked with a filter and keeps its name when
                             // rows are added before it.
                             return std::string(kRows[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) == GetMailProtocolImap ? "_imap" : "_pop3");
                         });

}  // namespace
