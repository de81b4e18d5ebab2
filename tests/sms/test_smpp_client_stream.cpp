// The SMPP client over an in-process stream, for what a real SMSC never
// sends or what is refused before anything is sent: generic_nack answers,
// fields SMPP cannot carry, the splitting rules and the reference counter.
#include "SmppConnection.h"
#include "SmppException.h"

#include <QIODevice>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace smpp;

namespace {

// Builds a PDU with its four big-endian header fields; the length counts the header too, so one
// without a body says 16. The tests use it both to script the server's answers and to state what
// the client should have written.
QByteArray pdu(quint32 id, quint32 status, quint32 seq, const QByteArray& body = QByteArray()) {
    QByteArray out(16, '\0');
    qToBigEndian(quint32(16 + body.size()), out.data());
    qToBigEndian(id, out.data() + 4);
    qToBigEndian(status, out.data() + 8);
    qToBigEndian(seq, out.data() + 12);
    return out + body;
}

// Answers from a script, keeps what the client writes; at the end of the
// script a wait for data fails at once.
class ScriptedStream : public QIODevice {
public:
    // Opened here because the connection is handed a device that is ready for use. Unbuffered
    // makes QIODevice pass reads to readData without reading ahead into a buffer of its own.
    explicit ScriptedStream(const QByteArray& script) : script_(script) { open(ReadWrite | Unbuffered); }
    QByteArray written;
    bool isSequential() const override { return true; }
    // QIODevice's own count is added, as its subclasses must do, so that bytes held by the base
    // class are not missed.
    qint64 bytesAvailable() const override { return script_.size() - pos_ + QIODevice::bytesAvailable(); }
    bool waitForReadyRead(int) override { return false; }
    bool waitForBytesWritten(int) override { return true; }

protected:
    // Hands out the script in order, at most max bytes per call, so PDUs placed back to back can
    // be read piece by piece. At the end it returns -1, which tells QIODevice that no more data
    // will come, where 0 would only mean none at the moment.
    qint64 readData(char* out, qint64 max) override {
        const qint64 n = qMin<qint64>(max, script_.size() - pos_);
        if (n <= 0) return -1;
        memcpy(out, script_.constData() + pos_, size_t(n));
        pos_ += n;
        return n;
    }
    // Takes everything in one call, so the client never sees a partial write.
    qint64 writeData(const char* data, qint64 len) override {
        written.append(data, int(len));
        return len;
    }

private:
    QByteArray script_;
    qint64 pos_ = 0;
};

// Returns -1 when the call ends normally, so comparing with an expected code also proves that it
// threw. Exceptions of other types pass through to the test.
int codeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const SmppException& e) {
        return e.code();
    }
    return -1;
}

const SmeAddress kFrom("111", 1, 1), kTo("222", 1, 1);

TEST(SmppClientStream, GenericNackIsNeverASuccess) {
    {
        ScriptedStream s(pdu(GenericNack, 0, 1));
        SmppConnection c(&s);
        const int code = codeOf([&] { c.sendSms(kFrom, kTo, "Hi", {}, false, QString(), 0); });
        // The nack carries status 0, which would read as success in an ordinary response. The
        // client must replace it with an error code of its own.
        EXPECT_EQ(code, StatusUnknownError);
        EXPECT_EQ(errorCategory(code), CategoryRejected);
    }
    {
        // Sequence 0: the SMSC could not even read our sequence number.
        ScriptedStream s(pdu(GenericNack, 3, 0));
        SmppConnection c(&s);
        // A nack with a real status keeps it, here 3, and it ends the wait although its sequence
        // number 0 does not match the request's 1.
        EXPECT_EQ(codeOf([&] { c.sendSms(kFrom, kTo, "Hi", {}, false, QString(), 0); }), 3);
    }
}

TEST(SmppClientStream, UnsolicitedPdusBeforeTheResponse) {
    // A late response of another request, a deliver_sm and an enquire_link
    // come first; only the enquire_link is answered, with its own number.
    ScriptedStream s(pdu(SubmitSmResp, 0, 77, "old\0") + pdu(DeliverSm, 0, 5, QByteArray(20, '\0')) +
                     pdu(EnquireLink, 0, 42) + pdu(SubmitSmResp, 0, 1, QByteArray("id-1\0", 5)));
    SmppConnection c(&s);
    // The first submit_sm_resp has sequence 77 and this request has 1, so the client must go on
    // past it to the response with its own number.
    EXPECT_EQ(c.sendSms(kFrom, kTo, "Hi", {}, false, QString(), 0), QStringLiteral("id-1"));
    // The first four bytes written are the length of the submit_sm, so the rest begins right
    // behind it. Comparing all of that rest shows that the deliver_sm was given no response.
    const int submitLength = qFromBigEndian<quint32>(s.written.constData());
    EXPECT_EQ(s.written.mid(submitLength), pdu(EnquireLinkResp, 0, 42));
}

