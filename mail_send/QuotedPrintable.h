#pragma once
#include <QByteArray>

// Quoted-printable body encoding without line breaks (MailLineFormatter adds
// the soft breaks).
class QuotedPrintable {
public:
    // Blanks and 0x21..0x7E except "=" stay as they are; every other byte,
    // line breaks included, becomes "=" and two upper-case hex digits. A blank
    // as the very last byte is written "=20" too: decoders drop white space
    // at the end of an encoded line.
    static QByteArray encode(const QByteArray& bytes);
};
