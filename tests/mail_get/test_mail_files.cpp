// Saving the images and attachments of a mail: a file that cannot be written
// whole fails the mail and leaves nothing behind; names stay inside their
// folder and are numbered rather than overwritten unless overwriting is on.
#include "GetMailContentFlag.h"
#include "GetMailListener.h"
#include "MailDecoder.h"
#include "MailFileSaver.h"
#include "MailRecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "FetchedMail.h"
#include "../support/FileSizeLimit.h"
#include "../support/QtTestApp.h"
#include "../support/RecordingMailListener.h"

#include <memory>

namespace {

// Lets the decoder save parts into temporary folders and compares the names in the MailRecord with
// what is on disk. Small builders put together a multipart mail, parseMail() decodes and saves it,
// and entries() and readFile() look at the result. The folder's contents are the state that
// matters: numbering depends on the files already there, so most tests start with a new
// QTemporaryDir and one deliberately parses twice into the same one. plainName() is also checked
// alone, without any file.
QUORVANE_TEST_APP(QCoreApplication);

using quorvane_test::FileSizeLimit;
using RecordingListener = quorvane_test::RecordingMailListener;

// Takes text with bare "\n" only; a "\r\n" passed in would come out as "\r\r\n". The copy is
// needed because replace() works in place.
QByteArray crlf(const QByteArray& text)
{
    return QByteArray(text).replace("\n", "\r\n");
}

// The encoded body is one long line whatever its size, as toBase64() adds no breaks. For 64 KiB
// that is 87384 characters.
QByteArray attachmentMail(const QByteArray& fileName, const QByteArray& body)
{
    return crlf("Subject: file\nContent-Type: multipart/mixed; boundary=\"m\"\n\n--m\n"
                "Content-Type: text/plain\n\nsee attached\n--m\n"
                "Content-Disposition: attachment; filename=\"" + fileName + "\"\n"
                "Content-Transfer-Encoding: base64\n\n") +
           body.toBase64() + crlf("\n--m--\n");
}

// Hidden entries and folders are listed too, so that a leftover temporary file would show. A
// folder that does not exist gives an empty list.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot);
}

struct SaveFailure {
    // Picks the set-up in the test body and becomes the suffix of the test's name, so it must be
    // unique and made of letters, digits and underscores. A name without a branch of its own gets
    // the size limit.
    const char* name;
    const char* reason;  // expected in the log line
};

class MailSaveFailure : public ::testing::TestWithParam<SaveFailure> {};

