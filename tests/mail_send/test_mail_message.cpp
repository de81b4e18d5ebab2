// The mail model and its MIME rendering: the exact layout, header words,
// line breaking and encodings, the boundary rule, the size limit, and
// python's email package reading what we render without a defect.
#include "MailAttachmentPart.h"
#include "MailHtmlPart.h"
#include "MailInlineFilePart.h"
#include "MailLineFormatter.h"
#include "MailMessage.h"
#include "MailReasonText.h"
#include "MailTextPart.h"
#include "QuotedPrintable.h"

#include "MailCheck.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSet>
#include <QSysInfo>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "../support/QtTestApp.h"

#include <memory>
#include <vector>

using namespace quorvane_test;

namespace {

// Mails are built here from addresses and parts that the tests own, rendered, and compared byte
// for byte with written-out text or handed to checkMail, where python reads them back. The
// message, its parts and a bare multipart share one order of calls: add the content, render, then
// look at renderedBytes. toString does both steps in one call. What differs by chance, such as the
// boundary, Message-ID and Date, is read from the rendered mail or cut out before a comparison.
// Parts are files in temporary folders or texts, and a message gets plain pointers to them, so
// they have to outlive it.
QUORVANE_TEST_APP(QCoreApplication);

// Opening with WriteOnly empties a file that exists, so a second call with the same name replaces
// its content. The file is closed when f goes out of scope, so the bytes are on their way to disk
// before a part opens the returned path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// The bound 256 is exclusive, so each byte value from 0 to 255 can come up. The global generator
// is seeded by the system, so the contents differ from run to run.
QByteArray randomBytes(int n) {
    QByteArray out(n, '\0');
    for (int i = 0; i < n; ++i) out[i] = char(QRandomGenerator::global()->bounded(256));
    return out;
}

// The header block of a mail, its Date and Message-ID lines checked for
// their form and taken out (they differ from mail to mail).
QByteArray headerBlock(const QByteArray& mail) {
    // The cut falls just before the multipart's Content-Type line, which is why expected header
    // blocks end with the MIME-Version line.
    QByteArray header = mail.left(mail.indexOf("Content-Type: multipart/related"));
    // One pattern spans both lines, so Date has to stand directly before Message-ID. Being static,
    // it is compiled once for all calls.
    static const QRegularExpression dateAndId(
        "Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
        "[0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}\r\nMessage-ID: <[0-9a-f]{32}@[A-Za-z0-9.-]+>\r\n");
    // The match positions count UTF-16 units of this text, not bytes of the header, so the two
    // lines are removed from the text and the rest is turned back into UTF-8.
    const QString text = QString::fromUtf8(header);
    const QRegularExpressionMatch m = dateAndId.match(text);
    EXPECT_TRUE(m.hasMatch()) << header.constData();
    // Without a match the header comes back whole, so the caller's comparison shows the lines that
    // had the wrong form.
    return m.hasMatch() ? QString(text).remove(m.capturedStart(), m.capturedLength()).toUtf8() : header;
}

TEST(MailMessage, LayoutOfTextAndAttachment) {
    QTemporaryDir dir;
    MailAttachmentPart attachment(writeFile(dir, "a.bin", "abc"));
    MailTextPart text("Hello");
    MailAddress ann("Ann", "ann@example.com"), bob("Bob", "bob@example.org");
    MailMessage message;
    message.setSender(&ann);
    message.addTo(&bob);
    message.setSubject("Hi");
    message.addPart(&text);
    message.addPart(&attachment);

    const QByteArray rendered = message.toString().toUtf8();
    // headerBlock ends where the second piece begins, so the two joined give the whole mail
    // without its Date and Message-ID lines.
    const QString mail = QString::fromUtf8(headerBlock(rendered) + rendered.mid(rendered.indexOf("Content-Type: multipart")));
    // The boundary is drawn while rendering, so it is read only after toString.
    const QString b = message.getContent().getBoundary();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(b).hasMatch()) << b.toStdString();
    // B stands for the boundary. The first replace fills in the parameter, the second the two
    // opening delimiters and the closing one; the drawn boundary is lower-case hex, so the first
    // replace cannot make new matches for the second. YWJj is the Base64 form of the three bytes
    // "abc".
    const QString expected = QStringLiteral(
        "From: Ann <ann@example.com>\r\n"
        "To: Bob <bob@example.org>\r\n"
        "Subject: Hi\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; boundary=B\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "\r\n"
        "--B\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "\r\n"
        "Hello\r\n"
        "--B\r\n"
        "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-disposition: attachment; filename=\"a.bin\"\r\n"
        "\r\n"
        "YWJj\r\n"
        "--B--\r\n"
        "\r\n").replace(QLatin1String("=B"), "=" + b).replace(QLatin1String("--B"), "--" + b);
    EXPECT_EQ(mail.toStdString(), expected.toStdString());
}

struct HeaderCase {
    const char* what;
    int encoding;
    QString senderName;
    QVector<QPair<QString, QString>> to, cc, bcc;
    QString subject;
    QByteArray expected;
};

