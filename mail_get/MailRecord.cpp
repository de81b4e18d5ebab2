#include "MailRecord.h"

namespace {
constexpr int kReservedTextChars = 65536;
}

MailRecord::MailRecord()
{
    text.reserve(kReservedTextChars);
    html.reserve(kReservedTextChars);
}

void MailRecord::clear()
{
    rawLines.clear();
    for (QString& header : headers)
        header.clear();
    date = QDate();
    // resize(0) keeps the capacity where clear() would release it.
    text.resize(0);
    html.resize(0);
    images.resize(0);
    attachments.resize(0);
}
