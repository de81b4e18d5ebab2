/*
 * Both constructors let the file base set itself up, then mark the part inline.
 */
#include "MailInlineFilePart.h"

MailInlineFilePart::MailInlineFilePart(QFile* file) : MailFilePart(file) {
    disposition = "Content-Disposition: inline";
}

MailInlineFilePart::MailInlineFilePart(const QString& path) : MailFilePart(path) {
    disposition = "Content-Disposition: inline";
}
