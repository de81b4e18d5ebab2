/*
 * Expands ${name} variables in texts and converts between full paths and paths relative to the
 * data folder, written with a ":/" prefix. expandFile resolves variables before it looks at the
 * prefix, while contractFile goes the other way and leaves variables alone.
 */
#include "GlobalParameters.h"
#include <QDir>
#include <QFileInfo>

QString GlobalParameters::expandString(const QString& text) const {
    if (variables.isEmpty() || !text.contains(QLatin1String("${"))) return text;
    QString out;
    out.reserve(text.size());
    int i = 0;
    while (i < text.size()) {
        int start = text.indexOf(QLatin1String("${"), i);
        if (start < 0) { out += text.midRef(i); break; }
        int end = text.indexOf(QLatin1Char('}'), start + 2);
        // An opening without a closing brace is plain text up to the end.
        if (end < 0) { out += text.midRef(i); break; }
        out += text.midRef(i, start - i);
        QString name = text.mid(start + 2, end - start - 2);
        auto it = variables.constFind(name);
        // Inserted values are not scanned again, so a variable cannot refer to itself endlessly.
        // With x = 1, "a${x}b" has start 1 and end 4, gives "a1", then resumes at 5 for "b". An
        // unknown name stays as written, braces included.
        if (it != variables.constEnd()) out += it.value();
        else out += text.midRef(start, end - start + 1);
        i = end + 1;
    }
    return out;
}

QStringList GlobalParameters::missingVariables(const QString& text) const {
    // The names expandString looks up, found the same way.
    QStringList missing;
    int i = 0;
    for (;;) {
        const int start = text.indexOf(QLatin1String("${"), i);
        if (start < 0) break;
        const int end = text.indexOf(QLatin1Char('}'), start + 2);
        if (end < 0) break;
        const QString name = text.mid(start + 2, end - start - 2);
        // Each missing name is listed once, in order of first appearance.
        if (!variables.contains(name) && !missing.contains(name)) missing << name;
        i = end + 1;
    }
    return missing;
}

static const QLatin1String dataPrefix(":/");

QString GlobalParameters::expandFile(const QString& path) const {
    QString p = expandString(path);
    if (p.startsWith(dataPrefix)) {
        p = p.mid(dataPrefix.size());
        if (p.isEmpty()) return dataDir.isEmpty() ? QStringLiteral(".") : dataDir;
    }
    if (p.isEmpty() || dataDir.isEmpty() || QDir::isAbsolutePath(p)) return p;
    return QDir(dataDir).filePath(p);
}

QString GlobalParameters::contractFile(const QString& path) const {
    if (dataDir.isEmpty() || path.isEmpty() || path.startsWith(dataPrefix)) return path;
    QString base = QDir::cleanPath(QDir(dataDir).absolutePath());
    QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (p == base) return dataPrefix;
    // The slash keeps sibling folders apart: with base "/data", "/data/a.csv" becomes ":/a.csv"
    // but "/database/a.csv" is returned unchanged.
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');  // the root folder keeps its slash
    if (p.startsWith(base)) return dataPrefix + p.mid(base.size());
    return path;
}

QString GlobalParameters::dataDirRead() const { return lastReadDir.isEmpty() ? dataDir : lastReadDir; }

void GlobalParameters::setDataDirRead(const QString& path) {
    QFileInfo fi(path);
    // A path that is not an existing folder counts as a file, so its parent folder is kept.
    lastReadDir = fi.isDir() ? fi.absoluteFilePath() : fi.absolutePath();
}
