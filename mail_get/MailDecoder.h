#pragma once

#include "GetMailProtocol.h"
#include "MailTransferDecoder.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

class GetMailListener;
class MailHeaderValue;
class MailRecord;
class QTextCodec;

// Turns one fetched mail into a MailRecord: the known headers with their
// encoded words decoded, the date, the text and HTML parts, and the images
// and attachments saved into their folders. A line-oriented MIME reader:
// nested multiparts are followed with a stack of delimiters and one part
// is held at a time.
class MailDecoder {
public:
    // Larger mails are refused whole rather than decoded in part.
    static constexpr qint64 kDefaultMaxMailBytes = 256 * 1024 * 1024;

    MailDecoder();

    void setListener(GetMailListener* listener) { listener_ = listener; }
    // A message of level L is reported only when L < verbosity.
    void setVerbosity(int verbosity) { verbosity_ = verbosity; }
    // GetMailContentFlag bits.
    void setContentFlags(int flags) { contentFlags_ = flags; }
    void setFolders(const QString& imageFolder, const QString& attachmentFolder);
    void setMaxMailBytes(qint64 bytes) { maxMailBytes_ = bytes; }

    // IMAP: element 1 of the reply lines is the literal, the whole mail as
    // received; POP3: every element is one line without its CR LF. False
    // when there is no mail to read, it is over the size cap, or a file of
    // it could not be saved whole: the caller must then neither list nor
    // delete the mail.
    bool parseMail(const QList<QByteArray>& responseLines, GetMailProtocol protocol, MailRecord& mail);

    // RFC 2047 words ("=?charset?B|Q?text?="); the white space between two
    // words goes.
    QString decodeEncodedWords(const QString& value);
    QString decodeText(const char* data, int size, const QByteArray& charset,
                       MailTransferDecoder::Encoding encoding);
    // "Tue, 5 Mar 2024 ...": the date as written, time and zone ignored;
    // null when the value does not start in that form.
    QDate parseDate(const QString& value);

private:
    class Parse;
    friend class Parse;

    void log(int level, const QString& text);
    QTextCodec* codecFor(const QByteArray& charset);
    // The name a part gives its file, as readers take it: the disposition's
    // filename, then its RFC 2231 form, then the type's name and its RFC
    // 2231 form; encoded words decoded. "" when the part names none.
    QString fileNameOf(const MailHeaderValue& disposition, const MailHeaderValue& type);

    GetMailListener* listener_ = nullptr;
    int verbosity_ = 1;
    int contentFlags_ = 3;
    QString imageFolder_ = QStringLiteral("images");
    QString attachmentFolder_ = QStringLiteral("attachments");
    qint64 maxMailBytes_ = kDefaultMaxMailBytes;
    // Body of the part being read (line input only); its capacity is kept.
    QByteArray partBuffer_;
    QByteArray lastCharset_;
    QTextCodec* lastCodec_ = nullptr;
};
