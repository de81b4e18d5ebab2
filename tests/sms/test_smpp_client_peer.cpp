// The SMPP client against a real SMPP server on loopback: the npm package
// "smpp" run by tests/peers/smpp_peer.js, scripted per test, recording what
// it decoded and the raw bytes of every PDU. Each submit_sm's raw bytes are
// parsed here as well, since that server mis-decodes data codings 0xF0-0xF3.
#include "Gsm0338.h"
#include "SmppConnection.h"
#include "SmppException.h"

#include "../peers/SmppPeer.h"
#include "../support/QtTestApp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QtEndian>
#include <gtest/gtest.h>
#include <map>
#include <memory>

using namespace smpp;

namespace {

QUORVANE_TEST_APP(QCoreApplication);

// The shared server, plus a client to it as these tests configure one.
struct SmppPeer : quorvane_test::SmppPeer {
    using quorvane_test::SmppPeer::SmppPeer;
    // Each call opens a separate connection to the same peer process, so a test can drop one
    // connection and continue with another. The caller owns the result and must still bind before
    // it submits or queries.
    std::unique_ptr<SmppConnection> connect() {
        auto c = std::make_unique<SmppConnection>(QStringLiteral("127.0.0.1"), port());
        c->readTimeOut = 5000;
        // A fixed reference makes multipart messages predictable. The concatenation header carries
        // only its low byte, 0x34, as udh() builds it, while the SAR reference field carries all
        // 16 bits, 0x1234.
        c->referenceSource = [] { return quint16(0x1234); };
        return c;
    }
};

// A submit_sm's fields, read from its bytes as SMPP 3.4 lays them out.
struct RawSubmit {
    quint8 esmClass = 0, priority = 0, dataCoding = 0, smLength = 0;
    QByteArray source, destination, shortMessage;
    // Optional parameters by tag. A tag that came twice would keep only its last value.
    std::map<int, QByteArray> tlvs;
    // True when the optional parameters do not end exactly at the end of the PDU: one to three
    // bytes are left over, or the last length runs past the end.
    bool trailingGarbage = false;
};

// Walks the PDU with one cursor, p, which every read moves on, so the reads must stay in wire
// order and a skipped field must still be stepped over. The record has to hold a whole submit_sm,
// because the mandatory fields are found by position alone.
RawSubmit parseSubmit(const QJsonObject& record) {
    const QByteArray b = QByteArray::fromHex(record.value("raw").toString().toLatin1());
    RawSubmit r;
    // The PDU header comes first: length, command id, status and sequence number, four bytes each.
    int p = 16;
    // Returns the bytes up to the next zero byte and moves past that byte too, so an empty field
    // still takes up one byte.
    auto cstr = [&] {
        const int end = b.indexOf('\0', p);
        QByteArray s = b.mid(p, end - p);
        p = end + 1;
        return s;
    };
    // The conversion to quint8 keeps values from 0x80 up positive, such as data coding 0xF2, where
    // char may be signed.
    auto u8 = [&] { return quint8(b.at(p++)); };
    cstr();  // service_type
    // Type of number and numbering plan, one byte each, precede both addresses.
    p += 2;
    r.source = cstr();
    p += 2;
    r.destination = cstr();
    r.esmClass = u8();
    u8();  // protocol_id
    r.priority = u8();
    cstr();  // schedule_delivery_time
    cstr();  // validity_period
    p += 2;  // registered_delivery, replace_if_present_flag
    r.dataCoding = u8();
    u8();  // sm_default_msg_id
    r.smLength = u8();
    // Cut by the sm_length the client sent, not by the end of the PDU. A count too small leaves
    // text bytes behind to be read as optional parameters, and a count too large takes such
    // parameters into the text.
    r.shortMessage = b.mid(p, r.smLength);
    p += r.smLength;
    // A tag and a length of two bytes each come before every value. The bytes 02 0C 00 02 12 34
    // give tag 0x020C and length 2, store 12 34 and move p on by 6.
    while (p + 4 <= b.size()) {
        const int tag = qFromBigEndian<quint16>(b.constData() + p);
        const int len = qFromBigEndian<quint16>(b.constData() + p + 2);
        r.tlvs[tag] = b.mid(p + 4, len);
        p += 4 + len;
    }
    r.trailingGarbage = p != b.size();
    return r;
}

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }
// Writes each UTF-16 unit with its high byte first, so "A" becomes 00 41 and a character outside
// the basic plane becomes four bytes.
QByteArray ucs2(const QString& s) {
    QByteArray out;
    for (QChar c : s) out.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    return out;
}
// The six-byte concatenation header: 05 bytes follow, element 00 with 03 bytes of data, then the
// reference 34, the part count and the part index. Part 1 of 2 is 05 00 03 34 02 01.
QByteArray udh(int total, int index) { return hex("05000334") + char(total) + char(index); }