TEST(MailMessage, HeaderLines) {
    const QPair<QString, QString> bob{"Bob", "bob@b.org"}, bare{"", "c@c.org"};
    const HeaderCase cases[] = {
        {"empty To list still gives a To line; no Cc line", 1, "", {}, {}, {bob}, "s",
         "From: <a@a.org>\r\nTo:\r\nSubject: s\r\nMIME-Version: 1.0\r\n"},
        {"names as they stand under encoding 1, list commas", 1, "Ann", {bob, bare}, {bare}, {}, "s",
         "From: Ann <a@a.org>\r\nTo: Bob <bob@b.org>, <c@c.org>\r\nCc: <c@c.org>\r\nSubject: s\r\n"
         "MIME-Version: 1.0\r\n"},
        {"encoding 0 and 7 also write plain words", 7, "Ann", {bob}, {}, {}, "s",
         "From: Ann <a@a.org>\r\nTo: Bob <bob@b.org>\r\nSubject: s\r\nMIME-Version: 1.0\r\n"},
        {"B words for names and subject; none for an empty name", 2, QString::fromUtf8("Zoë"), {bob, bare}, {}, {},
         QString::fromUtf8("Grüße"),
         "From: =?utf-8?B?Wm/Dqw==?= <a@a.org>\r\nTo: =?utf-8?B?Qm9i?= <bob@b.org>, <c@c.org>\r\n"
         "Subject: =?utf-8?B?R3LDvMOfZQ==?=\r\nMIME-Version: 1.0\r\n"},
        {"B word of an empty subject", 2, "", {bob}, {}, {}, "",
         "From: <a@a.org>\r\nTo: =?utf-8?B?Qm9i?= <bob@b.org>\r\nSubject: =?utf-8?B?" "?=\r\nMIME-Version: 1.0\r\n"},
        {"Q words: _ ? : and blanks", 3, "A b", {}, {}, {}, QString::fromUtf8("x_y? z:é"),
         "From: =?utf-8?Q?A_b?= <a@a.org>\r\nTo:\r\nSubject: =?utf-8?Q?x=5Fy=3F_z=3A=C3=A9?=\r\nMIME-Version: 1.0\r\n"},
        {"a plain name with specials is quoted", 1, "Doe, John \"JD\" \\", {{"Lee <x>", "l@b.org"}}, {}, {}, "s",
         "From: \"Doe, John \\\"JD\\\" \\\\\" <a@a.org>\r\nTo: \"Lee <x>\" <l@b.org>\r\nSubject: s\r\n"
         "MIME-Version: 1.0\r\n"},
        {"non-ASCII goes as B words under encoding 1, ASCII as it stands", 1, QString::fromUtf8("Zoë"),
         {{"=?utf-8?Q?J=C3=BCrgen?=", "j@b.org"}}, {}, {}, QString::fromUtf8("Grüße"),
         "From: =?utf-8?B?Wm/Dqw==?= <a@a.org>\r\nTo: =?utf-8?Q?J=C3=BCrgen?= <j@b.org>\r\n"
         "Subject: =?utf-8?B?R3LDvMOfZQ==?=\r\nMIME-Version: 1.0\r\n"},
        {"a run of CR and LF is one blank in names and subject, dropped from addresses", 1, "An\r\nn",
         {{"B\nob", "bob@b.org\r\nBcc: x@y"}}, {}, {}, "s\r\n\r\nBcc: x@y",
         "From: An n <a@a.org>\r\nTo: B ob <bob@b.orgBcc: x@y>\r\nSubject: s Bcc: x@y\r\nMIME-Version: 1.0\r\n"},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        MailAddress sender(c.senderName, "a@a.org");
        // The message is given raw pointers, so the addresses live here until the end of the
        // round. Growing the vector moves the unique_ptrs but not the addresses they point to.
        std::vector<std::unique_ptr<MailAddress>> owned;
        auto make = [&](const QPair<QString, QString>& p) {
            owned.emplace_back(new MailAddress(p.first, p.second));
            return owned.back().get();
        };
        MailMessage message;
        message.setSender(&sender);
        message.setHeaderEncoding(MailTransferEncoding(c.encoding));
        for (const auto& p : c.to) message.addTo(make(p));
        for (const auto& p : c.cc) message.addCc(make(p));
        for (const auto& p : c.bcc) message.addBcc(make(p));
        message.setSubject(c.subject);
        // No part has been added, so this also shows that a mail without content renders.
        ASSERT_TRUE(message.render());
        EXPECT_EQ(headerBlock(message.renderedBytes()).toStdString(), c.expected.toStdString());
    }
}

// Lines past 998 octets would be refused by servers: long lists fold between
// entries and a long B subject splits, and a receiver reads the same values.
TEST(MailMessage, PlainNamesWithSpecialsReadBack) {
    // Comma, quotes, backslash, angle brackets, parentheses and semicolon all have a meaning in
    // address syntax. Written bare, the comma would split one sender into two and "(Ops)" would be
    // read as a comment.
    MailAddress sender(QString("Doe, John \"JD\" \\"), "a@a.org"), to("Lee <x> (Ops); Team", "l@b.org");
    MailTextPart text("x");
    MailMessage message;
    message.setSender(&sender);
    message.addTo(&to);
    message.addPart(&text);
    ASSERT_TRUE(message.render());
    const QJsonObject r = checkMail(message.renderedBytes());
    EXPECT_TRUE(r.value("defects").toArray().isEmpty()) << jsonStrings(r.value("defects")).join(", ").toStdString();
    // Each address from the checker is a pair, the name at index 0 and the address at index 1.
    EXPECT_EQ(r.value("from").toArray()[0].toArray()[0].toString(), sender.getName());
    EXPECT_EQ(r.value("to").toArray().size(), 1);
    EXPECT_EQ(r.value("to").toArray()[0].toArray()[0].toString(), to.getName());
    EXPECT_EQ(r.value("to").toArray()[0].toArray()[1].toString(), "l@b.org");
}

