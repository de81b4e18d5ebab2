#pragma once
#include "MailFilePart.h"

// A file sent as an attachment ("Content-disposition: attachment", with the
// file's name as its filename).
class MailAttachmentPart : public MailFilePart {
public:
    explicit MailAttachmentPart(QFile* file);
    explicit MailAttachmentPart(const QString& path);
};
