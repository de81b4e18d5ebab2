// The GSM 03.38 codec: the bytes of each kind of character, the
// replacements, and the read-back.
#include "Gsm0338.h"

#include <gtest/gtest.h>

namespace {

// Checks gsm0338Encode and gsm0338Decode with tables of cases, then with a round trip over the
// whole alphabet. The encoded form holds one septet per byte, unpacked, and a character of the
// extension table takes two bytes, 0x1B and its code. What cannot be converted becomes a question
// mark in both directions. bytes() builds the expected data from integers, because a string
// literal would be cut at a 0x00.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(char(v));
    return out;
}

// `name` becomes part of the test's name, so it must be unique in its table and made of letters,
// digits and underscores.
struct EncodeCase {
    const char* name;
    QString text;
    QByteArray septets;
};
// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class GsmEncode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(GsmEncode, Bytes) {
    const EncodeCase& c = GetParam();
    // Compared as spaced hex so that a failure shows readable codes, not control characters.
    EXPECT_EQ(gsm0338Encode(c.text).toHex(' '), c.septets.toHex(' '));
}

// Small c with cedilla and small alpha have no code and become 0x3F, though their capitals or
// neighbours do. The last case gives three question marks: one for 0x7F, which as a septet would
// read as an accented a, and two for the emoji, which is a surrogate pair in a QString.
INSTANTIATE_TEST_SUITE_P(
    Cases, GsmEncode,
    ::testing::Values(
        EncodeCase{"empty", QString(), QByteArray()},
        EncodeCase{"direct", QStringLiteral("Hello 09!#%&?Zaz"), QByteArray("Hello 09!#%&?Zaz")},
        EncodeCase{"at_and_dollar", QStringLiteral("@$"), bytes({0x00, 0x02})},
        EncodeCase{"currency_and_inverted_exclamation", QString::fromUtf8("\u00A4\u00A1"), bytes({0x24, 0x40})},
        EncodeCase{"euro_takes_two", QString::fromUtf8("\u20AC"), bytes({0x1B, 0x65})},
        EncodeCase{"extension_table", QStringLiteral("^{}\\[~]|"),
                   bytes({0x1B, 0x14, 0x1B, 0x28, 0x1B, 0x29, 0x1B, 0x2F, 0x1B, 0x3C, 0x1B, 0x3D, 0x1B, 0x3E, 0x1B,
                          0x40})},
        EncodeCase{"capital_c_cedilla_only", QString::fromUtf8("\u00C7\u00E7"), bytes({0x09, 0x3F})},
        EncodeCase{"greek_capitals", QString::fromUtf8("\u03A9\u0394\u039E\u03B1"), bytes({0x15, 0x10, 0x1A, 0x3F})},
        EncodeCase{"underscore_and_accented", QString::fromUtf8("_\u00E0\u00BF\u00E9"), bytes({0x11, 0x7F, 0x60, 0x05})},
        EncodeCase{"line_feed_and_carriage_return_kept", QStringLiteral("a\nb\r"), bytes({0x61, 0x0A, 0x62, 0x0D})},
        // Tab, form feed, escape and the grave accent have no GSM code: written
        // as their own codes they would read as Ç, ø, an escape and ¿.
        EncodeCase{"controls_and_grave_become_question_marks", QStringLiteral("\t\f\x1B`\x01"),
                   bytes({0x3F, 0x3F, 0x3F, 0x3F, 0x3F})},
        EncodeCase{"delete_and_beyond_bmp", QString::fromUtf8("\x7F\U0001F600"), bytes({0x3F, 0x3F, 0x3F})}),
    [](const ::testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

// 80 characters of two septets each fill the 160 septets of a single message.
TEST(GsmEncode, EightyEurosAreOneFullMessage) {
    EXPECT_EQ(gsm0338Encode(QString(80, QChar(0x20AC))).size(), 160);
}

struct DecodeCase {
    const char* name;
    QByteArray septets;
    QString text;
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class GsmDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(GsmDecode, Text) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(gsm0338Decode(c.septets), c.text);
}

// An escape takes the next byte with it, so 0x1B 0xC1 gives one question mark, while the two high
// bytes without an escape give two.
INSTANTIATE_TEST_SUITE_P(
    Cases, GsmDecode,
    ::testing::Values(DecodeCase{"empty", QByteArray(), QString()},
                      DecodeCase{"lone_escape_at_end", bytes({0x41, 0x1B}), QStringLiteral("A?")},
                      // 0x0A after the escape is the page break, which has no entry: both bytes go.
                      DecodeCase{"escape_page_break", bytes({0x1B, 0x0A, 0x42}), QStringLiteral("?B")},
                      DecodeCase{"escape_high_byte", bytes({0x1B, 0xC1}), QStringLiteral("?")},
                      DecodeCase{"high_bytes", bytes({0x80, 0xFF}), QStringLiteral("??")},
                      DecodeCase{"line_feed_carriage_return", bytes({0x0A, 0x0D}), QStringLiteral("\n\r")},
                      DecodeCase{"basic_and_extension", bytes({0x00, 0x02, 0x24, 0x40, 0x09, 0x1B, 0x65, 0x7F}),
                                 QString::fromUtf8("@$\u00A4\u00A1\u00C7\u20AC\u00E0")}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// Every character the codec knows reads back as itself.
TEST(GsmCodec, EveryKnownCharacterReadsBack) {
    QString all = QStringLiteral("\n\r");
    for (int b = 0; b < 0x80; ++b) {
        // Line feed and carriage return are already at the front of `all`, and 0x1B is the escape,
        // not a character. That leaves 128 - 3 = 125 codes.
        if (b == 0x0A || b == 0x0D || b == 0x1B) continue;
        all += gsm0338Decode(QByteArray(1, char(b)));
    }
    for (int code : {0x14, 0x28, 0x29, 0x2F, 0x3C, 0x3D, 0x3E, 0x40, 0x65})
        all += gsm0338Decode(bytes({0x1B, code}));
    ASSERT_EQ(all.size(), 2 + 125 + 9);
    // A code without an entry would decode to a question mark and raise this count.
    EXPECT_EQ(all.count(QChar('?')), 1);  // 0x3F itself
    const QByteArray encoded = gsm0338Encode(all);
    // The nine extension characters take two bytes each, hence 18 here against 9 in the character
    // count.
    EXPECT_EQ(encoded.size(), 2 + 125 + 18);
    EXPECT_EQ(gsm0338Decode(encoded), all);
    for (char b : encoded) EXPECT_LT(quint8(b), 0x80);
}

}  // namespace
