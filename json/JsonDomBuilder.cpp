/*
 * Builds a tree of node records in an arena from the tokens of a JSON text. run() sets up the
 * arena and a nameless root, then lets buildUtf8 work on bytes in memory or build() pull tokens
 * from a source; buildUtf8 passes the open node on to build() when it meets something it does not
 * handle. Children and texts of open nodes wait on one shared work stack, entries_, until finish()
 * pops those of a node and packs them into arrays. The next parse rewinds the arena, so a tree
 * lasts only until then.
 */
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

// Enough for the pointers in the records, and the largest alignment the arena accepts.
constexpr size_t RecordAlign = 8;

inline size_t padded(size_t n)
{
    // Rounds up to the next multiple of 8: 12 gives 16, and 16 stays 16.
    return (n + RecordAlign - 1) & ~(RecordAlign - 1);
}

// Doubles a stack. On failure the old memory and capacity are left as they were, so the caller
// still owns a valid stack and clear() can free it.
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
    // Must come from malloc, because grow() passes it to realloc and clear() to free.
    return static_cast<T*>(std::malloc(static_cast<size_t>(capacity) * sizeof(T)));
}

// Whether an ElementEnd with this name closes node.
bool endsNode(const JsonNodeData* node, const char16_t* end, int endLength)
{
    // The root has no name, so no end token ever closes it by name.
    if (!node->name || !end)
        return false;
    // The scanner can hand back the very pointer stored in the node, which saves the comparison.
    if (end == node->name)
        return true;
    // Lower-casing keeps the number of units: names of other lengths differ.
    uint32_t length;
    // A stored name has its 32-bit unit count right in front of its first unit, as storeText
    // writes it. The name of a node must therefore always be a stored string.
    std::memcpy(&length, reinterpret_cast<const char*>(node->name) - sizeof length, sizeof length);
    if (length != static_cast<uint32_t>(endLength))
        return false;
    // Names mostly match exactly, so the comparison that ignores case runs only after a first
    // difference.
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
        // The tokenizer's text is copied because a node keeps only the pointer to its name.
        return arena->storeText(tokenizer->tokenText, static_cast<size_t>(tokenizer->tokenLength));
    }
    const char16_t* value() const
    {
        const char16_t* text = tokenizer->tokenText;
        size_t length = static_cast<size_t>(tokenizer->tokenLength);
        // Trimming happens before the copy, so the arena holds just what remains. A text of blanks
        // alone ends with length 0 and is stored as an empty string; null is left to mean that
        // memory ran out.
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
    // Not copied: an end name is only compared, never kept in the tree.
    const char16_t* endText() const { return tokenizer->tokenText; }
    int endLength() const { return tokenizer->tokenLength; }
    int error() const { return tokenizer->error; }
    int openElements() const { return tokenizer->openElements(); }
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
    int openElements() const { return scanner->openElements(); }
};

} // namespace

JsonDomBuilder::JsonDomBuilder() = default;

JsonDomBuilder::~JsonDomBuilder()
{
    clear();
}

void JsonDomBuilder::setArenaBlockSize(int size)
{
    // A changed size frees every block, and with them the nodes of the last parse. The same size
    // leaves them alone.
    if (arena_ && arena_->blockSize() != size)
        arena_->setBlockSize(size);
    blockSize_ = size;
}

void JsonDomBuilder::clear()
{
    // The stack and the scanner are only created once the arena exists, so without an arena there
    // is nothing else to free.
    if (!arena_)
        return;
    delete arena_;
    arena_ = nullptr;
    delete scanner_;
    scanner_ = nullptr;
    std::free(entries_);
    entries_ = nullptr;
    entryCapacity_ = 0;
}

JsonNode* JsonDomBuilder::parse(JsonNode* out, JsonTokenizer* tokenizer, JsonParseResult* result)
{
    // With top set, building ends as soon as the first element directly below the root has closed;
    // what follows it is not read into the tree.
    return run(out, tokenizer, result, true);
}

JsonNode* JsonDomBuilder::parseContent(JsonNode* out, JsonTokenizer* tokenizer, JsonParseResult* result)
{
    // Without top, elements below the root are gathered one after the other until the input ends,
    // an end token matches no open element, or an error occurs.
    return run(out, tokenizer, result, false);
}

