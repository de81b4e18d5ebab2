#pragma once

#include "JsonNode.h"
#include "JsonParseResult.h"

#include <QtGlobal>

#include <cstdint>

class JsonArena;
class JsonTokenizer;
class JsonUtf8Scanner;

// Builds a tree of JsonNodes from the tokens of a JsonTokenizer, in an arena
// of its own. The tree stays valid until the next parse, a change of the
// block size, or clear(). The caller resets the tokenizer before each parse.
class JsonDomBuilder
{
public:
    JsonDomBuilder();
    ~JsonDomBuilder();
    JsonDomBuilder(const JsonDomBuilder&) = delete;
    JsonDomBuilder& operator=(const JsonDomBuilder&) = delete;

    // A new size frees the arena's blocks.
    void setArenaBlockSize(int size);
    // Stops a parse with error 18 once the arena holds this many bytes; 0 for no limit.
    void setMemoryLimit(qint64 bytes) { memoryLimit_ = bytes; }

    // Builds until the first top-level element is complete and stores the
    // root in *out. A null result selects the builder's own.
    JsonNode* parse(JsonNode* out, JsonTokenizer* tokenizer, JsonParseResult* result = nullptr);
    // Builds from all top-level content up to the end of the input.
    JsonNode* parseContent(JsonNode* out, JsonTokenizer* tokenizer, JsonParseResult* result = nullptr);
    // Frees the arena and the work stacks.
    void clear();

private:
    enum class Outcome { Closed, Stopped, Aborted };

    JsonNode* run(JsonNode* out, JsonTokenizer* tokenizer, JsonParseResult* result, bool top);
    bool prepare();
    // Source: the tokenizer, or the fast path for UTF-8 in memory.
    // Source: the tokenizer, or the fast path for UTF-8 in memory. Goes on
    // from node, an open element.
    template <typename Source>
    void build(Source& source, JsonNodeData* root, bool top, JsonNodeData* node);
    // The fast path's own loop: scans and builds in one, and hands the less
    // common tokens of the end to build().
    void buildUtf8(JsonUtf8Scanner& scanner, JsonNodeData* root, bool top);
    JsonNodeData* newNode(JsonNodeData* parent, const char16_t* name);
    JsonNodeData* open(JsonNodeData* parent, const char16_t* name);
    bool addText(JsonNodeData* node, const char16_t* text);
    bool finish(JsonNodeData* node);
    bool finishRecord(JsonNodeData* node, const uintptr_t* e, int orders, int texts);
    bool push(uintptr_t entry);
    void setError(int code);
    void setErrorIfNone(int code);

    bool unwrap_ = true;
    bool trim_ = true;
    int blockSize_ = 0x100000;
    qint64 memoryLimit_ = 0;
    JsonTokenizer* tokenizer_ = nullptr;
    JsonParseResult* result_ = nullptr;
    JsonParseResult defaultResult_;

    // The entries of the open elements, in document order: children, and
    // texts with the lowest bit set.
    uintptr_t* entries_ = nullptr;
    int entryCapacity_ = 0;
    int entryTop_ = 0;

    JsonArena* arena_ = nullptr;
    JsonUtf8Scanner* scanner_ = nullptr;
};
