#include "MailMessage.h"

#include "MailReasonText.h"

#include <QDateTime>
#include <QLocale>
#include <QSysInfo>
#include <QUrl>

#include <new>

namespace {

QByteArray withoutLineBreaks(const QString& value) {
    QByteArray bytes = value.toUtf8();
    return bytes.replace('\r', QByteArray()).replace('\n', QByteArray());
}

bool isLineBreak(QChar c) {
    return c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

bool isAscii(const QString& value) {
    for (const QChar c : value)
        if (c.unicode() >= 0x80) return false;
    return true;
}

// SMTP limits a line to 998 octets before its CR LF. An address list folds
// between its entries only when a line would pass that; an encoded word is
// at most 75 characters (RFC 2047), and a text that needs several goes one
// word per folded line.
constexpr int kMaxLineOctets = 998;
constexpr int kMaxEncodedWord = 75;
constexpr int kWordOverhead = 12;  // "=?utf-8?B?" and "?="
constexpr int kBWordBytes = (kMaxEncodedWord - kWordOverhead) / 4 * 3;  // 45 bytes, 60 Base64 characters
constexpr int kQWordText = kMaxEncodedWord - kWordOverhead;
// A plain subject longer than this could not share its line with
// "Subject: "; it goes as encoded words, and so does a display name whose
// list entry (name as written, quotes and escapes included, and address)
// would not fit on a line after the longest header name, "From:", and a ",".
constexpr int kMaxPlainSubject = kMaxLineOctets - 9;
constexpr int kMaxPlainEntry = kMaxLineOctets - 6;
// SMTP's limits on a path (RFC 5321, 4.5.3.1).
constexpr int kMaxLocalPart = 64;
constexpr int kMaxDomain = 255;
constexpr int kMaxAddress = 254;

int currentLineLength(const QByteArray& out) {
    return out.size() - (out.lastIndexOf('\n') + 1);
}

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// What a byte becomes in the Q form of RFC 2047: quoted-printable with "_",
// "?" and ":" encoded too, and blanks as "_".
bool isLiteralInQ(char ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    return c > 0x20 && c < 0x7F && c != '=' && c != '_' && c != '?' && c != ':';
}

void appendQByte(QByteArray& out, char ch) {
    static const char hex[] = "0123456789ABCDEF";
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == ' ') {
        out.append('_');
    } else if (isLiteralInQ(ch)) {
        out.append(ch);
    } else {
        out.append('=').append(hex[c >> 4]).append(hex[c & 0x0F]);
    }
}

// The text as "=?utf-8?B?...?=" (or Q) words of at most 75 characters,
// each holding whole characters, joined by folding white space. An empty
// text gives one empty word.
void appendEncodedWords(QByteArray& out, const QString& text, bool q) {
    const QByteArray utf8 = text.toUtf8();
    int start = 0;
    do {
        int end = start;
        int size = 0;
        // Whole UTF-8 sequences while the word has room.
        while (end < utf8.size()) {
            int next = end + 1;
            while (next < utf8.size() && isContinuationByte(utf8[next])) ++next;
            int more = next - end;
            if (q) {
                more = 0;
                for (int i = end; i < next; ++i) more += (utf8[i] == ' ' || isLiteralInQ(utf8[i])) ? 1 : 3;
            }
            if (size + more > (q ? kQWordText : kBWordBytes) && end > start) break;
            size += more;
            end = next;
        }
        if (start > 0) out.append("\r\n ");
        out.append(q ? "=?utf-8?Q?" : "=?utf-8?B?");
        if (q) {
            for (int i = start; i < end; ++i) appendQByte(out, utf8[i]);
        } else {
            out.append(utf8.mid(start, end - start).toBase64());
        }
        out.append("?=");
        start = end;
    } while (start < utf8.size());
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
    date.clear();
    messageId.clear();
    content.clear();
    rendered = QByteArray();
    headerLength = 0;
    contentPrepared = false;
}

void MailMessage::appendNameWord(QByteArray& out, const QString& rawName, int addressLength) const {
    if (rawName.isEmpty()) return;
    const QString name = unfoldedHeaderText(rawName);
    const bool encoded = headerEncoding == MailEncodingBase64 || headerEncoding == MailEncodingQuotedPrintable;
    QByteArray plain;
    if (!encoded && isAscii(name)) {
        // A name with a comma, angle bracket or other special would be read
        // as part of the address list: it goes as a quoted string.
        plain = name.toLatin1();
        bool special = false;
        for (char c : plain) special = special || QByteArray("()<>[]:;@\\,\"").contains(c);
        if (special) {
            QByteArray quoted = "\"";
            for (char c : plain) {
                if (c == '"' || c == '\\') quoted.append('\\');
                quoted.append(c);
            }
            plain = quoted + '"';
        }
        // " " + name + " <" + address + ">"
        if (1 + plain.size() + 3 + addressLength <= kMaxPlainEntry) {
            out.append(' ').append(plain);
            return;
        }
    }
    // Header bytes stay 7-bit and lines short: a name that cannot go as it
    // stands goes as encoded words, B unless Q was asked for. RFC 2047
    // readers join the words of a long name; python's address parser (3.11)
    // leaves a blank between them, as it does for the mails python writes.
    out.append(' ');
    appendEncodedWords(out, name, headerEncoding == MailEncodingQuotedPrintable);
}

void MailMessage::appendSubjectWord(QByteArray& out) const {
    const QString text = unfoldedHeaderText(subject);
    if (headerEncoding == MailEncodingBase64 || headerEncoding == MailEncodingQuotedPrintable || !isAscii(text) ||
        text.size() > kMaxPlainSubject) {
        appendEncodedWords(out, text, headerEncoding == MailEncodingQuotedPrintable);
    } else {
        out.append(text.toLatin1());
    }
}

void MailMessage::appendAddressList(QByteArray& out, const char* name, const QList<MailAddress*>& list) const {
    out.append(name);
    bool first = true;
    QByteArray entry;
    for (const MailAddress* address : list) {
        entry.clear();
        const QByteArray mailbox = withoutLineBreaks(asciiAddress(address->getAddress()));
        appendNameWord(entry, address->getName(), mailbox.size());
        entry.append(" <").append(mailbox).append('>');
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
    const QByteArray mailbox = withoutLineBreaks(asciiAddress(sender->getAddress()));
    out.append("From:");
    appendNameWord(out, sender->getName(), mailbox.size());
    out.append(" <").append(mailbox).append(">\r\n");
    appendAddressList(out, "To:", to);
    if (!cc.isEmpty()) appendAddressList(out, "Cc:", cc);
    out.append("Subject: ");
    appendSubjectWord(out);
    out.append("\r\n");
    out.append("Date: ").append(date).append("\r\n");
    out.append("Message-ID: ").append(messageId).append("\r\n");
    out.append("MIME-Version: 1.0\r\n");
    return out;
}

QByteArray MailMessage::dateText(const QDateTime& time) {
    // Qt's form leaves out the weekday; both are written in the C locale.
    return (QLocale::c().toString(time.date(), QStringLiteral("ddd, ")) + time.toString(Qt::RFC2822Date)).toLatin1();
}

bool MailMessage::isDomainName(const QString& domain) {
    // Letters, digits and hyphens in dot-separated labels: what an id's
    // right-hand side may hold without quoting, in 7 bits.
    if (domain.isEmpty() || domain.size() > 253) return false;
    for (const QString& label : domain.split(QLatin1Char('.'))) {
        if (label.isEmpty()) return false;
        for (const QChar c : label)
            if (!(c.unicode() < 0x80 && (c.isLetterOrNumber() || c == QLatin1Char('-')))) return false;
    }
    return true;
}

QByteArray MailMessage::newMessageId(const QString& senderAddress) {
    QString domain = senderAddress.mid(senderAddress.lastIndexOf(QLatin1Char('@')) + 1);
    if (!senderAddress.contains(QLatin1Char('@')) || !isDomainName(domain)) domain = QSysInfo::machineHostName();
    if (!isDomainName(domain)) domain = QStringLiteral("localhost");
    return '<' + MailMultipart::newBoundary().toLatin1() + '@' + domain.toLatin1() + '>';
}

bool MailMessage::render(QString* error) {
    if (!sender) {
        if (error) *error = QStringLiteral("the mail has no sender");
        return false;
    }
    try {
        // Fixed at the first rendering: a mail sent again after a failure
        // is the same mail.
        if (messageId.isEmpty()) {
            date = dateText(QDateTime::currentDateTime());
            messageId = newMessageId(asciiAddress(sender->getAddress()));
        }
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

QString MailMessage::unfoldedHeaderText(const QString& text) {
    // As a reader shows a folded header: each run of line breaks is one blank.
    if (!text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n'))) return text;
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text.at(i))) {
            out.append(text.at(i));
            continue;
        }
        while (i + 1 < text.size() && isLineBreak(text.at(i + 1))) ++i;
        out.append(QLatin1Char(' '));
    }
    return out;
}

int MailMessage::forbiddenControl(const QString& text) {
    // DEL too: python's address parser flags it as a defect even inside an
    // encoded word.
    for (const QChar c : text)
        if ((c.unicode() < 0x20 && c != QLatin1Char('\t') && !isLineBreak(c)) || c.unicode() == 0x7F)
            return c.unicode();
    return -1;
}

QString MailMessage::asciiAddress(const QString& address) {
    const int at = address.lastIndexOf(QLatin1Char('@'));
    if (at < 0) return address;
    const QString domain = address.mid(at + 1);
    if (isAscii(domain)) return address;
    const QByteArray ace = QUrl::toAce(domain);
    if (ace.isEmpty()) return address;
    return address.left(at + 1) + QString::fromLatin1(ace);
}

bool MailMessage::isValidEnvelopeAddress(const QString& address) {
    return addressProblem(QString(), address).isEmpty();
}

QString MailMessage::addressProblem(const QString& what, const QString& address) {
    const QString the = QStringLiteral("the %1 address '%2'").arg(what, MailReasonText::shown(address));
    for (const QChar c : address) {
        if (isLineBreak(c)) return the + QStringLiteral(" holds a line break");
        if (c.unicode() == 0) return the + QStringLiteral(" holds a NUL character");
    }
    // The null path "<>" is a sender's only (bounces); no server may take
    // it as a recipient, though some do.
    if (address.isEmpty()) return QStringLiteral("the %1 address is empty").arg(what);
    const QString invalid = QStringLiteral("invalid %1 address '%2'").arg(what, MailReasonText::shown(address));
    for (const QChar c : address) {
        if (c == QLatin1Char('<') || c == QLatin1Char('>') || c.isSpace()) return invalid;
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control) return invalid;
    }
    // local "@" domain, both parts there; an "@" in the local part only
    // inside a quoted string.
    const int at = address.lastIndexOf(QLatin1Char('@'));
    const QString local = address.left(at);
    const bool quotedLocal = local.size() >= 2 && local.startsWith(QLatin1Char('"')) && local.endsWith(QLatin1Char('"'));
    if (at <= 0 || at == address.size() - 1 || (local.contains(QLatin1Char('@')) && !quotedLocal)) return invalid;
    if (!isAscii(local))
        return the + QStringLiteral(" has the non-ASCII local part '%1', which needs SMTPUTF8 (not spoken here)")
                         .arg(MailReasonText::shown(local));
    if (local.size() > kMaxLocalPart)
        return the + QStringLiteral(" has a local part of %1 octets (at most %2)").arg(local.size()).arg(kMaxLocalPart);
    const QString domain = address.mid(at + 1);
    QByteArray ascii = domain.toLatin1();
    if (!isAscii(domain)) {
        ascii = QUrl::toAce(domain);
        if (ascii.isEmpty()) {
            const int octets = domain.toUtf8().size();
            if (octets > kMaxDomain)
                return the + QStringLiteral(" has a domain of %1 octets (at most %2)").arg(octets).arg(kMaxDomain);
            return the + QStringLiteral(" has a domain without an ASCII (IDNA) form");
        }
    }
    if (ascii.size() > kMaxDomain)
        return the + QStringLiteral(" has a domain of %1 octets (at most %2)").arg(ascii.size()).arg(kMaxDomain);
    const int whole = local.size() + 1 + ascii.size();
    if (whole > kMaxAddress) return the + QStringLiteral(" has %1 octets (at most %2)").arg(whole).arg(kMaxAddress);
    return QString();
}

bool MailMessage::validate(QString* error) const {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    auto checkAddress = [&](const QString& what, const MailAddress* address) {
        const QString problem = addressProblem(what, address->getAddress());
        if (!problem.isEmpty()) return fail(problem);
        const int control = forbiddenControl(address->getName());
        if (control >= 0)
            return fail(QStringLiteral("the name of the %1 address '%2' holds the control character U+%3")
                            .arg(what, MailReasonText::shown(address->getAddress()))
                            .arg(control, 4, 16, QLatin1Char('0')));
        return true;
    };
    if (!sender) return fail(QStringLiteral("the mail has no sender"));
    if (sender->getAddress().isEmpty()) return fail(QStringLiteral("no sender address"));
    if (!checkAddress(QStringLiteral("sender"), sender)) return false;
    const struct {
        const QList<MailAddress*>* list;
        const char* what;
    } lists[] = {{&to, "To"}, {&cc, "Cc"}, {&bcc, "Bcc"}};
    for (const auto& entry : lists)
        for (const MailAddress* address : *entry.list)
            if (!checkAddress(QString::fromLatin1(entry.what), address)) return false;
    const int control = forbiddenControl(subject);
    if (control >= 0)
        return fail(QStringLiteral("the subject holds the control character U+%1").arg(control, 4, 16, QLatin1Char('0')));
    return content.checkHeaderValues(error);
}
