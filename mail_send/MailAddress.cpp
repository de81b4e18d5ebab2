#include "MailAddress.h"

MailAddress::MailAddress(const QString& name, const QString& address) : name(name), address(address) {}

void MailAddress::clear() {
    name.clear();
    address.clear();
}
