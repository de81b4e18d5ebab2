#pragma once
#include "MailFilePart.h"

// A file sent as an attachment ("Content-disposition: attachment").
class MailAttachmentPart : public MailFilePart {
public:
    explicit MailAttachmentPart(QFile* file);
    explicit MailAttachmentPart(const QString& path);
};
