/*
 * Copies text while counting columns, and inserts a break just before the character that would not
 * fit.
 */
#include "MailLineFormatter.h"

QByteArray MailLineFormatter::format(const QByteArray& text, bool quotedPrintable) const {
    QByteArray out;
    // The cap keeps the 64-bit figure within an int.
    out.reserve(int(qMin<qint64>(formattedSizeBound(text.size()), 0x7fff0000)));
    appendFormatted(out, text.constData(), text.size(), quotedPrintable);
    return out;
}

qint64 MailLineFormatter::formattedSizeBound(qint64 length) const {
    // Keeps the divisor above zero for tiny lengths.
    const int perLine = maxLength > 2 ? maxLength - 2 : 1;
    return length + (length / perLine + 1) * 3;
}

void MailLineFormatter::appendFormatted(QByteArray& out, const char* text, qint64 length, bool quotedPrintable) const {
    const int limit = maxLength;
    int column = 0;
    if (!quotedPrintable) {
        for (qint64 i = 0; i < length;) {
            // Tested only while text remains, so 76 characters at a limit of 76 get no break.
            if (column >= limit) {
                out.append("\r\n", 2);
                column = 0;
            }
            const qint64 take = qMin<qint64>(limit - column, length - i);
            out.append(text + i, int(take));
            i += take;
            column += int(take);
        }
        return;
    }
    for (qint64 i = 0; i < length; ++i) {
        const char c = text[i];
        ++column;
        if (c == '\n') {
            out.append(c);
            column = 0;
            continue;
        }
        // At a limit of 76 a plain character breaks at column 76, but "=" already at 74, because
        // its triple would end at 76.
        if (column > limit - 1 || (c == '=' && column > limit - 3)) {
            out.append("=\r\n", 3);
            column = 1;
        }
        out.append(c);
    }
}
