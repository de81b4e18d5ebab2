#include "SmppConnection.h"

#include "Gsm0338.h"
#include "HostLookup.h"
#include "SharedHelpers.h"
#include "SmppException.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QTcpSocket>
#include <atomic>

namespace smpp {

namespace {

// nextSequence stops at this value instead of wrapping, so no number is used twice on one
// connection.
constexpr quint32 kMaxSequence = 0x7FFFFFFFu;
// One length byte plus a five-byte element. A GSM part is then at most 6 + 152 = 158 bytes, which
// fits the one-byte sm_length.
constexpr int kUdhLength = 6;
// The part count and the part number each travel in one byte, in the sar_* parameters and in the
// concatenation header alike.
constexpr int kMaxParts = 255;
// Code of a response status beyond one byte: no text, fatal.
constexpr int kForeignStatus = 0x10000;

// SMPP 3.4 field sizes, terminating zero included.
constexpr int kMaxAddress = 21;
constexpr int kMaxMessageId = 65;
constexpr int kMaxSystemId = 16;
constexpr int kMaxPassword = 9;
constexpr int kMaxSystemType = 13;

// A C-octet string field must fit its SMPP size and hold no zero byte,
// which would end it early and shift every field after it. The refusal
// names the field, so that it does not read as the SMSC's answer.
void checkField(const QByteArray& bytes, int maxWithZero, int status, const char* field) {
    // The limit counts the terminating zero, so equality is already too long: for an address (21),
    // 20 bytes pass and 21 are refused.
    if (bytes.size() >= maxWithZero)
        throw SmppException::refusal(status, QStringLiteral("the %1 is longer than SMPP 3.4 allows (%2 characters)")
                                                 .arg(QLatin1String(field))
                                                 .arg(maxWithZero - 1));
    if (bytes.contains('\0'))
        throw SmppException::refusal(
            status, QStringLiteral("the %1 holds a zero byte, which SMPP 3.4 cannot carry").arg(QLatin1String(field)));
}

[[noreturn]] void refuseTooManyParts() {
    throw SmppException::refusal(StatusInvalidNumberOfMessages,
                                 QStringLiteral("the message needs more parts than SMPP 3.4 allows (%1)").arg(kMaxParts));
}

// An encoded text with the rules for cutting it. Both limits count entries of `bytes`, and
// partLimit excludes the header, which splitMessage adds on top.
struct EncodedText {
    QByteArray bytes;
    quint8 dataCoding;
    TextUnits units;
    int singleLimit;
    int partLimit;
};

// High byte first: the euro sign U+20AC becomes 20 AC. A character beyond U+FFFF is two QChars and
// gives four bytes, a surrogate pair that splitMessage keeps together.
QByteArray encodeUcs2(const QString& text) {
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    char* o = out.data();
    for (QChar c : text) {
        *o++ = char(c.unicode() >> 8);
        *o++ = char(c.unicode() & 0xFF);
    }
    return out;
}

EncodedText encodeText(const QString& text, int dataCoding, quint8 messageClass) {
    // Values above 3 count as no class too, which keeps the ORs below within the two class bits.
    const bool withClass = messageClass == 0 || messageClass == 2 || messageClass == 3;
    if (dataCoding == 8) {
        // UCS-2 keeps its coding with a class: the general data coding group,
        // bit 4 "class given", bits 3-2 UCS-2, bits 1-0 the class.
        const quint8 dc = withClass ? quint8(0x18 | messageClass) : quint8(8);
        return {encodeUcs2(text), dc, TextUnits::Ucs2, 140, 132};
    }
    // Latin-1 with class 2 fails this test and goes out as GSM with data coding 0xF2; UCS-2 with
    // the same class got 0x1A above.
    if (dataCoding == 3 && !withClass)
        return {text.toLatin1(), 3, TextUnits::Octets, 140, 132};
    // GSM 03.38; any other data coding and Latin-1 with a class go this way.
    const quint8 dc = withClass ? quint8(0xF0 | messageClass) : quint8(0);
    return {gsm0338Encode(text), dc, TextUnits::Gsm, 160, 152};
}

}  // namespace

QList<QByteArray> splitMessage(const QByteArray& bytes, int partLength, int headerLength, TextUnits units) {
    QList<QByteArray> parts;
    const int total = bytes.size();
    // An odd limit would cut a two-byte unit in half, so 133 becomes 132. A limit of 1 becomes 0
    // and yields no parts.
    if (units == TextUnits::Ucs2) partLength &= ~1;
    if (partLength <= 0) return parts;
    const char* data = bytes.constData();
    int offset = 0;
    while (offset < total) {
        int take = qMin(partLength, total - offset);
        const bool moreFollow = offset + take < total;
        if (moreFollow) {
            // With 152 codes per part and an escape at offset 151, this part takes 151 and the
            // next begins with the escape. The test take > 1 guarantees progress: giving back the
            // only byte would loop forever.
            if (units == TextUnits::Gsm && take > 1 && quint8(data[offset + take - 1]) == 0x1B) {
                take -= 1;  // the escape goes with its code into the next part
            } else if (units == TextUnits::Ucs2 && take > 2) {
                // The last unit's high byte lies two from the end, and D8 to DB mark the first
                // half of a pair. A 132-byte part ending in D83D shrinks to 130.
                const quint8 high = quint8(data[offset + take - 2]);
                if (high >= 0xD8 && high <= 0xDB) take -= 2;  // a high surrogate stays with its low one
            }
        }
        QByteArray part(headerLength, '\0');
        part.append(data + offset, take);
        parts.append(part);
        offset += take;
    }
    return parts;
}

quint16 nextMessageReference() {
    static std::atomic<quint32> counter{0};
    quint32 current = counter.load(std::memory_order_relaxed);
    // A failed exchange reloads `current`, so the successor is computed again from the fresh
    // value. Relaxed ordering is enough because the counter guards no other data.
    while (!counter.compare_exchange_weak(current, current + 1 >= 65535 ? 0 : current + 1,
                                          std::memory_order_relaxed))
        ;
    return quint16(current);
}

SmppConnection::SmppConnection(const QString& host, quint16 port, const std::atomic<int>* runState)
    : socket_(new QTcpSocket), runState_(runState) {
    QString why;
    HostLookup::Failure failure = HostLookup::NoFailure;
    if (!HostLookup::connectSocket(socket_.get(), host, port, writeTimeOut, HostLookup::Plain, &why, runState_,
                                   &failure)) {
        socket_.reset();
        if (failure == HostLookup::Stopped) throw SmppException(RunStopped);
        // Tell a name without address (fatal) from a server that does not
        // answer (retried): only a name that still resolves is a connect failure.
        if (!isIPv4Address(host) && QHostInfo::fromName(host.trimmed()).addresses().isEmpty())
            throw SmppException(HostNotResolved, why);
        throw SmppException(ConnectFailed, why);
    }
    stream_ = socket_.get();
    state_ = Open;
}

// socket_ stays null, which tells the destructor not to close the stream and streamOpen to rely on
// isOpen alone.
SmppConnection::SmppConnection(QIODevice* stream) : stream_(stream), state_(Open) {}

SmppConnection::~SmppConnection() {
    // A failed bind leaves the state at Open, so no unbind follows it. The catch-all is needed
    // because an exception leaving a destructor ends the program. The unbind waits for its answer
    // and may block for the read time-out.
    if (state_ == BoundTransmitter) {
        try {
            unbind();
        } catch (...) {
        }
    }
    if (socket_) {
        socket_->close();
        socket_->disconnectFromHost();
        // Pending data may delay the disconnect, so it gets up to one second. Qt warns about
        // waiting on a socket that is already unconnected, hence the test.
        if (socket_->state() != QAbstractSocket::UnconnectedState) socket_->waitForDisconnected(1000);
    }
}

bool SmppConnection::streamOpen() const {
    if (!stream_ || !stream_->isOpen()) return false;
    return !socket_ || socket_->state() == QAbstractSocket::ConnectedState;
}

quint32 SmppConnection::nextSequence() {
    // Once past the limit every later request fails the same way.
    if (lastSequence_ >= kMaxSequence) throw SmppException(SequenceExhausted);
    // The first request gets 1. Number 0 stays free because readPduResponse accepts a generic_nack
    // numbered 0 as the answer to the pending request.
    return ++lastSequence_;
}

void SmppConnection::sendPdu(SmppPdu& pdu) {
    if (!streamOpen()) throw SmppException(SocketClosed);
    const QByteArray bytes = pdu.finish();
    if (stream_->write(bytes) != bytes.size()) throw SmppException(SocketWriteError, stream_->errorString());
    if (!socket_ || !runState_) {
        while (stream_->bytesToWrite() > 0) {
            if (!stream_->waitForBytesWritten(writeTimeOut))
                throw SmppException(SocketWriteError, stream_->errorString());
        }
        return;
    }
    // In slices, as the reads: a stop ends a write that does not get out.
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    while (socket_->bytesToWrite() > 0) {
        const qint64 left = writeTimeOut - sinceProgress.elapsed();
        if (left <= 0) throw SmppException(SocketWriteError, socket_->errorString());
        if (socket_->waitForBytesWritten(int(qMin<qint64>(left, HostLookup::kStopSliceMs)))) {
            sinceProgress.restart();
            continue;
        }
        if (socket_->state() != QAbstractSocket::ConnectedState)
            throw SmppException(SocketWriteError, socket_->errorString());
        if (HostLookup::stopRequested(runState_)) throw SmppException(RunStopped);
    }
}

void SmppConnection::closeLink() {
    state_ = Closed;
    if (socket_) socket_->close();
    stream_ = nullptr;  // later requests throw SocketClosed
}

SmppPdu SmppConnection::readPduResponse(quint32 sequence, quint32 commandId) {
    const quint32 responseId = commandId | kResponseBit;
    for (bool first = true;; first = false) {
        // An SMSC that keeps sending other PDUs (enquire_link, deliver_sm)
        // never lets a read wait out a slice: the stop is looked at here too.
        if (!first && socket_ && HostLookup::stopRequested(runState_)) throw SmppException(RunStopped);
        SmppPdu pdu = SmppPdu::readFromSocket(stream_, readTimeOut, socket_ ? runState_ : nullptr);
        const quint32 id = pdu.commandId();
        if (id == Unbind) {
            // The SMSC ends the session: it is answered and the link closed;
            // what was waiting for its response is lost with the link.
            SmppPdu answer(UnbindResp, 0, pdu.sequenceNumber());
            try {
                sendPdu(answer);
            } catch (const SmppException&) {
            }
            closeLink();
            throw SmppException(SessionEnded);
        }
        if (id == EnquireLink) {
            // The SMSC checks the link while we wait; unanswered, it may drop us.
            SmppPdu answer(EnquireLinkResp, 0, pdu.sequenceNumber());
            sendPdu(answer);
            continue;
        }
        if (pdu.sequenceNumber() == sequence && (id == responseId || id == GenericNack)) return pdu;
        if (pdu.sequenceNumber() == 0 && id == GenericNack) return pdu;
        // deliver_sm, late responses of earlier requests: dropped.
    }
}

SmppPdu SmppConnection::sendCommand(SmppPdu& pdu) {
    sendPdu(pdu);
    SmppPdu response = readPduResponse(pdu.sequenceNumber(), pdu.commandId());
    const quint32 status = response.commandStatus();
    // Statuses 1 to 255 become the exception code unchanged. A larger one would collide with the
    // client codes: 0x101 is 257, HostNotResolved. The original value survives in the detail.
    if (status > 0xFF) {
        // Not an SMPP 3.4 status; kept apart from the client's own codes.
        throw SmppException(kForeignStatus, QStringLiteral("command_status 0x%1").arg(status, 8, 16, QChar('0')));
    }
    if (status != 0) throw SmppException(int(status));
    // The SMSC could not take the request at all: never a success.
    if (response.commandId() == GenericNack) throw SmppException(StatusUnknownError);
    return response;
}

void SmppConnection::bindTransmitter(const QString& systemId, const QString& password, const QString& systemType,
                                     quint8 addrTon, quint8 addrNpi) {
    if (!streamOpen()) throw SmppException(SocketClosed);
    const QByteArray id = systemId.toUtf8(), secret = password.toUtf8(), type = systemType.toUtf8();
    // The checks come before nextSequence, so a refused bind uses up no number and sends nothing.
    checkField(id, kMaxSystemId, StatusInvalidSystemId, "system id");
    checkField(secret, kMaxPassword, StatusInvalidPassword, "password");
    checkField(type, kMaxSystemType, StatusInvalidSystemType, "system type");
    SmppPdu pdu(BindTransmitter, 0, nextSequence());
    pdu.writeCString(id);
    pdu.writeCString(secret);
    pdu.writeCString(type);
    pdu.writeU8(interfaceVersion);
    pdu.writeU8(addrTon);
    pdu.writeU8(addrNpi);
    pdu.writeCString(addressRange.toUtf8());
    sendCommand(pdu);
    // Reached only when the SMSC accepted the bind, since sendCommand throws otherwise.
    state_ = BoundTransmitter;
}

void SmppConnection::unbind() {
    if (!streamOpen()) throw SmppException(SocketClosed);
    SmppPdu pdu(Unbind, 0, nextSequence());
    sendCommand(pdu);
    state_ = Closed;
}

QString SmppConnection::submitSm(const SmeAddress& source, const SmeAddress& destination, const QByteArray& message,
                                 const QList<SmppTlv>& optionalParameters, quint8 priorityFlag,
                                 const QString& scheduleDeliveryTime, quint8 esm, quint8 dataCoding) {
    checkField(source.address, kMaxAddress, StatusInvalidSourceAddress, "source address");
    checkField(destination.address, kMaxAddress, StatusInvalidDestAddress, "destination address");
    const bool payload = longMessageMode == LongMessageMode::Payload;
    // A parameter's length field has two bytes, sm_length only one, hence the two limits.
    const int maxMessage = payload ? 65535 : 255;
    if (message.size() > maxMessage)
        throw SmppException::refusal(StatusInvalidParameterLength,
                                     QStringLiteral("the message is longer than SMPP 3.4 allows in one submit_sm (%1 bytes)")
                                         .arg(maxMessage));
    SmppPdu pdu(SubmitSm, 0, nextSequence());
    // The mandatory fields are known by position alone, so the order of these writes is the wire
    // format.
    pdu.writeCString(serviceType.toUtf8());
    pdu.writeAddress(source);
    pdu.writeAddress(destination);
    pdu.writeU8(esm);
    pdu.writeU8(protocolId);
    pdu.writeU8(priorityFlag);
    pdu.writeCString(scheduleDeliveryTime.toUtf8());
    pdu.writeCString(validityPeriod);
    pdu.writeU8(registeredDelivery);
    pdu.writeU8(replaceIfPresentFlag);
    pdu.writeU8(dataCoding);
    pdu.writeU8(smDefaultMsgId);
    if (payload) {
        pdu.writeU8(0);
        pdu.writeTlv(SmppTlv(TagMessagePayload, message));
    } else {
        // sm_length counts every byte of short_message, and the optional
        // parameters follow at once: a byte between would shift them.
        pdu.writeU8(quint8(message.size()));
        pdu.writeBytes(message);
    }
    for (const SmppTlv& tlv : optionalParameters) pdu.writeTlv(tlv);
    SmppPdu response = sendCommand(pdu);
    return response.readCString();
}

QString SmppConnection::sendSms(const SmeAddress& source, const SmeAddress& destination, const QString& text,
                                const QList<SmppTlv>& optionalParameters, bool highPriority,
                                const QString& scheduleDeliveryTime, int dataCoding, LongMessageProgress* progress) {
    const EncodedText encoded = encodeText(text, dataCoding, messageClass);
    const quint8 priority = highPriority ? 1 : 0;
    const int length = encoded.bytes.size();
    if (length <= encoded.singleLimit || longMessageMode == LongMessageMode::Payload)
        return submitSm(source, destination, encoded.bytes, optionalParameters, priority, scheduleDeliveryTime,
                        esmClass, encoded.dataCoding);

    LongMessageProgress fresh;
    LongMessageProgress& sent = progress ? *progress : fresh;
    // A progress of another cut (another text) starts over.
    auto begin = [&](int total) {
        if (sent.reference >= 0 && sent.totalParts == total) return;
        sent.clear();
        sent.reference = referenceSource();
        sent.totalParts = total;
    };
    auto accepted = [&](int part, const QString& id) {
        sent.acceptedParts = part;
        sent.lastMessageId = id;
    };

    if (longMessageMode == LongMessageMode::Sar) {
        const QList<QByteArray> parts = splitMessage(encoded.bytes, encoded.partLimit, 0, encoded.units);
        if (parts.size() > kMaxParts) refuseTooManyParts();
        begin(parts.size());
        QList<SmppTlv> tlvs = optionalParameters;
        tlvs.append(SmppTlv(TagSarMsgRefNum, quint16(sent.reference)));
        tlvs.append(SmppTlv::octet(TagSarTotalSegments, quint8(parts.size())));
        for (int i = sent.acceptedParts; i < parts.size(); ++i) {
            tlvs.append(SmppTlv::octet(TagSarSegmentSeqnum, quint8(i + 1)));
            accepted(i + 1, submitSm(source, destination, parts[i], tlvs, priority, scheduleDeliveryTime, esmClass,
                                     encoded.dataCoding));
            tlvs.removeLast();
        }
        return sent.lastMessageId;
    }

    if (longMessageMode == LongMessageMode::ConcatenationHeader) {
        QList<QByteArray> parts = splitMessage(encoded.bytes, encoded.partLimit, kUdhLength, encoded.units);
        if (parts.size() > kMaxParts) refuseTooManyParts();
        begin(parts.size());
        const char reference = char(sent.reference & 0xFF);
        for (int i = sent.acceptedParts; i < parts.size(); ++i) {
            // Information element 0x00: concatenated short message, 8-bit reference.
            char* udh = parts[i].data();
            udh[0] = 0x05;
            udh[1] = 0x00;
            udh[2] = 0x03;
            udh[3] = reference;
            udh[4] = char(parts.size());
            udh[5] = char(i + 1);
            accepted(i + 1, submitSm(source, destination, parts[i], optionalParameters, priority,
                                     scheduleDeliveryTime, quint8(esmClass | 0x40), encoded.dataCoding));
        }
        return sent.lastMessageId;
    }
    return QString();  // refused
}

DeliveryStatus SmppConnection::querySm(const QString& messageId, const SmeAddress& source) {
    const QByteArray id = messageId.toUtf8();
    checkField(id, kMaxMessageId, StatusInvalidMessageId, "message id");
    checkField(source.address, kMaxAddress, StatusInvalidSourceAddress, "source address");
    SmppPdu pdu(QuerySm, 0, nextSequence());
    pdu.writeCString(id);
    pdu.writeAddress(source);
    SmppPdu response = sendCommand(pdu);
    DeliveryStatus status;
    response.readCString();  // message_id, as sent
    // The first 12 characters are YYMMDDhhmmss; tenths and the UTC offset are cut off. The field
    // is empty while the message has no final state, and left then returns it empty.
    status.finalDate = response.readCString().left(12);
    status.messageState = response.readU8();
    status.errorCode = response.readU8();
    return status;
}

}  // namespace smpp