TEST(MailMessage, LongHeadersFoldOnlyPastTheLineLimit) {
    std::vector<std::unique_ptr<MailAddress>> to;
    // A two-digit entry takes 51 octets: a B word of 28, a blank and the address of 20 in its
    // brackets. With the commas, 60 entries come to about 3170 octets, so the To line needs at
    // least three folds.
    for (int i = 0; i < 60; ++i)
        to.emplace_back(new MailAddress(QString::fromUtf8("Person Nº%1").arg(i), QString("person%1@example.org").arg(i)));
    MailAddress sender(QString::fromUtf8("Ægir"), "a@a.org");
    // One repeat is 17 characters but 22 octets in UTF-8, which makes 1760 octets in all. The text
    // ends with a blank, which has to survive the reading back as well.
    const QString subject = QString::fromUtf8("Grüße aus Köln – ").repeated(80);
    MailTextPart text("x");
    MailMessage message;
    message.setHeaderEncoding(MailEncodingBase64);
    message.setSender(&sender);
    for (auto& a : to) message.addTo(a.get());
    message.setSubject(subject);
    message.addPart(&text);
    ASSERT_TRUE(message.render());
    const QByteArray header = headerBlock(message.renderedBytes());
    // Splitting at the line feed leaves the carriage return on each line, so 998 octets of text
    // measure 999 here.
    for (const QByteArray& line : header.split('\n')) EXPECT_LE(line.size(), 999) << line.left(60).constData();
    // The subject alone brings more than ten folds: a B word of 75 characters has room for 45
    // octets of text, so 1760 octets need at least 40 words.
    EXPECT_GT(header.count("\r\n "), 10);  // folded

    const QJsonObject r = checkMail(message.renderedBytes());
    EXPECT_TRUE(r.value("defects").toArray().isEmpty()) << jsonStrings(r.value("defects")).join(", ").toStdString();
    EXPECT_EQ(r.value("subject").toString(), subject);
    const QJsonArray got = r.value("to").toArray();
    // The loop compares entry by entry, so it runs only when the list has its full length.
    ASSERT_EQ(got.size(), 60);
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(got[i].toArray()[0].toString(), to[i]->getName());
        EXPECT_EQ(got[i].toArray()[1].toString(), to[i]->getAddress());
    }
}

// Names and subjects too long for one encoded word go as several of at most
// 75 characters, each of whole characters, one per folded line: every
// header byte 7-bit, no line past 998 octets, and an RFC 2047 reader gets
// the texts back. Plain ASCII too long to share its line goes the same way.
TEST(MailMessage, LongTextsSplitIntoEncodedWords) {
    // The texts mix character widths so that a word's room does not divide evenly. In the first
    // case a B word has room for 45 octets but only 44 fill with two-byte characters, so 22 go
    // into one word and 400 need at least 19 words. A split inside a character would leave broken
    // UTF-8 in both words.
    const struct {
        const char* what;
        int encoding;
        QString name, subject;
    } cases[] = {
        {"400 two-byte characters, B", 2, QString::fromUtf8("é").repeated(400), QString::fromUtf8("é").repeated(400)},
        {"three-byte characters under encoding 1", 1, QString::fromUtf8("Ünïcödé ").repeated(60),
         QString::fromUtf8("€").repeated(300)},
        {"Q words; four-byte characters", 3, QString::fromUtf8("aé_?: ").repeated(40), QString::fromUtf8("😀").repeated(100)},
        {"ASCII past the line", 1, QString(800, 'x'), QString("y ").repeated(600)},
    };
    // A word's text can be matched up to the next question mark because Q words write that
    // character as =3F and the Base64 alphabet does not have it.
    static const QRegularExpression word("=\\?utf-8\\?[BQ]\\?[^?]*\\?=");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MailAddress sender(c.name, "a@a.org");
        MailTextPart text("x");
        MailMessage message;
        message.setHeaderEncoding(MailTransferEncoding(c.encoding));
        message.setSender(&sender);
        message.setSubject(c.subject);
        message.addPart(&text);
        ASSERT_TRUE(message.render());
        const QByteArray header = headerBlock(message.renderedBytes());
        EXPECT_GT(header.count("\r\n "), 5);  // folded
        for (const QByteArray& line : header.split('\n')) {
            EXPECT_LE(line.size(), 999) << line.left(60).constData();
            // Where char is signed, a byte such as 0xC3 is negative and would pass the comparison,
            // hence the cast.
            for (char ch : line) EXPECT_LT(uchar(ch), 0x80) << line.left(60).constData();
            // Latin-1 maps each byte to one character, so capturedLength counts octets.
            auto words = word.globalMatch(QString::fromLatin1(line));
            while (words.hasNext()) EXPECT_LE(words.next().capturedLength(), 75);
        }
        const QJsonObject r = checkMail(message.renderedBytes());
        EXPECT_TRUE(r.value("defects").toArray().isEmpty()) << jsonStrings(r.value("defects")).join(", ").toStdString();
        // A decoder drops the white space between neighbouring encoded words, so the folds must
        // not add blanks to the name. A blank of the text itself has to be inside a word.
        EXPECT_EQ(r.value("decoded").toObject().value("From").toString(), c.name + " <a@a.org>");
        EXPECT_EQ(r.value("decoded").toObject().value("Subject").toString(), c.subject);
        EXPECT_EQ(r.value("subject").toString(), c.subject);
    }
}

