#pragma once
#include "MailLineFormatter.h"

#include <QByteArray>
#include <QString>

// How a part's body is encoded; the value is also the word written after
// "Content-Transfer-Encoding: ". As a message's header encoding, 2 writes
// display names and the subject as B encoded words, 3 as Q encoded words,
// anything else as they stand.
enum MailTransferEncoding : int {
    MailEncoding7Bit = 0,
    MailEncoding8Bit = 1,
    MailEncodingBase64 = 2,
    MailEncodingQuotedPrintable = 3,
};

// One MIME part: its header lines and its encoded body. Parts are rendered
// to UTF-8 bytes; a multipart renders its parts straight into its own text,
// so a large attachment exists once as its encoded text, not once per level.
class MailPart {
public:
    // The largest rendered text a part or a whole mail may reach; beyond it
    // rendering fails with an error instead of exhausting memory (and stays
    // far below the 2 GB limit of Qt's containers).
    static constexpr qint64 kMaxRenderedSize = 512LL * 1024 * 1024;

    MailPart();
    virtual ~MailPart();
    MailPart(const MailPart&) = delete;
    MailPart& operator=(const MailPart&) = delete;

    void setContentId(const QString& value) { contentId = value; }
    void setContentType(const QString& value) { contentType = value; }
    void setContentName(const QString& value) { contentName = value; }
    void setCharset(const QString& value) { charset = value; }
    void setEncoding(MailTransferEncoding value) { encoding = value; }
    QString getContentId() const { return contentId; }
    QString getContentType() const { return contentType; }
    QString getContentName() const { return contentName; }
    QString getCharset() const { return charset; }
    MailTransferEncoding getEncoding() const { return encoding; }

    // Builds the part's own rendered text and marks it prepared. False, with
    // a reason in *error and an empty text, when the part cannot be built
    // (too large, out of memory).
    bool render(QString* error = nullptr);
    // The rendered text; renders first when the part is not prepared.
    QString renderText();
    const QByteArray& renderedBytes();
    bool isPrepared() const { return prepared; }

    // Appends a fresh rendering of the part to `out` without touching the
    // part's own rendered text. False with *error (out then holds a partial
    // rendering that the caller cuts off).
    virtual bool appendRendering(QByteArray& out, QString* error);

    // False, naming the part, when a content type here (or in a sub-part) is
    // not a type "/" subtype pair of MIME tokens, or a content id is not
    // what "<" and ">" may enclose (isContentIdText), or either would not fit
    // its header line.
    virtual bool checkHeaderValues(QString* error) const;
    static bool isContentTypeToken(const QString& type);
    // Printable ASCII without blanks, "<" or ">": the body of a msg-id.
    static bool isContentIdText(const QString& id);

protected:
    // Fills `content` before the body is written; false when it cannot.
    virtual bool loadContent(QString* error);
    // Called after the body is written (file parts drop the file's bytes).
    virtual void releaseContent() {}
    // The encoding the body is written in this time.
    virtual MailTransferEncoding bodyEncoding() const { return encoding; }

    void appendHeader(QByteArray& out, MailTransferEncoding bodyEncoding, const QString& boundary) const;
    bool appendBody(QByteArray& out, MailTransferEncoding bodyEncoding, QString* error) const;
    // Drops the rendered text: the next renderText renders anew.
    void unprepare();
    // Checks the size limit and reserves `more` bytes at the end of `out`.
    static bool reserveRoom(QByteArray& out, qint64 more, QString* error);

    // The disposition line without its end, e.g. "Content-Disposition:
    // inline"; written with the content name as its filename parameter
    // (where readers look for a file's name first), after the Content-ID.
    // Empty: no disposition line.
    QByteArray disposition;
    QByteArray content;  // the body before transfer encoding

private:
    QString contentId;
    QString contentName;
    QString contentType;
    QString charset;
    MailTransferEncoding encoding = MailEncoding7Bit;
    QByteArray rendered;
    bool prepared = false;
    MailLineFormatter lineFormatter{76};

    friend class MailMultipart;
};
