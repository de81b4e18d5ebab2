/*
 * Supplies plain text as a part's body, held as UTF-8 only during a rendering and scanned for
 * overlong lines before the transfer encoding is settled.
 */
#include "MailTextPart.h"

MailTextPart::MailTextPart(const QString& text) : text(text) {
    setContentType(QStringLiteral("text/plain"));
    setCharset(QStringLiteral("utf-8"));
    setEncoding(MailEncoding8Bit);
}

void MailTextPart::clear() {
    text.clear();
    unprepare();
}

bool MailTextPart::loadContent(QString* error) {
    // One UTF-16 unit yields at most three UTF-8 bytes, so this bounds the size before converting.
    if (qint64(text.size()) * 3 > kMaxRenderedSize) {
        if (error) *error = QStringLiteral("the mail text is too large");
        return false;
    }
    content = text.toUtf8();
    return true;
}

MailTransferEncoding MailTextPart::bodyEncoding() const {
    const MailTransferEncoding chosen = getEncoding();
    if (chosen != MailEncoding7Bit && chosen != MailEncoding8Bit) return chosen;
    // CR, LF and CR LF all end a line on the wire.
    int run = 0;
    // A line of 998 octets passes; the 999th switches the encoding.
    for (char c : content) {
        if (c == '\r' || c == '\n') {
            run = 0;
        } else if (++run > kMaxLineOctets) {
            return MailEncodingQuotedPrintable;
        }
    }
    return chosen;
}
