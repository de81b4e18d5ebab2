// SMPP PDUs on their own: the writer's bytes, the reader's bounds, the
// exception texts and the error categories.
#include "SmppException.h"
#include "SmppPdu.h"

#include <QBuffer>
#include <gtest/gtest.h>

using namespace smpp;

namespace {

// Exercises the PDU class in both directions on byte strings spelled out in hex. The writer tests
// add fields one by one and compare what finish() returns; the reader tests wrap bytes in a
// ByteStream and let readFromSocket() cut out one PDU, whose fields are then read in order.
// Malformed streams run as a parameterised suite that expects the read error. The last part checks
// that an exception, statusText() and errorCategory() agree on each listed code.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// A read-only device over `bytes`; at its end every wait fails at once.
struct ByteStream {
    // Must stay ahead of the buffer: members are built in declaration order, and the buffer keeps
    // a pointer to these bytes instead of a copy.
    QByteArray bytes;
    QBuffer buffer;
    explicit ByteStream(const QByteArray& b) : bytes(b), buffer(&bytes) { buffer.open(QIODevice::ReadOnly); }
};

TEST(SmppPduWriter, HeaderOnly) {
    SmppPdu pdu(Unbind, 0, 7);
    // The header is four big-endian 32-bit numbers: length 16 (the header counts itself), command
    // id 6, status 0, sequence number 7.
    EXPECT_EQ(pdu.finish(), hex("00000010" "00000006" "00000000" "00000007"));
    EXPECT_FALSE(pdu.isNull());
    EXPECT_TRUE(SmppPdu().isNull());
}

TEST(SmppPduWriter, BodyFields) {
    SmppPdu pdu(SubmitSm, 0, 1);
    // With the terminator flag on, an empty string still takes one byte, the leading 00 of the
    // expected body.
    pdu.writeCString(QByteArray());
    pdu.writeAddress(SmeAddress("4179", 1, 1));
    pdu.writeU8(0x40);
    pdu.setNullTerminated(false);
    pdu.writeCString("Hi");  // nothing after the text with the flag off
    // With the flag off an empty string adds no byte at all, so 4869 is followed directly by the
    // first TLV.
    pdu.writeCString(QByteArray());
    pdu.setNullTerminated(true);
    // A TLV is a two-byte tag, a two-byte length and the value: 020C 0002 1234. The empty one
    // keeps its length field, 1400 0000, and the octet becomes 020E 0001 02.
    pdu.writeTlv(SmppTlv(TagSarMsgRefNum, quint16(0x1234)));
    pdu.writeTlv(SmppTlv(0x1400, QByteArray()));
    pdu.writeTlv(SmppTlv::octet(TagSarTotalSegments, 2));
    const QByteArray body = hex("00" "0101" "34313739" "00" "40" "4869" "020C00021234" "14000000" "020E000102");
    const QByteArray all = pdu.finish();
    EXPECT_EQ(all.mid(16).toHex(), body.toHex());
    EXPECT_EQ(all.size(), 16 + body.size());
    // The body has 26 bytes, so the PDU has 42 and must begin 00 00 00 2a. Three zero bytes plus
    // one character are enough because the size fits in one byte.
    EXPECT_EQ(all.left(4), hex("00000000").left(3) + char(all.size()));  // command_length
}

TEST(SmppPduReader, ReadsOnePduAndItsFields) {
    // submit_sm_resp "ab", then query_sm_resp fields without terminator, then a second PDU.
    ByteStream s(hex("00000013" "80000004" "00000000" "00000009" "616200") + hex("00000010" "80000006" "00000000" "0000000a"));
    SmppPdu first = SmppPdu::readFromSocket(&s.buffer, 100);
    EXPECT_EQ(first.commandId(), SubmitSmResp);
    EXPECT_EQ(first.sequenceNumber(), 9u);
    // The position counts from the start of the PDU, so the body begins at 16, behind the header.
    EXPECT_EQ(first.readPosition(), 16);
    EXPECT_EQ(first.readCString(), QStringLiteral("ab"));
    EXPECT_TRUE(first.atEnd());
    // QString treats null and empty as equal, so this only asks for no text after the end.
    EXPECT_EQ(first.readCString(), QString());
    EXPECT_EQ(first.readU8(), 0);  // past the end: 0, and still inside
    // The first length, 0x13 = 19, covers the header and "ab" with its terminator. Taking even one
    // byte more would make this read start inside the second PDU's length field.
    SmppPdu second = SmppPdu::readFromSocket(&s.buffer, 100);
    EXPECT_EQ(second.commandId(), UnbindResp);
    EXPECT_EQ(second.size(), 16);
}

TEST(SmppPduReader, UnterminatedTextEndsAtTheBuffer) {
    // The length 19 leaves three body bytes and no 00, so only the PDU's own size can end the
    // string.
    ByteStream s(hex("00000013" "80000003" "00000000" "00000001" "414243"));
    SmppPdu pdu = SmppPdu::readFromSocket(&s.buffer, 100);
    EXPECT_EQ(pdu.readCString(), QStringLiteral("ABC"));
    EXPECT_EQ(pdu.readPosition(), pdu.size());
}

TEST(SmppPduReader, Latin1Text) {
    // A lone e9 is a letter in Latin-1 but malformed in UTF-8, so decoding as UTF-8 would not give
    // the expected text.
    ByteStream s(hex("00000012" "80000004" "00000000" "00000001" "e900"));
    EXPECT_EQ(SmppPdu::readFromSocket(&s.buffer, 100).readCString(), QString::fromUtf8("\u00E9"));
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct BadStream {
    const char* name;
    const char* hexBytes;
};
// GoogleTest finds this by argument-dependent look-up, so it has to stay in the namespace of its
// type.
void PrintTo(const BadStream& c, std::ostream* os) { *os << c.name; }

class SmppPduReaderRefuses : public ::testing::TestWithParam<BadStream> {};

// Each throws 261 without reading beyond the stream or allocating for a
// length it cannot trust.
TEST_P(SmppPduReaderRefuses, Throws261) {
    ByteStream s(hex(GetParam().hexBytes));
    try {
        SmppPdu::readFromSocket(&s.buffer, 50);
        // Reached only when nothing was thrown; an exception of another type passes the handler
        // below and GoogleTest reports it as a failure.
        FAIL() << "no exception";
    } catch (const SmppException& e) {
        EXPECT_EQ(e.code(), SocketReadError);
        EXPECT_TRUE(e.text().startsWith(QStringLiteral("TCP/IP socket Read Error:")));
    }
}

// The lengths sit on the edges: 0x0f is 15, one less than a header, and 0x00010010 is 65552, one
// more than the largest PDU that is read. The cut-short case announces 32 bytes and delivers 18.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmppPduReaderRefuses,
    ::testing::Values(BadStream{"nothing", ""}, BadStream{"three_bytes", "000000"},
                      BadStream{"length_zero", "00000000" "80000004" "00000000" "00000001"},
                      BadStream{"length_below_header", "0000000f" "80000004" "00000000" "000000"},
                      BadStream{"length_beyond_limit", "00010010" "80000004" "00000000" "00000001"},
                      BadStream{"length_huge", "ffffffff" "80000004"},
                      BadStream{"body_cut_short", "00000020" "80000004" "00000000" "00000001" "4142"}),
    [](const ::testing::TestParamInfo<BadStream>& info) { return std::string(info.param.name); });

TEST(SmppPduReader, LargestBodyIsRead) {
    // 0x0001000f is 65551, a header plus 65535 body bytes: the accepted neighbour of the refused
    // 0x00010010.
    QByteArray big = hex("0001000f" "80000004" "00000000" "00000001") + QByteArray(65535, 'x');
    ByteStream s(big);
    EXPECT_EQ(SmppPdu::readFromSocket(&s.buffer, 100).size(), 16 + 65535);
}

struct CodeCase {
    int code;
    const char* text;
    SmppErrorCategory category;
};
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.code; }

class SmppCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(SmppCodes, TextAndCategory) {
    const CodeCase& c = GetParam();
    // Built without a detail text, so text() has to equal the bare status text.
    SmppException e(c.code);
    EXPECT_EQ(e.text(), QString::fromUtf8(c.text));
    EXPECT_EQ(statusText(c.code), QString::fromUtf8(c.text));
    EXPECT_EQ(errorCategory(e), c.category);
}

// Codes 9 and 1000 have no text of their own and give "Unknown", while 255 has its own entry,
// "Unknown Error". Test names carry the code in decimal, so 0x0B runs as code_11.
INSTANTIATE_TEST_SUITE_P(
    Table, SmppCodes,
    ::testing::Values(
        CodeCase{0, "No Error", CategoryNone}, CodeCase{1, "Message Length is invalid", CategoryFatal},
        CodeCase{9, "Unknown", CategoryFatal}, CodeCase{0x0B, "Invalid Dest Addr", CategoryRejected},
        CodeCase{0x0C, "Message ID is invalid", CategoryRejected}, CodeCase{14, "Invalid Password", CategoryFatal},
        CodeCase{0x14, "Message Queue Full", CategoryThrottled},
        CodeCase{0x42,
                 "Invalid \u2018submit with replace\u2019 request (i.e. submit_sm with replace_if_present_flag set)",
                 CategoryRejected},
        CodeCase{88, "Throttling error (ESME has exceeded allowed message limits)", CategoryThrottled},
        CodeCase{100, "ESME Receiver Temporary App Error Code", CategoryThrottled},
        CodeCase{101, "ESME Receiver Permanent App Error Code", CategoryFatal},
        CodeCase{0x67, "query_sm request failed", CategoryRejected},
        CodeCase{0xC4, "Invalid Optional Parameter Value", CategoryRejected},
        CodeCase{255, "Unknown Error", CategoryRejected}, CodeCase{256, "Client in wrong state", CategoryFatal},
        CodeCase{257, "Could not resolve host name", CategoryFatal},
        CodeCase{258, "Could not connect to SMPP server", CategoryConnection},
        CodeCase{259, "Ran out of sequence numbers", CategoryFatal},
        CodeCase{262, "Socket is closed", CategoryConnection}, CodeCase{1000, "Unknown", CategoryFatal}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return "code_" + std::to_string(info.param.code); });

TEST(SmppException, SocketTextsFollowWithoutBlank) {
    EXPECT_EQ(SmppException(261, "timed out").text(), QStringLiteral("TCP/IP socket Read Error:timed out"));
    EXPECT_EQ(SmppException(260, "broken pipe").text(), QStringLiteral("TCP/IP socket Write Error:broken pipe"));
    EXPECT_EQ(errorCategory(SmppException(260)), CategoryConnection);
    // Other codes show their status text only.
    EXPECT_EQ(SmppException(14, "detail").text(), QStringLiteral("Invalid Password"));
    // what() hands out a plain char pointer; the temporary exception lives until the whole
    // expression ends, long enough for the comparison.
    EXPECT_STREQ(SmppException(261, "x").what(), "TCP/IP socket Read Error:x");
}

}  // namespace
