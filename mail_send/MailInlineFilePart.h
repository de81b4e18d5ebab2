#pragma once
#include "MailFilePart.h"

// A file shown inside the body ("Content-Disposition: inline", with the
// file's name as its filename); its users give it a content id that the
// HTML refers to as "cid:".
class MailInlineFilePart : public MailFilePart {
public:
    explicit MailInlineFilePart(QFile* file);
    explicit MailInlineFilePart(const QString& path);
};
