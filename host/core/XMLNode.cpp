/*
 * Reads XML text or a file into a tree of nodes, then serves attributes and children by index or
 * by name. Both parse entry points feed one token loop, which builds the tree with the same
 * createNode, addAttribute and addChild that callers can use. A node is a handle to a shared
 * element, so the loop can link an element to its parent before its text and children have
 * arrived. The functions at the end turn an attribute's text, or null, into a usable value with a
 * default.
 */
#include "XMLNode.h"
#include <QFile>
#include <QXmlStreamReader>
#include <cstdlib>
#include <clocale>

class XMLNodeParser {
public:
    static XMLNode parse(QXmlStreamReader& r, QString* error, int* errorLine) {
        XMLNode root;
        // The elements still open, innermost last. They share their data with the copies in the
        // tree, so what is added through stack.last() appears there too.
        QVector<XMLNode> stack;
        while (!r.atEnd()) {
            QXmlStreamReader::TokenType t = r.readNext();
            if (t == QXmlStreamReader::StartElement) {
                // Elements lose their namespace prefix while attributes keep it: an element a:b is
                // stored as b, its attribute c:d as c:d.
                XMLNode n = XMLNode::createNode(r.name().toString());
                n.d->line = int(r.lineNumber());
                for (const QXmlStreamAttribute& a : r.attributes())
                    n.addAttribute(a.qualifiedName().toString(), a.value().toString());
                if (stack.isEmpty()) {
                    if (!root.isEmpty()) break;
                    root = n;
                } else {
                    stack.last().addChild(n);
                }
                stack.push_back(n);
            } else if (t == QXmlStreamReader::EndElement) {
                if (!stack.isEmpty()) stack.pop_back();
            } else if (t == QXmlStreamReader::Characters && !stack.isEmpty() && !r.isWhitespace()) {
                // Text pieces around child elements are joined, so <a>x<b/>y</a> gives "xy". A
                // piece of nothing but whitespace, such as indentation, is dropped.
                stack.last().d->text += r.text();
            }
        }
        // A syntax error discards the part of the tree already built, so callers get a whole
        // document or the empty node.
        if (r.hasError()) {
            if (error) *error = r.errorString();
            if (errorLine) *errorLine = int(r.lineNumber());
            return XMLNode();
        }
        if (root.isEmpty()) {
            if (error) *error = QStringLiteral("no element found");
            if (errorLine) *errorLine = int(r.lineNumber());
        }
        // On success *error and *errorLine stay as the caller set them; test the returned node
        // instead.
        return root;
    }
};

XMLNode XMLNode::parseString(const QString& text, QString* error, int* errorLine) {
    QXmlStreamReader r(text);
    return XMLNodeParser::parse(r, error, errorLine);
}

XMLNode XMLNode::parseFile(const QString& path, QString* error, int* errorLine) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("cannot open '%1': %2").arg(path, f.errorString());
        if (errorLine) *errorLine = 0;
        return XMLNode();
    }
    QXmlStreamReader r(&f);
    return XMLNodeParser::parse(r, error, errorLine);
}

XMLNode XMLNode::createNode(const QString& name) {
    XMLNode n;
    n.d = std::make_shared<Data>();
    n.d->name = name;
    return n;
}

QString XMLNode::getName() const { return d ? d->name : QString(); }
int XMLNode::lineNumber() const { return d ? d->line : 0; }
QString XMLNode::getText() const { return d ? d->text : QString(); }
int XMLNode::nAttribute() const { return d ? d->attrNames.size() : 0; }

QString XMLNode::getAttributeName(int i) const {
    if (!d || i < 0 || i >= d->attrNames.size()) return QString();
    return d->attrNames[i];
}

// The pointer leads into the string the element holds, so copy the text if it must outlive the
// element.
const char16_t* XMLNode::getAttributeValue(int i) const {
    if (!d || i < 0 || i >= d->attrValues.size()) return nullptr;
    return reinterpret_cast<const char16_t*>(d->attrValues[i].utf16());
}

const char16_t* XMLNode::getAttribute(const char16_t* name, int* i) const {
    return getAttribute(QString::fromUtf16(name), i);
}

const char16_t* XMLNode::getAttribute(const QString& name, int* i) const {
    if (!d) return nullptr;
    int start = i ? *i : 0;
    for (int k = start < 0 ? 0 : start; k < d->attrNames.size(); ++k) {
        if (d->attrNames[k] == name) {
            if (i) *i = k + 1;
            return reinterpret_cast<const char16_t*>(d->attrValues[k].utf16());
        }
    }
    return nullptr;
}

// The two lists grow together, because one index serves both. Duplicate names are accepted, and a
// search from 0 finds the first.
void XMLNode::addAttribute(const QString& name, const QString& value) {
    if (!d) return;
    d->attrNames.push_back(name);
    d->attrValues.push_back(value);
}

int XMLNode::nChildNode() const { return d ? d->children.size() : 0; }

int XMLNode::nChildNode(const QString& name) const {
    int n = 0;
    if (d)
        for (const XMLNode& c : d->children)
            if (c.getName() == name) ++n;
    return n;
}

XMLNode XMLNode::getChildNode(int i) const {
    if (!d || i < 0 || i >= d->children.size()) return XMLNode();
    return d->children[i];
}

// With children a, b, a and *i = 0, repeated calls for "a" return index 0 (*i = 1), index 2 (*i =
// 3), then the empty node with *i still 3. A negative start counts as 0.
XMLNode XMLNode::getChildNode(const QString& name, int* i) const {
    if (!d) return XMLNode();
    int start = i ? *i : 0;
    for (int k = start < 0 ? 0 : start; k < d->children.size(); ++k) {
        if (d->children[k].getName() == name) {
            if (i) *i = k + 1;
            return d->children[k];
        }
    }
    return XMLNode();
}

// The child is shared, not cloned: a later change through the caller's handle shows in the tree.
void XMLNode::addChild(const XMLNode& child) {
    if (d && !child.isEmpty()) d->children.push_back(child);
}

// Null alone is replaced; an empty text is returned as it is.
const char16_t* xmltoa(const char16_t* text, const char16_t* defaultValue) {
    return text ? text : defaultValue;
}

// The whole trimmed text must be a number that fits an int: " 12 " gives 12, while "12px" and
// "3000000000" give the default.
int xmltoi(const char16_t* text, int defaultValue) {
    if (!text) return defaultValue;
    bool ok = false;
    int v = QString::fromUtf16(text).trimmed().toInt(&ok);
    return ok ? v : defaultValue;
}

char xmltob(const char16_t* text, char defaultValue) {
    if (!text) return defaultValue;
    QString s = QString::fromUtf16(text).trimmed().toLower();
    if (s == QLatin1String("1") || s == QLatin1String("true") || s == QLatin1String("yes")) return 1;
    if (s == QLatin1String("0") || s == QLatin1String("false") || s == QLatin1String("no")) return 0;
    return defaultValue;
}

double xmltof(const char16_t* text, double defaultValue) {
    if (!text) return defaultValue;
    bool ok = false;
    // QString::toDouble always reads the C locale's form.
    double v = QString::fromUtf16(text).trimmed().toDouble(&ok);
    return ok ? v : defaultValue;
}
