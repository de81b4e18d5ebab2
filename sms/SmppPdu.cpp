#include "SmppPdu.h"

#include "HostLookup.h"
#include "SmppException.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QIODevice>
#include <QtEndian>
#include <cstring>

namespace smpp {

SmppPdu::SmppPdu(quint32 commandId, quint32 commandStatus, quint32 sequenceNumber)
    : commandId_(commandId), commandStatus_(commandStatus), sequenceNumber_(sequenceNumber), null_(false) {
    buffer_.reserve(128);
    writeU32(0);
    writeU32(commandId);
    writeU32(commandStatus);
    writeU32(sequenceNumber);
}

void SmppPdu::writeU8(quint8 value) { buffer_.append(char(value)); }

void SmppPdu::writeU16(quint16 value) {
    char b[2];
    qToBigEndian(value, b);
    buffer_.append(b, 2);
}

void SmppPdu::writeU32(quint32 value) {
    char b[4];
    qToBigEndian(value, b);
    buffer_.append(b, 4);
}

void SmppPdu::writeBytes(const QByteArray& bytes) { buffer_.append(bytes); }

void SmppPdu::writeCString(const QByteArray& bytes) {
    buffer_.append(bytes);
    if (nullTerminated_) buffer_.append('\0');
}

void SmppPdu::writeAddress(const SmeAddress& address) {
    writeU8(address.ton);
    writeU8(address.npi);
    writeCString(address.address);
}

void SmppPdu::writeTlv(const SmppTlv& tlv) {
    writeU16(tlv.tag);
    writeU16(quint16(tlv.value.size()));
    if (!tlv.value.isEmpty()) buffer_.append(tlv.value);
}

QByteArray SmppPdu::finish() {
    // The length counts the header too, so a unit without a body gets 16. It is taken from the
    // buffer anew on each call; a null PDU has no length field to patch and stays empty.
    if (buffer_.size() >= 4) qToBigEndian(quint32(buffer_.size()), buffer_.data());
    return buffer_;
}

void SmppPdu::checkCommandLength(quint32 length) {
    if (length < quint32(kHeaderSize) || length > quint32(kHeaderSize + kMaxBodySize))
        throw SmppException(SocketReadError, QStringLiteral("invalid command_length %1").arg(length));
}

void SmppPdu::takeHeader() {
    const char* p = buffer_.constData();
    commandId_ = qFromBigEndian<quint32>(p + 4);
    commandStatus_ = qFromBigEndian<quint32>(p + 8);
    sequenceNumber_ = qFromBigEndian<quint32>(p + 12);
    readPos_ = kHeaderSize;
    null_ = false;
}

void SmppPdu::waitForBytes(QIODevice* device, qint64 count, int timeoutMs, const std::atomic<int>* runState) {
    QAbstractSocket* socket = runState ? qobject_cast<QAbstractSocket*>(device) : nullptr;
    if (!socket) {
        while (device->bytesAvailable() < count) {
            if (!device->waitForReadyRead(timeoutMs)) throw SmppException(SocketReadError, device->errorString());
        }
        return;
    }
    // The time-out bounds each wait for more data, as the single wait above
    // does; a slice is waited before the stop is looked at, so that a reply
    // already on its way (an unbind_resp after a stop) is still taken.
    QElapsedTimer sinceData;
    sinceData.start();
    while (socket->bytesAvailable() < count) {
        const qint64 left = timeoutMs - sinceData.elapsed();
        if (left <= 0) throw SmppException(SocketReadError, socket->errorString());
        if (socket->waitForReadyRead(int(qMin<qint64>(left, HostLookup::kStopSliceMs)))) {
            sinceData.restart();
            continue;
        }
        if (socket->state() != QAbstractSocket::ConnectedState)
            throw SmppException(SocketReadError, socket->errorString());
        if (HostLookup::stopRequested(runState)) throw SmppException(RunStopped);
    }
}

SmppPdu SmppPdu::readFromSocket(QIODevice* device, int readTimeoutMs, const std::atomic<int>* runState) {
    waitForBytes(device, 4, readTimeoutMs, runState);
    char head[4];
    if (device->read(head, 4) != 4) throw SmppException(SocketReadError, device->errorString());
    const quint32 length = qFromBigEndian<quint32>(head);
    checkCommandLength(length);
    SmppPdu pdu;
    pdu.buffer_.resize(int(length));
    memcpy(pdu.buffer_.data(), head, 4);
    const qint64 rest = qint64(length) - 4;
    waitForBytes(device, rest, readTimeoutMs, runState);
    if (device->read(pdu.buffer_.data() + 4, rest) != rest) throw SmppException(SocketReadError, device->errorString());
    pdu.takeHeader();
    return pdu;
}

quint8 SmppPdu::readU8() {
    if (readPos_ >= buffer_.size()) return 0;
    return quint8(buffer_.at(readPos_++));
}

QString SmppPdu::readCString() {
    const int start = readPos_;
    if (start >= buffer_.size()) return QString();
    int end = buffer_.indexOf('\0', start);
    // Without a terminator the rest of the buffer is the string, and later reads find the end.
    if (end < 0) {
        readPos_ = buffer_.size();
        return QString::fromLatin1(buffer_.constData() + start, buffer_.size() - start);
    }
    readPos_ = end + 1;
    return QString::fromLatin1(buffer_.constData() + start, end - start);
}

}  // namespace smpp
