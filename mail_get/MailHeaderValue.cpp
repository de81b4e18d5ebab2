#include "MailHeaderValue.h"

#include <cstring>
#include <strings.h>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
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
    const char* s = value_.constData();
    const int size = value_.size();
    int i = tokenEnd_;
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
        const bool wanted =
            nameEnd - nameStart == nameLength && strncasecmp(s + nameStart, name, nameLength) == 0;
        if (i >= size || s[i] == ';')
            continue;  // a name without a value
        ++i;  // '='
        while (i < size && isBlank(s[i]))
            ++i;
        QByteArray parsed;
        if (i < size && s[i] == '"') {
            ++i;
            while (i < size && s[i] != '"') {
                if (s[i] == '\\' && i + 1 < size)
                    ++i;
                if (wanted)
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
            if (wanted)
                parsed = QByteArray(s + valueStart, i - valueStart).trimmed();
        }
        if (wanted)
            return parsed;
    }
    return QByteArray();
}