const SmeAddress kFrom("4179000", 1, 1), kTo("4178000", 1, 1);

// Follows one connection through its whole life, from Open through BoundTransmitter to Closed,
// then checks from the peer's records what each step put on the wire.
TEST(SmppClientPeer, BindSubmitQueryUnbind) {
    SmppPeer peer({"--final-date", "261227181000004+", "--query-state", "2"});
    ASSERT_PEER(peer);
    auto c = peer.connect();
    EXPECT_EQ(c->state(), SmppConnection::Open);
    c->bindTransmitter("user", "secret", "SMPP", 0, 1);
    EXPECT_EQ(c->state(), SmppConnection::BoundTransmitter);
    // The true asks for priority and must arrive as priority_flag 1, which is checked at the end
    // of the test.
    EXPECT_EQ(c->sendSms(kFrom, kTo, "Hi", {}, true, QString(), 0), QStringLiteral("msg-1"));
    DeliveryStatus st = c->querySm("msg-1", SmeAddress("4179000", 5, 0));
    // Only the first twelve digits, year to second, are kept. The peer sent 261227181000004+,
    // whose last four characters are tenths of a second and the offset from UTC.
    EXPECT_EQ(st.finalDate, QStringLiteral("261227181000"));
    EXPECT_EQ(st.messageState, 2);
    EXPECT_EQ(st.errorCode, 0);
    c->unbind();
    EXPECT_EQ(c->state(), SmppConnection::Closed);
    // Destroyed before the records are read, so the count of four also covers the destructor:
    // after unbind() it has nothing more to send.
    c.reset();

    const QList<QJsonObject> all = peer.records();
    ASSERT_EQ(all.size(), 4);
    const QJsonObject bind = all[0].value("fields").toObject();
    EXPECT_EQ(all[0].value("command").toString(), "bind_transmitter");
    EXPECT_EQ(bind.value("system_id").toString(), "user");
    EXPECT_EQ(bind.value("password").toString(), "secret");
    EXPECT_EQ(bind.value("system_type").toString(), "SMPP");
    EXPECT_EQ(bind.value("interface_version").toInt(), 0x34);
    EXPECT_EQ(bind.value("addr_npi").toInt(), 1);
    EXPECT_EQ(all[1].value("command").toString(), "submit_sm");
    EXPECT_EQ(all[2].value("command").toString(), "query_sm");
    EXPECT_EQ(all[2].value("fields").toObject().value("message_id").toString(), "msg-1");
    // The query carries the address given to querySm, with type of number 5, and not the one used
    // for the submit, which had 1.
    EXPECT_EQ(all[2].value("fields").toObject().value("source_addr_ton").toInt(), 5);
    EXPECT_EQ(all[3].value("command").toString(), "unbind");
    // Sequence numbers start at 1 with the bind and rise by one per request: bind 1, submit 2,
    // query 3, unbind 4.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(all[i].value("seq").toInt(), i + 1);
    // sm_length counts every byte sent; the PDU ends with the text.
    const RawSubmit s = parseSubmit(all[1]);
    EXPECT_EQ(s.smLength, 2);
    EXPECT_EQ(s.shortMessage, QByteArray("Hi"));
    EXPECT_TRUE(s.tlvs.empty());
    EXPECT_FALSE(s.trailingGarbage);
    EXPECT_EQ(s.priority, 1);
    EXPECT_EQ(s.source, QByteArray("4179000"));
}

// One text through sendSms, and the submit_sm PDUs it must become.
struct SubmitCase {
    const char* name;
    QString text;
    int dataCoding;
    // Class 1 leaves the requested coding unchanged in these cases. The others alter it: coding 8
    // with class 0 goes out as 0x18, coding 8 with class 3 as 0x1B, and coding 0 with class 2 as
    // 0xF2.
    int messageClass;
    LongMessageMode mode;
    // The data_coding byte on the wire, which differs from dataCoding once a class other than 1 is
    // set.
    quint8 expectedCoding;
    // 0x40 marks a short_message that begins with a user data header. It is expected only for
    // split texts in ConcatenationHeader mode.
    quint8 expectedEsm;
    // Per submit_sm: short_message, or message_payload in payload mode.
    std::vector<QByteArray> shortMessages;
};
// GoogleTest finds this by name lookup and prints the case name for a failing parameter instead of
// a dump of its bytes.
void PrintTo(const SubmitCase& c, std::ostream* os) { *os << c.name; }

