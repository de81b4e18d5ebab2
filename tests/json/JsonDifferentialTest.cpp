#include "JsonTestUtil.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

QString hexUnits(const char16_t* units)
{
    QString out;
    for (; *units; ++units)
        out += QStringLiteral("%1").arg(static_cast<unsigned>(*units), 4, 16, QLatin1Char('0'));
    return out;
}

// A node's name: the handle holds one pointer to the node's record, whose
// first field is the name.
const char16_t* nameOf(JsonNode node)
{
    struct Handle
    {
        JsonNodeData* d;
    };
    static_assert(sizeof(Handle) == sizeof(JsonNode), "a handle is one pointer");
    Handle h;
    std::memcpy(&h, &node, sizeof h);
    return h.d ? h.d->name : nullptr;
}

// The same dump as json_differential.py writes.
QString dumpTree(JsonNode node)
{
    const char16_t* name = nameOf(node);
    QString out = "(" + (name ? hexUnits(name) : QStringLiteral("^"));
    for (int i = 0; node.getText(i); ++i)
        out += "=" + hexUnits(node.getText(i));
    for (int i = 0; i < node.nChildNode(); ++i)
        out += dumpTree(node.getChildNode(i));
    return out + ")";
}

// Parses all content of the stream through the tokenizer, with a 1024-byte
// buffer.
JsonNode parseChunked(JsonDomBuilder& builder, ChunkStream& stream, JsonParseResult& result)
{
    JsonTokenizer tokenizer(&stream, 1024);
    tokenizer.setAutoDetectEncoding(false);
    tokenizer.setEncoding(3);
    JsonNode node;
    builder.parseContent(&node, &tokenizer, &result);
    return node;
}

struct Document
{
    QByteArray bytes;
    QString tree;
    qint64 lines;
};

std::vector<Document> generate(int seed, int count)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("docs.txt");
    QProcess python;
    python.start("python3", {QStringLiteral(JSON_TEST_DIR "/json_differential.py"), QString::number(seed),
                             QString::number(count), path});
    EXPECT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    std::vector<Document> docs;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 3)
            docs.push_back({QByteArray::fromHex(fields[0]), QString::fromLatin1(fields[1]), fields[2].toLongLong()});
    }
    EXPECT_EQ(static_cast<int>(docs.size()), count);
    return docs;
}

TEST(JsonDifferential, MatchesPythonJsonModule)
{
    const std::vector<Document> docs = generate(20240611, 400);
    JsonParser p;
    for (size_t k = 0; k < docs.size(); ++k) {
        const Document& doc = docs[k];
        JsonNode node = p.parse(doc.bytes.toStdString(), true);
        ASSERT_EQ(p.result.error, 0) << k << ": " << doc.bytes.toStdString();
        EXPECT_EQ(dumpTree(node), doc.tree) << k << ": " << doc.bytes.toStdString();
        EXPECT_EQ(p.result.line, doc.lines) << k;
    }
}

TEST(JsonDifferential, SmallBufferAndSplitReads)
{
    // A 1024-byte buffer over a stream of odd-sized reads: multi-byte
    // characters straddle reads and refills.
    const std::vector<Document> docs = generate(7, 300);
    JsonDomBuilder builder;
    size_t longest = 0;
    for (size_t k = 0; k < docs.size(); ++k) {
        const Document& doc = docs[k];
        longest = std::max(longest, static_cast<size_t>(doc.bytes.size()));
        ChunkStream stream(doc.bytes.toStdString(), 1 + static_cast<int>(k % 13));
        JsonParseResult result;
        const JsonNode node = parseChunked(builder, stream, result);
        ASSERT_EQ(result.error, 0) << k;
        EXPECT_EQ(dumpTree(node), doc.tree) << k << ": " << doc.bytes.toStdString();
        EXPECT_EQ(result.line, doc.lines) << k;
        EXPECT_FALSE(stream.badRequest);
    }
    EXPECT_GT(longest, 4096u); // some documents span several refills
}

TEST(JsonDifferential, MemoryInputMatchesChunkedAtEveryOffset)
{
    // UTF-8 from a memory stream is decoded straight into the tree, sixteen
    // bytes at a time; through a chunked stream the tokenizer reads it. Runs
    // of plain text straddle those blocks with a special character at every
    // offset.
    const std::string pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE0\x80\xA7", "\\n",
                                  "\\u00e9", "\\\"", "'", "\r\n", "\\\xF0\x9F\x98\x80"};
    JsonParser memory;
    JsonDomBuilder builder;
    for (const std::string& piece : pieces) {
        for (size_t length = 0; length < 40; ++length) {
            for (size_t at = 0; at <= length; ++at) {
                std::string s(length, 'x');
                s.insert(at, piece);
                const std::string doc = "{\"" + s + "\" : [\"" + s + "\",  \" " + s + "  \"],\n\t\"k\":1.5}";
                const JsonNode fast = memory.parse(doc, true);
                ChunkStream stream(doc, 5);
                JsonParseResult result;
                const JsonNode chunked = parseChunked(builder, stream, result);
                ASSERT_EQ(memory.result.error, result.error) << doc;
                EXPECT_EQ(memory.result.line, result.line) << doc;
                ASSERT_EQ(dumpTree(fast), dumpTree(chunked)) << doc;
            }
        }
    }
}

} // namespace