TEST(SmppClientStream, AnUnbindFromTheSmscIsAnsweredAndEndsTheLink) {
    ScriptedStream s(pdu(Unbind, 0, 9));
    SmppConnection c(&s);
    EXPECT_EQ(codeOf([&] { c.sendSms(kFrom, kTo, "Hi", {}, false, QString(), 0); }), SessionEnded);
    EXPECT_EQ(errorCategory(SessionEnded), CategoryConnection);  // reconnected and retried
    const int submitLength = qFromBigEndian<quint32>(s.written.constData());
    EXPECT_EQ(s.written.mid(submitLength), pdu(UnbindResp, 0, 9));
    EXPECT_EQ(c.state(), SmppConnection::Closed);
    EXPECT_EQ(codeOf([&] { c.querySm("m", kFrom); }), SocketClosed);
}

TEST(SmppClientStream, ALongMessageResumesWithThePartsNotYetAccepted) {
    const QString text(200, QLatin1Char('a'));
    LongMessageProgress progress;
    // Part 1 is accepted, then the link is lost before part 2 is answered.
    ScriptedStream first(pdu(SubmitSmResp, 0, 1, QByteArray("id-1\0", 5)));
    {
        SmppConnection c(&first);
        c.longMessageMode = LongMessageMode::ConcatenationHeader;
        c.referenceSource = [] { return quint16(0x1234); };
        EXPECT_EQ(codeOf([&] { c.sendSms(kFrom, kTo, text, {}, false, QString(), 0, &progress); }), SocketReadError);
    }
    EXPECT_EQ(progress.acceptedParts, 1);
    EXPECT_EQ(progress.lastMessageId, QStringLiteral("id-1"));
    ScriptedStream second(pdu(SubmitSmResp, 0, 1, QByteArray("id-2\0", 5)));
    SmppConnection c(&second);
    c.longMessageMode = LongMessageMode::ConcatenationHeader;
    c.referenceSource = [] { return quint16(0x5678); };  // not asked again
    EXPECT_EQ(c.sendSms(kFrom, kTo, text, {}, false, QString(), 0, &progress), QStringLiteral("id-2"));
    // One submit_sm only: part 2 of 2 under the first reference.
    EXPECT_EQ(int(qFromBigEndian<quint32>(second.written.constData())), second.written.size());
    EXPECT_TRUE(second.written.contains(QByteArray::fromHex("050003340202")));
    EXPECT_EQ(progress.acceptedParts, 2);
}

TEST(SmppClientStream, ImplausibleLengthFromTheSmscIsAReadError) {
    // The length field says 8, less than the 16 bytes of the header alone, so no valid PDU can be
    // cut from the stream.
    ScriptedStream s(QByteArray::fromHex("00000008800000040000000000000001"));
    SmppConnection c(&s);
    EXPECT_EQ(codeOf([&] { c.querySm("m", kFrom); }), SocketReadError);
}

struct FieldCase {
    const char* name;
    // Makes one request on a fresh connection, after changing its settings if the case needs that.
    std::function<void(SmppConnection&)> call;
    int refusal;       // -1: accepted (sent)
    const char* text;  // what the refusal says
};
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class SmppClientFields : public ::testing::TestWithParam<FieldCase> {};

// Fields SMPP cannot carry are refused before anything goes out, with a code
// of the category the caller needs (the row fails, or the login is wrong)
// and a text that names the field, not the SMSC status of that code.
TEST_P(SmppClientFields, RefusedBeforeSending) {
    const FieldCase& fc = GetParam();
    // One script serves all the cases. Each makes the first request on its connection, so every
    // response carries sequence 1. The query answer holds the id "x", an empty final date, state 2
    // and error 0, and the explicit sizes keep the zero bytes in.
    ScriptedStream s(pdu(BindTransmitterResp, 0, 1) + pdu(SubmitSmResp, 0, 1, QByteArray("x\0", 2)) +
                     pdu(QuerySmResp, 0, 1, QByteArray("x\0\0\2\0", 5)));
    SmppConnection c(&s);
    int code = -1;
    QString text;
    try {
        fc.call(c);
    } catch (const SmppException& e) {
        code = e.code();
        text = e.text();
        EXPECT_EQ(QString::fromUtf8(e.what()), text);
    }
    EXPECT_EQ(code, fc.refusal);
    if (fc.refusal >= 0) {
        EXPECT_EQ(text, QString::fromUtf8(fc.text));
        EXPECT_TRUE(s.written.isEmpty());
        // A refused call must not use up a sequence number, so the counter still stands at 0 as on
        // a new connection.
        EXPECT_EQ(c.lastSequenceNumber(), 0u);
    } else {
        EXPECT_FALSE(s.written.isEmpty());
    }
}