void JsonDomBuilder::setError(int code)
{
    // Replaces an earlier code, unlike setErrorIfNone, which keeps the first one. Warnings go
    // through the latter where a more serious error may already be recorded.
    result_->error = code;
}

void JsonDomBuilder::setErrorIfNone(int code)
{
    if (result_->error == 0)
        result_->error = code;
}

bool JsonDomBuilder::prepare()
{
    // Rewinding keeps the blocks but gives their bytes out again, so the nodes of the previous
    // parse are overwritten from here on.
    if (arena_) {
        arena_->rewind();
    } else {
        arena_ = new (std::nothrow) JsonArena(blockSize_);
        if (!arena_)
            return false;
        // The work stack lives as long as the arena and keeps the capacity it has grown to, so
        // later parses rarely need to enlarge it.
        entryCapacity_ = 128;
        entries_ = allocStack<uintptr_t>(entryCapacity_);
        if (!entries_) {
            clear();
            return false;
        }
    }
    // An aborted parse leaves the entries of its open nodes behind; they must not be taken for
    // entries of the new root.
    entryTop_ = 0;
    return true;
}

JsonNode* JsonDomBuilder::run(JsonNode* out, JsonTokenizer* tokenizer, JsonParseResult* result, bool top)
{
    // The rest of the class writes to result_ without a check, so a caller who passes null gets
    // the builder's own record.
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
    // When start() declines the input, the general loop reads it from the tokenizer instead.
    if (memoryLimit_ == 0 && scanner_ && scanner_->start(tokenizer, arena_, trim_)) {
        buildUtf8(*scanner_, root, top);
        scanner_->finish();
    } else {
        TokenizerSource source{tokenizer, arena_, trim_};
        build(source, root, top, root);
    }
    // An error of the tokenizer outranks whatever the builder recorded.
    if (tokenizer->error != 0)
        setError(tokenizer->error);
    result_->endedInText = tokenizer->endedInText;
    result_->line = tokenizer->line;
    result_->column = tokenizer->column();

    // An aborted parse arrives here too: its root was never finished, and its childCount still
    // holds the stack position 0 it was opened with, so out stays empty. A root with texts but no
    // child also counts as having no tag.
    if (root->childCount == 0) {
        setErrorIfNone(JsonWarningNoTagFound);
    } else if (unwrap_ && root->childCount == 1 && root->textCount == 0) {
        *out = JsonNode(root->children[0]);
    } else {
        *out = JsonNode(root);
    }
    return out;
}

inline JsonNodeData* JsonDomBuilder::newNode(JsonNodeData* parent, const char16_t* name)
{
    // Arena memory is not cleared, so each field is set below.
    auto* node = static_cast<JsonNodeData*>(arena_->allocate(padded(sizeof(JsonNodeData)), RecordAlign));
    if (!node)
        return nullptr;
    node->name = name;
    // While the node is open childCount holds where its entries begin on the
    // work stack and textCount counts its texts.
    node->childCount = entryTop_;
    node->textCount = 0;
    node->parent = parent;
    node->children = nullptr;
    node->texts = nullptr;
    node->order = nullptr;
    node->refCount = 0;
    return node;
}

inline bool JsonDomBuilder::push(uintptr_t entry)
{
    // Growing may move the stack, so a pointer into entries_ must not be kept across a push.
    if (__builtin_expect(entryTop_ == entryCapacity_, 0) && !grow(entries_, entryCapacity_))
        return false;
    entries_[entryTop_++] = entry;
    return true;
}

// A new child of parent; null when memory ran out.
inline JsonNodeData* JsonDomBuilder::open(JsonNodeData* parent, const char16_t* name)
{
    // A null name means that storing it failed, and is passed on as lack of memory.
    JsonNodeData* child = name ? newNode(parent, name) : nullptr;
    if (!child || !push(reinterpret_cast<uintptr_t>(child)))
        return nullptr;
    // The push moved the stack top: the child's entries begin behind it.
    child->childCount = entryTop_;
    return child;
}

inline bool JsonDomBuilder::addText(JsonNodeData* node, const char16_t* text)
{
    // Stored strings lie at even addresses: the lowest bit marks a text.
    if (!text || !push(reinterpret_cast<uintptr_t>(text) | 1))
        return false;
    // finish() needs this count to tell how many of the entries are texts.
    ++node->textCount;
    return true;
}

