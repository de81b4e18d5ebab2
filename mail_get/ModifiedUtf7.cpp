#include "ModifiedUtf7.h"

#include <QByteArray>
#include <QStringView>

namespace {

bool printable(QChar c) {
    return c.unicode() >= 0x20 && c.unicode() <= 0x7e;
}

bool base64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == ',';
}

}  // namespace

QString ModifiedUtf7::encode(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    for (int i = 0; i < text.size();) {
        const QChar c = text[i];
        if (c == QLatin1Char('&')) {
            out += QLatin1String("&-");
            ++i;
        } else if (printable(c)) {
            out += c;
            ++i;
        } else {
            QByteArray utf16;
            for (; i < text.size() && !printable(text[i]); ++i) {
                utf16 += char(text[i].unicode() >> 8);
                utf16 += char(text[i].unicode() & 0xff);
            }
            QByteArray encoded = utf16.toBase64(QByteArray::OmitTrailingEquals);
            encoded.replace('/', ',');
            out += QLatin1Char('&') + QString::fromLatin1(encoded) + QLatin1Char('-');
        }
    }
    return out;
}

bool ModifiedUtf7::decode(const QString& name, QString* text) {
    QString shown;
    for (int i = 0; i < name.size(); ++i) {
        if (name[i] != QLatin1Char('&')) {
            shown += name[i];
            continue;
        }
        const int end = name.indexOf(QLatin1Char('-'), i + 1);
        if (end < 0) return false;
        if (end == i + 1) {
            shown += QLatin1Char('&');
        } else {
            QByteArray encoded = name.mid(i + 1, end - i - 1).toLatin1();
            for (char c : encoded)
                if (!base64Char(c)) return false;
            encoded.replace(',', '/');
            const QByteArray utf16 = QByteArray::fromBase64(encoded);
            if (utf16.isEmpty() || utf16.size() % 2 != 0) return false;
            QString run;
            for (int k = 0; k < utf16.size(); k += 2)
                run += QChar(ushort(uchar(utf16[k]) << 8 | uchar(utf16[k + 1])));
            if (!QStringView(run).isValidUtf16()) return false;
            shown += run;
        }
        i = end;
    }
    *text = shown;
    return true;
}

QString ModifiedUtf7::serverForm(const QString& name) {
    bool ascii = true;
    for (QChar c : name) ascii = ascii && printable(c);
    QString text;
    if (ascii && decode(name, &text)) return name;
    return encode(name);
}
