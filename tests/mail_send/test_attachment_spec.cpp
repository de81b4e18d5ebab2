// Attachment definitions: the "Attach" element read and written back, the
// file part made from a definition's expanded path, and the MIME type by
// file-name suffix.
#include "AttachmentSpec.h"
#include "MailFilePart.h"
#include "WideOStream.h"
#include "XMLNode.h"

#include "MailCheck.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "../support/QtTestApp.h"

#include <memory>

namespace {

// Follows an attachment definition from XML to a mail part: a file-name suffix picks a MIME type,
// an element fills an AttachmentSpec that can write itself back, and createFilePart turns a path
// into a part that renders its own headers. The first two tests run tables of cases and need no
// file on disk. The last one works on a real file in a temporary folder.
QUORVANE_TEST_APP(QCoreApplication);

// Only the text after the last dot counts, and its case matters. "a.pdf.txt" is judged by "txt"
// and "PHOTO.JPG" by "JPG", so both fall back to application/octet-stream, while the dot in the
// folder of "/a/b.dir/x.png" does no harm. A name without a dot, such as "pdf", gets the fallback
// too.
TEST(MimeTypeForFileName, BySuffix) {
    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"photo.jpg", "image/jpg"},         {"photo.jpeg", "image/jpg"},    {"/a/b.dir/x.png", "image/png"},
        {"a.gif", "image/gif"},             {"a.tiff", "image/tiff"},       {"a.zip", "application/zip"},
        {"a.gzip", "application/gzip"},     {"a.pdf", "application/pdf"},   {"a.xml", "application/xml"},
        {"a.mp3", "audio/mpeg"},            {"a.wav", "audio/vnd.wave"},    {"a.mpeg", "video/mpeg"},
        {"PHOTO.JPG", "application/octet-stream"}, {"a.Pdf", "application/octet-stream"},
        {"a.gz", "application/octet-stream"},      {"a.tif", "application/octet-stream"},
        {"a.mpg", "application/octet-stream"},     {"pdf", "application/octet-stream"},
        {"", "application/octet-stream"},          {"a.pdf.txt", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(mimeTypeForFileName(c.name).toStdString(), c.type) << c.name;
}

// save leaves out each attribute that holds its default, writes the others in the order id, file,
// type, inlineFile, and names the element Attach whatever it was read from.
TEST(AttachmentSpec, ElementReadAndWritten) {
    const struct {
        const char* what;
        QString element;
        QString id, file, type;
        bool inlineFile;
        QString saved;
    } cases[] = {
        {"all defaults", "<Attach/>", "", "", "application/octet-stream", false, "  <Attach/>\n"},
        {"only a file", "<Attach file='C:/x.pdf'/>", "", "C:/x.pdf", "application/octet-stream", false,
         "  <Attach file='C:/x.pdf'/>\n"},
        {"any element name, every attribute", "<Other id='logo' file='%DIR%/l.png' type='image/png' inlineFile='1'/>",
         "logo", "%DIR%/l.png", "image/png", true,
         "  <Attach id='logo' file='%DIR%/l.png' type='image/png' inlineFile='1'/>\n"},
        {"a type differing only in case is written", "<Attach type='Application/Octet-Stream'/>", "", "",
         "Application/Octet-Stream", false, "  <Attach type='Application/Octet-Stream'/>\n"},
        {"texts escaped", "<Attach id=\"a'&amp;&lt;b\"/>", "a'&<b", "", "application/octet-stream", false,
         "  <Attach id='a&apos;&amp;&lt;b'/>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        const XMLNode node = XMLNode::parseString(c.element, &error);
        ASSERT_FALSE(node.isEmpty()) << error.toStdString();
        const AttachmentSpec spec(node);
        EXPECT_EQ(spec.id, c.id);
        EXPECT_EQ(spec.file, c.file);
        EXPECT_EQ(spec.type, c.type);
        EXPECT_EQ(spec.inlineFile, c.inlineFile);
        // Reading a definition must not create a file part; the path may still hold a placeholder
        // such as %DIR% at this point.
        EXPECT_EQ(spec.part, nullptr);
        WideOStream out;
        spec.save(out);
        EXPECT_EQ(out.str(), c.saved);
        // Read back unchanged.
        WideOStream again;
        // The indent and the line feed that save adds must not disturb the parser, and the escaped
        // quote must not be escaped a second time.
        AttachmentSpec(XMLNode::parseString(out.str())).save(again);
        EXPECT_EQ(again.str(), c.saved);
    }
}

TEST(AttachmentSpec, FilePartFromPath) {
    QTemporaryDir dir;
    const QString path = dir.filePath("logo.png");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("png");
    // Closing flushes the three bytes to disk, so that a part opening the path by itself finds
    // them.
    f.close();

    QString error;
    // The caller owns the part, hence the unique_ptr. The content name is the last piece of the
    // path.
    std::unique_ptr<MailFilePart> inlinePart(AttachmentSpec::createFilePart(path, "image/png", true, "logo", &error));
    ASSERT_TRUE(inlinePart);
    EXPECT_EQ(inlinePart->getContentId(), "logo");
    EXPECT_EQ(inlinePart->getContentName(), "logo.png");
    ASSERT_TRUE(inlinePart->render());
    EXPECT_TRUE(inlinePart->renderedBytes().contains("Content-Disposition: inline; filename=\"logo.png\"\r\n"));
    EXPECT_TRUE(inlinePart->renderedBytes().startsWith("Content-Type: image/png; name=\"logo.png\"\r\n"));

    // The ID argument matters for inline parts only: here "ignored" is dropped. The error argument
    // may be left out.
    std::unique_ptr<MailFilePart> attachment(AttachmentSpec::createFilePart(path, "x/y", false, "ignored"));
    ASSERT_TRUE(attachment);
    EXPECT_TRUE(attachment->getContentId().isEmpty());
    ASSERT_TRUE(attachment->render());
    EXPECT_TRUE(attachment->renderedBytes().contains("Content-disposition: attachment; filename=\"logo.png\"\r\n"));

    std::unique_ptr<MailFilePart> folder(AttachmentSpec::createFilePart(dir.path(), "x/y", false, ""));
    EXPECT_TRUE(folder);  // a folder passes the existence test

    const QString missing = dir.filePath("gone.pdf");
    // A missing file is refused when the part is made, not when it is rendered, and the message
    // carries the full path.
    EXPECT_EQ(AttachmentSpec::createFilePart(missing, "x/y", false, "", &error), nullptr);
    EXPECT_EQ(error, QStringLiteral("ERROR: the file '%1' (to include in attachment) is missing.\n").arg(missing));
}

}  // namespace
