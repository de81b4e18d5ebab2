#include "MailInlineFilePart.h"

MailInlineFilePart::MailInlineFilePart(QFile* file) : MailFilePart(file) {
    extraHeaderLines = "Content-Disposition: inline\r\n";
}

MailInlineFilePart::MailInlineFilePart(const QString& path) : MailFilePart(path) {
    extraHeaderLines = "Content-Disposition: inline\r\n";
}
