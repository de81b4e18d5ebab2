#include "MailReasonText.h"

QString MailReasonText::oneLine(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\r')) out.append(QLatin1String("\\r"));
        else if (c == QLatin1Char('\n')) out.append(QLatin1String("\\n"));
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out.append(QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0')));
        else out.append(c);
    }
    return out;
}

QString MailReasonText::shown(const QString& text) {
    return oneLine(text.size() > 80 ? text.left(40) + QStringLiteral("...") + text.right(30) : text);
}