// Every mail carries a Date in the form of RFC 5322 with its zone offset
// and a Message-ID of its own, both kept while the same mail is rendered
// again (a retry) and new after a clear.
TEST(MailMessage, DateAndMessageId) {
    // The offsets are given in seconds: 5 hours and 30 minutes west are -19800 and have to come
    // out as -0530. Days and hours below ten keep their leading zero, and UTC is written as +0000.
    const struct {
        QDateTime time;
        const char* text;
    } dates[] = {
        {QDateTime(QDate(2025, 2, 13), QTime(14, 3, 1), Qt::OffsetFromUTC, 3600), "Thu, 13 Feb 2025 14:03:01 +0100"},
        {QDateTime(QDate(2024, 12, 1), QTime(0, 0, 9), Qt::OffsetFromUTC, -(5 * 3600 + 30 * 60)),
         "Sun, 01 Dec 2024 00:00:09 -0530"},
        {QDateTime(QDate(2026, 7, 4), QTime(23, 59, 59), Qt::UTC), "Sat, 04 Jul 2026 23:59:59 +0000"},
    };
    for (const auto& d : dates) EXPECT_EQ(MailMessage::dateText(d.time), QByteArray(d.text));

    // The expected fallback domain is the host name if it has the form of a domain name, else
    // localhost, so the test holds on machines with either kind of name.
    const QString machine = MailMessage::isDomainName(QSysInfo::machineHostName()) ? QSysInfo::machineHostName()
                                                                                   : QStringLiteral("localhost");
    const struct {
        QString sender;
        QString domain;
    } ids[] = {
        {"a@example.org", "example.org"}, {"a@b@mail.example.org", "mail.example.org"}, {"", machine},
        {"no-domain", machine},           {"a@[127.0.0.1]", machine},                   {"a@", machine},
        {QString::fromUtf8("a@exämple.org"), machine}, {"a@x..org", machine},
    };
    for (const auto& c : ids) {
        SCOPED_TRACE(c.sender.toStdString());
        const QByteArray id = MailMessage::newMessageId(c.sender);
        // Without the escape the dots of the domain would match any character.
        EXPECT_TRUE(QRegularExpression("^<[0-9a-f]{32}@" + QRegularExpression::escape(c.domain) + ">$")
                        .match(QString::fromLatin1(id))
                        .hasMatch())
            << id.constData();
    }

    MailAddress a("", "a@example.org");
    MailTextPart text("x");
    MailMessage message;
    message.setSender(&a);
    message.addPart(&text);
    // Each call renders the message again and cuts out the text from Date up to MIME-Version,
    // which is exactly the two lines under test.
    auto dateAndId = [&] {
        EXPECT_TRUE(message.render());
        const QByteArray mail = message.renderedBytes();
        const int start = mail.indexOf("Date: ");
        return mail.mid(start, mail.indexOf("MIME-Version:") - start);
    };
    // The Date is left out of the comparison of ids: if the clock moved on a second between two
    // mails, the pieces would differ even with the same id.
    auto idOf = [](const QByteArray& lines) { return lines.mid(lines.indexOf("Message-ID: ")); };
    const QByteArray first = dateAndId();
    const QJsonObject r = checkMail(message.renderedBytes());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The clock is read after the checker has run, so the five seconds have to cover the start of
    // python as well as the Date's whole-second steps.
    EXPECT_NEAR(r.value("date").toObject().value("timestamp").toDouble(), double(now), 5);
    EXPECT_EQ(r.value("date").toObject().value("offset_minutes").toInt(),
              QDateTime::currentDateTime().offsetFromUtc() / 60);
    EXPECT_TRUE(r.value("message_id").toString().endsWith("@example.org>"));
    // The checker ran between these two renderings, so a Date taken anew could well show another
    // second.
    EXPECT_EQ(dateAndId(), first);
    // The set starts with the first mail's id. Five more mails, each after a clear, bring it to
    // six only if no id repeats.
    QSet<QByteArray> seen{idOf(first)};
    for (int i = 0; i < 5; ++i) {
        message.clear();
        message.addPart(&text);
        seen.insert(idOf(dateAndId()));
    }
    EXPECT_EQ(seen.size(), 6);
}

// Address lists split at commas outside quoted strings, comments and angle
// brackets; a quoted name loses its quotes and escapes.
TEST(MailAddress, ListsAndQuotedNames) {
    const struct {
        QString list;
        QStringList entries;
    } lists[] = {
        {"a@x.org, b@x.org,,c@x.org ,", {"a@x.org", " b@x.org", "", "c@x.org ", ""}},
        {QString::fromUtf8("\"Müller, Hans\" <h@x.org>, b@x.org"), {QString::fromUtf8("\"Müller, Hans\" <h@x.org>"), " b@x.org"}},
        {"\"a \\\", b\" <a@x.org>,Bob (Sales, EU) <b@x.org>", {"\"a \\\", b\" <a@x.org>", "Bob (Sales, EU) <b@x.org>"}},
        {"Odd <odd,one@x.org>, c@x.org", {"Odd <odd,one@x.org>", " c@x.org"}},
        // Never closed: the rest splits at every comma.
        {"a\"b@x.org, c@x.org", {"a\"b@x.org", " c@x.org"}},
        {"x<y@x.org, c@x.org", {"x<y@x.org", " c@x.org"}},
        {"", {""}},
    };
    for (const auto& c : lists) EXPECT_EQ(MailAddress::splitList(c.list), c.entries) << c.list.toStdString();

    const struct {
        QString text;
        QString name;
        QString address;
    } addresses[] = {
        {"a@b.org", "", "a@b.org"},
        {" Ann Lee < ann@b.org > rest", "Ann Lee", "ann@b.org"},
        {"Ann <ann@b.org", "", "Ann <ann@b.org"},  // no ">": taken whole
        {"x > y <z@b.org>", "x > y", "z@b.org"},
        {"<>", "", ""},
        {QString::fromUtf8("\"Müller, Hans\" <h@b.org>"), QString::fromUtf8("Müller, Hans"), "h@b.org"},
        {"\"Lee \\\"JD\\\" \\\\ Smith\" <l@b.org>", "Lee \"JD\" \\ Smith", "l@b.org"},
        {"\"Lee <x>\" <l@b.org>", "Lee <x>", "l@b.org"},
        {"\"Hans\" Meier <h@b.org>", "Hans Meier", "h@b.org"},
        {"Bob (<work>) <b@b.org>", "Bob (<work>)", "b@b.org"},
        {"\"only <quoted@b.org>\"", "", "\"only <quoted@b.org>\""},
    };
    for (const auto& c : addresses) {
        MailAddress address("old", "old@b.org");
        address.parse(c.text);
        EXPECT_EQ(address.getName(), c.name) << c.text.toStdString();
        EXPECT_EQ(address.getAddress(), c.address) << c.text.toStdString();
    }
}

