#pragma once

#include "JsonCharStream.h"
#include "JsonDomBuilder.h"
#include "JsonMemoryStream.h"
#include "JsonTokenizer.h"

#include <QString>

#include <cstdint>
#include <cstring>
#include <string>

// Delivers its bytes at most chunk bytes per read; remembers whether it was
// ever asked for zero or fewer bytes.
class ChunkStream : public JsonCharStream
{
public:
    ChunkStream(std::string bytes, int chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}
    int read(char* buffer, int max) override
    {
        if (max <= 0)
            badRequest = true;
        if (failAt >= 0 && pos_ >= static_cast<size_t>(failAt))
            return -1;
        size_t n = std::min<size_t>({static_cast<size_t>(max > 0 ? max : 0), static_cast<size_t>(chunk_), bytes_.size() - pos_});
        std::memcpy(buffer, bytes_.data() + pos_, n);
        pos_ += n;
        return static_cast<int>(n);
    }
    bool badRequest = false;
    long failAt = -1; // fail every read once this many bytes were delivered

private:
    std::string bytes_;
    int chunk_;
    size_t pos_ = 0;
};

inline QString text(const char16_t* units)
{
    return units ? QString::fromUtf16(units) : QStringLiteral("<null>");
}

inline QString text(const char16_t* units, int length)
{
    return QString::fromUtf16(units, length);
}

// The 32-bit count stored just before a text of the tree.
inline uint32_t storedCount(const char16_t* units)
{
    uint32_t count;
    std::memcpy(&count, reinterpret_cast<const char*>(units) - sizeof count, sizeof count);
    return count;
}

// A memory stream, a tokenizer over it (UTF-8, no detection) and a builder.
struct JsonParser
{
    explicit JsonParser(int bufferSize = 0x100000) : tokenizer(&stream, bufferSize)
    {
        tokenizer.setAutoDetectEncoding(false);
        tokenizer.setEncoding(3);
    }
    JsonNode parse(const std::string& input, bool content = false)
    {
        data = input;
        stream.current = data.data();
        stream.end = data.data() + data.size();
        tokenizer.reset();
        JsonNode node;
        if (content)
            builder.parseContent(&node, &tokenizer, &result);
        else
            builder.parse(&node, &tokenizer, &result);
        return node;
    }
    std::string data;
    JsonMemoryStream stream;
    JsonTokenizer tokenizer;
    JsonDomBuilder builder;
    JsonParseResult result;
};
