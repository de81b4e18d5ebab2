#include "ToXMLStringTool.h"

static const char16_t* entityFor(char16_t c) {
    switch (c) {
    case u'&': return u"&amp;";
    case u'<': return u"&lt;";
    case u'>': return u"&gt;";
    case u'"': return u"&quot;";
    case u'\'': return u"&apos;";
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
    buffer.push_back(0);
    return buffer.data();
}

const char16_t* ToXMLStringTool::toXML(const QString& source) {
    return toXML(reinterpret_cast<const char16_t*>(source.utf16()));
}

QString ToXMLStringTool::escape(const QString& source) {
    ToXMLStringTool t;
    return QString::fromUtf16(t.toXML(source));
}

void ToXMLStringTool::freeBuffer() {
    std::vector<char16_t>().swap(buffer);
}
