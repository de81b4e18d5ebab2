#pragma once
#include "MailAddress.h"
#include "MailMultipart.h"

#include <QByteArray>
#include <QList>

class QDateTime;

// The mail being composed: sender, To, Cc and Bcc lists (addresses owned by
// the users), subject, and one "multipart/related" body holding the body
// and file parts. Users refill it for every mail and clear it after sending.
class MailMessage {
public:
    MailMessage();
    virtual ~MailMessage();
    MailMessage(const MailMessage&) = delete;
    MailMessage& operator=(const MailMessage&) = delete;

    void setSender(MailAddress* address) { sender = address; }
    MailAddress* getSender() const { return sender; }
    void addTo(MailAddress* address) { to.append(address); }
    void addCc(MailAddress* address) { cc.append(address); }
    void addBcc(MailAddress* address) { bcc.append(address); }
    // 0 To, 1 Cc, 2 Bcc; any other value gives To.
    const QList<MailAddress*>& recipients(int type) const;
    void setSubject(const QString& value) { subject = value; }
    QString getSubject() const { return subject; }
    void addPart(MailPart* part) { content.addPart(part); }
    MailMultipart& getContent() { return content; }
    // 2: names and subject as B encoded words, 3: Q encoded words, else as
    // they stand when they are ASCII (and B encoded words when not).
    void setHeaderEncoding(MailTransferEncoding value) { headerEncoding = value; }
    MailTransferEncoding getHeaderEncoding() const { return headerEncoding; }
    // Empties the lists, the subject, the body's part list, the rendered
    // text and the mail's date and id; sender and header encoding stay.
    void clear();

    // The whole mail as text; empty when it cannot be built (see render).
    virtual QString toString();
    // Builds the mail as UTF-8 bytes: the header block anew every time, the
    // body only when it was not built since the last clear. The Date and
    // Message-ID are made at the first rendering after a clear and kept
    // until the next one, so a mail sent again is the same mail. False with
    // *error when it cannot be built (no sender, too large, out of memory).
    bool render(QString* error = nullptr);
    const QByteArray& renderedBytes() const { return rendered; }

    // Checks what reaches the SMTP envelope and the headers before anything
    // is sent: a sender address, every address (addressProblem) and every
    // display name and the subject free of control characters other than
    // TAB and line breaks, and every part's header values
    // (MailPart::checkHeaderValues). False with a reason in *error.
    bool validate(QString* error) const;
    static bool isValidEnvelopeAddress(const QString& address);
    // Why `address` cannot go into the envelope and a header, as a reason
    // naming it as the `what` address ("To", "sender"); empty when it can.
    // An address is local "@" domain in ASCII, without "<", ">", blanks or
    // control characters, within SMTP's limits (local part 64 octets,
    // domain 255, all 254); a non-ASCII domain goes in its IDNA form.
    static QString addressProblem(const QString& what, const QString& address);
    // The address with a non-ASCII domain in its ASCII (IDNA) form; as it
    // stands when it has none or the domain has no such form.
    static QString asciiAddress(const QString& address);
    // A header text as a reader shows it unfolded: each run of CR and LF
    // becomes one blank.
    static QString unfoldedHeaderText(const QString& text);
    // The first character below U+0020 other than TAB, CR and LF, or DEL;
    // -1 when there is none.
    static int forbiddenControl(const QString& text);

    // "Thu, 13 Feb 2025 14:03:01 +0100": the date form of RFC 5322, in
    // English whatever the locale, with the time's offset from UTC.
    static QByteArray dateText(const QDateTime& time);
    // "<32 hex digits@domain>", 128 bits from the system's random source;
    // the domain is the sender address's, else the machine's name, else
    // "localhost".
    static QByteArray newMessageId(const QString& senderAddress);
    static bool isDomainName(const QString& domain);

private:
    QByteArray renderHeader() const;
    void appendAddressList(QByteArray& out, const char* name, const QList<MailAddress*>& list) const;
    // The name word before " <" + address + ">", whose address takes
    // `addressLength` octets.
    void appendNameWord(QByteArray& out, const QString& name, int addressLength) const;
    void appendSubjectWord(QByteArray& out) const;

    MailAddress* sender = nullptr;
    QList<MailAddress*> to, cc, bcc;
    QString subject;
    QByteArray date;
    QByteArray messageId;
    MailMultipart content{MultipartRelated};
    MailTransferEncoding headerEncoding = MailEncoding8Bit;
    QByteArray rendered;
    int headerLength = 0;
    bool contentPrepared = false;
};
