#pragma once
#include "MailPart.h"

#include <QList>

enum MailMultipartKind : int {
    MultipartMixed = 0,
    MultipartDigest = 1,
    MultipartAlternative = 2,
    MultipartRelated = 3,
    MultipartReport = 4,
    MultipartSigned = 5,
    MultipartEncrypted = 6,
};

// A multipart body over parts that it does not own. Every rendering draws a
// new boundary of 128 random bits and draws again when a part's text holds
// it, so no cell text can end a part early.
class MailMultipart : public MailPart {
public:
    explicit MailMultipart(MailMultipartKind kind = MultipartRelated);

    void addPart(MailPart* part) { parts.append(part); }
    const QList<MailPart*>& getParts() const { return parts; }
    MailMultipartKind getKind() const { return kind; }
    // The boundary of the last rendering (or the first one drawn).
    QString getBoundary() const { return boundary; }
    // Empties the list (the parts stay alive) and the rendered text.
    void clear();

    bool appendRendering(QByteArray& out, QString* error) override;
    bool checkHeaderValues(QString* error) const override;

    // The content type of a kind ("multipart/related" for 3).
    static QString contentTypeOf(MailMultipartKind kind);
    static QString newBoundary();

protected:
    // One boundary draw (newBoundary); a seam for tests of the clash rule.
    virtual QString drawBoundary() { return newBoundary(); }

private:
    QList<MailPart*> parts;
    MailMultipartKind kind;
    QString boundary;
};
