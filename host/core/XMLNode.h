#pragma once
#include <QString>
#include <QVector>
#include <memory>

// An XML element as the host reads it from a graph document: a value type
// (copies share the element), attributes as UTF-16 texts or null, children
// in document order.
class XMLNode {
public:
    XMLNode() = default;  // the empty node
    static XMLNode emptyNode() { return XMLNode(); }
    // Parses a document and returns its root element; on failure the empty
    // node, with the reason and line in *error and *errorLine.
    static XMLNode parseString(const QString& text, QString* error = nullptr, int* errorLine = nullptr);
    static XMLNode parseFile(const QString& path, QString* error = nullptr, int* errorLine = nullptr);
    // A new element, for building documents in code.
    static XMLNode createNode(const QString& name);

    bool isEmpty() const { return !d; }
    QString getName() const;
    int lineNumber() const;
    QString getText() const;  // the element's own character data

    int nAttribute() const;
    QString getAttributeName(int i) const;
    const char16_t* getAttributeValue(int i) const;
    // The value of the attribute `name` (UTF-16, zero-terminated) or null when
    // absent. With an index pointer the search starts at *i and, on a match,
    // *i becomes the match's index + 1.
    const char16_t* getAttribute(const char16_t* name, int* i = nullptr) const;
    const char16_t* getAttribute(const QString& name, int* i = nullptr) const;
    void addAttribute(const QString& name, const QString& value);

    int nChildNode() const;
    int nChildNode(const QString& name) const;
    XMLNode getChildNode(int i) const;
    // The next child named `name` from *i on (0 without a pointer); *i becomes its index + 1.
    XMLNode getChildNode(const QString& name, int* i = nullptr) const;
    void addChild(const XMLNode& child);

private:
    struct Data {
        QString name;
        QString text;
        int line = 0;
        QVector<QString> attrNames;
        QVector<QString> attrValues;
        QVector<XMLNode> children;
    };
    std::shared_ptr<Data> d;
    friend class XMLNodeParser;
};

// The host's readers of attribute values; each returns the default for a null text.
const char16_t* xmltoa(const char16_t* text, const char16_t* defaultValue = u"");
int xmltoi(const char16_t* text, int defaultValue = 0);
// "1", "true", "yes" give 1, "0", "false", "no" give 0, anything else the default.
char xmltob(const char16_t* text, char defaultValue = 0);
double xmltof(const char16_t* text, double defaultValue = 0.0);
