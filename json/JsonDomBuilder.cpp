#include "JsonDomBuilder.h"

#include "JsonArena.h"
#include "JsonError.h"
#include "JsonSyntax.h"
#include "JsonTokenizer.h"
#include "JsonUtf8Scanner.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr size_t RecordAlign = 8;

inline size_t padded(size_t n)
{
    return (n + RecordAlign - 1) & ~(RecordAlign - 1);
}

template <typename T>
__attribute__((noinline)) bool grow(T*& stack, int& capacity)
{
    if (capacity > INT_MAX / 2)
        return false;
    const int wanted = capacity * 2;
    T* bigger = static_cast<T*>(std::realloc(stack, static_cast<size_t>(wanted) * sizeof(T)));
    if (!bigger)
        return false;
    stack = bigger;
    capacity = wanted;
    return true;
}

template <typename T>
T* allocStack(int capacity)
{
    return static_cast<T*>(std::malloc(static_cast<size_t>(capacity) * sizeof(T)));
}

// Whether an ElementEnd with this name closes node.
bool endsNode(const JsonNodeData* node, const char16_t* end, int endLength)
{
    if (!node->name || !end)
        return false;
    if (end == node->name)
        return true;
    // Lower-casing keeps the number of units: names of other lengths differ.
    uint32_t length;
    std::memcpy(&length, reinterpret_cast<const char*>(node->name) - sizeof length, sizeof length);
    if (length != static_cast<uint32_t>(endLength))
        return false;
    uint32_t k = 0;
    while (k < length && node->name[k] == end[k])
        ++k;
    if (k == length)
        return true;
    return jsonNamesEqualIgnoringCase(node->name, end);
}

// The tokens of a JsonTokenizer, their texts copied into the arena.
struct TokenizerSource
{
    JsonTokenizer* tokenizer;
    JsonArena* arena;
    bool trim;

    JsonToken next() { return tokenizer->nextToken(); }
    const char16_t* name() const
    {
        return arena->storeText(tokenizer->tokenText, static_cast<size_t>(tokenizer->tokenLength));
    }
    const char16_t* value() const
    {
        const char16_t* text = tokenizer->tokenText;
        size_t length = static_cast<size_t>(tokenizer->tokenLength);
        if (trim) {
            while (length && jsonsyntax::isTrimmed(text[length - 1]))
                --length;
            while (length && jsonsyntax::isTrimmed(*text)) {
                ++text;
                --length;
            }
        }
        return arena->storeText(text, length);
    }
    const char16_t* endText() const { return tokenizer->tokenText; }
    int endLength() const { return tokenizer->tokenLength; }
    int error() const { return tokenizer->error; }
};

// The fast path's tokens come with their texts already stored.
struct ScannerSource
{
    JsonUtf8Scanner* scanner;

    JsonToken next() { return scanner->next(); }
    const char16_t* name() const { return scanner->text; }
    const char16_t* value() const { return scanner->text; }
    const char16_t* endText() const { return scanner->text; }
    int endLength() const { return scanner->length; }
    int error() const { return scanner->error; }
};

} // namespace

JsonDomBuilder::JsonDomBuilder() = default;

JsonDomBuilder::~JsonDomBuilder()
{
    clear();
}

void JsonDomBuilder::setArenaBlockSize(int size)
{
    if (arena_ && arena_->blockSize() != size)
        arena_->setBlockSize(size);
    blockSize_ = size;
}

void JsonDomBuilder::clear()
{
    if (!arena_)
        return;
    delete arena_;
    arena_ = nullptr;
    delete scanner_;
    scanner_ = nullptr;
    std::free(children_);
    std::free(texts_);
    std::free(orders_);
    children_ = nullptr;
    texts_ = nullptr;
    orders_ = nullptr;
    childCapacity_ = textCapacity_ = orderCapacity_ = 0;
}

JsonNode* JsonDomBuilder::parse(JsonNode* out, JsonTokenizer* tokenizer, JsonParseResult* result)
{
    return run(out, tokenizer, result, true);
}

JsonNode* JsonDomBuilder::parseContent(JsonNode* out, JsonTokenizer* tokenizer, JsonParseResult* result)
{
    return run(out, tokenizer, result, false);
}

void JsonDomBuilder::setError(int code)
{
    result_->error = code;
}

void JsonDomBuilder::setErrorIfNone(int code)
{
    if (result_->error == 0)
        result_->error = code;
}

