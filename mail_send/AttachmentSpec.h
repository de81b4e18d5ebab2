#pragma once
#include <QString>

class MailFilePart;
class WideOStream;
class XMLNode;

// One attachment definition of the "SendEmail" action, stored as one
// "Attach" child element of the action's element. The part made from it
// for a run is stored here but not owned: the action destroys it when the
// run closes and sets the pointer back to null.
class AttachmentSpec {
public:
    static constexpr const char* kDefaultType = "application/octet-stream";

    AttachmentSpec();
    // Reads "id", "file", "type" and "inlineFile" (any element name).
    explicit AttachmentSpec(const XMLNode& node);
    AttachmentSpec(const AttachmentSpec&) = default;  // copies the part pointer, never the part
    AttachmentSpec& operator=(const AttachmentSpec&) = default;

    // Writes "  <Attach" and only the attributes that differ from their
    // defaults, then "/>\n".
    void save(WideOStream& out) const;

    // A new attachment or inline part (owning its file object) for `path`,
    // already expanded by the caller, with `type` as its content type and,
    // for an inline file, `contentId`. Null when nothing exists at the path
    // (a folder passes and gives an empty body); *error then holds the log
    // text of the missing file.
    static MailFilePart* createFilePart(const QString& path, const QString& type, bool inlineFile,
                                        const QString& contentId, QString* error = nullptr);

    QString id;
    QString file;
    QString type = QString::fromLatin1(kDefaultType);
    bool inlineFile = false;
    MailFilePart* part = nullptr;
};

// The MIME type of a file by its name's suffix (case-sensitive; twelve known
// suffixes, "application/octet-stream" for any other name).
QString mimeTypeForFileName(const QString& name);
