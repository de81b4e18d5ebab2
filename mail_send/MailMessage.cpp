#include "MailMessage.h"

#include "QuotedPrintable.h"

#include <new>

namespace {

QByteArray withoutLineBreaks(const QString& value) {
    QByteArray bytes = value.toUtf8();
    return bytes.replace('\r', QByteArray()).replace('\n', QByteArray());
}

// The Q form of RFC 2047: quoted-printable with "_", "?" and ":" encoded
// too, then blanks as "_".
QByteArray qText(const QString& value) {
    QByteArray out = QuotedPrintable::encode(value.toUtf8());
    out.replace("_", "=5F").replace("?", "=3F").replace(":", "=3A").replace(' ', '_');
    return out;
}

// SMTP limits a line to 998 octets before its CR LF. Header lines are
// written on one line as long as they fit; beyond that an address list is
// folded between its entries and a B-encoded subject is split into words of
// at most 75 characters (RFC 2047), one per folded line.
constexpr int kMaxLineOctets = 998;
constexpr int kLongWord = 900;
constexpr int kWordBytes = 45;  // 60 Base64 characters, 72 with "=?utf-8?B?" and "?="

int currentLineLength(const QByteArray& out) {
    return out.size() - (out.lastIndexOf('\n') + 1);
}

// "=?utf-8?B?...?=", or several such words on folded lines when one would
// be too long.
void appendBWords(QByteArray& out, const QByteArray& utf8) {
    const QByteArray whole = "=?utf-8?B?" + utf8.toBase64() + "?=";
    if (whole.size() <= kLongWord) {
        out.append(whole);
        return;
    }
    int start = 0;
    bool first = true;
    while (start < utf8.size()) {
        int end = qMin(start + kWordBytes, utf8.size());
        // Never cut a UTF-8 sequence: back up over continuation bytes.
        while (end < utf8.size() && end > start + 1 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
        if (!first) out.append("\r\n ");
        out.append("=?utf-8?B?").append(utf8.mid(start, end - start).toBase64()).append("?=");
        first = false;
        start = end;
    }
}

}  // namespace

MailMessage::MailMessage() = default;
MailMessage::~MailMessage() = default;

const QList<MailAddress*>& MailMessage::recipients(int type) const {
    if (type == 1) return cc;
    if (type == 2) return bcc;
    return to;
}

void MailMessage::clear() {
    to.clear();
    cc.clear();
    bcc.clear();
    subject.clear();
    content.clear();
    rendered = QByteArray();
    headerLength = 0;
    contentPrepared = false;
}

void MailMessage::appendNameWord(QByteArray& out, const QString& name) const {
    if (name.isEmpty()) return;
    if (headerEncoding == MailEncodingBase64) {
        // One word however long: receivers put a blank between adjacent
        // encoded words of a display name.
        out.append(" =?utf-8?B?").append(name.toUtf8().toBase64()).append("?=");
    } else if (headerEncoding == MailEncodingQuotedPrintable) {
        out.append(" =?utf-8?Q?").append(qText(name)).append("?=");
    } else {
        // A name with a comma, angle bracket or other special would be read
        // as part of the address list: it goes as a quoted string.
        const QByteArray plain = withoutLineBreaks(name);
        bool special = false;
        for (char c : plain) special = special || QByteArray("()<>[]:;@\\,\"").contains(c);
        if (!special) {
            out.append(' ').append(plain);
            return;
        }
        out.append(" \"");
        for (char c : plain) {
            if (c == '"' || c == '\\') out.append('\\');
            out.append(c);
        }
        out.append('"');
    }
}

void MailMessage::appendSubjectWord(QByteArray& out) const {
    if (headerEncoding == MailEncodingBase64) {
        appendBWords(out, subject.toUtf8());
    } else if (headerEncoding == MailEncodingQuotedPrintable) {
        out.append("=?utf-8?Q?").append(qText(subject)).append("?=");
    } else {
        out.append(withoutLineBreaks(subject));
    }
}

void MailMessage::appendAddressList(QByteArray& out, const char* name, const QList<MailAddress*>& list) const {
    out.append(name);
    bool first = true;
    QByteArray entry;
    for (const MailAddress* address : list) {
        entry.clear();
        appendNameWord(entry, address->getName());
        entry.append(" <").append(withoutLineBreaks(address->getAddress())).append('>');
        if (!first) out.append(',');
        // The entry starts with a blank, so a line break before it folds.
        const int firstLine = entry.indexOf('\n') < 0 ? entry.size() : entry.indexOf('\n');
        if (!first && currentLineLength(out) + firstLine > kMaxLineOctets) out.append("\r\n");
        first = false;
        out.append(entry);
    }
    out.append("\r\n");
}

QByteArray MailMessage::renderHeader() const {
    QByteArray out;
    out.append("From:");
    appendNameWord(out, sender->getName());
    out.append(" <").append(withoutLineBreaks(sender->getAddress())).append(">\r\n");
    appendAddressList(out, "To:", to);
    if (!cc.isEmpty()) appendAddressList(out, "Cc:", cc);
    out.append("Subject: ");
    appendSubjectWord(out);
    out.append("\r\n");
    out.append("MIME-Version: 1.0\r\n");
    return out;
}

bool MailMessage::render(QString* error) {
    if (!sender) {
        if (error) *error = QStringLiteral("the mail has no sender");
        return false;
    }
    try {
        const QByteArray header = renderHeader();
        if (contentPrepared) {
            rendered.replace(0, headerLength, header);
            headerLength = header.size();
            return true;
        }
        rendered = header;
        headerLength = header.size();
        QString why;
        if (!content.appendRendering(rendered, &why)) {
            rendered = QByteArray();
            headerLength = 0;
            if (error) *error = why;
            return false;
        }
        contentPrepared = true;
        return true;
    } catch (const std::bad_alloc&) {
        rendered = QByteArray();
        headerLength = 0;
        contentPrepared = false;
        if (error) *error = QStringLiteral("not enough memory to build the mail");
        return false;
    }
}

QString MailMessage::toString() {
    if (!render()) return QString();
    try {
        return QString::fromUtf8(rendered);
    } catch (const std::bad_alloc&) {
        return QString();
    }
}

bool MailMessage::isValidEnvelopeAddress(const QString& address) {
    for (const QChar c : address) {
        if (c == QLatin1Char('<') || c == QLatin1Char('>') || c.isSpace()) return false;
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control) return false;
    }
    return true;
}

bool MailMessage::validate(QString* error) const {
    auto refuse = [&](const QString& what, const QString& address) {
        if (error) *error = QStringLiteral("invalid %1 address '%2'").arg(what, address);
        return false;
    };
    if (!sender) {
        if (error) *error = QStringLiteral("the mail has no sender");
        return false;
    }
    if (!isValidEnvelopeAddress(sender->getAddress())) return refuse(QStringLiteral("sender"), sender->getAddress());
    const struct {
        const QList<MailAddress*>* list;
        const char* what;
    } lists[] = {{&to, "To"}, {&cc, "Cc"}, {&bcc, "Bcc"}};
    for (const auto& entry : lists)
        for (const MailAddress* address : *entry.list)
            if (!isValidEnvelopeAddress(address->getAddress()))
                return refuse(QString::fromLatin1(entry.what), address->getAddress());
    return content.checkContentTypes(error);
}