class SmppClientSubmit : public ::testing::TestWithParam<SubmitCase> {};

// Sends one text and checks the result from three sides: the id returned, the text as the server
// decoded it, and the raw bytes of each part. Parts are compared with shortMessages by position,
// so the order of sending is tested too.
TEST_P(SmppClientSubmit, WireBytes) {
    const SubmitCase& sc = GetParam();
    SmppPeer peer;
    ASSERT_PEER(peer);
    auto c = peer.connect();
    c->bindTransmitter("user", "pw", "SMPP", 0, 1);
    // Mode and class are settings of the connection, not arguments of sendSms, so they must be set
    // before the call.
    c->longMessageMode = sc.mode;
    c->messageClass = quint8(sc.messageClass);
    const size_t expected = sc.shortMessages.size();
    const bool payload = sc.mode == LongMessageMode::Payload;
    // A text that fits in one part must go out without SAR fields even in Sar mode, so the fields
    // are expected only from two parts up.
    const bool sar = sc.mode == LongMessageMode::Sar && expected > 1;
    const QString id = c->sendSms(kFrom, kTo, sc.text, {}, false, QString(), sc.dataCoding);
    // A text refused for its length is no exception here: nothing is sent and the id is empty.
    // With two parts the id is "msg-2".
    EXPECT_EQ(id, expected ? QString("msg-%1").arg(expected) : QString());  // the last part's id
    c.reset();

    const QList<QJsonObject> submits = peer.records("submit_sm");
    // Has to stop the test on a mismatch, because the loop below uses the index of each submit to
    // look up shortMessages.
    ASSERT_EQ(size_t(submits.size()), expected);
    // The server's own decoding of the parts, joined, gives the text back
    // (with the characters the coding cannot carry as "?"). It reads data
    // codings 0xF0 to 0xF3 and classed UCS-2 above 0x18 wrongly; those cases
    // rest on the raw bytes alone.
    if (expected && (sc.expectedCoding <= 8 || sc.expectedCoding == 0x18)) {
        QString joined;
        for (const QJsonObject& r : submits) {
            const QJsonObject f = r.value("fields").toObject();
            joined += f.value(payload ? "message_payload" : "short_message").toObject().value("message").toString();
        }
        // What survives the coding. Under Latin-1 the euro sign is lost, so "café €" reads back as
        // "café ?". GSM text is passed through the encoder and decoder, and UCS-2 must return the
        // text unchanged.
        const QString readBack = sc.expectedCoding == 3 ? QString::fromLatin1(sc.text.toLatin1())
                                 : sc.expectedCoding == 0 ? gsm0338Decode(gsm0338Encode(sc.text))
                                                          : sc.text;
        EXPECT_EQ(joined, readBack);
    }
    for (int i = 0; i < submits.size(); ++i) {
        SCOPED_TRACE(i);
        const RawSubmit s = parseSubmit(submits[i]);
        EXPECT_FALSE(s.trailingGarbage);
        EXPECT_EQ(s.dataCoding, sc.expectedCoding);
        EXPECT_EQ(s.esmClass, sc.expectedEsm);
        const QJsonObject decoded = submits[i].value("fields").toObject();
        if (payload) {
            // In payload mode the text travels only in message_payload, tag 0x0424, and
            // short_message stays empty. The at() call throws if the tag is missing, which also
            // fails the test.
            EXPECT_EQ(s.smLength, 0);
            EXPECT_EQ(s.tlvs.at(0x0424).toHex(), sc.shortMessages[size_t(i)].toHex());
            // The checks below expect the text in short_message, and outside Sar mode no optional
            // parameters at all, so they cannot hold for a payload.
            continue;
        }
        EXPECT_EQ(s.shortMessage.toHex(), sc.shortMessages[size_t(i)].toHex());
        // sm_length includes the user data header: a full GSM part with a header counts 6 + 152 =
        // 158.
        EXPECT_EQ(s.smLength, sc.shortMessages[size_t(i)].size());
        if (sar) {
            // Tag 0x020C is the two-byte reference, 0x020E the number of parts and 0x020F the
            // index of this part, counted from 1. The last two are one byte each.
            EXPECT_EQ(s.tlvs.at(0x020C), hex("1234"));
            EXPECT_EQ(s.tlvs.at(0x020E), QByteArray(1, char(submits.size())));
            EXPECT_EQ(s.tlvs.at(0x020F), QByteArray(1, char(i + 1)));
            // The server links the parts by the same fields.
            EXPECT_EQ(decoded.value("sar_msg_ref_num").toInt(), 0x1234);
            EXPECT_EQ(decoded.value("sar_total_segments").toInt(), submits.size());
            EXPECT_EQ(decoded.value("sar_segment_seqnum").toInt(), i + 1);
        } else {
            EXPECT_TRUE(s.tlvs.empty());
        }
        if (sc.expectedEsm & 0x40) {
            // The server reads the header's information elements: one, the
            // concatenation element with our reference, count and index.
            const QJsonArray elements = decoded.value("short_message").toObject().value("udh").toArray();
            ASSERT_EQ(elements.size(), 1) << QJsonDocument(decoded).toJson().toStdString();
            // The element is compared without the header's leading length byte: for part 1 of 2,
            // mid(1, 5) leaves 00 03 34 02 01.
            EXPECT_EQ(elements[0].toString().toLatin1(), sc.shortMessages[size_t(i)].mid(1, 5).toHex());
        }
    }
}

