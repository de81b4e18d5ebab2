#include "MailAttachmentPart.h"

// The lower-case "d" is what receivers of these mails have always seen;
// header names are case-insensitive.
MailAttachmentPart::MailAttachmentPart(QFile* file) : MailFilePart(file) {
    extraHeaderLines = "Content-disposition: attachment\r\n";
}

MailAttachmentPart::MailAttachmentPart(const QString& path) : MailFilePart(path) {
    extraHeaderLines = "Content-disposition: attachment\r\n";
}
