#include "MailAttachmentPart.h"

// The lower-case "d" is what receivers of these mails have always seen;
// header names are case-insensitive.
MailAttachmentPart::MailAttachmentPart(QFile* file) : MailFilePart(file) {
    disposition = "Content-disposition: attachment";
}

MailAttachmentPart::MailAttachmentPart(const QString& path) : MailFilePart(path) {
    disposition = "Content-disposition: attachment";
}