TEST(MailLineFormatter, Breaking) {
    const MailLineFormatter f(76);
    const QByteArray a76(76, 'a');
    // Columns count from 1. In quoted-printable the soft break's "=" takes the last of the 76
    // columns, which leaves 75 for text. A triple after 73 characters would end in column 76, so
    // it moves whole to the next line; after 72 it ends in column 75 and stays. Plain text gets a
    // break only when another character follows, so 152 characters have one break and none at the
    // end.
    struct Case {
        const char* what;
        QByteArray in;
        bool qp;
        QByteArray out;
    } cases[] = {
        {"76 characters stay one line", a76, false, a76},
        {"77 get a break before the last", a76 + "b", false, a76 + "\r\nb"},
        {"152 make two lines, nothing after the last", a76 + a76, false, a76 + "\r\n" + a76},
        {"quoted-printable: 75 characters and a soft break", a76, true, QByteArray(75, 'a') + "=\r\na"},
        {"a triple that would start in column 74 moves", QByteArray(73, 'a') + "=3D", true,
         QByteArray(73, 'a') + "=\r\n=3D"},
        {"a triple may start in column 73", QByteArray(72, 'a') + "=3D", true, QByteArray(72, 'a') + "=3D"},
        {"a line feed restarts the count", QByteArray(70, 'a') + "\n" + QByteArray(75, 'b'), true,
         QByteArray(70, 'a') + "\n" + QByteArray(75, 'b')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(f.format(c.in, c.qp), c.out);
    }
}

TEST(QuotedPrintable, Encode) {
    // CR and LF are coded like other control characters, so no real line break is left in the
    // result. The tilde, 0x7E, is the last character written as it stands.
    EXPECT_EQ(QuotedPrintable::encode("a b=c\r\n~\x7f\x80"), QByteArray("a b=3Dc=0D=0A~=7F=80"));
    EXPECT_EQ(QuotedPrintable::encode("end "), QByteArray("end=20"));  // a last blank would be dropped
    EXPECT_EQ(QuotedPrintable::encode(""), QByteArray());
}

// The file's name goes as the Content-Type's name and the disposition's
// filename, quoted when ASCII, else in the extended form of RFC 2231.
TEST(MailPart, NameParameterStaysValid) {
    QTemporaryDir dir;
    // The value begins right after the word name or filename, so the extended form brings its own
    // star: filename*=utf-8''... In that form the blank becomes %20, ü its two octets %C3%BC, and
    // the percent sign itself %25, as it starts each code.
    const struct {
        QString name;
        QByteArray value;  // after the parameter's name
    } cases[] = {
        {"plain.txt", "=\"plain.txt\""},
        {"say \"hi\".txt", "=\"say \\\"hi\\\".txt\""},
        {"back\\slash.txt", "=\"back\\\\slash.txt\""},
        {QString::fromUtf8("Grüße 100%.pdf"), "*=utf-8''Gr%C3%BC%C3%9Fe%20100%25.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = writeFile(dir, c.name, "x");
        MailAttachmentPart attachment(path);
        MailInlineFilePart inlinePart(path);
        ASSERT_TRUE(attachment.render());
        ASSERT_TRUE(inlinePart.render());
        // The Content-Type has to be the part's first line, as nothing comes before it here.
        EXPECT_TRUE(attachment.renderedBytes().startsWith("Content-Type: application/octet-stream; name" + c.value + "\r\n"))
            << attachment.renderedBytes().left(120).constData();
        // The attachment writes "disposition" with a small d and the inline part with a capital.
        // The search is case-sensitive, so both spellings are fixed here.
        EXPECT_TRUE(attachment.renderedBytes().contains("\r\nContent-disposition: attachment; filename" + c.value + "\r\n"));
        EXPECT_TRUE(inlinePart.renderedBytes().contains("\r\nContent-Disposition: inline; filename" + c.value + "\r\n"));
    }
}

// The part's own Base64 writer against Qt's encoder broken by the line
// formatter, around the 57-byte line (76 characters) and padding edges.
TEST(MailPart, Base64BodyLines) {
    QTemporaryDir dir;
    const MailLineFormatter formatter(76);
    // 57 bytes fill one line of 76 characters, 58 start a second one of four, and 114 and 171 fill
    // two and three lines exactly, where an extra empty line could slip in. The sizes up to 4 go
    // through the padding forms, and 0 gives a body of just the final line break.
    for (int size : {0, 1, 2, 3, 4, 56, 57, 58, 113, 114, 115, 171, 1000}) {
        SCOPED_TRACE(size);
        const QByteArray bytes = randomBytes(size);
        MailAttachmentPart part(writeFile(dir, "b.bin", bytes));
        ASSERT_TRUE(part.render());
        const QByteArray out = part.renderedBytes();
        // The body starts after the first blank line, so the four characters of the two line
        // breaks are skipped.
        const QByteArray body = out.mid(out.indexOf("\r\n\r\n") + 4);
        EXPECT_EQ(body, formatter.format(bytes.toBase64(), false) + "\r\n");
    }
}

TEST(MailPart, DispositionOnceAndFileReadAnew) {
    QTemporaryDir dir;
    const QString path = writeFile(dir, "f.txt", "one");
    MailAttachmentPart attachment(path);
    MailInlineFilePart inlinePart(path);
    inlinePart.setContentId("logo@x");
    // A rendering that added its header to those of the one before would show a second line from
    // the second round on.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(attachment.render());
        EXPECT_EQ(attachment.renderedBytes().count("Content-disposition: attachment; filename=\"f.txt\"\r\n"), 1);
    }
    // The inline part was made while the file held "one" but has not been rendered yet. dHdv is
    // Base64 for "two", so the file is read when rendering, not when the part is made.
    writeFile(dir, "f.txt", "two");
    ASSERT_TRUE(inlinePart.render());
    EXPECT_TRUE(inlinePart.renderedBytes().endsWith(
        "Content-ID: <logo@x>\r\nContent-Disposition: inline; filename=\"f.txt\"\r\n\r\ndHdv\r\n"))
        << inlinePart.renderedBytes().constData();
    // A folder or a missing file gives an empty body, no failure.
    MailAttachmentPart folder(dir.path()), missing(dir.filePath("nothing"));
    for (MailAttachmentPart* p : {&folder, &missing}) {
        ASSERT_TRUE(p->render());
        // After the quote that closes the file name come the end of that header line, the blank
        // line, and the line break that ends the empty body.
        EXPECT_TRUE(p->renderedBytes().endsWith("\"\r\n\r\n\r\n"));
        EXPECT_EQ(p->renderedBytes().count("Content-disposition: attachment; filename="), 1);
    }
}

TEST(MailTextPart, LongLinesGoQuotedPrintable) {
    const QByteArray limit(998, 'x');
    // The limit of 998 octets applies to each line without its break. In the second case "a" is a
    // line of its own and the next has 999; 500 times é is 500 characters but 1000 octets; the
    // HTML tags bring 998 to 1005.
    const struct {
        const char* what;
        QByteArray text;
        bool html;
        const char* encoding;
    } cases[] = {
        {"998 octets stay 8bit", limit + "\r\n" + limit, false, "8bit"},
        {"999 octets go quoted-printable", "a\n" + limit + "y", false, "quoted-printable"},
        {"counted in octets, not characters", QByteArray("\xc3\xa9").repeated(500), false, "quoted-printable"},
        {"HTML too", "<p>" + limit + "</p>", true, "quoted-printable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MailTextPart text(QString::fromUtf8(c.text));
        MailHtmlPart html(QString::fromUtf8(c.text));
        // Both kinds of part are built for each case, and the reference picks the one under test;
        // an HTML part can be used wherever a text part is expected.
        MailTextPart& part = c.html ? html : text;
        ASSERT_TRUE(part.render());
        const QByteArray out = part.renderedBytes();
        EXPECT_TRUE(out.contains(QByteArray("Content-Transfer-Encoding: ") + c.encoding + "\r\n"));
        // The carriage return is still on each piece, hence 999 for a line of 998 octets.
        for (const QByteArray& line : out.split('\n')) EXPECT_LE(line.size(), 999);
        MailAddress a("", "a@a.org");
        MailMessage message;
        message.setSender(&a);
        message.addPart(&part);
        ASSERT_TRUE(message.render());
        const QJsonObject checked = checkMail(message.renderedBytes());
        EXPECT_TRUE(checked.value("defects").toArray().isEmpty()) << jsonStrings(checked.value("defects")).join(", ").toStdString();
        ASSERT_EQ(checked.value("parts").toArray().size(), 1);
        // The text has to come back octet for octet whichever encoding was chosen, with the lone
        // line feed of the second case and the CR LF pair of the first as they were.
        EXPECT_EQ(checked.value("parts").toArray()[0].toObject().value("text").toString().toUtf8(), c.text);
    }
}

// Draws fixed boundaries in order, so that a clash can be staged.
class ScriptedMultipart : public MailMultipart {
public:
    // Boundaries to hand out, first to last.
    QStringList draws;
    // Index of the next entry, and so also the number of draws made so far.
    int drawn = 0;

protected:
    // When the script runs out, value falls back to a real random boundary, so a further draw
    // neither ends in an empty boundary nor repeats one that has clashed.
    QString drawBoundary() override { return draws.value(drawn++, newBoundary()); }
};

TEST(MailMultipart, BoundaryDrawnPerMailAndAgainOnClash) {
    const QString first(32, 'a'), second(32, 'b');
    // The text holds the delimiter that the first scripted boundary would make, so that boundary
    // would end the part in the middle of its text.
    MailTextPart text("the row says --" + first + " here");
    ScriptedMultipart multipart;
    multipart.draws = QStringList{first, second};
    multipart.addPart(&text);
    ASSERT_TRUE(multipart.render());
    // Two draws are exactly right: one that clashes and one that is taken. A third would mean that
    // a usable boundary was thrown away.
    EXPECT_EQ(multipart.drawn, 2);
    EXPECT_EQ(multipart.getBoundary(), second);
    EXPECT_TRUE(multipart.renderedBytes().contains("--" + second.toLatin1() + "--\r\n"));

    // The real draw: 128 random bits, a new one for every mail.
    MailAddress a("", "a@a.org");
    MailMessage message;
    message.setSender(&a);
    QSet<QString> seen;
    // The part is added in every round because clear ends the mail, and the boundary is read
    // before that. A chance repeat among 20 draws of 128 bits is out of the question in practice.
    for (int i = 0; i < 20; ++i) {
        message.addPart(&text);
        ASSERT_TRUE(message.render());
        seen.insert(message.getContent().getBoundary());
        message.clear();
    }
    EXPECT_EQ(seen.size(), 20);
}

TEST(MailMessage, ContentKeptUntilClear) {
    MailAddress a("", "a@a.org");
    MailTextPart text("first");
    MailMessage message;
    message.setSender(&a);
    message.addPart(&text);
    const QString one = message.toString();
    // The parts were rendered by the first toString, so this change must not show until after
    // clear. The headers are built anew each time, which lets the new subject through.
    text.setText("second");
    message.setSubject("new subject");
    const QString two = message.toString();
    EXPECT_TRUE(two.contains("first"));
    EXPECT_TRUE(two.contains("Subject: new subject\r\n"));
    // From the first Content-Type on the two mails are equal to the byte, so the second rendering
    // has kept the boundary too.
    EXPECT_EQ(one.mid(one.indexOf("Content-Type")), two.mid(two.indexOf("Content-Type")));
    message.clear();
    message.addPart(&text);
    EXPECT_TRUE(message.toString().contains("second"));
}

TEST(MailMessage, TooLargeFailsCleanly) {
    QTemporaryDir dir;
    const QString path = dir.filePath("huge.bin");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file alone has the size of the limit, and Base64 makes four characters of every
        // three bytes, so the rendered part has to go past it.
        ASSERT_TRUE(f.resize(MailPart::kMaxRenderedSize));  // sparse: no disk, no memory
    }
    MailAttachmentPart huge(path);
    MailTextPart text("body");
    MailAddress a("", "a@a.org");
    MailMessage message;
    message.setSender(&a);
    message.addPart(&text);
    message.addPart(&huge);
    QString error;
    EXPECT_FALSE(message.render(&error));
    EXPECT_TRUE(error.contains("too large")) << error.toStdString();
    // After the failure neither way of reading gives a partial mail, not even the text part, which
    // would have fitted.
    EXPECT_TRUE(message.toString().isEmpty());
    EXPECT_TRUE(message.renderedBytes().isEmpty());
    // The message stays usable for the next mail.
    message.clear();
    message.addPart(&text);
    EXPECT_TRUE(message.render());
}

// What validate lets through to the envelope and the headers, with the
// reason that names each refusal.
TEST(MailMessage, ValidateEnvelopeAndTypes) {
    const QString local64 = QString(64, 'l');
    // The reason is a piece of the error text, not all of it. At the edges, 64 + 1 + 189 octets
    // make 254 and pass, while 190 makes 255. The domain of 256 also breaks the total, but is
    // reported as a domain, so the closer reason wins. A non-ASCII domain is let through, a
    // non-ASCII local part is not. The address with a NUL passes its length of 8, as the text
    // would otherwise end before it.
    const struct {
        QString address;
        const char* reason;  // null: valid
    } addresses[] = {
        {"a@b.org", nullptr},
        {"", "address is empty"},
        {"\"a@b\"@c.org", nullptr},
        {QString::fromUtf8("jose@exämple.org"), nullptr},
        {local64 + "@" + QString(189, 'd'), nullptr},  // 254 octets
        {"a@b.org>", "invalid"},
        {"<a@b.org", "invalid"},
        {"a b@c.org", "invalid"},
        {"a\t@b.org", "invalid"},
        {QString("a\x01@b.org"), "invalid"},
        {QString("a\x7f@b.org"), "invalid"},
        {QString::fromUtf8("a\u0085@b.org"), "invalid"},
        {"42", "invalid"},
        {"@b.org", "invalid"},
        {"a@", "invalid"},
        {"a@b@c.org", "invalid"},
        {"a@b.org\r\nRCPT TO:<x@y>", "holds a line break"},
        {QString::fromUtf8("a@b.org\0", 8), "holds a NUL character"},
        {QString::fromUtf8("josé@example.org"), "non-ASCII local part 'josé'"},
        {local64 + "l@b.org", "local part of 65 octets"},
        {"a@" + QString(256, 'd'), "domain of 256 octets"},
        {local64 + "@" + QString(190, 'd'), "has 255 octets"},
    };
    for (const auto& c : addresses) {
        SCOPED_TRACE(c.address.toStdString());
        EXPECT_EQ(MailMessage::isValidEnvelopeAddress(c.address), c.reason == nullptr);
        // The same address is tried in each of the four places, so a list that validate skipped
        // would show up.
        for (int list = 0; list < 4; ++list) {  // sender, To, Cc, Bcc
            MailAddress good("", "g@g.org"), tested("", c.address);
            MailMessage message;
            message.setSender(list == 0 ? &tested : &good);
            if (list == 1) message.addTo(&tested);
            if (list == 2) message.addCc(&tested);
            if (list == 3) message.addBcc(&tested);
            // An empty sender counts as none set and has a reason of its own; an empty entry in
            // the other lists is reported as an empty address.
            const char* reason = list == 0 && c.address.isEmpty() ? "no sender address" : c.reason;
            QString error;
            EXPECT_EQ(message.validate(&error), reason == nullptr);
            // A valid mail has to leave the error text empty.
            EXPECT_TRUE(reason ? error.contains(QString::fromUtf8(reason)) : error.isEmpty()) << error.toStdString();
        }
    }
    // Names and subject: TAB and line breaks pass (the breaks unfold), other
    // control characters do not.
    const struct {
        QString text;
        bool ok;
    } texts[] = {{"a\tb", true}, {"a\r\nb", true}, {QString::fromUtf8("a\0b", 3), false}, {"a\x1b", false},
                 {"a\x7f", false}};
    for (const auto& c : texts) {
        SCOPED_TRACE(c.text.toStdString());
        // The text is tried as the sender's name and then as the subject, with the other one left
        // empty, so a refusal can only come from the field under test.
        for (bool inName : {true, false}) {
            MailAddress sender(inName ? c.text : QString(), "a@b.org");
            MailMessage message;
            message.setSender(&sender);
            if (!inName) message.setSubject(c.text);
            QString error;
            EXPECT_EQ(message.validate(&error), c.ok);
            // U+00 is the common start of the refused codes, 00, 1B and 7F, so one search covers
            // all of them.
            EXPECT_EQ(error.contains("control character U+00"), !c.ok) << error.toStdString();
        }
    }
    // "Content-ID: <" and ">" take 14 octets, so an id of 984 fills the line of 998 and 985 is one
    // too many. Blanks, angle brackets and non-ASCII letters are refused at any length.
    const struct {
        QString id;
        bool ok;
    } ids[] = {{"logo", true},           {"logo@example.org", true}, {QString::fromUtf8("bild-ü"), false},
               {"img 1", false},          {"a>b<c", false},
               {QString(984, 'i'), true}, {QString(985, 'i'), false}};  // "Content-ID: <" + id + ">" in 998 octets
    QTemporaryDir dir;
    for (const auto& c : ids) {
        SCOPED_TRACE(c.id.toStdString());
        MailInlineFilePart part(writeFile(dir, "pic.png", "x"));
        part.setContentId(c.id);
        MailAddress a("", "a@a.org");
        MailMessage message;
        message.setSender(&a);
        message.addPart(&part);
        QString error;
        EXPECT_EQ(message.validate(&error), c.ok);
        // The error has to name both the id and the file. The id goes through shown here as well,
        // so the expected text matches the form in which a reason quotes it.
        EXPECT_EQ(error.contains("Content-ID '" + MailReasonText::shown(c.id) + "' of 'pic.png'"), !c.ok)
            << error.toStdString();
    }
    // Only the bare type/subtype pair is accepted. A parameter is refused, and so is a line break,
    // which would start a header line of its own, here a Bcc.
    const struct {
        QString type;
        bool ok;
    } types[] = {
        {"image/png", true}, {"application/vnd.ms-excel", true}, {"x-my/x.y+z", true},
        {"image", false},    {"image/", false},                  {"/png", false},
        {"image/png; name=x", false}, {"text/plain\r\nBcc: x@y", false}, {"a b/c", false}, {"", false},
    };
    for (const auto& c : types) {
        SCOPED_TRACE(c.type.toStdString());
        // The check on the text alone and validate on a whole mail have to agree for each type.
        EXPECT_EQ(MailPart::isContentTypeToken(c.type), c.ok);
        MailAttachmentPart part(writeFile(dir, "f", "x"));
        part.setContentType(c.type);
        MailAddress a("", "a@a.org");
        MailMessage message;
        message.setSender(&a);
        message.addPart(&part);
        // The error pointer may be null when only the answer is wanted.
        EXPECT_EQ(message.validate(nullptr), c.ok);
    }
    // A type is never folded: past its line it is refused, however valid.
    for (int length : {984, 985}) {
        MailAttachmentPart part(writeFile(dir, "f", "x"));
        // "Content-Type: " takes 14 octets, so a type of 984 fills the 998 of its line. The "x/"
        // is part of the length, hence the 2 taken off.
        part.setContentType("x/" + QString(length - 2, 't'));
        MailAddress a("", "a@a.org");
        MailMessage message;
        message.setSender(&a);
        message.addPart(&part);
        QString error;
        EXPECT_EQ(message.validate(&error), length == 984) << error.toStdString();
    }
}

// Everything a receiver sees, read back by python's email package.
TEST(MailMessage, PythonReadsItWithoutDefects) {
    QTemporaryDir dir;
    // The sizes 57, 58, 76 and 77 lie at and just past the input and output widths of a Base64
    // line. The names bring quotes, umlauts and Japanese characters through both header
    // parameters, and the text file's CR LF has to arrive unchanged as file content.
    const struct {
        QString name;
        QByteArray bytes;
        bool inlineFile;
    } files[] = {
        {"empty.bin", QByteArray(), false},
        {"fifty-seven.bin", randomBytes(57), false},
        {"seventy-six.bin", randomBytes(76), false},
        {"binary.dat", randomBytes(5000), false},
        {QString::fromUtf8("Lebenslauf Müller \"final\".pdf"), randomBytes(58), false},
        {QString::fromUtf8("日本語.txt"), QByteArray("\xe6\x97\xa5\r\n"), false},
        {"logo.png", randomBytes(77), true},
    };
    // The message takes only the pointers; the test owns these parts and deletes them after the
    // last comparison.
    QList<MailFilePart*> parts;
    for (const auto& f : files) {
        const QString path = writeFile(dir, f.name, f.bytes);
        // The two part types have no common pointer type that the conditional operator could find
        // by itself, so one branch is cast to the base class.
        MailFilePart* part = f.inlineFile ? static_cast<MailFilePart*>(new MailInlineFilePart(path))
                                          : new MailAttachmentPart(path);
        if (f.inlineFile) {
            part->setContentType("image/png");
            part->setContentId("logo@example.org");
        }
        parts.append(part);
    }
    // The src refers to the Content-ID given to logo.png. The lines made of dots have to stay as
    // they are: doubling a leading dot is a matter of SMTP transfer, not of the mail's text.
    const QString html = QString::fromUtf8("<p>Grüße, <img src=\"cid:logo@example.org\"></p>\n.\n..\nend");
    MailHtmlPart body(html);
    MailAddress sender(QString::fromUtf8("Zoë Ørsted"), "zoe@example.org");
    MailAddress to1(QString::fromUtf8("Jürgen"), "j@example.org"), to2("", "k@example.org");
    MailAddress cc1("Carl", "c@example.org"), bcc1("Hidden", "h@example.org");
    MailMessage message;
    message.setHeaderEncoding(MailEncodingBase64);
    message.setSender(&sender);
    message.addTo(&to1);
    message.addTo(&to2);
    message.addCc(&cc1);
    message.addBcc(&bcc1);
    message.setSubject(QString::fromUtf8("Rechnung für März – ✓"));
    message.addPart(&body);
    for (MailFilePart* p : parts) message.addPart(p);
    ASSERT_TRUE(message.render());

    QString error;
    const QJsonObject r = checkMail(message.renderedBytes(), &error);
    // If the checker could not run, the object is empty; stopping here shows its error text in
    // place of a failure for each value.
    ASSERT_FALSE(r.isEmpty()) << error.toStdString();
    EXPECT_TRUE(r.value("defects").toArray().isEmpty()) << jsonStrings(r.value("defects")).join(", ").toStdString();
    EXPECT_EQ(r.value("subject").toString(), QString::fromUtf8("Rechnung für März – ✓"));
    EXPECT_EQ(r.value("from").toArray()[0].toArray()[0].toString(), QString::fromUtf8("Zoë Ørsted"));
    EXPECT_EQ(r.value("to").toArray().size(), 2);
    EXPECT_EQ(r.value("to").toArray()[0].toArray()[0].toString(), QString::fromUtf8("Jürgen"));
    EXPECT_EQ(r.value("cc").toArray()[0].toArray()[1].toString(), "c@example.org");
    EXPECT_FALSE(r.value("has_bcc").toBool());
    // Addresses stay plain text even when names go as B words, so this search of the whole mail
    // would find the hidden recipient in any header or body.
    EXPECT_FALSE(message.renderedBytes().contains("h@example.org"));
    EXPECT_EQ(r.value("content_type").toString(), "multipart/related");

    const QJsonArray got = r.value("parts").toArray();
    // The HTML body is the one part beyond the files.
    ASSERT_EQ(got.size(), int(std::size(files)) + 1);
    EXPECT_EQ(got[0].toObject().value("content_type").toString(), "text/html");
    EXPECT_EQ(got[0].toObject().value("text").toString().toStdString(), html.toStdString());
    // The HTML body stands at index 0, so file i is found at i + 1.
    for (int i = 0; i < int(std::size(files)); ++i) {
        SCOPED_TRACE(files[i].name.toStdString());
        const QJsonObject part = got[i + 1].toObject();
        EXPECT_EQ(part.value("filename").toString(), files[i].name);
        EXPECT_EQ(part.value("disposition_filename").toString(), files[i].name);
        EXPECT_EQ(partPayload(part), files[i].bytes);
        EXPECT_EQ(part.value("disposition").toString(), files[i].inlineFile ? "inline" : "attachment");
    }
    // The logo is the last file, and the offset of one for the body makes its index equal to the
    // number of files. The id was set without angle brackets; the rendering adds them.
    EXPECT_EQ(got[int(std::size(files))].toObject().value("content_id").toString(), "<logo@example.org>");
    qDeleteAll(parts);
}

}  // namespace
