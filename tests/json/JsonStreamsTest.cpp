#include "JsonTestUtil.h"
#include "JsonSniffStream.h"
#include "JsonToUtf16Stream.h"

#include <gtest/gtest.h>

#include <clocale>
#include <vector>

namespace {

std::u16string convert(JsonCharStream& source, int max = 4096, int encoding = 3)
{
    JsonToUtf16Stream converter;
    converter.setEncoding(encoding);
    converter.setSource(&source);
    std::u16string out;
    std::vector<char> buffer(static_cast<size_t>(max));
    for (;;) {
        const int n = converter.read(buffer.data(), max);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, max);
        if (n <= 0)
            break;
        out.append(reinterpret_cast<const char16_t*>(buffer.data()), static_cast<size_t>(n) / 2);
    }
    return out;
}

TEST(JsonMemoryStream, DeliversRangeAndEnds)
{
    const char data[] = "abcdef";
    JsonMemoryStream empty(data, data);
    char buffer[8];
    EXPECT_EQ(empty.read(buffer, 8), 0);

    JsonMemoryStream stream(data, data + 6);
    EXPECT_EQ(stream.read(buffer, 4), 4);
    EXPECT_EQ(stream.read(buffer, 4), 2);
    EXPECT_EQ(std::string(buffer, 2), "ef");
    EXPECT_EQ(stream.read(buffer, 4), 0);
}

struct Utf8Case
{
    const char* bytes;
    std::u16string units;
};

TEST(JsonToUtf16Stream, DecodesUtf8AsSpecified)
{
    const Utf8Case cases[] = {
        {"\xC3\xA9", u"\u00E9"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xA9", u"\u00A9"},         // continuation byte without a lead
        {"\xC0", u"\u00C0"},         // never leads a sequence
        {"\xFF", u"\u00FF"},
        {"A\xC3", u"A"},             // incomplete sequence at the end is dropped
        {"\xC3\x41", u"\u00C1"},     // following bytes are taken as they come
    };
    for (const Utf8Case& c : cases) {
        for (int chunk : {1, 2, 3, 100}) {
            ChunkStream source(c.bytes, chunk);
            EXPECT_EQ(convert(source), c.units) << c.bytes << " chunk " << chunk;
            EXPECT_FALSE(source.badRequest);
        }
    }
}

TEST(JsonToUtf16Stream, SplitSequenceWaitsForItsRest)
{
    // The first read gets only C3; no unit comes of it, but the source has
    // more data, so the read goes on instead of reporting the end.
    ChunkStream source("\xC3\xA9", 1);
    JsonToUtf16Stream converter;
    converter.setSource(&source);
    char16_t out[8];
    ASSERT_EQ(converter.read(reinterpret_cast<char*>(out), 16), 2);
    EXPECT_EQ(out[0], u'\u00E9');
    EXPECT_EQ(converter.read(reinterpret_cast<char*>(out), 16), 0);
}

TEST(JsonToUtf16Stream, PendingBytesSurviveBufferResize)
{
    // 16 bytes of ASCII then a 4-byte sequence cut after two bytes.
    std::string input = std::string(14, 'x') + "\xF0\x9F\x98\x80" + "yz";
    JsonMemoryStream source(input.data(), input.data() + input.size());
    JsonToUtf16Stream converter;
    converter.setSource(&source);
    converter.setBufferSize(32);
    std::u16string out;
    char16_t units[64];
    int n = converter.read(reinterpret_cast<char*>(units), 32); // 16 bytes at most
    out.append(units, static_cast<size_t>(n) / 2);
    converter.setBufferSize(128);
    while ((n = converter.read(reinterpret_cast<char*>(units), 128)) > 0)
        out.append(units, static_cast<size_t>(n) / 2);
    EXPECT_EQ(out, std::u16string(14, u'x') + u"\U0001F600yz");
}

TEST(JsonToUtf16Stream, NeverAsksForNothingAndPassesFailures)
{
    // A tiny read size with pending bytes must not ask the source for 0 or
    // fewer bytes.
    ChunkStream source("ab\xF0\x9F\x98\x80", 100);
    const std::u16string out = convert(source, 4);
    EXPECT_FALSE(source.badRequest);
    EXPECT_EQ(out, u"ab\U0001F600");

    ChunkStream failing("abc", 1);
    failing.failAt = 1;
    JsonToUtf16Stream converter;
    converter.setSource(&failing);
    char buffer[16];
    EXPECT_EQ(converter.read(buffer, 16), 2);
    EXPECT_EQ(converter.read(buffer, 16), -1);
}

TEST(JsonToUtf16Stream, SmallReadsDeliverWholeCharacters)
{
    // Sequences of 2, 3 and 4 bytes among ASCII, read with every small size
    // and fed in chunks of every small size: each read gives whole characters
    // (a pair split over two reads only when one unit is all that fits).
    const std::string input = "a\xC3\xA9" "b\xE2\x82\xAC" "c\xF0\x9F\x98\x80" "\xF0\x9F\x98\x80" "d";
    const std::u16string expected = u"a\u00E9b\u20ACc\U0001F600\U0001F600d";
    for (int max = 2; max <= 9; ++max) {
        for (int chunk = 1; chunk <= 5; ++chunk) {
            SCOPED_TRACE(testing::Message() << "read " << max << " chunk " << chunk);
            ChunkStream source(input, chunk);
            EXPECT_EQ(convert(source, max), expected);
            EXPECT_FALSE(source.badRequest);
        }
    }
}

TEST(JsonToUtf16Stream, OtherEncodings)
{
    const char32_t utf32[] = {U'A', U'\u00E9', U'\U0001F600'};
    const std::string bytes(reinterpret_cast<const char*>(utf32), sizeof utf32);
    ChunkStream source32(bytes, 3);
    EXPECT_EQ(convert(source32, 4096, 1), u"A\u00E9\U0001F600");

    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    if (std::setlocale(LC_CTYPE, "C.UTF-8")) {
        ChunkStream sourceMb("a\xC3\xA9\xF0\x9F\x98\x80", 1);
        EXPECT_EQ(convert(sourceMb, 4096, 4), u"a\u00E9\U0001F600");
    }
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(JsonSniffStream, ByteOrderMarksAreSkipped)
{
    struct Case
    {
        std::string input;
        int remaining;
    };
    const Case cases[] = {
        {std::string("\xEF\xBB\xBF[1]"), 3},
        {std::string("\xFF\xFE\0\0[1]", 7), 3},
        {std::string("\xFF\xFE[1]"), 3},
        {std::string("\xFE\xFF[1]"), 3},
        {std::string("\0\0\xFE\xFF[1]", 7), 3},
        {std::string("\xFF\xFE"), 0},
        {std::string("\xEF\xBB"), 2}, // a mark only counts when whole
        {std::string("[1]"), 3},
    };
    for (const Case& c : cases) {
        JsonMemoryStream source(c.input.data(), c.input.data() + c.input.size());
        JsonSniffStream sniff;
        ASSERT_EQ(sniff.fill(&source), static_cast<int>(c.input.size()));
        sniff.skipByteOrderMark();
        EXPECT_EQ(sniff.remaining(), c.remaining) << c.input;
    }
}

} // namespace
