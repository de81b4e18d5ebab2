#pragma once
#include "SendMailData.h"

#include <QExplicitlySharedDataPointer>
#include <QMetaType>

// What a script "SendMail" object holds as its variant: a shared reference to
// the object's record. Copies share the record; it is destroyed, closing its
// connection, when the engine collects the last value that holds it.
class QuorvaneSendMail {
public:
    QuorvaneSendMail() = default;
    explicit QuorvaneSendMail(SendMailData* record) : record(record) {}
    SendMailData* data() const { return record.data(); }

private:
    QExplicitlySharedDataPointer<SendMailData> record;
};
Q_DECLARE_METATYPE(QuorvaneSendMail)
