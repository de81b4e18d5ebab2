/*
 * Escapes text for XML attribute values and finds the characters that no reference can express.
 * Escaping lets those characters through unchanged, so a writer calls failIfUnwritable first and
 * skips the text when it returns true.
 */
#include "ToXMLStringTool.h"
#include "WideOStream.h"

static const char16_t* entityFor(char16_t c) {
    switch (c) {
    case u'&': return u"&amp;";
    case u'<': return u"&lt;";
    case u'>': return u"&gt;";
    case u'"': return u"&quot;";
    case u'\'': return u"&apos;";
    // An XML parser turns a raw tab or line break in an attribute value into a space, so these are
    // written as references to survive loading.
    case u'\t': return u"&#9;";
    case u'\n': return u"&#10;";
    case u'\r': return u"&#13;";
    default: return nullptr;
    }
}

const char16_t* ToXMLStringTool::toXML(const char16_t* source) {
    buffer.clear();
    if (source) {
        for (const char16_t* p = source; *p; ++p) {
            if (const char16_t* e = entityFor(*p)) {
                for (; *e; ++e) buffer.push_back(*e);
            } else {
                buffer.push_back(*p);
            }
        }
    }
    // The terminator is added even for a null source, which therefore gives an empty string.
    buffer.push_back(0);
    return buffer.data();
}

const char16_t* ToXMLStringTool::toXML(const QString& source) {
    return toXML(reinterpret_cast<const char16_t*>(source.utf16()));
}

QString ToXMLStringTool::escape(const QString& source) {
    ToXMLStringTool t;
    // The result is copied into a QString before the local tool and its buffer go away.
    return QString::fromUtf16(t.toXML(source));
}

void ToXMLStringTool::freeBuffer() {
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<char16_t>().swap(buffer);
}

int ToXMLStringTool::firstUnwritable(const QString& text) {
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x20) {
            if (c != u'\t' && c != u'\n' && c != u'\r') return c;
        } else if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= n || !text.at(i + 1).isLowSurrogate()) return c;
            // Steps over the low half of a valid pair, which would otherwise be reported as
            // unpaired.
            ++i;
        } else if (QChar::isLowSurrogate(c) || c == 0xFFFE || c == 0xFFFF) {
            return c;
        }
    }
    return -1;
}

QString ToXMLStringTool::codeText(int code) {
    return QStringLiteral("U+%1").arg(code, 4, 16, QLatin1Char('0')).toUpper();
}

bool ToXMLStringTool::failIfUnwritable(WideOStream& out, const QString& text, const QString& subject, QString* reason) {
    const int bad = firstUnwritable(text);
    if (bad < 0) return false;
    const QString why =
        QStringLiteral("%1 holds the character %2, which a graph document cannot hold").arg(subject, codeText(bad));
    out.fail(why);
    if (reason) *reason = why;
    return true;
}
