#include "MailPart.h"

#include "MailReasonText.h"
#include "QuotedPrintable.h"

#include <new>

namespace {

// A header value as UTF-8 without CR and LF, which would end the line.
void appendHeaderValue(QByteArray& out, const QString& value) {
    QByteArray bytes = value.toUtf8();
    // Multi-byte UTF-8 characters consist of bytes from 0x80 up, so only real CR and LF characters
    // match here.
    bytes.replace('\r', QByteArray()).replace('\n', QByteArray());
    out.append(bytes);
}

// A content type and a content id cannot be folded: each must fit its
// header line (998 octets) with the header's name and, for the id, its "<>".
constexpr int kMaxContentType = 998 - 14;  // "Content-Type: "
constexpr int kMaxContentId = 998 - 14;    // "Content-ID: <" and ">"

bool isTokenChar(ushort c) {
    // RFC 2045 token: printable ASCII without blanks and tspecials.
    if (c <= 0x20 || c >= 0x7F) return false;
    // The range check above makes the narrowing lossless; without it U+012F would be taken for
    // "/".
    return !QByteArray("()<>@,;:\\\"/[]?=").contains(char(c));
}

// A parameter of a header line: `; name="value"` when the value is ASCII
// (with quoted-pairs for '"' and '\'), else in the extended form of RFC 2231,
// `; name*=utf-8''percent-encoding`, so that the header stays 7-bit and valid
// whatever the file is called. A parameter that would take the line past
// 998 octets starts a folded line of its own.
void appendParameter(QByteArray& out, const char* name, const QString& value) {
    QByteArray bytes = value.toUtf8();
    bytes.replace('\r', QByteArray()).replace('\n', QByteArray());
    bool plain = true;
    for (char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F) {
            plain = false;
            break;
        }
    }
    QByteArray param = name;
    if (plain) {
        param.append("=\"");
        for (char c : bytes) {
            if (c == '"' || c == '\\') param.append('\\');
            param.append(c);
        }
        param.append('"');
    } else {
        static const char hex[] = "0123456789ABCDEF";
        param.append("*=utf-8''");
        for (char ch : bytes) {
            const unsigned char c = static_cast<unsigned char>(ch);
            // The characters "*", "'" and "%" are token characters but have a meaning in the
            // extended form, so they are escaped too. A name "é a" becomes %C3%A9%20a.
            if (c < 0x80 && isTokenChar(c) && c != '*' && c != '\'' && c != '%') {
                param.append(char(c));
            } else {
                param.append('%');
                param.append(hex[c >> 4]);
                param.append(hex[c & 0x0F]);
            }
        }
    }
    // With no line break in the buffer, lastIndexOf gives -1 and the whole buffer counts as the
    // line.
    const int lineLength = out.size() - (out.lastIndexOf('\n') + 1);
    // The 2 is for "; ". After 900 octets a 96-octet parameter still fits at exactly 998, while 97
    // folds; the leading space marks the new line as a continuation.
    out.append(lineLength + 2 + param.size() > 998 ? ";\r\n " : "; ");
    out.append(param);
}

const char* encodingWord(MailTransferEncoding encoding) {
    switch (encoding) {
    case MailEncoding7Bit: return "7bit\r\n";
    case MailEncoding8Bit: return "8bit\r\n";
    case MailEncodingBase64: return "base64\r\n";
    case MailEncodingQuotedPrintable: return "quoted-printable\r\n";
    }
    // Values outside the enum are announced as 8bit, in step with appendBody, which writes such
    // bodies unencoded.
    return "8bit\r\n";
}

