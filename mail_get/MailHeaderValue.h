#pragma once

#include <QByteArray>

// A structured header value as in Content-Type and Content-Disposition:
// a leading token, then "; name=value" parameters, each value a token or a
// quoted string (backslash escapes the next character).
class MailHeaderValue {
public:
    explicit MailHeaderValue(const QByteArray& value);

    // The leading token, lower case, without blanks ("text/plain").
    QByteArray token() const;
    // The value of the first parameter of that name (letter case ignored),
    // unquoted; empty when the parameter is absent.
    QByteArray parameter(const char* name) const;

private:
    QByteArray value_;
    int tokenEnd_;
};
