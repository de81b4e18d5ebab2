// Text, missing, integer and double cells as the host encodes them.
#include "CellCodec.h"
#include "HostFunctions.h"
#include "RowBuffer.h"
#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// A text of n units mixing ASCII, Latin-1, BMP and surrogate units, so that a
// byte-order or unit-count slip shows.
QString makeText(int n) {
    static const char16_t pattern[] = {u'a', u'\u00e9', u'\u20ac', 0xD834, 0xDD1E, u'Z', 0x0100, u'\''};
    QString s(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i) s[i] = QChar(pattern[i % 8]);
    return s;
}

std::vector<unsigned char> headerOf(const char* cell, int size) {
    return std::vector<unsigned char>(reinterpret_cast<const unsigned char*>(cell),
                                      reinterpret_cast<const unsigned char*>(cell) + size);
}

struct HeaderCase {
    int units;
    std::vector<unsigned char> header;
};

class TextCellHeader : public ::testing::TestWithParam<HeaderCase> {};

// L = units + 1; a group ends the header only while it is below 127.
INSTANTIATE_TEST_SUITE_P(Boundaries, TextCellHeader,
    ::testing::Values(
        HeaderCase{0, {0x81}},
        HeaderCase{1, {0x82}},
        HeaderCase{125, {0xFE}},
        HeaderCase{126, {0x7F, 0x80}},
        HeaderCase{127, {0x00, 0x81}},
        HeaderCase{16254, {0x7F, 0xFE}},
        HeaderCase{16255, {0x00, 0x7F, 0x80}},
        HeaderCase{2080766, {0x7F, 0x7F, 0xFE}},
        HeaderCase{2080767, {0x00, 0x00, 0x7F, 0x80}}));

TEST_P(TextCellHeader, WritesHeaderAndReadsBackExactly) {
    const HeaderCase& c = GetParam();
    const int h = int(c.header.size());
    const QString text = makeText(c.units);
    RowBuffer buffer;
    char* cell = bytesFromQString(buffer, text);
    ASSERT_NE(cell, CellCodec::missingCell());

    EXPECT_EQ(headerOf(cell, h), c.header);
    EXPECT_EQ(CellCodec::headerSize(uint32_t(c.units) + 1), h);
    uint32_t L = 0;
    EXPECT_EQ(CellCodec::readHeader(cell, &L), h);
    EXPECT_EQ(L, uint32_t(c.units) + 1);
    EXPECT_EQ(CellCodec::textUnits(cell), c.units);
    EXPECT_EQ(CellCodec::textCellSize(cell), h + 2 * c.units);
    EXPECT_EQ(totalLengthField(text), h + 2 * c.units + 2);
    // The units are UTF-16LE and the writer ends them with a 2-byte zero.
    if (c.units > 0) {
        EXPECT_EQ(static_cast<unsigned char>(cell[h]), 'a');
        EXPECT_EQ(cell[h + 1], 0);
    }
    EXPECT_EQ(cell[h + 2 * c.units], 0);
    EXPECT_EQ(cell[h + 2 * c.units + 1], 0);

    const QString back = qStringFromBytes(cell);
    EXPECT_FALSE(back.isNull());
    EXPECT_EQ(back, text);

    // A reader reads exactly L - 1 units: a copy without the writer's zero, in
    // an allocation of exactly that size (ASan sees any read past it), and a
    // copy followed directly by other data decode to the same text.
    const size_t size = size_t(CellCodec::textCellSize(cell));
    std::unique_ptr<char[]> exact(new char[size]);
    std::memcpy(exact.get(), cell, size);
    EXPECT_EQ(qStringFromBytes(exact.get()), text);
    std::vector<char> followed(cell, cell + size);
    followed.insert(followed.end(), {'X', 0, 'Y', 0, char(0x81)});
    EXPECT_EQ(qStringFromBytes(followed.data()), text);
    EXPECT_EQ(CellCodec::textUnits(followed.data()), c.units);
}

