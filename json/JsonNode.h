#pragma once

#include <cstdint>

// One element of a parsed tree, stored in the builder's arena. Every name and
// text is a stored string: a 32-bit count of UTF-16 units immediately
// followed by the units and a zero unit; the pointers here point at the
// first unit.
struct JsonNodeData
{
    const char16_t* name;  // null for the root
    int32_t childCount;
    int32_t textCount;
    JsonNodeData* parent;  // null for the root
    JsonNodeData** children;
    const char16_t** texts;
    uint32_t* order;       // index * 4 + kind (0 child, 1 text), in document order
    int32_t refCount;
};

// A handle on a node of a parsed tree; the empty node is the null handle.
// A handle does not own its node: the node lives until the builder's next
// parse, a change of its block size, or its clear().
class JsonNode
{
public:
    JsonNode() = default;
    explicit JsonNode(JsonNodeData* data) : d_(data) {}
    JsonNode(const JsonNode& other) = default;
    JsonNode& operator=(const JsonNode& other) = default;

    int nChildNode() const { return d_ ? d_->childCount : 0; }
    // Child i; the empty node when i is out of range.
    JsonNode getChildNode(int i) const;
    // The first child from *i on (from 0 when i is null) whose name matches,
    // ignoring case; "\\\\" and "\\/" in name stand for "\\" and "/". On a
    // match *i becomes the found index plus 1.
    JsonNode getChildNode(const char16_t* name, int* i = nullptr) const;
    // Text i (a stored string); null when i is out of range.
    const char16_t* getText(int i) const;
    // Nodes made by the builder belong to its arena: nothing is freed.
    void release();

private:
    JsonNodeData* d_ = nullptr;
};

// Compares two zero-terminated names, lower-casing each UTF-16 unit.
bool jsonNamesEqualIgnoringCase(const char16_t* a, const char16_t* b);
