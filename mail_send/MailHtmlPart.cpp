/*
 * Replaces the content type once the text base is constructed.
 */
#include "MailHtmlPart.h"

MailHtmlPart::MailHtmlPart(const QString& html) : MailTextPart(html) {
    setContentType(QStringLiteral("text/html"));
}
