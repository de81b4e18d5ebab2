// The decodings inside a mail that python's email package cannot serve as
// the reference for: transfer encodings at their edges, encoded words, 8-bit
// header bytes that are not UTF-8, nested multiparts of one boundary, the
// date as written, and the limits of input.
#include "GetMailContentFlag.h"
#include "GetMailListener.h"
#include "MailDecoder.h"
#include "MailRecord.h"
#include "MailTransferDecoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "FetchedMail.h"
#include "../support/QtTestApp.h"
#include "../support/RecordingMailListener.h"

namespace {

QUORVANE_TEST_APP(QCoreApplication);

using RecordingListener = quorvane_test::RecordingMailListener;

QByteArray qp(const QByteArray& in)
{
    return MailTransferDecoder::decodeQuotedPrintable(in.constData(), in.size());
}

QByteArray base64(const QByteArray& in)
{
    return MailTransferDecoder::decodeBase64(in.constData(), in.size());
}

TEST(MailTransferDecoding, QuotedPrintableKeepsWhatIsNotAnEscape)
{
    // An "=" is decoded only before two hex digits of either case, and dropped only right before a
    // line end. In "=4=41" the first "=" is followed by "4=", so it stays and reading goes on at
    // the "4"; "=41" then gives "A", together "=4A". A bare "=\r" and an "=" with a space before
    // the line end are no soft breaks and stay as written.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"caf=C3=A9", "caf\xc3\xa9"}, {"caf=c3=a9", "caf\xc3\xa9"}, {"=3d=3D", "=="},
        {"soft=\r\nbreak", "softbreak"}, {"soft=\nbreak", "softbreak"}, {"hard\r\nbreak", "hard\r\nbreak"},
        {"=zz", "=zz"},               {"100=", "100="},             {"x=4", "x=4"},
        {"=4=41", "=4A"},             {"=\r", "=\r"},               {"a= \r\nb", "a= \r\nb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qp(c.in), QByteArray(c.out)) << c.in;
}

TEST(MailTransferDecoding, Base64MatchesQtOverLinesAndJunk)
{
    QByteArray data;
    // The sizes run 0, 7, 14 up to 399. As 7 leaves 1 when divided by 3, the lengths go through
    // each remainder in turn, so the encoded data ends with no "=", with two and with one.
    for (int size = 0; size < 400; size += 7) {
        // A byte depends only on its index, so the data of one size is the start of the next. 131
        // is odd, so 256 bytes in a row take each value once; the larger sizes therefore cover
        // every byte value.
        while (data.size() < size)
            data.append(static_cast<char>((data.size() * 131 + 17) & 0xff));
        const QByteArray encoded = data.toBase64();
        QByteArray lines, junk;
        for (int i = 0; i < encoded.size(); i += 76)
            lines += encoded.mid(i, 76) + "\r\n";
        // Puts a space, a star and a tab before every fifth character, which can also fall before
        // the padding. None of them is in the base64 alphabet, and Qt's lenient decoder, which
        // skips such characters, gives the expected result.
        for (int i = 0; i < encoded.size(); ++i)
            junk += (i % 5 == 0 ? " *\t" : "") + encoded.mid(i, 1);
        EXPECT_EQ(base64(lines), data) << size;
        EXPECT_EQ(base64(junk), QByteArray::fromBase64(junk)) << size;
    }
    // Unpadded tails, padding that ends the data, a lone last character.
    const struct {
        const char* in;
        const char* out;
    } tails[] = {{"QQ", "A"}, {"QUI", "AB"}, {"QUJDRA", "ABCD"}, {"QQ==QUJD", "A"}, {"Q", ""}, {"=QQ", "A"}};
    // Bits that fill no whole byte are dropped: "QQ" holds 12 bits, which is "A" and 4 left over,
    // while "Q" alone has 6 and gives nothing. Padding after data ends it, so the "QUJD" behind
    // "QQ==" is not read, but an "=" before any data is passed over.
    for (const auto& t : tails)
        EXPECT_EQ(base64(t.in), QByteArray(t.out)) << t.in;
}

TEST(MailEncodedWords, DecodedAndJoined)
{
    // The byte A4 is the euro sign in iso-8859-15 but not in iso-8859-1, so that row also shows
    // that each word keeps its own charset when joined. A word with no charset or with a space in
    // its text stays as written, and so do the spaces beside it; an unknown encoding letter gives
    // the text undecoded, here "y". In the last row the first "=?" starts no word, and the search
    // must go on right behind it to find the real one.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"=?utf-8?Q?Hello_World?=", "Hello World"},
        {"=?utf-8?B?SGVs?= =?utf-8?B?bG8=?=", "Hello"},
        {"=?utf-8?B?SGVs?=  =?UTF-8?b?bG8=?=", "Hello"},
        // White space between words goes whatever their charsets; beside
        // plain text it stays.
        {"=?utf-8?q?Caf=C3=A9?= =?iso-8859-1?q?_na=EFve?=\t =?iso-8859-15?q?=A4?= end", "Caf\xc3\xa9 na\xc3\xafve\xe2\x82\xac end"},
        {"=?utf-8?q?a?=\t=?utf-8?q?b?=\r\n =?utf-8?q?c?= d =?utf-8?q?e?=", "abc d e"},
        {"Re: =?utf-8?q?caf=c3=a9?= now", "Re: caf\xc3\xa9 now"},
        {"=?iso-8859-1?q?J=F6rg?=", "J\xc3\xb6rg"},
        {"=?x-no-such-charset?q?caf=E9?=", "caf\xc3\xa9"},
        {"=?utf-8?q?no end", "=?utf-8?q?no end"},
        {"=??q?x?= =?utf-8?x?y?= =?utf-8?q? ?=", "=??q?x?= y =?utf-8?q? ?="},
        {"=?=?utf-8?q?x?=", "=?x"},
    };
    // One decoder serves all rows, so state left behind by one text could show up in the next.
    MailDecoder decoder;
    for (const auto& c : cases)
        EXPECT_EQ(decoder.decodeEncodedWords(QString::fromLatin1(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// Address headers: a decoded display or group name that needs quotes gets
// them, a decoded comment stays one comment, an address and text without
// encoded words stay as the mail gives them (python drops comments and
// cannot judge these).
TEST(MailAddressCells, DecodedWhereReadersDecode)
{
    // Decoding can bring out characters that mean something in an address list. The comma of "Doe,
    // J" would split one address in two and the colon of "1:" would end the group name early,
    // hence the quotes; inside quotes a decoded quote or backslash gets a backslash, as does a
    // closing parenthesis inside a comment. "ok" needs no quotes and gets none.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"=?utf-8?q?Doe=2C_J?= <d@x>, \"=?utf-8?q?a=22=5C?=\" <q@x>", "\"Doe, J\" <d@x>, \"a\\\"\\\\\" <q@x>"},
        {"x@y (=?utf-8?q?a=29_b?=)", "x@y (a\\) b)"},
        {"=?utf-8?q?x?=@example.org", "=?utf-8?q?x?=@example.org"},
        {"Team =?utf-8?q?1=3A?=: a@b, c@d;", "\"Team 1:\": a@b, c@d;"},
        {"Plain, Name <p@x>, =?utf-8?q?ok?= <o@x>", "Plain, Name <p@x>, ok <o@x>"},
    };
    for (const auto& c : cases) {
        MailDecoder decoder;
        MailRecord mail;
        ASSERT_TRUE(decoder.parseMail(imapReply(QByteArray("To: ") + c.in + "\r\n\r\nbody\r\n"),
                                      GetMailProtocolImap, mail));
        EXPECT_EQ(mail.headers[2], QString::fromUtf8(c.out)) << c.in;
    }
}

// 8-bit header bytes are UTF-8 where they are valid UTF-8 (python would
// show the others as replacement characters).
TEST(MailHeaderBytes, Utf8WhenValidElseLatin1)
{
    // In the fallback each byte becomes one character: the cut sequence E2 82 is read as U+00E2
    // and U+0082, which the expected text holds as C3 A2 C2 82. Decoded loosely, the overlong C0
    // AF would have come out as a slash.
    const struct {
        const char* raw;
        const char* shown;
    } cases[] = {
        {"J\xc3\xbcrgen", "J\xc3\xbcrgen"},
        {"J\xfcrgen", "J\xc3\xbcrgen"},
        {"\xf0\x9f\x93\x8e clip", "\xf0\x9f\x93\x8e clip"},
        // An overlong form, a surrogate, past U+10FFFF, a cut sequence.
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
        {"\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
        {"end \xe2\x82", "end \xc3\xa2\xc2\x82"},
    };
    for (const auto& c : cases) {
        MailDecoder decoder;
        MailRecord mail;
        ASSERT_TRUE(decoder.parseMail(imapReply(QByteArray("Subject: ") + c.raw + "\r\n\r\nbody\r\n"),
                                      GetMailProtocolImap, mail));
        EXPECT_EQ(mail.headers[4], QString::fromUtf8(c.shown)) << c.raw;
    }
}

// A multipart inside one of the same boundary (python ends the inner one
// at once and loses the parts after it): the innermost takes the
// delimiter lines until it closes, then the outer one has them again.
TEST(MailParts, ANestedMultipartOfTheSameBoundaryKeepsEveryPart)
{
    // The first "--s" opens a part of the outer multipart, which is itself a multipart with
    // boundary s. The next two belong to the inner one, the text and the html, and the first
    // "--s--" closes only that. The "--s" after it is the outer one's again and brings the gif,
    // which its disposition makes an attachment although its type is an image.
    const QByteArray m = QByteArray(
        "Subject: same\r\nContent-Type: multipart/mixed; boundary=s\r\n\r\n"
        "--s\r\nContent-Type: multipart/alternative; boundary=s\r\n\r\n"
        "--s\r\nContent-Type: text/plain\r\n\r\ntext\r\n--s\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--s--\r\n"
        "--s\r\nContent-Type: image/gif; name=\"x.gif\"\r\nContent-Disposition: attachment\r\n\r\nGIF\r\n--s--\r\n");
    QTemporaryDir dir;
    MailDecoder decoder;
    decoder.setContentFlags(GetMailContentText | GetMailContentHtml | GetMailContentAttachments);
    decoder.setFolders(dir.filePath("i"), dir.filePath("a"));
    MailRecord mail;
    ASSERT_TRUE(decoder.parseMail(imapReply(m), GetMailProtocolImap, mail));
    // The line end before a delimiter line belongs to the delimiter, so the text has none at its
    // end.
    EXPECT_EQ(mail.text, "text");
    EXPECT_EQ(mail.html, "<p>html</p>");
    EXPECT_EQ(mail.attachments, "x.gif");
}

TEST(MailDates, TheDateAsWritten)
{
    // The date is neither moved to UTC nor to local time: 31 Dec 23:30 at -1200 is already 1
    // January in UTC and still gives 31 December. The weekday, one space after the comma and a
    // short month name are required, the time is not. Text of another form gives a null date
    // silently; only a well-formed date that does not exist is logged.
    const struct {
        const char* in;
        QDate date;
        const char* log;
    } cases[] = {
        {"Tue, 5 Mar 2024 10:00:00 +0100", QDate(2024, 3, 5), nullptr},
        {"Sun, 31 Dec 2023 23:30:00 -1200", QDate(2023, 12, 31), nullptr},
        {"Mon, 01 Jan 2024", QDate(2024, 1, 1), nullptr},
        {"5 Mar 2024 10:00:00 +0100", QDate(), nullptr},
        {"Tue,  5 Mar 2024", QDate(), nullptr},
        {"Mon, 1 January 2024", QDate(), nullptr},
        {"Sat, 31 Feb 2024 10:00:00 +0000", QDate(), "0 Can't set date 31 2 2024!"},
        {"", QDate(), nullptr},
    };
    for (const auto& c : cases) {
        RecordingListener listener;
        MailDecoder decoder;
        decoder.setListener(&listener);
        EXPECT_EQ(decoder.parseDate(QString::fromLatin1(c.in)), c.date) << c.in;
        // Compares the whole list, so a line logged in a silent row fails too. The null pointer
        // needs its own branch, or the expected list would hold one empty string.
        EXPECT_EQ(listener.lines, c.log ? QStringList{c.log} : QStringList()) << c.in;
    }
}

TEST(MailDecoderLimits, NoLiteralOrOverTheCapIsNoMail)
{
    RecordingListener listener;
    MailDecoder decoder;
    decoder.setListener(&listener);
    MailRecord mail;
    // A failed parse must empty the record, or the text of an earlier mail would pass for that of
    // this one.
    mail.text = "left from before";
    EXPECT_FALSE(decoder.parseMail({"* 1 FETCH (FLAGS (\\Seen))"}, GetMailProtocolImap, mail));
    EXPECT_TRUE(mail.text.isEmpty());
    EXPECT_TRUE(listener.lines.isEmpty());

    // 16 bytes of header and blank line, 200 of body and 2 of line end make 218, over the cap of
    // 100 set next.
    const QByteArray big = "Subject: big\r\n\r\n" + QByteArray(200, 'x') + "\r\n";
    decoder.setMaxMailBytes(100);
    EXPECT_FALSE(decoder.parseMail(imapReply(big), GetMailProtocolImap, mail));
    // The cap must also hold for a POP3 mail, which comes as separate lines rather than as one
    // literal. Each refusal logs one line.
    EXPECT_FALSE(decoder.parseMail(big.split('\n'), GetMailProtocolPop3, mail));
    ASSERT_EQ(listener.lines.size(), 2);
    EXPECT_TRUE(listener.lines[0].startsWith("0 ")) << listener.lines[0].toStdString();
    // The same decoder takes the same mail once the cap is raised, so a refusal must not outlast
    // its call.
    decoder.setMaxMailBytes(MailDecoder::kDefaultMaxMailBytes);
    EXPECT_TRUE(decoder.parseMail(imapReply(big), GetMailProtocolImap, mail));
    EXPECT_EQ(mail.headers[4], "big");
}

TEST(MailDecoderLimits, ContentFlagsChooseWhatIsKept)
{
    const QByteArray m = QByteArray(
        "Subject: all\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\ntext\r\n--b\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n"
        "--b\r\nContent-Type: image/gif\r\n\r\nGIF\r\n--b\r\nContent-Disposition: attachment\r\n\r\nfile\r\n--b--\r\n");
    const struct {
        int flags;
        const char* text;
        const char* html;
        const char* images;
        const char* attachments;
    } cases[] = {
        {0, "", "", "", ""},
        {GetMailContentText, "text", "", "", ""},
        {GetMailContentHtml | GetMailContentAttachments, "", "<p>html</p>", "", "attachment"},
        {GetMailContentImages, "", "", "image", ""},
    };
    for (const auto& c : cases) {
        // Each row needs its own folder: the third row makes "a", and the fourth expects it not to
        // exist.
        QTemporaryDir dir;
        MailDecoder decoder;
        decoder.setContentFlags(c.flags);
        decoder.setFolders(dir.filePath("i"), dir.filePath("a"));
        MailRecord mail;
        ASSERT_TRUE(decoder.parseMail(imapReply(m), GetMailProtocolImap, mail));
        EXPECT_EQ(mail.text, c.text) << c.flags;
        EXPECT_EQ(mail.html, c.html) << c.flags;
        EXPECT_EQ(mail.images, c.images) << c.flags;
        EXPECT_EQ(mail.attachments, c.attachments) << c.flags;
        // A folder is made only for a file that is saved.
        EXPECT_EQ(QDir(dir.filePath("i")).exists(), !mail.images.isEmpty()) << c.flags;
        EXPECT_EQ(QDir(dir.filePath("a")).exists(), !mail.attachments.isEmpty()) << c.flags;
    }
}

// Hostile shapes: deep nesting, endless folding, a sea of "=?", of
// delimiters and of parameters. Each must be read in time linear in its size.
TEST(MailDecoderLimits, HostileShapesEndQuickly)
{
    // 20000 multiparts, each inside the one before and none ever closed. Recursing once per level
    // could use up the stack, and comparing each delimiter with every open boundary would take
    // about 200 million comparisons.
    QByteArray nested = "Content-Type: multipart/mixed; boundary=0\r\n\r\n";
    for (int i = 1; i < 20000; ++i)
        nested += "--" + QByteArray::number(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=" +
                  QByteArray::number(i) + "\r\n\r\n";
    // The "=?" shapes hold word starts that never end: looking for the end from each start through
    // the rest of the header would take time quadratic in its length. The last shape repeats a
    // section 1 of a charset that has no section 0.
    const QByteArray shapes[] = {
        nested,
        "Subject: x\r\n" + QByteArray(2000000, ' ') + "\r\n" + QByteArray(1000000, '\t') + "\r\n\r\n",
        "Subject: " + QByteArray("=?").repeated(500000) + "\r\n\r\n",
        "Subject: " + QByteArray("=?a?q?").repeated(300000) + "\r\n\r\n",
        "Content-Type: multipart/mixed; boundary=a\r\n\r\n" + QByteArray("--a\r\n").repeated(300000),
        "Content-Type: text/plain" + QByteArray("; x=y; charset*1=8").repeated(200000) + "\r\n\r\nbody\r\n",
    };
    for (const QByteArray& shape : shapes) {
        RecordingListener listener;
        MailDecoder decoder;
        decoder.setListener(&listener);
        decoder.setContentFlags(GetMailContentText);
        MailRecord mail;
        // The lines for the POP3 parse are made before the timer starts, so that splitting and
        // stripping them does not count.
        QList<QByteArray> lines = shape.split('\n');
        for (QByteArray& line : lines)
            line.replace("\r", "");
        QElapsedTimer timer;
        timer.start();
        // The results are ignored: such a mail may be taken or refused, as long as both parses
        // together end within the five seconds.
        decoder.parseMail(imapReply(shape), GetMailProtocolImap, mail);
        decoder.parseMail(lines, GetMailProtocolPop3, mail);
        EXPECT_LT(timer.elapsed(), 5000) << shape.left(40).constData();
        // A log line may quote the mail only in part, or a header of a million bytes would land in
        // the log whole.
        for (const QString& line : listener.lines)
            EXPECT_LT(line.size(), 300);
    }
}

}  // namespace
