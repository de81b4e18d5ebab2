/*
 * Turns reply bytes into a node tree and the tree's texts into cells without copying them. Each
 * parse points the one stream at the new bytes, resets the tokenizer and lets the builder fill the
 * caller's root. Cells are built over the builder's stored texts, so they share the tree's
 * lifetime.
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

int JsonReplyReader::parse(const char* begin, const char* end, Mode mode, JsonNode* root, int* line,
                           bool* endedInText, int* openAtEnd) {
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
    // Checked before adding 1: a count of 268435454 gives L = 268435455, the largest allowed,
    // while 268435455 is refused. A count of 4294967295 would otherwise wrap to L = 0.
    if (count >= kLargestInPlaceCount) return nullptr;
    const uint32_t L = count + 1;
    const int n = CellCodec::headerSize(L);
    char* cell = units - n;
    CellCodec::writeHeader(cell, L);
    return cell;
}

char* JsonReplyReader::textCell(const JsonNode& node, bool* tooLong) {
    const char16_t* text = node.getText(0);
    if (!text) return CellCodec::missingCell();
    char* cell = cellInPlace(text);
    if (cell) return cell;
    // Only ever set to true, so the caller must start it at false; a null text does not set it.
    if (tooLong) *tooLong = true;
    return CellCodec::missingCell();
}
