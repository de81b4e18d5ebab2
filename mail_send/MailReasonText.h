#pragma once
#include <QString>

// Texts from cells and arguments as they appear in the reasons of refused
// mails: one readable line whatever the text holds.
class MailReasonText {
public:
    // CR, LF and the other control characters written as \r, \n and \xNN.
    static QString oneLine(const QString& text);
    // oneLine, elided past 80 characters.
    static QString shown(const QString& text);
};
