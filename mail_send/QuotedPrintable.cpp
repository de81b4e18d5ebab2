/*
 * Encodes a byte string in one pass, copying printable bytes and escaping the others, with no
 * state kept between calls.
 */
#include "QuotedPrintable.h"

QByteArray QuotedPrintable::encode(const QByteArray& bytes) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 4 + 4);
    const int n = bytes.size();
    for (int i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const bool plain = (c == ' ' && i + 1 < n) || (c >= 0x21 && c <= 0x7E && c != '=');
        if (plain) {
            out.append(char(c));
        } else {
            out.append('=');
            // High half first: the equals sign itself, 0x3D, becomes =3D.
            out.append(hex[c >> 4]);
            out.append(hex[c & 0x0F]);
        }
    }
    return out;
}