TEST(TextCell, MissingAndEmptyAreDistinct) {
    RowBuffer buffer;
    char* missing = bytesFromQString(buffer, QString());
    EXPECT_EQ(missing, CellCodec::missingCell());
    EXPECT_EQ(static_cast<unsigned char>(*missing), 0x80);
    EXPECT_TRUE(CellCodec::isMissing(missing));
    EXPECT_TRUE(qStringFromBytes(missing).isNull());
    EXPECT_TRUE(qStringFromBytes(nullptr).isNull());
    // Any single 0x80 byte is a missing text cell, not only the host's pointer.
    const char otherMissing[] = {char(0x80)};
    EXPECT_TRUE(CellCodec::isMissing(otherMissing));
    EXPECT_TRUE(qStringFromBytes(otherMissing).isNull());
    EXPECT_EQ(CellCodec::textUnits(otherMissing), 0);

    char* empty = bytesFromQString(buffer, QLatin1String(""));
    EXPECT_NE(empty, CellCodec::missingCell());
    EXPECT_EQ(headerOf(empty, 3), (std::vector<unsigned char>{0x81, 0, 0}));
    EXPECT_FALSE(CellCodec::isMissing(empty));
    const QString back = qStringFromBytes(empty);
    EXPECT_FALSE(back.isNull());
    EXPECT_TRUE(back.isEmpty());
    const char bareEmpty[] = {char(0x81)};  // no trailing zero: nothing to read
    EXPECT_TRUE(qStringFromBytes(bareEmpty).isEmpty());
    EXPECT_FALSE(qStringFromBytes(bareEmpty).isNull());
}

TEST(NumericCell, UnalignedIntegersAndDoublesRoundTrip) {
    const int32_t ints[] = {0, 1, -1, 128, INT32_MIN, INT32_MAX, 0x12345678};
    const double doubles[] = {0.0, -0.0, 1.5, -2.75, 1e300, 5e-324, std::nan("")};
    alignas(8) char storage[32];
    for (int offset = 0; offset < 8; ++offset) {
        char* p = storage + offset;
        for (int32_t v : ints) {
            CellCodec::writeInt(p, v);
            EXPECT_EQ(CellCodec::readInt(p), v) << "offset " << offset;
        }
        for (double v : doubles) {
            CellCodec::writeDouble(p, v);
            const double back = CellCodec::readDouble(p);
            EXPECT_EQ(std::memcmp(&back, &v, 8), 0) << "offset " << offset << " value " << v;
        }
    }
    // Integers are little-endian 4 bytes, nothing more is touched.
    std::memset(storage, 0x55, sizeof storage);
    CellCodec::writeInt(storage + 3, 0x12345678);
    EXPECT_EQ(headerOf(storage + 2, 6), (std::vector<unsigned char>{0x55, 0x78, 0x56, 0x34, 0x12, 0x55}));
}

#define TEN "0123456789"
constexpr ConstTextCell okCell("OK");
constexpr ConstTextCell emptyCell("");
constexpr ConstTextCell longest(TEN TEN TEN TEN TEN TEN TEN TEN TEN TEN TEN TEN "abcde");  // 125 units
#undef TEN

TEST(ConstTextCell, EncodesLikeTheWriter) {
    EXPECT_EQ(headerOf(okCell.cell(), int(sizeof okCell.bytes)),
              (std::vector<unsigned char>{0x83, 'O', 0, 'K', 0, 0, 0}));
    EXPECT_EQ(qStringFromBytes(okCell), QStringLiteral("OK"));

    EXPECT_EQ(static_cast<unsigned char>(emptyCell.bytes[0]), 0x81);
    EXPECT_FALSE(qStringFromBytes(emptyCell).isNull());
    EXPECT_TRUE(qStringFromBytes(emptyCell).isEmpty());

    RowBuffer buffer;
    const QString text = qStringFromBytes(longest);
    ASSERT_EQ(text.size(), 125);
    char* written = bytesFromQString(buffer, text);
    ASSERT_EQ(sizeof longest.bytes, size_t(totalLengthField(text)));
    EXPECT_EQ(std::memcmp(written, longest.cell(), sizeof longest.bytes), 0);
    EXPECT_EQ(static_cast<unsigned char>(longest.bytes[0]), 0xFE);
}

}  // namespace