TEST_P(MailSaveFailure, FailsTheMailAndLeavesNoFile)
{
    const SaveFailure& c = GetParam();
    QTemporaryDir dir;
    QString folder = dir.filePath("attachments");
    QByteArray fileName = "report.bin";
    const QByteArray body = QByteArray(64 * 1024, 'x');
    std::unique_ptr<FileSizeLimit> limit;
    int flags = GetMailContentText | GetMailContentAttachments;
    QStringList left;  // what the folder held before
    if (QByteArray(c.name) == "folder_not_made") {
        QFile blocker(dir.filePath("blocker"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        folder = dir.filePath("blocker/attachments");
    } else if (QByteArray(c.name) == "name_taken_by_a_folder") {
        // Overwriting may replace a file, never a folder.
        ASSERT_TRUE(QDir().mkpath(folder + "/report.bin/inside"));
        flags |= GetMailContentOverwriteAttachments;
        left << "report.bin";
    } else {
        limit.reset(new FileSizeLimit(4096));
    }

    RecordingListener listener;
    MailDecoder decoder;
    decoder.setListener(&listener);
    decoder.setContentFlags(flags);
    decoder.setFolders(dir.filePath("images"), folder);
    MailRecord mail;
    const bool ok = decoder.parseMail(imapReply(attachmentMail(fileName, body)), GetMailProtocolImap, mail);
    limit.reset();

    EXPECT_FALSE(ok);
    ASSERT_EQ(listener.lines.size(), 1) << listener.lines.join('\n').toStdString();
    EXPECT_TRUE(listener.lines[0].startsWith("0 Error (")) << listener.lines[0].toStdString();
    EXPECT_TRUE(listener.lines[0].contains("Saving File")) << listener.lines[0].toStdString();
    EXPECT_TRUE(listener.lines[0].contains(c.reason)) << listener.lines[0].toStdString();
    EXPECT_EQ(entries(folder), left);
}

INSTANTIATE_TEST_SUITE_P(Causes, MailSaveFailure,
                         ::testing::Values(SaveFailure{"folder_not_made", "cannot make the folder"},
                                           SaveFailure{"name_taken_by_a_folder", "Is a directory"},
                                           SaveFailure{"short_write", "too large"}),
                         [](const ::testing::TestParamInfo<SaveFailure>& info) { return std::string(info.param.name); });

TEST(MailFileNames, ReducedToAPlainNameInsideTheFolder)
{
    // The name is what follows the last slash, backslash or colon; if that is empty, "." or "..",
    // the fallback passed as second argument is used. "..." is an ordinary name and stays. Cutting
    // comes together with the replacing of "|": "..\|x.pdf" is cut to "|x.pdf" and ends as
    // "_x.pdf".
    const struct {
        const char* given;
        const char* saved;
    } cases[] = {
        {"..\\..\\x.exe", "x.exe"}, {"C:/tmp/x.exe", "x.exe"}, {"/etc/passwd", "passwd"}, {"a:b.txt", "b.txt"},
        {"dir/", "attachment"},     {"..", "attachment"},      {".", "attachment"},       {"", "attachment"},
        {"x/..", "attachment"},     {"...", "..."},            {"r\xc3\xa9sum\xc3\xa9.pdf", "r\xc3\xa9sum\xc3\xa9.pdf"},
        // "|" joins the names in the record's lists: a name holding it would read as two.
        {"a|b.pdf", "a_b.pdf"},     {"..\\|x.pdf", "_x.pdf"},  {"|", "_"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MailFileSaver::plainName(QString::fromUtf8(c.given), QStringLiteral("attachment")),
                  QString::fromUtf8(c.saved))
            << c.given;
}

// A name over the 255 bytes a file name may take is cut at the end of its
// stem, never inside a character, so that it also fits with its number.
TEST(MailFileNames, LongNamesAreCutToFitWithTheirNumber)
{
    const QByteArray cyrillic = QByteArray("\xd0\x96").repeated(140);
    const QByteArray smileys = QByteArray("\xf0\x9f\x98\x80").repeated(70);  // UTF-16 pairs
    const QByteArray x = QByteArray(300, 'x');
    const struct {
        QByteArray given;
        QByteArray first;
        QByteArray second;
    } cases[] = {
        {cyrillic + ".txt", cyrillic.left(250) + ".txt", cyrillic.left(248) + "_2.txt"},
        {smileys + ".png", smileys.left(248) + ".png", smileys.left(248) + "_2.png"},
        // No room for the stem beside its extension: the name is cut whole.
        {"a." + x, "a." + x.left(253), "a." + x.left(251) + "_2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.constData());
        QTemporaryDir dir;
        for (const QByteArray& expected : {c.first, c.second}) {
            QString name = QString::fromUtf8(c.given);
            QString error;
            ASSERT_TRUE(MailFileSaver::save(dir.path(), name, "bytes", 5, false, error)) << error.toStdString();
            EXPECT_EQ(name.toUtf8(), expected);
            EXPECT_LE(name.toUtf8().size(), 255);
        }
        EXPECT_EQ(entries(dir.path()).size(), 2);
    }
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The name of a part's file where python's email package reads it
// otherwise, or not at all: the plain filename before its RFC 2231 form, a
// name that is not UTF-8 read as Latin-1, an encoded word without quotes;
// and the clean-up applied after the decoding.
TEST(MailFileNames, TakenAsReadersGiveThem)
{
    const QByteArray cyrillic = QByteArray("\xd0\x96").repeated(140);
    const struct {
        QByteArray headers;
        QByteArray saved;
    } cases[] = {
        {"Content-Disposition: attachment; filename=\"plain.pdf\"; filename*=utf-8''star.pdf", "plain.pdf"},
        {"Content-Type: application/pdf; name=type.pdf\nContent-Disposition: attachment; filename*=utf-8''disp.pdf",
         "disp.pdf"},
        {"Content-Type: application/pdf; name=a.pdf; name*=utf-8''b.pdf", "a.pdf"},
        {"Content-Type: application/pdf; name=\"  \"", "attachment"},
        {"Content-Disposition: attachment; filename==?UTF-8?B?UHLDvGZ1bmcucGRm?=", "Pr\xc3\xbc" "fung.pdf"},
        {"Content-Disposition: attachment; filename=\"Pr\xfc" "fung.pdf\"", "Pr\xc3\xbc" "fung.pdf"},
        {"Content-Disposition: attachment; filename*=x-no-such-charset''%E4.txt", "\xc3\xa4.txt"},
        {"Content-Disposition: attachment; filename*1=\"b.txt\"; filename*0=a", "ab.txt"},
        {"Content-Disposition: attachment; filename=\" spaced.pdf \"", "spaced.pdf"},
        {"Content-Disposition: attachment; filename=\"=?utf-8?q?..=2F..=2Fx.exe?=\"", "x.exe"},
        {"Content-Disposition: attachment; filename*=utf-8''a%7Cb%00c.txt", "a_b_c.txt"},
        // Line ends, tab, escape and delete would act on a listing or terminal.
        {"Content-Disposition: attachment; filename=\"=?utf-8?q?a=0D=0Ab=09c.txt?=\"", "a__b_c.txt"},
        {"Content-Disposition: attachment; filename*=utf-8''x%0Ay%1B%5B31m%7F.txt", "x_y_[31m_.txt"},
        // 284 bytes: cut to 255 at a character boundary, the extension kept.
        {"Content-Disposition: attachment; filename*=utf-8''" + QByteArray("%D0%96").repeated(140) + ".txt",
         cyrillic.left(250) + ".txt"},
        // Sections from 0 in number order, a missing section 0 falling back
        // to the next source, the charset only from section 0, the first of
        // a number given twice, nothing after a number missing.
        {"Content-Disposition: attachment; filename*=A.txt; filename*0=B.txt", "B.txt"},
        {"Content-Disposition: attachment; filename*=A.txt; filename*1=B.txt", "A.txt"},
        {"Content-Type: application/pdf; name=type.pdf\nContent-Disposition: attachment; filename*1*=utf-8''x.pdf",
         "type.pdf"},
        {"Content-Disposition: attachment; filename*0=x; filename*1*=utf-8''%C3%A4.txt", "xutf-8''\xc3\xa4.txt"},
        {"Content-Disposition: attachment; filename*0=a; filename*0=z; filename*1=b.txt; filename*3=c", "ab.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers.constData());
        QTemporaryDir dir;
        MailDecoder decoder;
        decoder.setContentFlags(GetMailContentAttachments);
        decoder.setFolders(dir.filePath("images"), dir.filePath("attachments"));
        MailRecord mail;
        const QByteArray part = crlf(QByteArray("Subject: name\nContent-Type: multipart/mixed; boundary=b\n\n--b\n") +
                                     c.headers + "\n\nbytes\n--b--\n");
        ASSERT_TRUE(decoder.parseMail(imapReply(part), GetMailProtocolImap, mail));
        EXPECT_EQ(mail.attachments, QString::fromUtf8(c.saved));
        EXPECT_EQ(readFile(dir.filePath("attachments/") + mail.attachments), "bytes");
    }
}

// Both parts have the same name but different bodies, so a file's content tells which part it came
// from.
QByteArray twoImages()
{
    return crlf("Subject: two\nContent-Type: multipart/related; boundary=\"r\"\n\n"
                "--r\nContent-Type: image/png\nContent-Disposition: inline; filename=\"a.png\"\n\nfirst\n"
                "--r\nContent-Type: image/png\nContent-Disposition: inline; filename=\"a.png\"\n\nsecond\n--r--\n");
}

TEST(MailFileNames, TakenNamesAreNumberedAcrossMails)
{
    QTemporaryDir dir;
    const QString images = dir.filePath("images");
    MailDecoder decoder;
    decoder.setContentFlags(GetMailContentImages);
    decoder.setFolders(images, dir.filePath("attachments"));
    MailRecord mail;
    ASSERT_TRUE(decoder.parseMail(imapReply(twoImages()), GetMailProtocolImap, mail));
    EXPECT_EQ(mail.images, "a.png|a_2.png");
    // The second mail finds a.png and a_2.png on disk, so its parts continue with _3 and _4, and
    // the earlier files keep their content.
    ASSERT_TRUE(decoder.parseMail(imapReply(twoImages()), GetMailProtocolImap, mail));
    EXPECT_EQ(mail.images, "a_3.png|a_4.png");
    EXPECT_EQ(readFile(images + "/a.png"), "first");
    EXPECT_EQ(readFile(images + "/a_4.png"), "second");
    EXPECT_EQ(entries(images).size(), 4);
    // Only the images were asked for: no attachment folder is made.
    EXPECT_FALSE(QDir(dir.filePath("attachments")).exists());
}

TEST(MailFileNames, OverwriteReplacesInPlace)
{
    QTemporaryDir dir;
    const QString images = dir.filePath("images");
    QDir().mkpath(images);
    QFile old(images + "/a.png");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // 26 bytes, longer than the new "second": a write that did not cut the old file would leave
    // its tail behind.
    old.write("a much longer earlier file");
    old.close();

    MailDecoder decoder;
    decoder.setContentFlags(GetMailContentImages | GetMailContentOverwriteImages);
    decoder.setFolders(images, dir.filePath("attachments"));
    MailRecord mail;
    ASSERT_TRUE(decoder.parseMail(imapReply(twoImages()), GetMailProtocolImap, mail));
    // Both parts are listed although they share one file; the later one replaced the earlier.
    EXPECT_EQ(mail.images, "a.png|a.png");
    EXPECT_EQ(readFile(images + "/a.png"), "second");
    EXPECT_EQ(entries(images), QStringList{"a.png"});
}

}  // namespace
