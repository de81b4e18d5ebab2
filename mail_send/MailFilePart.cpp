/*
 * Both constructors end in setUp, which fixes type, encoding and name without opening the file.
 * The bytes are read only in loadContent, which closes the file again on each path that opened it.
 */
#include "MailFilePart.h"

#include <QFileInfo>
#include <new>

MailFilePart::MailFilePart(QFile* file) : file(file) {
    setUp();
}

// ownFile is declared before file, so it already holds the object when file takes its pointer.
MailFilePart::MailFilePart(const QString& path) : ownFile(new QFile(path)), file(ownFile.get()) {
    setUp();
}

MailFilePart::~MailFilePart() = default;

void MailFilePart::setUp() {
    setContentType(QStringLiteral("application/octet-stream"));
    setEncoding(MailEncodingBase64);
    // Without a file the part gets no name.
    if (file) setContentName(QFileInfo(file->fileName()).fileName());
}

bool MailFilePart::loadContent(QString* error) {
    // Emptied first, so that the early return below gives an empty body.
    content = QByteArray();
    if (!file || !file->open(QIODevice::ReadOnly)) return true;
    // Base64 makes 4 characters of 3 bytes: refuse before reading what could
    // never be sent. A pipe or device reports no size and is read in steps.
    const qint64 limit = kMaxRenderedSize / 4 * 3;
    bool ok = true;
    try {
        if (!file->isSequential() && file->size() > 0) {
            if (file->size() > limit) {
                ok = false;
            } else {
                content = file->read(file->size());
            }
        } else {
            QByteArray chunk;
            // The limit is tested before each chunk of at most 1 MiB is added, so content never
            // grows past it.
            while (ok && !(chunk = file->read(1 << 20)).isEmpty()) {
                if (qint64(content.size()) + chunk.size() > limit) ok = false;
                else content.append(chunk);
            }
        }
    } catch (const std::bad_alloc&) {
        content = QByteArray();
        file->close();
        if (error) *error = QStringLiteral("not enough memory to read '%1'").arg(file->fileName());
        return false;
    }
    file->close();
    if (!ok) {
        // Frees chunks read before the limit was hit.
        content = QByteArray();
        if (error)
            *error = QStringLiteral("the file '%1' is too large for a mail (more than %2 MB)")
                         .arg(file->fileName())
                         .arg(limit / (1024 * 1024));
        return false;
    }
    return true;
}