// Base64 (RFC 4648, "=" padding) in lines of 76 characters separated by
// CR LF, nothing after the last line: 57 input bytes make one line.
void appendBase64Lines(QByteArray& out, const char* data, qint64 length) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Exact output size: 58 bytes give 80 characters and (80 - 1) / 76 = 1 break, 82 in all; 57
    // bytes give 76 characters and no break.
    const qint64 encoded = (length + 2) / 3 * 4;
    const qint64 breaks = encoded > 0 ? (encoded - 1) / 76 : 0;
    const int start = out.size();
    out.resize(int(start + encoded + breaks * 2));
    // Taken after the resize, which may move the buffer.
    char* w = out.data() + start;
    const unsigned char* r = reinterpret_cast<const unsigned char*>(data);
    qint64 left = length;
    while (left > 0) {
        qint64 lineBytes = qMin<qint64>(57, left);
        // Reduced before the line is written, so that the test at the end of the loop knows
        // whether another line follows.
        left -= lineBytes;
        for (; lineBytes >= 3; lineBytes -= 3, r += 3) {
            const unsigned v = (unsigned(r[0]) << 16) | (unsigned(r[1]) << 8) | r[2];
            w[0] = alphabet[v >> 18];
            w[1] = alphabet[(v >> 12) & 63];
            w[2] = alphabet[(v >> 6) & 63];
            w[3] = alphabet[v & 63];
            w += 4;
        }
        // Only the last line can leave one or two bytes over, since 57 is a multiple of 3. A
        // single 0x4D gives the indexes 19 and 16, then padding: "TQ==".
        if (lineBytes > 0) {
            const unsigned v = (unsigned(r[0]) << 16) | (lineBytes == 2 ? unsigned(r[1]) << 8 : 0u);
            w[0] = alphabet[v >> 18];
            w[1] = alphabet[(v >> 12) & 63];
            w[2] = lineBytes == 2 ? alphabet[(v >> 6) & 63] : '=';
            w[3] = '=';
            w += 4;
            r += lineBytes;
        }
        if (left > 0) {
            w[0] = '\r';
            w[1] = '\n';
            w += 2;
        }
    }
}

}  // namespace

MailPart::MailPart() = default;
MailPart::~MailPart() = default;

bool MailPart::render(QString* error) {
    rendered = QByteArray();
    QString why;
    bool ok;
    try {
        ok = appendRendering(rendered, &why);
    } catch (const std::bad_alloc&) {
        ok = false;
        why = QStringLiteral("not enough memory to build the mail");
    }
    if (!ok) rendered = QByteArray();
    // Set after a failure as well, so renderedBytes returns the empty text instead of trying again
    // until unprepare or another render.
    prepared = true;
    if (error) *error = why;
    return ok;
}

void MailPart::unprepare() {
    rendered = QByteArray();
    prepared = false;
}

QString MailPart::renderText() {
    return QString::fromUtf8(renderedBytes());
}

const QByteArray& MailPart::renderedBytes() {
    if (!prepared) render();
    return rendered;
}

bool MailPart::loadContent(QString*) {
    return true;
}

bool MailPart::appendRendering(QByteArray& out, QString* error) {
    if (!loadContent(error)) {
        releaseContent();
        return false;
    }
    // Asked only after loadContent, because an override may inspect the loaded bytes to decide.
    const MailTransferEncoding enc = bodyEncoding();
    appendHeader(out, enc, QString());
    const bool ok = appendBody(out, enc, error);
    releaseContent();
    return ok;
}

void MailPart::appendHeader(QByteArray& out, MailTransferEncoding enc, const QString& boundary) const {
    out.append("Content-Type: ");
    appendHeaderValue(out, contentType);
    if (!contentName.isEmpty()) appendParameter(out, "name", contentName);
    if (!charset.isEmpty()) {
        out.append("; charset=");
        appendHeaderValue(out, charset);
    }
    if (!boundary.isEmpty()) {
        out.append("; boundary=");
        appendHeaderValue(out, boundary);
    }
    out.append("\r\n");
    out.append("Content-Transfer-Encoding: ");
    out.append(encodingWord(enc));
    if (!contentId.isEmpty()) {
        out.append("Content-ID: <");
        appendHeaderValue(out, contentId);
        out.append(">\r\n");
    }
    if (!disposition.isEmpty()) {
        out.append(disposition);
        if (!contentName.isEmpty()) appendParameter(out, "filename", contentName);
        out.append("\r\n");
    }
    out.append("\r\n");
}

