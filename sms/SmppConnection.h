#pragma once
// A blocking SMPP 3.4 client in the role of an ESME transmitter: one TCP
// connection, bind_transmitter, submit_sm (with the text encoded and a long
// text cut into parts), query_sm and unbind. Every call runs to its end on
// the calling thread with explicit time-outs and reports every failure by
// throwing SmppException. Used on one thread only.
#include "DeliveryStatus.h"
#include "LongMessageProgress.h"
#include "SmeAddress.h"
#include "SmppPdu.h"
#include "SmppTlv.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QIODevice;
class QTcpSocket;

namespace smpp {

// What sendSms does with a text longer than one message.
enum class LongMessageMode {
    Payload = 0,             // one submit_sm, the whole text in message_payload
    Sar = 1,                 // one submit_sm per part, with the sar_* parameters
    ConcatenationHeader = 2, // one submit_sm per part, each with a 6-byte UDH
    Refuse = 3,              // nothing is sent, the id returned is empty
};

// How a text's bytes may be cut: GSM keeps an escape pair (0x1B and its
// code) in one part; UCS-2 cuts at even offsets and never inside a
// surrogate pair; single octets (Latin-1) are cut anywhere.
enum class TextUnits { Octets, Gsm, Ucs2 };

// Cuts `bytes` into parts of at most `partLength` text bytes, each preceded
// by `headerLength` placeholder bytes (for a header the caller writes in).
// Every byte goes into exactly one part, in order; no parts for no bytes.
QList<QByteArray> splitMessage(const QByteArray& bytes, int partLength, int headerLength, TextUnits units);

// The next reference number of a long message: 0, 1, ..., 65534, 0, ... for
// the whole process, shared atomically by every connection.
quint16 nextMessageReference();

class SmppConnection {
public:
    enum State { Closed = 0, Open = 1, BoundTransmitter = 2 };

    // Resolves `host` (an IPv4 literal is used as is) and connects within
    // the write time-out (5000 ms). Throws 257 when the name has no
    // address, 258 when no connection is made. With a `runState` (the
    // caller's run state, see HostLookup) every wait of the connection, the
    // connect included, ends with RunStopped within a fraction of a second
    // once the run leaves the running state.
    SmppConnection(const QString& host, quint16 port, const std::atomic<int>* runState = nullptr);
    // Over a stream that is already open and stays owned by the caller (an
    // in-process peer, recorded bytes); state open.
    explicit SmppConnection(QIODevice* stream);
    // Unbinds when bound (ignoring any failure) and closes the socket.
    ~SmppConnection();
    SmppConnection(const SmppConnection&) = delete;
    SmppConnection& operator=(const SmppConnection&) = delete;

    // Throws 262, 259, 260, 261, the SMSC's status, or 0x0F / 0x0E / 0x53
    // before sending when system_id, password or system_type is longer than
    // SMPP allows (15, 8, 12 bytes) or holds a zero byte; such a refusal's
    // text names the field, not the SMSC status of its code.
    void bindTransmitter(const QString& systemId, const QString& password, const QString& systemType,
                         quint8 addrTon, quint8 addrNpi);

    // Encodes `text` by `dataCoding` (0 GSM 03.38, 3 Latin-1, 8 UCS-2; any
    // other value as 0) and the message class, and submits it whole or in
    // parts by longMessageMode. A class (0, 2, 3) sends GSM text with data
    // coding 0xF0 + class and UCS-2 text with 0x18 + class; Latin-1 cannot
    // carry a class and goes as GSM. Returns the message id of the last submit_sm, or an
    // empty id when the mode refuses a long text. Throws 0x0A / 0x0B for an
    // address SMPP cannot carry, 0x55 for more than 255 parts and 0xC2 for a
    // payload over 65535 bytes, before anything is sent.
    // A message sent in parts records in `progress` (when given) which parts
    // were accepted; called again with the same text and progress, on this
    // or a new connection, it sends only the rest, with the same reference.
    QString sendSms(const SmeAddress& source, const SmeAddress& destination, const QString& text,
                    const QList<SmppTlv>& optionalParameters, bool highPriority, const QString& scheduleDeliveryTime,
                    int dataCoding, LongMessageProgress* progress = nullptr);

    // One submit_sm; `message` is sent in short_message, or in
    // message_payload in payload mode.
    QString submitSm(const SmeAddress& source, const SmeAddress& destination, const QByteArray& message,
                     const QList<SmppTlv>& optionalParameters, quint8 priorityFlag,
                     const QString& scheduleDeliveryTime, quint8 esmClass, quint8 dataCoding);

    // Throws 0x0C for a message id SMPP cannot carry (over 64 bytes or with
    // a zero byte), 0x0A for such a source address.
    DeliveryStatus querySm(const QString& messageId, const SmeAddress& source);

    // Every request reads its response the same way: an enquire_link is
    // answered, other PDUs of the SMSC's own are dropped, and an unbind from
    // the SMSC is answered with unbind_resp, the link closed and
    // SessionEnded thrown (the request is then lost with the link).
    void unbind();

    State state() const { return state_; }
    // The sequence number of the last request sent (0 before the first).
    quint32 lastSequenceNumber() const { return lastSequence_; }

    // Fields sent with the requests; callers set them between construction
    // and the first request.
    quint8 interfaceVersion = 0x34;
    QString addressRange;
    QString serviceType;
    quint8 messageClass = 1;  // 1: no class; 0, 2, 3 put that class into data_coding
    quint8 esmClass = 0;
    quint8 protocolId = 0;
    quint8 registeredDelivery = 0;
    quint8 replaceIfPresentFlag = 0;
    quint8 smDefaultMsgId = 0;
    QByteArray validityPeriod;  // empty: the SMSC's default
    LongMessageMode longMessageMode = LongMessageMode::Sar;
    std::function<quint16()> referenceSource = nextMessageReference;
    int writeTimeOut = 5000;  // ms; also the time allowed for connecting
    int readTimeOut = 30000;  // ms, per wait for data

private:
    quint32 nextSequence();
    bool streamOpen() const;
    void sendPdu(SmppPdu& pdu);
    SmppPdu readPduResponse(quint32 sequence, quint32 commandId);
    SmppPdu sendCommand(SmppPdu& pdu);
    void closeLink();

    std::unique_ptr<QTcpSocket> socket_;
    const std::atomic<int>* runState_ = nullptr;
    QIODevice* stream_ = nullptr;
    State state_ = Closed;
    quint32 lastSequence_ = 0;
};

}  // namespace smpp
