/*
 * Finds where the root's children begin and end in the raw bytes, so that one of them can be
 * replaced without reformatting the rest. Loading and replacing both end in scan(), which rebuilds
 * the spans from the text, so offsets taken earlier hold only until the next change. Saving writes
 * the bytes as they stand.
 */
#include "GraphDocumentText.h"
#include <QFile>
#include <QSaveFile>
#include <cstring>

bool GraphDocumentText::fail(const QString& why) {
    err = why;
    return false;
}

bool GraphDocumentText::load(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return fail(QStringLiteral("cannot open '%1': %2").arg(path, f.errorString()));
    return setBytes(f.readAll());
}

bool GraphDocumentText::setBytes(const QByteArray& bytes) {
    text = bytes;
    return scan();
}

// A tag scanner, enough for a document that the XML reader has accepted:
// declarations, comments, CDATA and processing instructions are skipped,
// quoted attribute values may hold ">" and "/".
bool GraphDocumentText::scan() {
    spans.clear();
    const int n = text.size();
    // Counts the open elements. With a root G holding A and B, and C inside B, A and B start at
    // depth 1 and get spans, while C starts at depth 2 and gets none.
    int depth = 0;
    Span current;
    auto skipTo = [&](int from, const char* end) {
        const int at = text.indexOf(end, from);
        return at < 0 ? -1 : at + int(qstrlen(end));
    };
    for (int i = 0; i < n;) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        // Comments and CDATA are tested before the general "!" case, which would stop at the first
        // ">" inside their text.
        if (text.mid(i, 4) == "<!--") {
            i = skipTo(i + 4, "-->");
        } else if (text.mid(i, 9) == "<![CDATA[") {
            i = skipTo(i + 9, "]]>");
        } else if (i + 1 < n && text[i + 1] == '?') {
            i = skipTo(i + 2, "?>");
        } else if (i + 1 < n && text[i + 1] == '!') {
            i = skipTo(i + 2, ">");  // DOCTYPE without an internal subset
        } else if (i + 1 < n && text[i + 1] == '/') {
            const int close = skipTo(i + 2, ">");
            if (close < 0) return fail(QStringLiteral("an end tag is not closed"));
            if (--depth < 0) return fail(QStringLiteral("an end tag has no start"));
            // Depth 1 after the decrement means a child of the root has just closed; its start is
            // still in current, which deeper elements leave alone.
            if (depth == 1) {
                current.end = close;
                spans.push_back(current);
            }
            i = close;
        } else {
            const int start = i;
            int j = i + 1;
            while (j < n && !strchr(" \t\r\n/>", text[j])) ++j;
            const QByteArray name = text.mid(i + 1, j - i - 1);
            char quote = 0;
            for (; j < n; ++j) {
                const char c = text[j];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (j >= n) return fail(QStringLiteral("a start tag is not closed"));
            // A tag that closes itself has no end tag to come, so its span is stored at once and
            // depth stays.
            const bool empty = text[j - 1] == '/';
            if (depth == 1) {
                current = Span{start, j + 1, name};
                if (empty) spans.push_back(current);
            }
            if (!empty) ++depth;
            i = j + 1;
        }
        if (i < 0) return fail(QStringLiteral("the document ends inside markup"));
    }
    return true;
}

bool GraphDocumentText::replaceChild(int i, const QString& element) {
    if (i < 0 || i >= spans.size()) return fail(QStringLiteral("no element %1 in the document").arg(i));
    const Span s = spans[i];
    // A new length moves the later offsets, hence the rescan. The text stays changed even if that
    // scan fails, so a caller that may back out works on a copy, as GraphEditor::writeBack does.
    text.replace(s.begin, s.end - s.begin, element.toUtf8());
    return scan();
}

bool GraphDocumentText::save(const QString& path) {
    QSaveFile f(path);
    // QSaveFile replaces the target at commit(); after a failed or short write the old file is
    // still in place.
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit())
        return fail(QStringLiteral("cannot write '%1': %2").arg(path, f.errorString()));
    return true;
}