bool MailPart::appendBody(QByteArray& out, MailTransferEncoding enc, QString* error) const {
    switch (enc) {
    case MailEncodingBase64: {
        // May exceed the real size by one line break, never fall short: 57 bytes reserve 76 + 2 +
        // 2 = 80 and use 78.
        const qint64 encoded = (qint64(content.size()) + 2) / 3 * 4;
        if (!reserveRoom(out, encoded + encoded / 76 * 2 + 2, error)) return false;
        appendBase64Lines(out, content.constData(), content.size());
        break;
    }
    case MailEncodingQuotedPrintable: {
        // Up to three characters per byte plus the soft breaks.
        if (!reserveRoom(out, lineFormatter.formattedSizeBound(qint64(content.size()) * 3) + 2, error)) return false;
        const QByteArray qp = QuotedPrintable::encode(content);
        lineFormatter.appendFormatted(out, qp.constData(), qp.size(), true);
        break;
    }
    default:
        if (!reserveRoom(out, qint64(content.size()) + 2, error)) return false;
        out.append(content);
        break;
    }
    // Ends the body's last line, so that a multipart's next delimiter starts at the beginning of a
    // line.
    out.append("\r\n");
    return true;
}

bool MailPart::reserveRoom(QByteArray& out, qint64 more, QString* error) {
    // Summed in 64 bits, since the estimate for a large body could overflow an int before the
    // limit is tested.
    const qint64 needed = qint64(out.size()) + more;
    if (needed > kMaxRenderedSize) {
        if (error)
            *error = QStringLiteral("the mail is too large (more than %1 MB once encoded)")
                         .arg(kMaxRenderedSize / (1024 * 1024));
        return false;
    }
    try {
        // A little room beyond the body for the delimiter lines that follow.
        if (out.capacity() < needed) out.reserve(int(qMin<qint64>(needed + 1024, kMaxRenderedSize + 1024)));
    } catch (const std::bad_alloc&) {
        if (error) *error = QStringLiteral("not enough memory to build the mail");
        return false;
    }
    return true;
}

bool MailPart::isContentTypeToken(const QString& type) {
    const int slash = type.indexOf(QLatin1Char('/'));
    // Covers a missing slash (-1) and an empty type or subtype. A second slash fails below because
    // "/" is no token character, and so does "text/plain; charset=x" at the semicolon.
    if (slash <= 0 || slash == type.size() - 1) return false;
    for (int i = 0; i < type.size(); ++i) {
        if (i == slash) continue;
        if (!isTokenChar(type.at(i).unicode())) return false;
    }
    return true;
}

bool MailPart::isContentIdText(const QString& id) {
    if (id.isEmpty()) return false;
    for (const QChar c : id)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F || c == QLatin1Char('<') || c == QLatin1Char('>')) return false;
    return true;
}

bool MailPart::checkHeaderValues(QString* error) const {
    const QString of =
        contentName.isEmpty() ? QString() : QStringLiteral(" of '%1'").arg(MailReasonText::shown(contentName));
    if (!isContentTypeToken(contentType)) {
        if (error) *error = QStringLiteral("invalid content type '%1'%2").arg(MailReasonText::shown(contentType), of);
        return false;
    }
    if (contentType.size() > kMaxContentType) {
        if (error)
            *error = QStringLiteral("the content type '%1'%2 has %3 characters (at most %4)")
                         .arg(MailReasonText::shown(contentType), of)
                         .arg(contentType.size())
                         .arg(kMaxContentType);
        return false;
    }
    if (!contentId.isEmpty() && !isContentIdText(contentId)) {
        if (error)
            *error = QStringLiteral("invalid Content-ID '%1'%2: an id is printable ASCII without blanks, '<' or '>'")
                         .arg(MailReasonText::shown(contentId), of);
        return false;
    }
    if (contentId.size() > kMaxContentId) {
        if (error)
            *error = QStringLiteral("the Content-ID '%1'%2 has %3 characters (at most %4)")
                         .arg(MailReasonText::shown(contentId), of)
                         .arg(contentId.size())
                         .arg(kMaxContentId);
        return false;
    }
    return true;
}