inline bool JsonDomBuilder::finish(JsonNodeData* node)
{
    // With base 5, the stack top at 8 and one text, the node has 3 entries: 2 children and 1 text.
    const int base = node->childCount;
    const int orders = entryTop_ - base;
    const int texts = node->textCount;
    const int children = orders - texts;
    // The entries are popped below but stay readable through e, since nothing is pushed before
    // they are copied.
    const uintptr_t* e = entries_ + base;
    // From here the two fields are real counts again. They are zero until the arrays exist, so a
    // failed allocation leaves an empty node rather than counts without arrays.
    node->childCount = 0;
    node->textCount = 0;
    entryTop_ = base;
    // An empty node keeps its null arrays and costs no further memory.
    if (orders == 0)
        return true;
    if (children == 0 && texts == 1) {
        // The common leaf: one text, whose order entry is 0 * 4 + 1.
        char* p = static_cast<char*>(arena_->allocate(2 * RecordAlign, RecordAlign));
        if (!p)
            return false;
        // The record has 16 bytes: the text pointer in the first 8, the order entry behind it.
        auto* a = reinterpret_cast<const char16_t**>(p);
        // Subtracting 1 removes the mark that addText set in the lowest bit.
        a[0] = reinterpret_cast<const char16_t*>(e[0] - 1);
        auto* o = reinterpret_cast<uint32_t*>(p + RecordAlign);
        o[0] = 1;
        node->texts = a;
        node->order = o;
        node->textCount = 1;
        return true;
    }
    return finishRecord(node, e, orders, texts);
}

bool JsonDomBuilder::finishRecord(JsonNodeData* node, const uintptr_t* e, int orders, int texts)
{
    // A child, a text and a child give 2 children, 1 text and 3 order entries, in 16 + 8 + 16 = 40
    // bytes. Their order entries are 0, 1 and 4: the index within its own array times 4, plus 1
    // for a text.
    const int children = orders - texts;
    // The node's three arrays share one record, each part padded to 8 bytes.
    const size_t childBytes = padded(static_cast<size_t>(children) * sizeof(JsonNodeData*));
    const size_t textBytes = padded(static_cast<size_t>(texts) * sizeof(const char16_t*));
    const size_t orderBytes = padded(static_cast<size_t>(orders) * sizeof(uint32_t));
    char* p = static_cast<char*>(arena_->allocate(childBytes + textBytes + orderBytes, RecordAlign));
    if (!p)
        return false;
    auto* childArray = reinterpret_cast<JsonNodeData**>(p);
    auto* textArray = reinterpret_cast<const char16_t**>(p + childBytes);
    auto* o = reinterpret_cast<uint32_t*>(p + childBytes + textBytes);
    // Without texts no entry carries a mark, so the stack entries are the child pointers
    // themselves and can be copied in one go.
    if (texts == 0) {
        std::memcpy(childArray, e, static_cast<size_t>(children) * sizeof(JsonNodeData*));
        for (int k = 0; k < orders; ++k)
            o[k] = static_cast<uint32_t>(k) * 4;
    } else {
        uint32_t c = 0, t = 0;
        for (int k = 0; k < orders; ++k) {
            const uintptr_t entry = e[k];
            if (entry & 1) {
                textArray[t] = reinterpret_cast<const char16_t*>(entry - 1);
                o[k] = t++ * 4 + 1;
            } else {
                childArray[c] = reinterpret_cast<JsonNodeData*>(entry);
                o[k] = c++ * 4;
            }
        }
    }
    // An array without members stays null; its computed address would be that of the next part of
    // the record.
    if (children)
        node->children = childArray;
    if (texts)
        node->texts = textArray;
    node->order = o;
    node->childCount = children;
    node->textCount = texts;
    return true;
}

