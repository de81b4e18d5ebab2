#pragma once
#include <QString>
#include <QStringList>

#include <functional>

// One mailbox: a display name (may be empty) and an address. Messages keep
// pointers to addresses that their users own and refill for every mail.
class MailAddress {
public:
    MailAddress() = default;
    MailAddress(const QString& name, const QString& address);

    void setName(const QString& value) { name = value; }
    void setAddress(const QString& value) { address = value; }
    QString getName() const { return name; }
    QString getAddress() const { return address; }
    void clear();

    // Fills the address from "name <address>" or a bare address. The first
    // "<" outside quoted strings and comments, with a ">" after it, gives the
    // address between them and the name before it, each trimmed; text after
    // the ">" is ignored. A quoted name loses its quotes and its backslash
    // escapes. Anything else is taken whole as the address, with no name.
    void parse(const QString& text);

    // The entries of an address list: split at the commas that are not
    // inside a quoted string, a comment or angle brackets. Empty entries are
    // kept. From a quote, comment or "<" that is never closed on, the rest is
    // split at every comma.
    static QStringList splitList(const QString& list);

    // Parses every entry of `list` for a message: the first entry, trimmed
    // (also when empty), into `first`; every later entry that is not empty
    // after trimming into an address that `spare` hands out. Each filled
    // address is passed to `add`, in list order.
    static void parseList(const QString& list, MailAddress& first, const std::function<MailAddress*()>& spare,
                          const std::function<void(MailAddress*)>& add);

    // "a line break" or "a NUL character" when an address text holds CR, LF
    // or NUL anywhere, else null. Such a text is refused whole: trimming and
    // the parse would drop or hide them, and what remains may name another
    // mailbox than the one meant.
    static const char* forbiddenBreak(const QString& text);

private:
    QString name;
    QString address;
};
