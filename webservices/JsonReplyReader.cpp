/*
 * Turns the bytes of a service reply into a node tree, and the texts of that tree into table cells
 * without copying them. A reply first passes a scan of its nesting depth, then goes through the
 * memory stream, the tokenizer and the builder, which are kept from one reply to the next. The
 * cells lie in the builder's own memory, so they must be used before the next parse or clear.
 */
#include "JsonReplyReader.h"
#include "CellCodec.h"
#include "JsonParseResult.h"
#include <cstring>

namespace {
constexpr int kConstructedBufferBytes = 1048576;
constexpr int kRunBufferBytes = 102400;
constexpr int kUtf8 = 3;
// The largest L = units + 1 that 4 header bytes hold (28 bits).
constexpr uint32_t kLargestInPlaceCount = (uint32_t(1) << 28) - 1;

// Whether the JSON text in [p, end) opens more than `limit` objects and
// arrays inside one another (quoted texts skipped); *line is then the line
// of the one too many.
bool nestsDeeperThan(const char* p, const char* end, int limit, int* line) {
    int depth = 0, l = 1;
    bool quoted = false;
    for (; p < end; ++p) {
        const char c = *p;
        // Counted before the quote test, so line breaks inside quoted texts also move the line
        // number.
        if (c == '\n') ++l;
        if (quoted) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // text.
            if (c == '\\' && p + 1 < end) ++p;
            else if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 2, "[[[" stops at its third bracket, when depth becomes 3.
            if (++depth > limit) {
                *line = l;
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

QString textOf(const JsonNode& node) {
    const char16_t* t = node.getText(0);
    return t ? QString::fromUtf16(t) : QString();
}
}  // namespace

JsonReplyReader::JsonReplyReader() : tokenizer(&stream, kConstructedBufferBytes) {
    tokenizer.setAutoDetectEncoding(false);
    tokenizer.setEncoding(kUtf8);
    builder.setArenaBlockSize(kConstructedBufferBytes);
}

void JsonReplyReader::sizeForRun() {
    tokenizer.setBufferSize(kRunBufferBytes);
    builder.setArenaBlockSize(kRunBufferBytes);
}

void JsonReplyReader::clear() {
    builder.clear();
    tokenizer.freeBuffers();
}

// A reply nested too deeply returns before the builder is called, so *root stays as the caller
// passed it.
int JsonReplyReader::parse(const char* begin, const char* end, Mode mode, JsonNode* root, int* line,
                           bool* endedInText, int* openAtEnd) {
    int deepAt = 0;
    if (nestsDeeperThan(begin, end, kMaxNesting, &deepAt)) {
        if (line) *line = deepAt;
        if (endedInText) *endedInText = false;
        if (openAtEnd) *openAtEnd = 0;
        return kTooDeep;
    }
    stream.current = begin;
    stream.end = end;
    tokenizer.reset();
    JsonParseResult result;
    if (mode == FirstNode) builder.parse(root, &tokenizer, &result);
    else builder.parseContent(root, &tokenizer, &result);
    if (line) *line = result.line;
    if (endedInText) *endedInText = result.endedInText;
    if (openAtEnd) *openAtEnd = result.openAtEnd;
    return int(result.error);
}

char* JsonReplyReader::cellInPlace(const char16_t* text) {
    if (!text) return nullptr;
    char* units = reinterpret_cast<char*>(const_cast<char16_t*>(text));
    // The count is read whole before the header overwrites part of it.
    uint32_t count = 0;
    std::memcpy(&count, units - 4, 4);
    if (count >= kLargestInPlaceCount) return nullptr;
    // L counts one more than the units: a text of 5 units gets L = 6, an empty one L = 1.
    const uint32_t L = count + 1;
    const int n = CellCodec::headerSize(L);
    char* cell = units - n;
    CellCodec::writeHeader(cell, L);
    return cell;
}

// *tooLong is set but not cleared here, so the caller starts it at false and may share it between
// several cells. A node without a text leaves it alone.
char* JsonReplyReader::textCell(const JsonNode& node, bool* tooLong) {
    const char16_t* text = node.getText(0);
    if (!text) return CellCodec::missingCell();
    char* cell = cellInPlace(text);
    if (cell) return cell;
    if (tooLong) *tooLong = true;
    return CellCodec::missingCell();
}

QString JsonReplyReader::errorText(const JsonNode& root) {
    auto joined = [](const QString& code, const QString& message) {
        if (code.isEmpty()) return message;
        return message.isEmpty() ? code : code + QStringLiteral(": ") + message;
    };
    int found = 0;
    const JsonNode error = root.getChildNode(u"error", &found);
    if (found > 0) {
        const QString text = textOf(error);
        if (!text.isEmpty()) return text;
        const QString t = joined(textOf(error.getChildNode(u"code")), textOf(error.getChildNode(u"message")));
        // The fallback text keeps the result non-empty, since an empty one means that the reply
        // carries no error.
        return t.isEmpty() ? QStringLiteral("an error without a message") : t;
    }
    int hasCode = 0, hasMessage = 0;
    const JsonNode code = root.getChildNode(u"code", &hasCode);
    const JsonNode message = root.getChildNode(u"message", &hasMessage);
    // Both members are needed: a top-level "code" or "message" alone is not taken for an error.
    // Code "400" with message "Bad key" gives "400: Bad key".
    if (hasCode > 0 && hasMessage > 0) {
        const QString t = joined(textOf(code), textOf(message));
        return t.isEmpty() ? QStringLiteral("an error without a message") : t;
    }
    return QString();
}
