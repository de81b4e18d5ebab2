#pragma once
#include <QByteArray>
#include <QtGlobal>

namespace smpp {

// An SME address as SMPP bodies carry it: type of number, numbering plan
// indicator, then the address bytes (UTF-8) as a NUL-terminated string.
struct SmeAddress {
    QByteArray address;
    quint8 ton = 0;
    quint8 npi = 0;

    SmeAddress() = default;
    SmeAddress(const QByteArray& address, quint8 ton, quint8 npi) : address(address), ton(ton), npi(npi) {}
};

}  // namespace smpp
