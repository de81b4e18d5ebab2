#pragma once
#include <QByteArray>
#include <QtGlobal>

namespace smpp {

// Tags of the optional parameters the client sends.
enum TlvTag : quint16 {
    TagSarMsgRefNum = 0x020C,
    TagSarTotalSegments = 0x020E,
    TagSarSegmentSeqnum = 0x020F,
    TagMessagePayload = 0x0424,
};

// An optional parameter: on the wire a 2-byte tag, a 2-byte length and the
// value bytes.
struct SmppTlv {
    quint16 tag = 0;
    QByteArray value;

    SmppTlv() = default;
    // A 16-bit number, held as 2 bytes, high byte first.
    SmppTlv(quint16 tag, quint16 number) : tag(tag), value(2, Qt::Uninitialized) {
        value[0] = char(number >> 8);
        value[1] = char(number & 0xFF);
    }
    SmppTlv(quint16 tag, const QByteArray& bytes) : tag(tag), value(bytes) {}
    static SmppTlv octet(quint16 tag, quint8 number) { return SmppTlv(tag, QByteArray(1, char(number))); }
};

}  // namespace smpp