bool JsonDomBuilder::prepare()
{
    if (arena_) {
        arena_->rewind();
    } else {
        arena_ = new (std::nothrow) JsonArena(blockSize_);
        if (!arena_)
            return false;
        childCapacity_ = 50;
        textCapacity_ = 10;
        orderCapacity_ = 100;
        children_ = allocStack<JsonNodeData*>(childCapacity_);
        texts_ = allocStack<const char16_t*>(textCapacity_);
        orders_ = allocStack<uint32_t>(orderCapacity_);
        if (!children_ || !texts_ || !orders_) {
            clear();
            return false;
        }
    }
    childTop_ = textTop_ = orderTop_ = 0;
    return true;
}

JsonNode* JsonDomBuilder::run(JsonNode* out, JsonTokenizer* tokenizer, JsonParseResult* result, bool top)
{
    result_ = result ? result : &defaultResult_;
    tokenizer_ = tokenizer;
    *result_ = JsonParseResult();
    *out = JsonNode();

    JsonNodeData* root = nullptr;
    if (!prepare() || !(root = newNode(nullptr, nullptr))) {
        setError(JsonErrorMemoryAllocation);
        result_->line = tokenizer->line;
        result_->column = tokenizer->column();
        return out;
    }
    // Without a memory limit, whose checks between tokens count the arena's
    // bytes, UTF-8 in memory takes the fast path.
    if (memoryLimit_ == 0 && !scanner_)
        scanner_ = new (std::nothrow) JsonUtf8Scanner;
    if (memoryLimit_ == 0 && scanner_ && scanner_->start(tokenizer, arena_, trim_)) {
        ScannerSource source{scanner_};
        build(source, root, top);
        scanner_->finish();
    } else {
        TokenizerSource source{tokenizer, arena_, trim_};
        build(source, root, top);
    }
    if (tokenizer->error != 0)
        setError(tokenizer->error);
    result_->line = tokenizer->line;
    result_->column = tokenizer->column();

    if (root->childCount == 0) {
        setErrorIfNone(JsonWarningNoTagFound);
    } else if (unwrap_ && root->childCount == 1 && root->textCount == 0) {
        *out = JsonNode(root->children[0]);
    } else {
        *out = JsonNode(root);
    }
    return out;
}

JsonNodeData* JsonDomBuilder::newNode(JsonNodeData* parent, const char16_t* name)
{
    auto* node = static_cast<JsonNodeData*>(arena_->allocate(padded(sizeof(JsonNodeData)), RecordAlign));
    if (!node)
        return nullptr;
    node->name = name;
    // While the node is open its counts hold where its entries begin on the
    // work stacks.
    node->childCount = childTop_;
    node->textCount = textTop_;
    node->parent = parent;
    node->children = nullptr;
    node->texts = nullptr;
    node->order = nullptr;
    node->refCount = 0;
    return node;
}

bool JsonDomBuilder::finish(JsonNodeData* node)
{
    const int children = childTop_ - node->childCount;
    const int texts = textTop_ - node->textCount;
    const int orders = children + texts;
    const int orderBase = orderTop_ - orders;
    node->childCount = 0;
    node->textCount = 0;
    childTop_ -= children;
    textTop_ -= texts;
    orderTop_ = orderBase;
    if (orders == 0)
        return true;
    if (children == 0 && texts == 1) {
        // The common leaf: one text, whose order entry is 0 * 4 + 1.
        char* p = static_cast<char*>(arena_->allocate(2 * RecordAlign, RecordAlign));
        if (!p)
            return false;
        auto* a = reinterpret_cast<const char16_t**>(p);
        a[0] = texts_[textTop_];
        auto* o = reinterpret_cast<uint32_t*>(p + RecordAlign);
        o[0] = orders_[orderBase];
        node->texts = a;
        node->order = o;
        node->textCount = 1;
        return true;
    }
    // The node's three arrays share one record, each part padded to 8 bytes.
    const size_t childBytes = padded(static_cast<size_t>(children) * sizeof(JsonNodeData*));
    const size_t textBytes = padded(static_cast<size_t>(texts) * sizeof(const char16_t*));
    const size_t orderBytes = padded(static_cast<size_t>(orders) * sizeof(uint32_t));
    char* p = static_cast<char*>(arena_->allocate(childBytes + textBytes + orderBytes, RecordAlign));
    if (!p)
        return false;
    if (children) {
        auto* a = reinterpret_cast<JsonNodeData**>(p);
        for (int k = 0; k < children; ++k)
            a[k] = children_[childTop_ + k];
        node->children = a;
    }
    if (texts) {
        auto* a = reinterpret_cast<const char16_t**>(p + childBytes);
        for (int k = 0; k < texts; ++k)
            a[k] = texts_[textTop_ + k];
        node->texts = a;
    }
    auto* o = reinterpret_cast<uint32_t*>(p + childBytes + textBytes);
    for (int k = 0; k < orders; ++k)
        o[k] = orders_[orderBase + k];
    node->order = o;
    node->childCount = children;
    node->textCount = texts;
    return true;
}

