// libFuzzer target of the JSON library: the first byte chooses how the input
// is read (encoding, detection, buffer size, read size, parse mode); the
// rest is the document. Every tree built is walked completely.
#include "JsonDomBuilder.h"
#include "JsonError.h"
#include "JsonMemoryStream.h"
#include "JsonTokenizer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

namespace {

class ChunkStream : public JsonCharStream
{
public:
    ChunkStream(const uint8_t* data, size_t size, int chunk) : data_(data), size_(size), chunk_(chunk) {}
    int read(char* buffer, int max) override
    {
        if (max <= 0)
            std::abort(); // a reader must never ask for nothing
        size_t n = size_ - pos_;
        if (n > static_cast<size_t>(max))
            n = static_cast<size_t>(max);
        if (n > static_cast<size_t>(chunk_))
            n = static_cast<size_t>(chunk_);
        std::memcpy(buffer, data_ + pos_, n);
        pos_ += n;
        return static_cast<int>(n);
    }

private:
    const uint8_t* data_;
    size_t size_;
    int chunk_;
    size_t pos_ = 0;
};

size_t length(const char16_t* s)
{
    return std::char_traits<char16_t>::length(s);
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// The node's record. The handle holds nothing but the pointer, and the
// record's layout is public; the handle gives no name or document order.
const JsonNodeData* dataOf(const JsonNode& node)
{
    static_assert(sizeof(JsonNode) == sizeof(JsonNodeData*) && std::is_standard_layout<JsonNode>::value,
                  "a node handle is one pointer");
    const JsonNodeData* d;
    std::memcpy(&d, &node, sizeof d);
    return d;
}

void appendStored(std::u16string& out, const char16_t* t)
{
    uint32_t count;
    std::memcpy(&count, reinterpret_cast<const char*>(t) - 4, 4);
    check(count == length(t));
    out += std::u16string(t, count);
    out += static_cast<char16_t>(count);
}

// The tree as text: each node's name, then its texts and children in document
// order, with every stored count, in brackets. Checks every count, that the
// order lists each child and text once, and looks children up by name on the way.
std::u16string dump(JsonNode node)
{
    struct Frame
    {
        JsonNode node;
        int next; // position in the document order
    };
    std::u16string out;
    Frame* stack = static_cast<Frame*>(std::malloc(sizeof(Frame) * 16));
    size_t capacity = 16, depth = 0;
    stack[depth++] = {node, 0};
    while (depth) {
        Frame& f = stack[depth - 1];
        const JsonNodeData* d = dataOf(f.node);
        const int entries = d ? d->childCount + d->textCount : 0;
        if (f.next == 0) {
            out += u'(';
            if (d && d->name) {
                out += u'"';
                appendStored(out, d->name);
            }
            if (d) {
                int children = 0, texts = 0;
                for (int k = 0; k < entries; ++k) {
                    const uint32_t e = d->order[k];
                    if ((e & 3) == 0)
                        check(e / 4 == static_cast<uint32_t>(children++));
                    else
                        check((e & 3) == 1 && e / 4 == static_cast<uint32_t>(texts++));
                }
                check(children == d->childCount && texts == d->textCount);
            }
        }
        // Texts come out as they stand in the order; a child opens a frame.
        while (f.next < entries && (d->order[f.next] & 3) == 1) {
            const char16_t* t = f.node.getText(static_cast<int>(d->order[f.next] / 4));
            check(t != nullptr);
            out += u'=';
            appendStored(out, t);
            ++f.next;
        }
        if (f.next >= entries) {
            out += u')';
            --depth;
            continue;
        }
        JsonNode child = f.node.getChildNode(static_cast<int>(d->order[f.next++] / 4));
        int i = 0;
        (void)f.node.getChildNode(u"a", &i);
        if (depth == capacity) {
            capacity *= 2;
            stack = static_cast<Frame*>(std::realloc(stack, sizeof(Frame) * capacity));
        }
        stack[depth++] = {child, 0};
    }
    std::free(stack);
    return out;
}

// UTF-8 from a JsonMemoryStream takes the builder's fast path: it must build
// the same tree with the same outcome as the tokenizer over a chunked
// stream, and leave its tokenizer where that one stands.
void compareFastPath(const uint8_t* data, size_t size, int encoding, bool detect, int bufferSize, int blockSize,
                     bool content, int chunk)
{
    JsonMemoryStream memory(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    ChunkStream chunked(data, size, chunk);
    JsonTokenizer fast(&memory, bufferSize);
    JsonTokenizer slow(&chunked, bufferSize);
    JsonDomBuilder fastBuilder, slowBuilder;
    JsonParseResult fastResult, slowResult;
    JsonNode fastRoot, slowRoot;
    for (JsonTokenizer* t : {&fast, &slow}) {
        t->setAutoDetectEncoding(detect);
        t->setEncoding(encoding);
    }
    fastBuilder.setArenaBlockSize(blockSize);
    slowBuilder.setArenaBlockSize(blockSize);
    if (content) {
        fastBuilder.parseContent(&fastRoot, &fast, &fastResult);
        slowBuilder.parseContent(&slowRoot, &slow, &slowResult);
    } else {
        fastBuilder.parse(&fastRoot, &fast, &fastResult);
        slowBuilder.parse(&slowRoot, &slow, &slowResult);
    }
    check(fastResult.error == slowResult.error && fastResult.line == slowResult.line);
    check(fastResult.endedInText == slowResult.endedInText && fastResult.openAtEnd == slowResult.openAtEnd);
    check(dump(fastRoot) == dump(slowRoot));
    check(fast.getEncoding() == slow.getEncoding());
    for (int k = 0; k < 64; ++k) {
        const JsonToken a = fast.nextToken();
        const JsonToken b = slow.nextToken();
        check(a == b && fast.line == slow.line && fast.error == slow.error);
        if (a == JsonToken::Error || a == JsonToken::EndOfInput)
            break;
        check(fast.tokenLength == slow.tokenLength);
        if (a == JsonToken::Value)
            check(std::u16string(fast.tokenText, static_cast<size_t>(fast.tokenLength))
                  == std::u16string(slow.tokenText, static_cast<size_t>(slow.tokenLength)));
        else
            check(std::u16string(fast.tokenText) == std::u16string(slow.tokenText));
    }
}

void walk(JsonNode node, size_t& work)
{
    work += dump(node).size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    static const int encodings[] = {3, 2, 1, 4};
    const int encoding = encodings[mode & 3];
    const bool detect = mode & 4;
    const int bufferSize = mode & 8 ? 1024 : 4096;
    const bool content = mode & 16;
    const int chunk = (mode >> 5) == 0 ? 1 << 20 : (mode >> 5) * 3 - 1;

    ChunkStream stream(data, size, chunk);
    JsonTokenizer tokenizer(&stream, bufferSize);
    tokenizer.setAutoDetectEncoding(detect);
    tokenizer.setEncoding(encoding);

    JsonDomBuilder builder;
    builder.setArenaBlockSize(mode & 2 ? 256 : 4096);
    JsonParseResult result;
    JsonNode root;
    if (content)
        builder.parseContent(&root, &tokenizer, &result);
    else
        builder.parse(&root, &tokenizer, &result);
    check(jsonErrorText(result.error) != nullptr);
    size_t work = 0;
    walk(root, work);

    // The same input once more through the reused arena and a reset tokenizer.
    ChunkStream again(data, size, chunk);
    JsonTokenizer second(&again, bufferSize);
    second.setAutoDetectEncoding(detect);
    second.setEncoding(encoding);
    JsonParseResult result2;
    builder.parseContent(&root, &second, &result2);
    walk(root, work);

    if (encoding == 3 || detect)
        compareFastPath(data, size, encoding, detect, bufferSize, mode & 2 ? 256 : 4096, content, chunk);
    return 0;
}
