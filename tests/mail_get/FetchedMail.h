#pragma once
// The two forms in which the clients hand a fetched mail to the decoder.
#include <QByteArray>
#include <QList>

// IMAP: the response line, the literal (the whole mail), what follows it.
inline QList<QByteArray> imapReply(const QByteArray& mail)
{
    return {"* 1 FETCH (UID 7 BODY[] {" + QByteArray::number(mail.size()) + "}", mail, ")"};
}

// POP3: one element per line, without its line end.
inline QList<QByteArray> pop3Lines(const QByteArray& mail)
{
    QList<QByteArray> lines = mail.split('\n');
    if (lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    return lines;
}