inline bool JsonDomBuilder::pushChild(JsonNodeData* child)
{
    if (childTop_ == childCapacity_ && !grow(children_, childCapacity_))
        return false;
    children_[childTop_++] = child;
    return true;
}

inline bool JsonDomBuilder::pushText(const char16_t* text)
{
    if (textTop_ == textCapacity_ && !grow(texts_, textCapacity_))
        return false;
    texts_[textTop_++] = text;
    return true;
}

inline bool JsonDomBuilder::pushOrder(uint32_t entry)
{
    if (orderTop_ == orderCapacity_ && !grow(orders_, orderCapacity_))
        return false;
    orders_[orderTop_++] = entry;
    return true;
}

template <typename Source>
void JsonDomBuilder::build(Source& source, JsonNodeData* root, bool top)
{
    // The open elements form a chain through their parent pointers, and their
    // entries lie on the work stacks, so nesting costs no machine stack.
    JsonNodeData* node = root;
    for (;;) {
        Outcome outcome;
        if (memoryLimit_ > 0 && arena_->total() >= memoryLimit_) {
            setError(JsonErrorMaxMemoryReached);
            outcome = finish(node) ? Outcome::Stopped : Outcome::Aborted;
        } else {
            const JsonToken token = source.next();
            switch (token) {
            case JsonToken::ElementStart: {
                const uint32_t index = static_cast<uint32_t>(childTop_ - node->childCount);
                const char16_t* name = source.name();
                JsonNodeData* child = nullptr;
                if (!name || !pushOrder(index * 4) || !(child = newNode(node, name)) || !pushChild(child)) {
                    setError(JsonErrorMemoryAllocation);
                    outcome = Outcome::Aborted;
                    break;
                }
                // pushChild moved the stack top: the child's entries begin behind it.
                child->childCount = childTop_;
                node = child;
                continue;
            }
            case JsonToken::Value: {
                const uint32_t index = static_cast<uint32_t>(textTop_ - node->textCount);
                const char16_t* stored = source.value();
                if (!stored || !pushText(stored) || !pushOrder(index * 4 + 1)) {
                    setError(JsonErrorMemoryAllocation);
                    outcome = Outcome::Aborted;
                    break;
                }
                continue;
            }
            case JsonToken::ElementEnd:
                if (node == root && top) {
                    setError(JsonWarningNoTagFound);
                    outcome = finish(node) ? Outcome::Stopped : Outcome::Aborted;
                    break;
                }
                if (!finish(node)) {
                    outcome = Outcome::Aborted;
                } else if (endsNode(node, source.endText(), source.endLength())) {
                    outcome = Outcome::Closed;
                } else {
                    setErrorIfNone(JsonWarningUnmatchedEndTag);
                    outcome = Outcome::Stopped;
                }
                break;
            case JsonToken::EndOfInput:
                if (!finish(node)) {
                    outcome = Outcome::Aborted;
                } else if (node == root) {
                    outcome = Outcome::Closed;
                } else {
                    setErrorIfNone(JsonWarningUnmatchedEndTag);
                    outcome = Outcome::Stopped;
                }
                break;
            case JsonToken::Error:
            default:
                setError(source.error());
                outcome = Outcome::Aborted;
                break;
            }
        }
        if (outcome == Outcome::Aborted && result_->error == 0)
            setError(JsonErrorMemoryAllocation);

        // Hand the outcome of the node to its parents until one goes on.
        for (;;) {
            JsonNodeData* parent = node->parent;
            if (!parent)
                return;
            if (outcome == Outcome::Aborted) {
                // Parents stay unfinished; the root then counts no child.
                node = parent;
                continue;
            }
            if (outcome == Outcome::Closed) {
                if (parent == root && top) {
                    node = parent;
                    if (!finish(node))
                        setError(JsonErrorMemoryAllocation);
                    return;
                }
                node = parent;
                break;
            }
            // The child stopped: the parent ends too and takes the current
            // token as its own end.
            node = parent;
            if (!finish(node)) {
                setError(JsonErrorMemoryAllocation);
                outcome = Outcome::Aborted;
            } else if (endsNode(node, source.endText(), source.endLength())) {
                outcome = Outcome::Closed;
            } else {
                setErrorIfNone(JsonWarningUnmatchedEndTag);
            }
        }
    }
}
