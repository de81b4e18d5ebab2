#include "MailAddress.h"

namespace {

// Follows quoted strings and comments (and the quoted pairs within them)
// while an address text is read one character at a time.
struct Nesting {
    bool quoted = false;
    int comment = 0;

    // True when text[i] stands outside every quoted string and comment;
    // steps i over the second character of a quoted pair.
    bool outside(const QString& text, int& i) {
        const QChar c = text.at(i);
        if (quoted || comment > 0) {
            if (c == QLatin1Char('\\')) ++i;
            else if (quoted && c == QLatin1Char('"')) quoted = false;
            else if (!quoted && c == QLatin1Char('(')) ++comment;
            else if (!quoted && c == QLatin1Char(')')) --comment;
            return false;
        }
        if (c == QLatin1Char('"')) quoted = true;
        else if (c == QLatin1Char('(')) comment = 1;
        return !quoted && comment == 0;
    }
    bool open() const { return quoted || comment > 0; }
};

// Where a "<" starts the address: the first one outside quoted strings and
// comments, or -1.
int addressStart(const QString& text) {
    Nesting nesting;
    for (int i = 0; i < text.size(); ++i)
        if (nesting.outside(text, i) && text.at(i) == QLatin1Char('<')) return i;
    return -1;
}

// A display name as written: the quotes of its quoted strings dropped and
// their quoted pairs (\" and \\) resolved; the rest stays as it stands.
QString unquotedName(const QString& name) {
    if (!name.contains(QLatin1Char('"'))) return name;
    QString out;
    out.reserve(name.size());
    bool quoted = false;
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (quoted && c == QLatin1Char('\\') && i + 1 < name.size()) {
            out.append(name.at(++i));
        } else {
            out.append(c);
        }
    }
    return out;
}

}  // namespace

MailAddress::MailAddress(const QString& name, const QString& address) : name(name), address(address) {}

void MailAddress::clear() {
    name.clear();
    address.clear();
}

void MailAddress::parse(const QString& text) {
    const int open = addressStart(text);
    const int close = open >= 0 ? text.indexOf(QLatin1Char('>'), open + 1) : -1;
    if (close < 0) {
        name.clear();
        address = text;
        return;
    }
    name = unquotedName(text.left(open).trimmed());
    address = text.mid(open + 1, close - open - 1).trimmed();
}

QStringList MailAddress::splitList(const QString& list) {
    QStringList out;
    int start = 0;
    bool angle = false;
    Nesting nesting;
    for (int i = 0; i < list.size(); ++i) {
        const QChar c = list.at(i);
        if (angle) {
            angle = c != QLatin1Char('>');
        } else if (nesting.outside(list, i)) {
            if (c == QLatin1Char('<')) {
                angle = true;
            } else if (c == QLatin1Char(',')) {
                out.append(list.mid(start, i - start));
                start = i + 1;
            }
        }
    }
    // A stray quote or bracket in a list of bare addresses must not join
    // the addresses after it into one.
    if (angle || nesting.open()) out.append(list.mid(start).split(QLatin1Char(',')));
    else out.append(list.mid(start));
    return out;
}

void MailAddress::parseList(const QString& list, MailAddress& first, const std::function<MailAddress*()>& spare,
                            const std::function<void(MailAddress*)>& add) {
    const QStringList entries = splitList(list);
    // The first entry is always a recipient, even an empty one: the
    // server's refusal then tells the mail's fate.
    first.parse(entries.first().trimmed());
    add(&first);
    for (int i = 1; i < entries.size(); ++i) {
        const QString entry = entries.at(i).trimmed();
        if (entry.isEmpty()) continue;
        MailAddress* address = spare();
        address->parse(entry);
        add(address);
    }
}

const char* MailAddress::forbiddenBreak(const QString& text) {
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) return "a line break";
        if (c.unicode() == 0) return "a NUL character";
    }
    return nullptr;
}