// Each pair holds the longest value allowed and one that is a single character too long.
const QByteArray n20(20, '5'), n21(21, '5');
const QString id64(64, 'm'), id65(65, 'm');

// The long_text_source_21 case needs several parts and still writes nothing, so the address is
// checked before the first part leaves. In over_255_parts, 256 * 152 characters need 256 parts,
// one more than SMPP's one-byte count can hold. The literal in destination_zero_byte is written in
// two pieces because "\034" would be read as a single octal escape.
INSTANTIATE_TEST_SUITE_P(
    Limits, SmppClientFields,
    ::testing::Values(
        FieldCase{"source_20", [](SmppConnection& c) { c.sendSms({n20, 1, 1}, kTo, "x", {}, false, {}, 0); }, -1, ""},
        FieldCase{"source_21", [](SmppConnection& c) { c.sendSms({n21, 1, 1}, kTo, "x", {}, false, {}, 0); }, 0x0A,
                  "the source address is longer than SMPP 3.4 allows (20 characters)"},
        FieldCase{"destination_21", [](SmppConnection& c) { c.sendSms(kFrom, {n21, 1, 1}, "x", {}, false, {}, 0); },
                  0x0B, "the destination address is longer than SMPP 3.4 allows (20 characters)"},
        FieldCase{"destination_zero_byte",
                  [](SmppConnection& c) { c.sendSms(kFrom, {QByteArray("12\0" "34", 5), 1, 1}, "x", {}, false, {}, 0); },
                  0x0B, "the destination address holds a zero byte, which SMPP 3.4 cannot carry"},
        FieldCase{"long_text_source_21",
                  [](SmppConnection& c) { c.sendSms({n21, 1, 1}, kTo, QString(400, 'a'), {}, false, {}, 0); }, 0x0A,
                  "the source address is longer than SMPP 3.4 allows (20 characters)"},
        FieldCase{"message_id_64", [](SmppConnection& c) { c.querySm(id64, kFrom); }, -1, ""},
        FieldCase{"message_id_65", [](SmppConnection& c) { c.querySm(id65, kFrom); }, 0x0C,
                  "the message id is longer than SMPP 3.4 allows (64 characters)"},
        FieldCase{"message_id_zero", [](SmppConnection& c) { c.querySm(QString::fromLatin1("a\0b", 3), kFrom); }, 0x0C,
                  "the message id holds a zero byte, which SMPP 3.4 cannot carry"},
        FieldCase{"query_source_21", [](SmppConnection& c) { c.querySm("m", {n21, 5, 0}); }, 0x0A,
                  "the source address is longer than SMPP 3.4 allows (20 characters)"},
        FieldCase{"bind_limits", [](SmppConnection& c) { c.bindTransmitter(QString(15, 's'), "12345678", QString(12, 't'), 0, 1); }, -1, ""},
        FieldCase{"system_id_16", [](SmppConnection& c) { c.bindTransmitter(QString(16, 's'), "pw", "SMPP", 0, 1); }, 0x0F,
                  "the system id is longer than SMPP 3.4 allows (15 characters)"},
        FieldCase{"password_9", [](SmppConnection& c) { c.bindTransmitter("id", "123456789", "SMPP", 0, 1); }, 0x0E,
                  "the password is longer than SMPP 3.4 allows (8 characters)"},
        // The limit counts UTF-8 bytes: four two-byte letters and one more are 9.
        FieldCase{"password_9_bytes", [](SmppConnection& c) { c.bindTransmitter("id", QString::fromUtf8("ééééx"), "SMPP", 0, 1); }, 0x0E,
                  "the password is longer than SMPP 3.4 allows (8 characters)"},
        FieldCase{"system_type_13", [](SmppConnection& c) { c.bindTransmitter("id", "pw", QString(13, 't'), 0, 1); }, 0x53,
                  "the system type is longer than SMPP 3.4 allows (12 characters)"},
        FieldCase{"over_255_parts",
                  [](SmppConnection& c) { c.sendSms(kFrom, kTo, QString(256 * 152, 'a'), {}, false, {}, 0); }, 0x55,
                  "the message needs more parts than SMPP 3.4 allows (255)"},
        FieldCase{"payload_over_64k",
                  [](SmppConnection& c) {
                      c.longMessageMode = LongMessageMode::Payload;
                      // One byte more than the 16-bit length of an optional parameter can state.
                      c.sendSms(kFrom, kTo, QString(65536, 'a'), {}, false, {}, 0);
                  },
                  0xC2, "the message is longer than SMPP 3.4 allows in one submit_sm (65535 bytes)"}),
    [](const ::testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.name); });