// Runs from node, the innermost open element, which need not be the root when buildUtf8 hands over
// midway. Each token either extends the tree and continues, or ends the node with an outcome:
// Closed by its own end, Stopped by something that is not its end, or Aborted, after which no
// further node is finished.
template <typename Source>
void JsonDomBuilder::build(Source& source, JsonNodeData* root, bool top, JsonNodeData* node)
{
    // The open elements form a chain through their parent pointers, and their
    // entries lie on the work stack, so nesting costs no machine stack.
    for (;;) {
        Outcome outcome;
        // The total grows by whole blocks, so the limit is noticed at the first token after the
        // block that reaches it. The tree built so far is finished and kept.
        if (memoryLimit_ > 0 && arena_->total() >= memoryLimit_) {
            setError(JsonErrorMaxMemoryReached);
            outcome = finish(node) ? Outcome::Stopped : Outcome::Aborted;
        } else {
            const JsonToken token = source.next();
            switch (token) {
            case JsonToken::ElementStart: {
                JsonNodeData* child = open(node, source.name());
                if (!child) {
                    setError(JsonErrorMemoryAllocation);
                    outcome = Outcome::Aborted;
                    break;
                }
                node = child;
                continue;
            }
            case JsonToken::Value:
                if (!addText(node, source.value())) {
                    setError(JsonErrorMemoryAllocation);
                    outcome = Outcome::Aborted;
                    break;
                }
                continue;
            case JsonToken::ElementEnd:
                // An end token arrived before any element was opened.
                if (node == root && top) {
                    setError(JsonWarningNoTagFound);
                    outcome = finish(node) ? Outcome::Stopped : Outcome::Aborted;
                    break;
                }
                // A failing finish() sets no error itself; the check behind the switch supplies
                // it.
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
                // Taken before the nodes are finished, as the number of elements the input left
                // open.
                result_->openAtEnd = source.openElements();
                if (!finish(node)) {
                    outcome = Outcome::Aborted;
                } else if (node == root) {
                    // Only the root may be open when the input ends; any other node is kept with
                    // what it has, and the warning is set.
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
        // An error recorded earlier is kept; otherwise the abort came from a failed allocation in
        // finish().
        if (outcome == Outcome::Aborted && result_->error == 0)
            setError(JsonErrorMemoryAllocation);

        // Hand the outcome of the node to its parents until one goes on.
        for (;;) {
            // Only the root has no parent: once it has its outcome, the parse is over.
            JsonNodeData* parent = node->parent;
            if (!parent)
                return;
            if (outcome == Outcome::Aborted) {
                // Parents stay unfinished; the root then counts no child.
                node = parent;
                continue;
            }
            // A closed child leaves its parent open, so the break returns to reading tokens for
            // that parent.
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
            // With c open in b and b in a, an end named a stops c and b and closes a; reading then
            // goes on in the parent of a. Without a match the outcome stays Stopped up to the
            // root.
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

namespace {

// Bytes that may end a value and are handled in the fast loop: blanks,
// line breaks and the closing punctuation.
inline bool endsValueByte(unsigned char c)
{
    // A zero byte or one above 0x7F is not among them, so a value followed by such a byte goes
    // through the scanner's own functions.
    return c == ' ' || c == ',' || c == '}' || c == ']' || c == '\n' || c == '\r' || c == '\t';
}

} // namespace

// Handing over to build() is final: the fast loop is not entered again in this parse. The
// scanner's fields and the locals p and pushedBack must be brought into line around each call that
// works on the fields.
void JsonDomBuilder::buildUtf8(JsonUtf8Scanner& s, JsonNodeData* root, bool top)
{
    // The scanner's tokens and the builder's steps for them, in one loop that
    // keeps the position in a local. The plain cases are written out here;
    // the others call the scanner's own token functions, which work on s.p_.
    // Every way out leaves the scanner as its next() calls would have.
    const unsigned char* p = s.p_;
    const unsigned char* const end = s.end_;
    // A character to be treated as the next one although p is already behind it; -1 when there is
    // none.
    int pushedBack = s.pushedBack_;
    JsonNodeData* node = root;
    JsonArena* const arena = arena_;
    const char16_t* text;
    JsonToken token = JsonToken::Error;
    int code;

    for (;;) {
        unsigned c;
        int n = 1; // bytes of c still to pass; none for a pushed-back one
        if (pushedBack >= 0) {
            c = static_cast<unsigned>(pushedBack);
            pushedBack = -1;
            n = 0;
        } else if (__builtin_expect(p < end && *p < 0x80 && *p != 0, 1)) {
            c = *p;
        } else {
            // The data ended, or the token starts with a zero byte or one above 0x7F. Nothing has
            // been consumed, so build() sees the same position.
            goto handOver;
        }
        switch (c) {
        case '{': {
            // Begins a member, either the first of an object or, after a comma, the next one
            // through a pushed-back brace.
            p += n;
            p = s.skipSpaceFrom(p);
            // The attempt moves q alone; if it fails, memberName() reads the name from its quote
            // again.
            const unsigned char* q = p + 1;
            if (p < end && *p == '"' && s.quickString(q)) {
                // An empty key gets the name "_".
                if (s.out_ == s.base_)
                    *s.out_++ = '_';
                text = s.endText(false);
                p = q;
                token = JsonToken::ElementStart;
                s.text = text;
                s.length = static_cast<int>(jsonutf8::storedCount(text));
                // The stacked name is what the closing character later reports as the end of this
                // element.
                if (!s.pushName(text)) {
                    code = JsonErrorMemoryAllocation;
                    goto fail;
                }
                p = s.skipSpaceFrom(p);
                // Decoded as everywhere else: a byte above 0x7F may lead a
                // sequence that the converter turns into the colon.
                int colonBytes;
                if (s.unitAt(p, colonBytes) != ':') {
                    code = JsonErrorColonExpected;
                    goto fail;
                }
                p = s.skipSpaceFrom(p + colonBytes);
            } else {
                // memberName() works on s.p_, so the local position is written before the call and
                // read back after it.
                s.p_ = p;
                token = s.memberName();
                p = s.p_;
                if (token == JsonToken::Error) {
                    code = s.error;
                    goto fail;
                }
                text = s.text;
            }
            JsonNodeData* child = open(node, text);
            if (!child)
                goto outOfMemory;
            node = child;
            // The child was just opened, so closing it here leaves a node without entries.
            if (s.pendingEnd_) {
                // An empty object: it ends at once, with the empty name.
                s.pendingEnd_ = false;
                p = s.skipSpaceFrom(p);
                token = JsonToken::ElementEnd;
                s.text = jsonutf8::emptyText;
                s.length = 0;
                goto close;
            }
            continue;
        }
        case '[': {
            p += n;
            p = s.skipSpaceFrom(p);
            token = JsonToken::ElementStart;
            s.length = 1;
            // A null in the name stack marks an array item, so that the closing code can tell
            // items from members.
            if (!s.pushName(nullptr)) {
                code = JsonErrorMemoryAllocation;
                goto fail;
            }
            // If storing fails, open() gets null and the loop leaves as out of memory.
            s.text = text = arena->storeText(jsonutf8::itemText, 1);
            JsonNodeData* child = open(node, text);
            if (!child)
                goto outOfMemory;
            node = child;
            continue;
        }
        case ',':
        case '}':
        case ']': {
            // c has not been passed yet: read at p, it is still there, but one that was pushed
            // back must be put back for build().
            if (s.depth_ == 0 || node == root) {
                // The end of the top level: the general loop takes it.
                pushedBack = n ? -1 : static_cast<int>(c);
                goto handOver;
            }
            p += n;
            p = s.skipSpaceFrom(p);
            // The stacked name, not the character, decides whether a member or an item ends.
            const char16_t* name = s.names_[--s.depth_];
            token = JsonToken::ElementEnd;
            if (!name) {
                s.text = jsonutf8::itemText;
                s.length = 1;
            } else {
                s.text = name;
                s.length = static_cast<int>(jsonutf8::storedCount(name));
            }
            // A comma ends one element and starts the next. In {"a":1,"b":2} it closes a and
            // pushes back a brace, which then opens b; in [1,2] a pushed-back bracket opens the
            // second item.
            if (c == ',')
                pushedBack = name ? '{' : '[';
            goto close;
        }
        case '"':
        case '\'': {
            p += n;
            const unsigned char* q = p;
            // A single-quoted string, or one that quickString refuses, is read by readString from
            // right behind the opening quote, where p still stands.
            if (c == '"' && s.quickString(q)) {
                p = q;
            } else {
                s.p_ = p;
                s.beginText();
                s.readString(static_cast<char16_t>(c));
                p = s.p_;
            }
            text = s.endText(s.trim_);
            p = s.skipSpaceFrom(p);
            goto value;
        }
        case 't':
        case 'f':
        case 'n': {
            p += n;
            const char* rest = c == 't' ? "rue" : c == 'f' ? "alse" : "ull";
            const size_t k = c == 'f' ? 4 : 3;
            // The strict comparison makes sure that p[k] exists. For "true," k is 3, p holds "rue"
            // and p[3] is the comma; a word at the very end of the data goes to word().
            if (static_cast<size_t>(end - p) > k && std::memcmp(p, rest, k) == 0 && endsValueByte(p[k])) {
                p = s.skipSpaceFrom(p + k);
                text = arena->storeText(c == 't' ? u"true" : c == 'f' ? u"false" : u"null", k + 1);
                goto value;
            }
            s.p_ = p;
            token = s.word(static_cast<char16_t>(c));
            p = s.p_;
            if (token == JsonToken::Error) {
                code = s.error;
                goto fail;
            }
            text = s.text;
            goto value;
        }
        default: {
            // A number: plain digits and signs followed by the end of the
            // value are copied here; anything else goes the scanner's way.
            const unsigned char* q = p;
            // p stays at the first character, so the scanner can start over if this attempt fails.
            while (q < end && jsonsyntax::isNumberChar(*q))
                ++q;
            const size_t count = static_cast<size_t>(q - p);
            size_t room;
            char* space;
            // The text is written straight into the arena's free part. Three digits need 4 + 4 * 2
            // = 12 bytes; if the current block has less room, number() handles them.
            if (count && q < end && endsValueByte(*q) && (space = arena->freeSpace(room))
                && room >= sizeof(uint32_t) + (count + 1) * sizeof(char16_t)) {
                // The same layout as storeText: count, units, zero unit. storedCount relies on it
                // below.
                const uint32_t stored = static_cast<uint32_t>(count);
                std::memcpy(space, &stored, sizeof stored);
                auto* t = reinterpret_cast<char16_t*>(space + sizeof stored);
                for (size_t k = 0; k < count; ++k)
                    t[k] = p[k];
                t[count] = 0;
                // Claims the bytes only now; until this call another allocation could have
                // received them.
                arena->take(sizeof stored + (count + 1) * sizeof(char16_t));
                text = t;
                // Punctuation is passed and pushed back, while blanks are skipped, so either way
                // the next round starts at a token.
                const unsigned char d = *q;
                if (d == ',' || d == '}' || d == ']') {
                    // The character right behind the number starts the next token.
                    pushedBack = d;
                    p = q + 1;
                } else {
                    p = s.skipSpaceFrom(q);
                }
                goto value;
            }
            s.p_ = p;
            s.pushedBack_ = -1;
            token = s.number();
            p = s.p_;
            // number() may leave a character pushed back, which has to be fetched along with the
            // position.
            pushedBack = s.pushedBack_;
            if (token == JsonToken::Error) {
                code = s.error;
                goto fail;
            }
            text = s.text;
            goto value;
        }
        }

    // Every kind of value arrives here with its text already stored. A null text means memory ran
    // out: it gets length 0 and addText refuses it.
    value:
        token = JsonToken::Value;
        s.text = text;
        s.length = text ? static_cast<int>(jsonutf8::storedCount(text)) : 0;
        if (!addText(node, text))
            goto outOfMemory;
        continue;

    // Packs the node and returns to its parent. With top set, closing an element directly below
    // the root finishes the root as well and ends the parse.
    close:
        // The name of an end always matches its element here.
        if (!finish(node))
            goto outOfMemory;
        node = node->parent;
        if (node == root && top) {
            if (!finish(node))
                setError(JsonErrorMemoryAllocation);
            goto leave;
        }
        continue;
    }

// The work stack belongs to the builder, so build() carries on with the open nodes and their
// entries as they are; only the position and the pushed-back character need writing back.
handOver:
    s.p_ = p;
    s.pushedBack_ = pushedBack;
    {
        ScannerSource source{&s};
        build(source, root, top, node);
    }
    return;

// Open nodes are left unfinished here and below, so the root counts no child and run() returns an
// empty node.
fail:
    // An error token of the scanner.
    s.error = code;
    token = JsonToken::Error;
    setError(code);
    goto leave;
outOfMemory:
    setError(JsonErrorMemoryAllocation);
leave:
    // Writes the local state back, so that the scanner's finish() works from where the loop
    // stopped.
    s.last_ = token;
    s.p_ = p;
    s.pushedBack_ = pushedBack;
}