// A full GSM part holds 152 characters in both splitting modes, so 300 characters make 152 + 148.
const QByteArray a152(152, 'a');
// The euro sign becomes the two bytes 1B 65, at positions 151 and 152. A cut after 152 bytes would
// part the escape from its letter, so the first part must end at 151 and the second starts with 1B
// 65 and holds 22 bytes.
const QString euroAtCut = QString(151, 'a') + QChar(0x20AC) + QString(20, 'b');
const QByteArray euroAtCutBytes = QByteArray(151, 'a') + hex("1b65") + QByteArray(20, 'b');
// One character more than a single UCS-2 message holds: 142 bytes against 140. The cut falls after
// 66 characters, which are 132 bytes.
const QString e71(71, QChar(0xE9));

// The cases sit on both sides of each limit: 160 GSM characters stay whole and 161 become 152 + 9,
// and 70 UCS-2 characters stay whole and 71 become 66 + 5. In gsm_extension_table the "@" is byte
// 00 in GSM, so the text must be sent by length and not end at a zero byte. In
// latin1_class_0_goes_gsm a class turns a Latin-1 request into GSM, so "é" is sent as 05.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmppClientSubmit,
    ::testing::Values(
        SubmitCase{"gsm_160_single", QString(160, 'a'), 0, 1, LongMessageMode::ConcatenationHeader, 0, 0,
                   {QByteArray(160, 'a')}},
        SubmitCase{"gsm_161_concatenation", QString(161, 'a'), 0, 1, LongMessageMode::ConcatenationHeader, 0, 0x40,
                   {udh(2, 1) + a152, udh(2, 2) + QByteArray(9, 'a')}},
        SubmitCase{"gsm_escape_at_cut_concatenation", euroAtCut, 0, 1, LongMessageMode::ConcatenationHeader, 0, 0x40,
                   {udh(2, 1) + QByteArray(151, 'a'), udh(2, 2) + euroAtCutBytes.mid(151)}},
        SubmitCase{"gsm_300_sar", QString(300, 'a'), 0, 1, LongMessageMode::Sar, 0, 0,
                   {a152, QByteArray(148, 'a')}},
        SubmitCase{"gsm_escape_at_cut_sar", euroAtCut, 0, 1, LongMessageMode::Sar, 0, 0,
                   {QByteArray(151, 'a'), euroAtCutBytes.mid(151)}},
        SubmitCase{"gsm_extension_table", QString::fromUtf8("{\u20AC}@"), 0, 1, LongMessageMode::Sar, 0, 0,
                   {hex("1b281b651b2900")}},
        SubmitCase{"payload_short", QStringLiteral("Hello"), 0, 1, LongMessageMode::Payload, 0, 0, {"Hello"}},
        SubmitCase{"payload_long", QString(400, 'z'), 0, 1, LongMessageMode::Payload, 0, 0, {QByteArray(400, 'z')}},
        SubmitCase{"refuse_161", QString(161, 'a'), 0, 1, LongMessageMode::Refuse, 0, 0, {}},
        SubmitCase{"refuse_160_sent", QString(160, 'a'), 0, 1, LongMessageMode::Refuse, 0, 0, {QByteArray(160, 'a')}},
        SubmitCase{"latin1", QString::fromUtf8("caf\u00E9 \u20AC"), 3, 1, LongMessageMode::Sar, 3, 0,
                   {hex("636166e9203f")}},
        SubmitCase{"ucs2_70_single", QString(70, QChar(0xE9)), 8, 1, LongMessageMode::Sar, 8, 0,
                   {ucs2(QString(70, QChar(0xE9)))}},
        SubmitCase{"ucs2_71_sar", e71, 8, 1, LongMessageMode::Sar, 8, 0,
                   {ucs2(e71.left(66)), ucs2(e71.mid(66))}},
        SubmitCase{"ucs2_71_concatenation", e71, 8, 1, LongMessageMode::ConcatenationHeader, 8, 0x40,
                   {udh(2, 1) + ucs2(e71.left(66)), udh(2, 2) + ucs2(e71.mid(66))}},
        SubmitCase{"ucs2_letter_a", QStringLiteral("A"), 8, 1, LongMessageMode::Sar, 8, 0, {hex("0041")}},
        // A class keeps UCS-2: the general data coding group with the class.
        SubmitCase{"ucs2_class_0", QString::fromUtf8("\u0416A"), 8, 0, LongMessageMode::Sar, 0x18, 0,
                   {hex("04160041")}},
        SubmitCase{"ucs2_class_3", QStringLiteral("A"), 8, 3, LongMessageMode::Sar, 0x1B, 0, {hex("0041")}},
        SubmitCase{"gsm_class_2", QStringLiteral("A@"), 0, 2, LongMessageMode::Sar, 0xF2, 0, {hex("4100")}},
        SubmitCase{"latin1_class_0_goes_gsm", QString::fromUtf8("\u00E9"), 3, 0, LongMessageMode::Sar, 0xF0, 0,
                   {hex("05")}}),
    [](const ::testing::TestParamInfo<SubmitCase>& info) { return std::string(info.param.name); });

