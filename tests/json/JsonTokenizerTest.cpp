/*
 * Checks the tokenizer on its own, without the builder, by feeding it short inputs and comparing
 * the tokens that come out. Most checks go through the two tokens() helpers, which drain a
 * tokenizer into one line of text that can be compared whole; the others step with nextToken() and
 * look at the text, length, line and error left on the tokenizer after each call. Settings are
 * made before the first token, because the buffer size is refused afterwards. The cases cover
 * token order, escapes, error codes and lines, failing reads, restarting, encodings, tokens longer
 * than the buffer, and the table of error texts.
 */
#include "JsonError.h"
#include "JsonTestUtil.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// The tokens of an input as "S:name V:text E:name ... $" ("!" and the code
// for an error).
QString tokens(JsonTokenizer& tokenizer, int max = 100)
{
    QStringList out;
    // The limit keeps a tokenizer that never reaches its end from hanging the test. The text then
    // lacks its closing "$" or "!" mark, so it cannot match an expected sequence.
    for (int k = 0; k < max; ++k) {
        switch (tokenizer.nextToken()) {
        case JsonToken::ElementStart:
            out << "S:" + text(tokenizer.tokenText);
            break;
        case JsonToken::ElementEnd:
            out << "E:" + text(tokenizer.tokenText);
            break;
        case JsonToken::Value:
            // Values are taken by their length, while names are read up to their terminating zero.
            out << "V:" + text(tokenizer.tokenText, tokenizer.tokenLength);
            break;
        case JsonToken::EndOfInput:
            out << "$";
            return out.join(' ');
        case JsonToken::Error:
            out << "!" + QString::number(tokenizer.error);
            return out.join(' ');
        }
    }
    return out.join(' ');
}

QString tokens(const std::string& input, int bufferSize = 1024)
{
    JsonMemoryStream stream(input.data(), input.data() + input.size());
    JsonTokenizer tokenizer(&stream, bufferSize);
    tokenizer.setAutoDetectEncoding(false);
    tokenizer.setEncoding(3);
    return tokens(tokenizer);
}

