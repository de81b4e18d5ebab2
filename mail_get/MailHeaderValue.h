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
    // The RFC 2231 form of a parameter: its sections "name*0*=", "name*1=",
    // ... joined in number order from 0 up to the first number missing, or,
    // without a section 0, "name*=charset'language'%xx..."; the %-escapes of
    // the starred parts decoded. `charset` (lower case) is the one section 0
    // (or the unnumbered form) names, empty when none. Empty when there is
    // neither a section 0 nor the unnumbered form.
    QByteArray extendedParameter(const char* name, QByteArray* charset) const;

private:
    QByteArray value_;
    int tokenEnd_;
};