struct SplitCase {
    const char* name;
    QByteArray bytes;
    // partLength counts text bytes only, and the header comes on top: 152 with a header of 6 gives
    // parts of up to 158 bytes.
    int partLength, headerLength;
    // Decides which bytes must stay together: an escape and its letter for Gsm, whole characters
    // for Ucs2, and nothing for Octets.
    TextUnits units;
    // Expected text bytes of each part, without the header. An empty list means that no part is
    // made.
    std::vector<int> textLengths;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SmppSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SmppSplit, Parts) {
    const SplitCase& sc = GetParam();
    const QList<QByteArray> parts = splitMessage(sc.bytes, sc.partLength, sc.headerLength, sc.units);
    std::vector<int> lengths;
    QByteArray joined;
    for (const QByteArray& p : parts) {
        lengths.push_back(p.size() - sc.headerLength);
        // splitMessage leaves room for the header at the front of each part, filled with zero
        // bytes.
        EXPECT_EQ(p.left(sc.headerLength), QByteArray(sc.headerLength, '\0'));
        joined += p.mid(sc.headerLength);
    }
    EXPECT_EQ(lengths, sc.textLengths);
    EXPECT_EQ(joined, sc.bytes);  // every byte once, in order
}

// Overwrites bytes in place, so the total length stays the same as long as put fits within b.
QByteArray withAt(QByteArray b, int at, const QByteArray& put) { return b.replace(at, put.size(), put); }
QByteArray ucs2(const QString& s) {
    QByteArray out;
    for (QChar c : s) out.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    return out;
}
// One character but two UTF-16 units, a surrogate pair, and so four bytes in UCS-2.
const QString smiley = QString::fromUtf8("\U0001F600");

// In the gsm_escape_at_cut cases 1B 65 lies at 151 and 152, so the cut moves back one byte and
// gives 151 + 19. In latin1_escape_not_moved 1B is an ordinary byte and the cut stays at 132. An
// odd part length of 3 is rounded down to 2 to keep characters whole. In
// ucs2_surrogate_pair_at_cut the pair takes bytes 130 to 133, so the first part ends at 130 and
// the second holds 4 + 20 = 24.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmppSplit,
    ::testing::Values(
        SplitCase{"empty", QByteArray(), 152, 6, TextUnits::Gsm, {}},
        SplitCase{"gsm_161", QByteArray(161, 'a'), 152, 6, TextUnits::Gsm, {152, 9}},
        SplitCase{"gsm_escape_at_cut", withAt(QByteArray(170, 'a'), 151, "\x1B\x65"), 152, 6, TextUnits::Gsm, {151, 19}},
        SplitCase{"gsm_escape_at_cut_sar", withAt(QByteArray(170, 'a'), 151, "\x1B\x65"), 152, 0, TextUnits::Gsm, {151, 19}},
        SplitCase{"gsm_escape_as_last_byte", withAt(QByteArray(153, 'a'), 152, "\x1B"), 152, 6, TextUnits::Gsm, {152, 1}},
        SplitCase{"latin1_escape_not_moved", withAt(QByteArray(141, 'a'), 131, "\x1B"), 132, 6, TextUnits::Octets, {132, 9}},
        SplitCase{"ucs2_71", ucs2(QString(71, QChar(0xE9))), 132, 0, TextUnits::Ucs2, {132, 10}},
        SplitCase{"ucs2_odd_part_length", ucs2(QString(4, 'a')), 3, 0, TextUnits::Ucs2, {2, 2, 2, 2}},
        SplitCase{"ucs2_surrogate_pair_at_cut", ucs2(QString(65, 'a') + smiley + QString(10, 'b')), 132, 6,
                  TextUnits::Ucs2, {130, 24}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// The references run from 0 to 65534, so 65535 itself is never given out. The test takes whatever
// value comes first as its start, since earlier calls in the same process may have moved the
// counter.
TEST(SmppMessageReference, RunsThroughAll65535AndWraps) {
    const quint16 first = nextMessageReference();
    quint16 last = first;
    for (int i = 1; i < 65535; ++i) {
        const quint16 r = nextMessageReference();
        // Each value is one more than the last, except that 0 follows 65534. ASSERT stops at the
        // first break, which avoids thousands of repeated failures.
        ASSERT_EQ(r, last == 65534 ? 0 : last + 1);
        last = r;
    }
    // The first call and the 65534 in the loop have used every value once, so the next call must
    // return to the start.
    EXPECT_EQ(nextMessageReference(), first);
}

}  // namespace
