#pragma once

#include "MailHeaderIndex.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

// One fetched mail as the decoder leaves it. Overwritten by every mail; the
// capacities of the texts are kept from mail to mail.
class MailRecord {
public:
    MailRecord();

    // Empties every field but keeps the reserved capacity of the texts.
    void clear();

    QList<QByteArray> rawLines;
    QString headers[MailHeaderSlotCount];
    QDate date;
    QString text;
    QString html;
    // Names of the saved files, joined with "|".
    QString images;
    QString attachments;
};
