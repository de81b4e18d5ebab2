#pragma once

#include <QByteArray>

// The content transfer encodings of a mail part: base64, quoted-printable
// and the identity forms (7bit, 8bit, binary).
class MailTransferDecoder {
public:
    enum Encoding { Identity, Base64, QuotedPrintable, Unknown };

    // Names compare without letter case and surrounding blanks; an empty
    // name is the identity.
    static Encoding encodingFor(const QByteArray& name);

    // Characters outside the alphabet (line ends, blanks, junk) are skipped;
    // padding ends the data, and a lone sixth bit group at the end is dropped.
    static QByteArray decodeBase64(const char* data, int size);

    // "=" with two hexadecimal digits of either case is that byte, "=" at a
    // line end (CR LF or LF) is a soft break and goes, and any other "=" is
    // kept as it stands.
    static QByteArray decodeQuotedPrintable(const char* data, int size);

    // The %-escapes of an RFC 2231 parameter value: "%" with two
    // hexadecimal digits is that byte, any other "%" stays.
    static QByteArray decodePercent(const QByteArray& text);
};
