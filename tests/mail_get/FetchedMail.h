#pragma once
// The two forms in which the clients hand a fetched mail to the decoder, and
// a mail with a text and one attached file for the tests that seed a mailbox.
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

// "with file": a text part and the 7 bytes of report.bin.
inline const QByteArray kAttachmentMail =
    "Date: Tue, 5 Mar 2024 10:00:00 +0000\r\nFrom: a@example.org\r\nTo: b@example.org\r\nSubject: with file\r\n"
    "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nsee file\r\n"
    "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"report.bin\"\r\n\r\nAAECAwQF/w==\r\n--b--\r\n";
