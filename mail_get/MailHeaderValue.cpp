#include "MailHeaderValue.h"

#include "MailTransferDecoder.h"

#include <QVector>

#include <algorithm>
#include <cstring>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Equal but for letter case, the same in every C locale (strncasecmp's
// letters follow the one the host sets).
bool sameLetters(const char* a, const char* b, int length)
{
    return qstrnicmp(a, b, uint(length)) == 0;
}

// "name*": the extended form in one piece, no section number.
constexpr int kWholeValue = -2;

// The `length` bytes at `parameter` as "name*", "name*N" or "name*N*" of
// the wanted name: the section number (kWholeValue for "name*") and
// whether its value is %-encoded; -1 for other names.
int sectionOf(const char* parameter, int length, const char* name, int nameLength, bool* encoded)
{
    if (length <= nameLength || parameter[nameLength] != '*' || !sameLetters(parameter, name, nameLength))
        return -1;
    int i = nameLength + 1;
    if (i == length) {
        *encoded = true;
        return kWholeValue;
    }
    int number = 0;
    const int digitsStart = i;
    while (i < length && parameter[i] >= '0' && parameter[i] <= '9' && i - digitsStart < 6)
        number = number * 10 + (parameter[i++] - '0');
    if (i == digitsStart)
        return -1;
    *encoded = i < length && parameter[i] == '*';
    if (*encoded)
        ++i;
    return i == length ? number : -1;
}

// Walks the parameters of a header value from its first ';': hands each
// one whose name `wanted` accepts (the bytes and their count, as written)
// with its value unquoted to `take`, until `take` returns true. Values of
// other names are not copied.
template <typename Wanted, typename Take>
void forEachParameter(const QByteArray& value, int from, Wanted wanted, Take take)
{
    const char* s = value.constData();
    const int size = value.size();
    int i = from;
    while (i < size) {
        // At a ';' (or a stray character that follows a broken parameter).
        ++i;
        while (i < size && isBlank(s[i]))
            ++i;
        const int nameStart = i;
        while (i < size && s[i] != '=' && s[i] != ';')
            ++i;
        int nameEnd = i;
        while (nameEnd > nameStart && isBlank(s[nameEnd - 1]))
            --nameEnd;
        if (i >= size || s[i] == ';')
            continue;  // a name without a value
        const bool keep = wanted(s + nameStart, nameEnd - nameStart);
        QByteArray parsed;
        ++i;  // '='
        while (i < size && isBlank(s[i]))
            ++i;
        if (i < size && s[i] == '"') {
            ++i;
            while (i < size && s[i] != '"') {
                if (s[i] == '\\' && i + 1 < size)
                    ++i;
                if (keep)
                    parsed.append(s[i]);
                ++i;
            }
            if (i < size)
                ++i;  // closing quote
            while (i < size && s[i] != ';')
                ++i;
        } else {
            const int valueStart = i;
            while (i < size && s[i] != ';')
                ++i;
            if (keep)
                parsed = QByteArray(s + valueStart, i - valueStart).trimmed();
        }
        if (keep && take(parsed))
            return;
    }
}

}  // namespace

MailHeaderValue::MailHeaderValue(const QByteArray& value) : value_(value)
{
    const int semicolon = value_.indexOf(';');
    tokenEnd_ = semicolon < 0 ? value_.size() : semicolon;
}

QByteArray MailHeaderValue::token() const
{
    return value_.left(tokenEnd_).trimmed().toLower();
}

QByteArray MailHeaderValue::parameter(const char* name) const
{
    const int nameLength = static_cast<int>(std::strlen(name));
    QByteArray found;
    forEachParameter(
        value_, tokenEnd_,
        [&](const char* n, int length) { return length == nameLength && sameLetters(n, name, length); },
        [&found](const QByteArray& value) {
            found = value;
            return true;
        });
    return found;
}

QByteArray MailHeaderValue::extendedParameter(const char* name, QByteArray* charset) const
{
    struct Section {
        int number;
        bool encoded;
        QByteArray value;
    };
    const int nameLength = static_cast<int>(std::strlen(name));
    QVector<Section> sections;
    // Of the name `wanted` accepted last, for `take`.
    int number = -1;
    bool encoded = false;
    forEachParameter(
        value_, tokenEnd_,
        [&](const char* n, int length) { return (number = sectionOf(n, length, name, nameLength, &encoded)) != -1; },
        [&](const QByteArray& value) {
            sections.append({number, encoded, value});
            return false;
        });
    charset->clear();
    // Sections count from 0 with no number missing, the first of a number
    // given twice; only section 0 names the charset. Without a section 0
    // the unnumbered form is the value, if there is one.
    std::stable_sort(sections.begin(), sections.end(),
                     [](const Section& a, const Section& b) { return a.number < b.number; });
    QVector<const Section*> parts;
    const Section* whole = nullptr;
    for (const Section& section : sections) {
        if (section.number == kWholeValue) {
            if (!whole)
                whole = &section;
        } else if (section.number == parts.size()) {
            parts.append(&section);
        } else if (section.number > parts.size()) {
            break;
        }
    }
    if (parts.isEmpty() && whole)
        parts.append(whole);
    QByteArray joined;
    for (int k = 0; k < parts.size(); ++k) {
        QByteArray text = parts[k]->value;
        if (parts[k]->encoded && k == 0) {
            // charset'language'text
            const int first = text.indexOf('\'');
            const int second = first < 0 ? -1 : text.indexOf('\'', first + 1);
            if (second >= 0) {
                *charset = text.left(first).trimmed().toLower();
                text = text.mid(second + 1);
            }
        }
        joined += parts[k]->encoded ? MailTransferDecoder::decodePercent(text) : text;
    }
    return joined;
}
