#pragma once

#include <QString>

// IMAP's form of mailbox names (modified UTF-7): printable ASCII stands for
// itself, "&" is written "&-", every other run of characters is "&", the
// base64 of its UTF-16BE with "," in place of "/" and no padding, and "-".
class ModifiedUtf7 {
public:
    static QString encode(const QString& text);
    // The text of a name in this form; false (and *text untouched) when the
    // name is not well formed.
    static bool decode(const QString& name, QString* text);
    // The name as it goes to the server: unchanged when it is in this form
    // already (as the server listed it), else encoded.
    static QString serverForm(const QString& name);
};
