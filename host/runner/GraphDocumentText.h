#pragma once
#include <QByteArray>
#include <QString>
#include <QVector>

// The bytes of a graph document as read, with the places of the root's
// child elements, so that one element can be rewritten and every other
// byte (the other actions, Links, comments, whitespace) kept as it was.
class GraphDocumentText {
public:
    struct Span {
        int begin = 0;  // at "<"
        int end = 0;    // after the closing ">"
        QByteArray name;
    };

    // False with error() set when the file cannot be read or its tags do not nest.
    bool load(const QString& path);
    bool setBytes(const QByteArray& bytes);
    const QByteArray& bytes() const { return text; }
    // The root's child elements, in document order (as XMLNode lists them).
    const QVector<Span>& children() const { return spans; }
    // Replaces child i's element with `element` (written as UTF-8).
    bool replaceChild(int i, const QString& element);
    // Writes to a temporary file beside `path` and renames it over `path`.
    bool save(const QString& path);
    const QString& error() const { return err; }

private:
    bool scan();
    bool fail(const QString& why);
    QByteArray text;
    QVector<Span> spans;
    QString err;
};
