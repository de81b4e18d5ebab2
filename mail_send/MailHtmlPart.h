#pragma once
#include "MailTextPart.h"

// The HTML body: a text part with the content type "text/html".
class MailHtmlPart : public MailTextPart {
public:
    explicit MailHtmlPart(const QString& html = QString());
};
