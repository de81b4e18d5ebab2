#pragma once
#include <QString>

// One mailbox: a display name (may be empty) and an address. Messages keep
// pointers to addresses that their users own and refill for every mail.
class MailAddress {
public:
    MailAddress() = default;
    MailAddress(const QString& name, const QString& address);

    void setName(const QString& value) { name = value; }
    void setAddress(const QString& value) { address = value; }
    QString getName() const { return name; }
    QString getAddress() const { return address; }
    void clear();

private:
    QString name;
    QString address;
};
