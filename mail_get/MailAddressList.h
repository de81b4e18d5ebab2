#pragma once

#include <QString>

class MailDecoder;

// The value of an address header (From, To, Cc) as its cell shows it. The
// encoded words are decoded where a reader decodes them: in display names
// and group names, in their quoted strings and in comments, never inside an
// address. A decoded display name that holds a special character is written
// as a quoted string, so that the cell stays one address list naming the
// mail's addresses ("Müller, Jürgen" <jm@example.com>, not two names). Text
// without encoded words is left as the mail gives it.
class MailAddressList {
public:
    static QString decoded(const QString& value, MailDecoder& decoder);
};
