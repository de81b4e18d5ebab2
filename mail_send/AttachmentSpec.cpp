/*
 * Reads and writes one attachment definition as XML, turns a file path into a mail part and picks
 * a MIME type from a file name. Reading and writing use the same default type, so a type left out
 * on saving comes back unchanged. The part is built from the caller's arguments, not from the
 * stored fields.
 */
#include "AttachmentSpec.h"

#include "ActionSettings.h"
#include "MailAttachmentPart.h"
#include "MailInlineFilePart.h"

#include <QFileInfo>

AttachmentSpec::AttachmentSpec() = default;

AttachmentSpec::AttachmentSpec(const XMLNode& node)
    : id(ActionSettings::readText(node, u"id")),
      file(ActionSettings::readText(node, u"file")),
      type(ActionSettings::readText(node, u"type", QString::fromLatin1(kDefaultType))),
      inlineFile(ActionSettings::readBool(node, u"inlineFile", false)) {}

void AttachmentSpec::save(WideOStream& out) const {
    out << "  <Attach";
    ActionSettings::writeText(out, "id", id);
    ActionSettings::writeText(out, "file", file);
    ActionSettings::writeText(out, "type", type, QString::fromLatin1(kDefaultType));
    if (inlineFile) out << " inlineFile='1'";
    out << "/>\n";
    sharedXmlEscaper.freeBuffer();
}

// The caller gets a raw pointer and has to see to its destruction. On success *error is left
// untouched, so test the returned pointer and not the text.
MailFilePart* AttachmentSpec::createFilePart(const QString& path, const QString& type, bool inlineFile,
                                             const QString& contentId, QString* error) {
    if (!QFileInfo::exists(path)) {
        if (error) *error = QStringLiteral("ERROR: the file '%1' (to include in attachment) is missing.\n").arg(path);
        return nullptr;
    }
    MailFilePart* part;
    // Only an inline part receives the content id; for a plain attachment the argument is ignored.
    if (inlineFile) {
        part = new MailInlineFilePart(path);
        part->setContentId(contentId);
    } else {
        part = new MailAttachmentPart(path);
    }
    part->setContentType(type);
    part->setEncoding(MailEncodingBase64);
    return part;
}

QString mimeTypeForFileName(const QString& name) {
    static const struct {
        const char* suffix;
        const char* type;
    } known[] = {
        {".jpg", "image/jpg"},       {".jpeg", "image/jpg"},        {".png", "image/png"},
        {".gif", "image/gif"},       {".tiff", "image/tiff"},       {".zip", "application/zip"},
        {".gzip", "application/gzip"}, {".pdf", "application/pdf"}, {".xml", "application/xml"},
        {".mp3", "audio/mpeg"},      {".wav", "audio/vnd.wave"},    {".mpeg", "video/mpeg"},
    };
    // The order of the table does not matter, as no suffix ends with another: "a.gzip" does not
    // match ".zip". "scan.jpeg" gives "image/jpg", while "scan.PDF" matches nothing and gets the
    // default.
    for (const auto& k : known)
        if (name.endsWith(QLatin1String(k.suffix), Qt::CaseSensitive)) return QString::fromLatin1(k.type);
    return QString::fromLatin1(AttachmentSpec::kDefaultType);
}
