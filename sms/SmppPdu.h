#pragma once
// One SMPP 3.4 protocol data unit: a 16-byte header (command_length,
// command_id, command_status, sequence_number, all big-endian) and a body.
#include "SmeAddress.h"
#include "SmppTlv.h"

#include <QByteArray>
#include <QString>
#include <atomic>

class QIODevice;

namespace smpp {

enum CommandId : quint32 {
    GenericNack = 0x80000000u,
    BindTransmitter = 0x00000002u,
    BindTransmitterResp = 0x80000002u,
    QuerySm = 0x00000003u,
    QuerySmResp = 0x80000003u,
    SubmitSm = 0x00000004u,
    SubmitSmResp = 0x80000004u,
    Unbind = 0x00000006u,
    UnbindResp = 0x80000006u,
    DeliverSm = 0x00000005u,
    EnquireLink = 0x00000015u,
    EnquireLinkResp = 0x80000015u,
};
constexpr quint32 kResponseBit = 0x80000000u;

constexpr int kHeaderSize = 16;
// The largest body accepted from the network: no PDU the client reads
// carries more than one 64 KiB optional parameter.
constexpr int kMaxBodySize = 65535;

class SmppPdu {
public:
    // A null PDU, standing for the absence of one.
    SmppPdu() = default;
    // A request or response to fill: the header with command_length 0 until finish().
    SmppPdu(quint32 commandId, quint32 commandStatus, quint32 sequenceNumber);

    void writeU8(quint8 value);
    // Raw octets, for short_message.
    void writeBytes(const QByteArray& bytes);
    // The bytes, then 0x00 while the NUL flag is set.
    void writeCString(const QByteArray& bytes);
    void writeAddress(const SmeAddress& address);
    // A value longer than 65535 bytes cannot be told in the length field;
    // callers refuse such values before they get here.
    void writeTlv(const SmppTlv& tlv);
    void setNullTerminated(bool on) { nullTerminated_ = on; }

    // Writes command_length and gives the bytes to send.
    QByteArray finish();

    // Reads one whole PDU. Throws SmppException 261 when a wait for data
    // runs out (with the device's error text), and also when command_length
    // is below 16 or above 16 + 65535: the stream can then not be trusted.
    // On a socket with a `runState`, the waits are cut into slices and end
    // with RunStopped soon after the run leaves the running state.
    static SmppPdu readFromSocket(QIODevice* device, int readTimeoutMs, const std::atomic<int>* runState = nullptr);
    // Waits until `device` has `count` bytes to read, as readFromSocket does.
    static void waitForBytes(QIODevice* device, qint64 count, int timeoutMs, const std::atomic<int>* runState);

    // Body readers: never past the buffer. readU8 at the end gives 0;
    // readCString stops at the next 0x00 or at the end, as Latin-1.
    quint8 readU8();
    QString readCString();
    int readPosition() const { return readPos_; }
    bool atEnd() const { return readPos_ >= buffer_.size(); }

    const QByteArray& bytes() const { return buffer_; }
    int size() const { return buffer_.size(); }
    quint32 commandId() const { return commandId_; }
    quint32 commandStatus() const { return commandStatus_; }
    quint32 sequenceNumber() const { return sequenceNumber_; }
    bool isNull() const { return null_; }

private:
    void writeU16(quint16 value);
    void writeU32(quint32 value);
    static void checkCommandLength(quint32 length);
    void takeHeader();

    QByteArray buffer_;
    int readPos_ = 0;
    quint32 commandId_ = 0;
    quint32 commandStatus_ = 0;
    quint32 sequenceNumber_ = 0;
    bool nullTerminated_ = true;
    bool null_ = true;
};

}  // namespace smpp