// How each kind of failure surfaces, by code and category.
TEST(SmppClientPeer, BindRefused) {
    // Status 14 is 0x0E, which SMPP defines as an invalid password.
    SmppPeer peer({"--bind-status", "14"});
    ASSERT_PEER(peer);
    auto c = peer.connect();
    try {
        c->bindTransmitter("user", "wrong", "SMPP", 0, 1);
        FAIL() << "bind accepted";
    } catch (const SmppException& e) {
        EXPECT_EQ(e.text(), QStringLiteral("Invalid Password"));
        EXPECT_EQ(errorCategory(e), CategoryFatal);
    }
    // A refused bind does not close the socket. The state stays Open, not Closed.
    EXPECT_EQ(c->state(), SmppConnection::Open);
}

TEST(SmppClientPeer, RejectedAndThrottledSubmitsLeaveTheConnectionUsable) {
    // One status per submit, in order: 11 (0x0B, invalid destination address), 88 (0x58,
    // throttled), then 0 for success.
    SmppPeer peer({"--submit-status", "11,88,0"});
    ASSERT_PEER(peer);
    auto c = peer.connect();
    c->bindTransmitter("user", "pw", "SMPP", 0, 1);
    std::vector<int> categories;
    for (int i = 0; i < 2; ++i) {
        try {
            c->sendSms(kFrom, kTo, "x", {}, false, QString(), 0);
        } catch (const SmppException& e) {
            categories.push_back(errorCategory(e));
        }
    }
    // A submit that did not throw would add nothing to the list, so this also proves that both
    // calls failed.
    EXPECT_EQ(categories, (std::vector<int>{CategoryRejected, CategoryThrottled}));
    EXPECT_EQ(c->sendSms(kFrom, kTo, "x", {}, false, QString(), 0), QStringLiteral("msg-1"));
}

TEST(SmppClientPeer, DropMidSubmitThenReconnectAndRebind) {
    // The peer drops the connection on the first submit instead of answering it, so the client is
    // still waiting for the response when the socket closes.
    SmppPeer peer({"--drop-on-submit", "1"});
    ASSERT_PEER(peer);
    auto c = peer.connect();
    c->bindTransmitter("user", "pw", "SMPP", 0, 1);
    try {
        c->sendSms(kFrom, kTo, "x", {}, false, QString(), 0);
        FAIL() << "no failure";
    } catch (const SmppException& e) {
        EXPECT_EQ(e.code(), SocketReadError);
        EXPECT_EQ(errorCategory(e), CategoryConnection);
        EXPECT_TRUE(e.text().startsWith("TCP/IP socket Read Error:")) << e.text().toStdString();
    }
    c.reset();  // bound, peer gone: ends without an exception
    c = peer.connect();
    c->bindTransmitter("user", "pw", "SMPP", 0, 1);
    EXPECT_EQ(c->sendSms(kFrom, kTo, "again", {}, false, QString(), 0), QStringLiteral("msg-1"));
    c.reset();
    const QList<QJsonObject> binds = peer.records("bind_transmitter");
    ASSERT_EQ(binds.size(), 2);
    // Different connection numbers show that the second bind came over a new socket.
    EXPECT_NE(binds[0].value("conn").toInt(), binds[1].value("conn").toInt());
}

