#pragma once
#include "MailPart.h"

// The plain-text body: "text/plain", charset utf-8, 8bit.
class MailTextPart : public MailPart {
public:
    // Lines longer than this many octets break the SMTP line limit
    // (RFC 5321: 1000 with CR LF); such a text goes quoted-printable.
    static constexpr int kMaxLineOctets = 998;

    explicit MailTextPart(const QString& text = QString());
    void setText(const QString& value) { text = value; }
    QString getText() const { return text; }
    // Text empty, part not prepared.
    void clear();

protected:
    bool loadContent(QString* error) override;
    void releaseContent() override { content = QByteArray(); }
    MailTransferEncoding bodyEncoding() const override;

private:
    QString text;
};
