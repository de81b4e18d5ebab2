#include "MailAddressList.h"

#include "MailDecoder.h"

#include <QStringList>

#include <cstring>

namespace {

bool isSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

// The characters that a display name may hold only inside a quoted string.
bool isSpecial(QChar c)
{
    return c.unicode() < 0x80 && c.unicode() != 0 && std::strchr("()<>@,;:\\\".[]", c.toLatin1()) != nullptr;
}

bool hasEncodedWord(const QString& s, int from, int to)
{
    return s.midRef(from, to - from).contains(QLatin1String("=?"));
}

// Where the quoted string that starts at i ends: after its closing quote,
// or at the end of s when it has none.
int quotedEnd(const QString& s, int i, bool* closed = nullptr)
{
    const int n = s.size();
    for (++i; i < n; ++i) {
        if (s.at(i) == QLatin1Char('\\')) {
            ++i;
        } else if (s.at(i) == QLatin1Char('"')) {
            if (closed)
                *closed = true;
            return i + 1;
        }
    }
    if (closed)
        *closed = false;
    return n;
}

// The same for a comment, which may hold comments.
int commentEnd(const QString& s, int i, bool* closed = nullptr)
{
    const int n = s.size();
    int depth = 0;
    for (; i < n; ++i) {
        const QChar c = s.at(i);
        if (c == QLatin1Char('\\')) {
            ++i;
        } else if (c == QLatin1Char('(')) {
            ++depth;
        } else if (c == QLatin1Char(')') && --depth == 0) {
            if (closed)
                *closed = true;
            return i + 1;
        }
    }
    if (closed)
        *closed = false;
    return n;
}

int angleEnd(const QString& s, int i)
{
    const int n = s.size();
    for (++i; i < n; ++i) {
        if (s.at(i) == QLatin1Char('"'))
            i = quotedEnd(s, i) - 1;
        else if (s.at(i) == QLatin1Char('>'))
            return i + 1;
    }
    return n;
}

// The text between from and to with its backslash pairs undone.
QString unescaped(const QString& s, int from, int to)
{
    QString out;
    out.reserve(to - from);
    for (int i = from; i < to; ++i) {
        if (s.at(i) == QLatin1Char('\\') && i + 1 < to)
            ++i;
        out += s.at(i);
    }
    return out;
}

// A backslash before every backslash and every character of `chars`.
QString escaped(const QString& text, const char* chars)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || (c.unicode() < 0x80 && c.unicode() != 0 && std::strchr(chars, c.toLatin1())))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

class Writer {
public:
    Writer(const QString& value, MailDecoder& decoder) : s(value), d(decoder) {}

    // Text copied as it stands, but for its comments.
    void raw(int from, int to)
    {
        int i = from;
        while (i < to) {
            const QChar c = s.at(i);
            int next = i + 1;
            if (c == QLatin1Char('"'))
                next = quotedEnd(s, i);
            else if (c == QLatin1Char('<'))
                next = angleEnd(s, i);
            if (c == QLatin1Char('(')) {
                next = qMin(commentEnd(s, i), to);
                out += comment(i, next);
            } else {
                next = qMin(next, to);
                out += s.midRef(i, next - i);
            }
            i = next;
        }
    }

    // A display name or a group name.
    void phrase(int from, int to)
    {
        if (!hasEncodedWord(s, from, to)) {
            raw(from, to);
            return;
        }
        int start = from;
        int end = to;
        while (start < end && isSpace(s.at(start)))
            ++start;
        while (end > start && isSpace(s.at(end - 1)))
            --end;
        out += s.midRef(from, start - from);

        QString name;
        QStringList comments;
        int runStart = start;
        auto endRun = [&](int at) { name += d.decodeEncodedWords(s.mid(runStart, at - runStart)); };
        int i = start;
        while (i < end) {
            const QChar c = s.at(i);
            if (c == QLatin1Char('"')) {
                endRun(i);
                bool closed = false;
                const int next = qMin(quotedEnd(s, i, &closed), end);
                name += d.decodeEncodedWords(unescaped(s, i + 1, closed ? next - 1 : next));
                i = runStart = next;
            } else if (c == QLatin1Char('(')) {
                endRun(i);
                const int next = qMin(commentEnd(s, i), end);
                comments << comment(i, next);
                i = runStart = next;
            } else {
                ++i;
            }
        }
        endRun(end);
        name = name.trimmed();

        bool special = false;
        for (const QChar c : name)
            special = special || isSpecial(c);
        out += special ? QLatin1Char('"') + escaped(name, "\"") + QLatin1Char('"') : name;
        for (const QString& c : comments)
            out += QLatin1Char(' ') + c;
        out += s.midRef(end, to - end);
    }

    // A comment, its encoded words decoded and what they gave escaped, so
    // that it stays one comment.
    QString comment(int from, int to) const
    {
        if (!hasEncodedWord(s, from, to))
            return s.mid(from, to - from);
        bool closed = false;
        commentEnd(s, from, &closed);
        const QString text = d.decodeEncodedWords(unescaped(s, from + 1, closed ? to - 1 : to));
        return QLatin1Char('(') + escaped(text, "()") + QLatin1Char(')');
    }

    QString out;

private:
    const QString& s;
    MailDecoder& d;
};

}  // namespace

QString MailAddressList::decoded(const QString& value, MailDecoder& decoder)
{
    if (!value.contains(QLatin1String("=?")))
        return value;
    Writer writer(value, decoder);
    writer.out.reserve(value.size() + 16);
    const int n = value.size();
    int start = 0;
    for (;;) {
        // One address, or a group's name: up to the next ",", ";" or ":"
        // outside quoted strings, comments and angle brackets.
        int angle = -1;
        bool at = false;
        int i = start;
        while (i < n) {
            const QChar c = value.at(i);
            if (c == QLatin1Char('"')) {
                i = quotedEnd(value, i);
            } else if (c == QLatin1Char('(')) {
                i = commentEnd(value, i);
            } else if (c == QLatin1Char('<')) {
                if (angle < 0)
                    angle = i;
                i = angleEnd(value, i);
            } else if (c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char(':')) {
                break;
            } else {
                at = at || c == QLatin1Char('@');
                ++i;
            }
        }
        const bool groupName = i < n && value.at(i) == QLatin1Char(':');
        if (angle >= 0) {
            writer.phrase(start, angle);
            writer.raw(angle, i);
        } else if (groupName || !at) {
            writer.phrase(start, i);
        } else {
            writer.raw(start, i);
        }
        if (i >= n)
            break;
        writer.out += value.at(i);
        start = i + 1;
    }
    return writer.out;
}