TEST(SmppClientPeer, EnquireLinkWhileWaitingIsAnswered) {
    // The server answers each submit only after its enquire_link is answered.
    SmppPeer peer({"--enquire-link", "--deliver-sm"});
    ASSERT_PEER(peer);
    auto c = peer.connect();
    c->readTimeOut = 3000;
    c->bindTransmitter("user", "pw", "SMPP", 0, 1);
    EXPECT_EQ(c->sendSms(kFrom, kTo, "one", {}, false, QString(), 0), QStringLiteral("msg-1"));
    EXPECT_EQ(c->querySm("msg-1", kFrom).messageState, 2);
    c.reset();
    EXPECT_EQ(peer.records("enquire_link_resp").size(), 2);
    // The deliver_sm sent to this transmitter is passed over without a response, and it must not
    // disturb the wait for the answers above.
    EXPECT_TRUE(peer.records("deliver_sm_resp").isEmpty());
}

struct QueryCase {
    const char* name;
    // Command line options for the peer, which decide how it answers query_sm.
    QStringList args;
    QString finalDate;
    int state, error;
    int code;  // -1: no exception
};
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class SmppClientQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(SmppClientQuery, Answer) {
    const QueryCase& qc = GetParam();
    SmppPeer peer(qc.args);
    ASSERT_PEER(peer);
    auto c = peer.connect();
    c->bindTransmitter("user", "pw", "SMPP", 0, 0);
    for (int round = 0; round < 2; ++round) {  // the connection serves the next query too
        try {
            DeliveryStatus st = c->querySm("msg-9", kFrom);
            EXPECT_EQ(qc.code, -1);
            EXPECT_EQ(st.finalDate, qc.finalDate);
            EXPECT_EQ(st.messageState, qc.state);
            EXPECT_EQ(st.errorCode, qc.error);
        } catch (const SmppException& e) {
            EXPECT_EQ(e.code(), qc.code);
        }
    }
}

// An error code of 255 must come back as 255 and not as -1, so the byte has to be read unsigned.
// State 12 lies beyond the states SMPP 3.4 defines and is handed on as it is. An empty final date
// stays empty, and a failed query surfaces as its SMPP status, 0x67.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmppClientQuery,
    ::testing::Values(
        QueryCase{"delivered", {"--final-date", "261227181000004+"}, "261227181000", 2, 0, -1},
        QueryCase{"undeliverable", {"--query-state", "5", "--query-error", "255", "--final-date", "261227181000004+"},
                  "261227181000", 5, 255, -1},
        QueryCase{"enroute_no_date", {"--query-state", "1", "--final-date", ""}, "", 1, 0, -1},
        QueryCase{"state_beyond_table", {"--query-state", "12"}, "261227181000", 12, 0, -1},
        QueryCase{"query_failed", {"--query-status", "0x67"}, "", 0, 0, 0x67}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

TEST(SmppClientPeer, ClosedPortAndUnknownHost) {
    QTcpServer server;
    // Without a port argument the system picks a free one. Closing the server again leaves a port
    // number on which nothing listens.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const quint16 closedPort = server.serverPort();
    server.close();
    struct Target {
        QString host;
        quint16 port;
        int code;
    };
    // Names under .invalid are reserved and never resolve, so the third target fails at the
    // lookup, before any connection is tried.
    for (const Target& t : {Target{"127.0.0.1", closedPort, ConnectFailed},
                            Target{"localhost", closedPort, ConnectFailed},
                            Target{"no-such-host.invalid", 2775, HostNotResolved}}) {
        SCOPED_TRACE(t.host.toStdString());
        try {
            // The constructor itself connects, so the failure comes from here. ADD_FAILURE lets
            // the loop go on to the remaining targets, where FAIL would end the test.
            SmppConnection c(t.host, t.port);
            ADD_FAILURE() << "connected";
        } catch (const SmppException& e) {
            EXPECT_EQ(e.code(), t.code);
        }
    }
}

}  // namespace