TEST(JsonTokenizer, TokenSequences)
{
    // Array items are elements named "a", and an empty key becomes "_". A filled object adds no
    // element of its own, so {"a":1} is just S:a V:1 E:a, while {} gives a start and an end with
    // empty names. Numbers are checked by their characters, not their form, so 1.2.3e+- passes as
    // text. Both \r\n and \n\r inside a string become one \n, and a string cut off by the end of
    // input still gives its value but no end token.
    const std::pair<std::string, QString> cases[] = {
        {"{'a':1,'b':[true,'x']}", "S:a V:1 E:a S:b S:a V:true E:a S:a V:x E:a E:b $"},
        {"{}", "S: E: $"},
        {"[]", "S:a E:a $"},
        {"{\"\":1}", "S:_ V:1 E:_ $"},
        {"{\"a\" : {} , \"b\":null}", "S:a S: E: E:a S:b V:null E:b $"},
        {"[1 , 2 ,[3]]", "S:a V:1 E:a S:a V:2 E:a S:a S:a V:3 E:a E:a $"},
        {"[NaN,-nan,Infinity,-inf,1.2.3e+-]", "S:a V:nan E:a S:a V:nan E:a S:a V:inf E:a S:a V:-inf E:a S:a V:1.2.3e+- E:a $"},
        {"[1,]", "S:a V:1 E:a S:a E:a $"},
        {"]", "E: $"},
        {"[\"cut", "S:a V:cut $"},
        {" \t\r\n ", "$"},
        {"\xEF\xBB\xBF {\"k\":\"v\"}", "S:k V:v E:k $"},
        {"[\"a\nb\", \"c\r\nd\", \"e\n\rf\"]", "S:a V:a\nb E:a S:a V:c\nd E:a S:a V:e\nf E:a $"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokens(c.first), c.second) << c.first;
}

TEST(JsonTokenizer, StringEscapes)
{
    const std::pair<std::string, std::u16string> cases[] = {
        {R"("\u0041\u00e9\uD83D\uDE00")", u"A\u00E9\U0001F600"},
        {R"("a\u0000b")", u"a b"},
        {R"("a\qb")", u"ab"},
        {R"("\"\'\/\\\b\f\n\r\t")", u"\"'/\\\b\f\n\r\t"},
        {R"('it''s')", u"it"},
        {R"("it's")", u"it's"},
        // The end of the input ends the string in every case.
        {"\"ab\\", u"ab"},
        {"\"x\\u41", u"xA"},
        {"\"x\\u", u"x"},
    };
    for (const auto& c : cases) {
        // The bracket makes the string an array item. It is never closed, so the cut-off cases
        // really do end inside the string. Only two tokens are read, so whatever follows the
        // closing quote, such as the rest of 'it''s', is not checked.
        const std::string input = "[" + c.first;
        JsonMemoryStream stream(input.data(), input.data() + input.size());
        JsonTokenizer tokenizer(&stream, 1024);
        tokenizer.setAutoDetectEncoding(false);
        tokenizer.setEncoding(3);
        ASSERT_EQ(tokenizer.nextToken(), JsonToken::ElementStart);
        ASSERT_EQ(tokenizer.nextToken(), JsonToken::Value) << c.first;
        EXPECT_EQ(std::u16string(tokenizer.tokenText, static_cast<size_t>(tokenizer.tokenLength)), c.second) << c.first;
        // The zero after the last character is what lets text() be called without a length.
        EXPECT_EQ(tokenizer.tokenText[tokenizer.tokenLength], 0);
    }
}

TEST(JsonTokenizer, ErrorsWithCodeAndLine)
{
    struct Case
    {
        std::string input;
        int code;
        qint64 line;
    };
    const Case cases[] = {
        {"", JsonErrorNoData, 1},
        {"{\n\n1:2}", JsonErrorQuoteExpected, 3},
        {"{\"a\"\r\n 1}", JsonErrorColonExpected, 2},
        {"[\n12x]", JsonErrorInvalidCharInNumber, 2},
        {"[-nax]", JsonErrorInvalidCharInNumber, 1},
        {"[\r\rtru]", JsonErrorTrueExpected, 3},
        {"[falsey]", JsonErrorFalseExpected, 1},
        {"[nan]", JsonErrorNullExpected, 1},
        {"[nul", JsonErrorNullExpected, 1},
        {"{\"a\":@}", JsonErrorInvalidCharInNumber, 1},
    };
    for (const Case& c : cases) {
        JsonMemoryStream stream(c.input.data(), c.input.data() + c.input.size());
        JsonTokenizer tokenizer(&stream, 1024);
        tokenizer.setAutoDetectEncoding(false);
        tokenizer.setEncoding(3);
        const QString sequence = tokens(tokenizer);
        // Only the end is compared, since tokens found before the error are still delivered: [12x]
        // gives S:a first.
        EXPECT_TRUE(sequence.endsWith("!" + QString::number(c.code))) << c.input << " gave " << sequence.toStdString();
        EXPECT_EQ(tokenizer.line, c.line) << c.input;
        // Error is final.
        EXPECT_EQ(tokenizer.nextToken(), JsonToken::Error);
        EXPECT_EQ(tokenizer.error, c.code);
    }
}

TEST(JsonTokenizer, StreamFailureIsError20)
{
    // With 0 the very first read fails. With 2000 the reads succeed until at least 2000 of the
    // 5002 bytes are out, so the failure falls inside the long number.
    for (long failAt : {0L, 2000L}) {
        ChunkStream stream("[" + std::string(5000, '1') + "]", 100);
        stream.failAt = failAt;
        JsonTokenizer tokenizer(&stream, 1024);
        tokenizer.setAutoDetectEncoding(false);
        tokenizer.setEncoding(3);
        EXPECT_TRUE(tokens(tokenizer).endsWith("!20")) << failAt;
    }
}

TEST(JsonTokenizer, EndIsFinalAndResetStartsOver)
{
    const std::string input = "[1]";
    JsonMemoryStream stream(input.data(), input.data() + input.size());
    JsonTokenizer tokenizer(&stream, 1024);
    EXPECT_EQ(tokens(tokenizer), "S:a V:1 E:a $");
    EXPECT_EQ(tokenizer.nextToken(), JsonToken::EndOfInput);
    // The setters return true for a refusal and false for success.
    EXPECT_TRUE(tokenizer.setBufferSize(4096)); // refused after a token
    // The test rewinds the stream itself before reset(), the same order JsonParser::parse uses.
    stream.current = input.data();
    tokenizer.reset();
    EXPECT_FALSE(tokenizer.setBufferSize(4096));
    EXPECT_EQ(tokens(tokenizer), "S:a V:1 E:a $");
}

TEST(JsonTokenizer, EncodingSelection)
{
    JsonMemoryStream stream;
    JsonTokenizer tokenizer(&stream, 1024);
    EXPECT_EQ(tokenizer.getEncoding(), 2);
    for (int e : {1, 2, 3, 4}) {
        EXPECT_FALSE(tokenizer.setEncoding(e));
        EXPECT_EQ(tokenizer.getEncoding(), e);
    }
    EXPECT_TRUE(tokenizer.setEncoding(7));

    // Detection: UTF-16 in machine order with a mark, and plain UTF-8.
    const std::u16string wide = u"\uFEFF{\"k\":\"\u00E9\"}";
    const std::string utf16(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    for (const std::string& input : {utf16, std::string("{\"k\":\"\xC3\xA9\"}")}) {
        JsonMemoryStream source(input.data(), input.data() + input.size());
        // Detection is left on here, as no setter is called. The byte order mark must not show up
        // in the tokens.
        JsonTokenizer detecting(&source, 1024);
        EXPECT_EQ(tokens(detecting), QString::fromUtf16(u"S:k V:\u00E9 E:k $"));
    }
}

TEST(JsonTokenizer, LongTokensGrowTheBuffer)
{
    // A value and a name of 300,000 characters, read in blocks of 102,400
    // bytes through the UTF-8 converter and directly as UTF-16.
    std::string big;
    // Cycling letters expose lost or repeated blocks: 102,400 leaves 12 when divided by 26, so
    // dropping one block would shift every later letter by 12.
    for (int k = 0; k < 300000; ++k)
        big += static_cast<char>('a' + k % 26);
    const std::string input = "{\"" + big + "\":[\"" + big + "\"," + std::string(300000, '7') + "]}";
    JsonMemoryStream stream(input.data(), input.data() + input.size());
    JsonTokenizer tokenizer(&stream, 102400);
    tokenizer.setAutoDetectEncoding(false);
    tokenizer.setEncoding(3);
    ASSERT_EQ(tokenizer.nextToken(), JsonToken::ElementStart);
    EXPECT_EQ(QString::fromUtf16(tokenizer.tokenText).toStdString(), big);
    ASSERT_EQ(tokenizer.nextToken(), JsonToken::ElementStart);
    ASSERT_EQ(tokenizer.nextToken(), JsonToken::Value);
    EXPECT_EQ(tokenizer.tokenLength, 300000);
    EXPECT_EQ(QString::fromUtf16(tokenizer.tokenText).toStdString(), big);
    ASSERT_EQ(tokenizer.nextToken(), JsonToken::ElementEnd);
    ASSERT_EQ(tokenizer.nextToken(), JsonToken::ElementStart);
    ASSERT_EQ(tokenizer.nextToken(), JsonToken::Value);
    // The number stays text of any length; nothing converts it to a numeric type.
    EXPECT_EQ(QString::fromUtf16(tokenizer.tokenText).toStdString(), std::string(300000, '7'));

    QString wide = QString::fromStdString(input);
    const std::string raw(reinterpret_cast<const char*>(wide.utf16()), static_cast<size_t>(wide.size()) * 2);
    ChunkStream rawStream(raw, 777); // odd chunks split units between reads
    // The encoding stays at its default of 2, which takes the raw UTF-16 units as they are. The
    // first read of 777 bytes holds 388 whole units and half of the next.
    JsonTokenizer direct(&rawStream, 102400);
    direct.setAutoDetectEncoding(false);
    ASSERT_EQ(direct.nextToken(), JsonToken::ElementStart);
    EXPECT_EQ(QString::fromUtf16(direct.tokenText).toStdString(), big);
    ASSERT_EQ(direct.nextToken(), JsonToken::ElementStart);
    ASSERT_EQ(direct.nextToken(), JsonToken::Value);
    EXPECT_EQ(direct.tokenLength, 300000);
}

TEST(JsonTokenizer, ErrorTexts)
{
    EXPECT_EQ(text(jsonErrorText(0)), "No error");
    EXPECT_EQ(text(jsonErrorText(1)), "Warning: Unmatched end tag");
    EXPECT_EQ(text(jsonErrorText(10)), "Error: Character code above 255 is forbidden in MultiByte char mode.");
    EXPECT_EQ(text(jsonErrorText(23)), "Error: colon (:) character expected");
    EXPECT_EQ(text(jsonErrorText(31)), "Error: Base64 decode output buffer is too small");
    // 32 is the first code past the table, and negative codes get the same fallback text.
    EXPECT_EQ(text(jsonErrorText(32)), "Unknown error");
    EXPECT_EQ(text(jsonErrorText(-1)), "Unknown error");
    // Releasing twice in a row must do no harm, and a lookup afterwards must still find its text.
    jsonReleaseStaticObjects();
    jsonReleaseStaticObjects();
    EXPECT_EQ(text(jsonErrorText(20)), "Error: read stream data");
}

} // namespace
