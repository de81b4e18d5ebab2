#pragma once
#include "MailPart.h"

#include <QFile>
#include <memory>

// A part whose body is a file's bytes, read anew at every rendering and
// dropped right after it: "application/octet-stream", base64, named after
// the file (without its folder).
class MailFilePart : public MailPart {
public:
    // Reads `file`, which the caller keeps alive at least as long as the part.
    explicit MailFilePart(QFile* file);
    // Reads the file at `path` through a file object of its own.
    explicit MailFilePart(const QString& path);
    ~MailFilePart() override;

    QFile* getFile() const { return file; }

protected:
    // A file that cannot be opened or read gives an empty body; one larger
    // than the mail limit fails.
    bool loadContent(QString* error) override;
    void releaseContent() override { content = QByteArray(); }

private:
    void setUp();
    std::unique_ptr<QFile> ownFile;
    QFile* file;
};
