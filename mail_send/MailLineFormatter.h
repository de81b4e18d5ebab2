#pragma once
#include <QByteArray>

// Breaks encoded body text into lines of at most `maxLength` characters.
class MailLineFormatter {
public:
    explicit MailLineFormatter(int maxLength = 76) : maxLength(maxLength) {}

    // Without `quotedPrintable`: a CR LF after every maxLength characters,
    // none after the last one. With it: soft breaks ("=" CR LF) so that a line
    // holds at most maxLength - 1 characters before its "=", never splitting
    // an "=XX" triple; a line feed in the text restarts the count.
    QByteArray format(const QByteArray& text, bool quotedPrintable) const;
    // The same, appended to `out`.
    void appendFormatted(QByteArray& out, const char* text, qint64 length, bool quotedPrintable) const;
    // An upper bound of the formatted length of `length` characters.
    qint64 formattedSizeBound(qint64 length) const;

    int getMaxLength() const { return maxLength; }

private:
    int maxLength;
};
