/*
 * Splits JSON text into element starts, values and element ends, one for a call of nextToken, on
 * top of the buffer, refill and whitespace handling of the base class. The first call runs
 * startInput; after that produce picks a reader by the next unit. A non-empty object has no token
 * of its own: {"x":1,"y":2} gives start x, value 1, end x, start y, value 2, end y. Names of open
 * elements are copied to a stack, so an end can repeat the name of its start after the buffer has
 * moved on. EndOfInput and Error are final until reset.
 */
#include "JsonTokenizer.h"

#include "JsonError.h"
#include "JsonSyntax.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char16_t emptyText[] = u"";
// Replaces a member name of length zero, because a zero-length entry on the name stack marks an
// array item.
const char16_t underscoreText[] = u"_";

} // namespace

using namespace jsonsyntax;

// Allocation failures cannot be reported from here; the pointers stay null and the first nextToken
// turns that into an Error token.
JsonTokenizer::JsonTokenizer(JsonCharStream* source, int bufferSize)
    : JsonTokenizerBase(source, bufferSize)
{
    nameStack_ = static_cast<char*>(std::malloc(static_cast<size_t>(nameStackSize_)));
    // Entry 0 is no name but the end of the block. It gives the first name an upper neighbour,
    // from which closeElement computes the length.
    if (nameStack_)
        entries()[0] = reinterpret_cast<char16_t*>(nameStack_ + nameStackSize_);
    itemName_ = static_cast<char16_t*>(std::malloc(2 * sizeof(char16_t)));
    if (itemName_) {
        itemName_[0] = 'a';
        itemName_[1] = 0;
    }
}

JsonTokenizer::~JsonTokenizer()
{
    std::free(nameStack_);
    std::free(itemName_);
}

// The name stack needs no clearing: the base sets depth_ to 0, and entry 0 still points to the end
// of the block.
void JsonTokenizer::reset()
{
    JsonTokenizerBase::reset();
    pushedBack_ = -1;
    pendingEnd_ = false;
}

// Releases the text buffer only; the name stack lives until the destructor. A tokenText that
// points into the buffer is invalid afterwards.
void JsonTokenizer::freeBuffers()
{
    JsonTokenizerBase::freeBuffers();
}

// A code of 0 leaves the error field as it was.
JsonToken JsonTokenizer::failToken(int code)
{
    if (code)
        error = code;
    return JsonToken::Error;
}

JsonToken JsonTokenizer::nextToken()
{
    // The end and an error are sticky: the same kind is returned again without touching the
    // stream.
    if (state_ == static_cast<int>(JsonToken::EndOfInput) || state_ == static_cast<int>(JsonToken::Error))
        return static_cast<JsonToken>(state_);
    JsonToken kind;
    // readMemberName has already consumed the closing brace and pushed no name, so this end leaves
    // depth_ alone.
    if (pendingEnd_) {
        // The end of an empty object.
        pendingEnd_ = false;
        keep_ = pos_;
        kind = skipSpace() ? JsonToken::ElementEnd : JsonToken::Error;
        tokenText = emptyText;
        tokenLength = 0;
    } else if (state_ == 0 && (!nameStack_ || !itemName_)) {
        kind = failToken(JsonErrorMemoryAllocation);
    } else if (state_ == 0 && !startInput()) {
        kind = JsonToken::Error;
    } else {
        kind = produce();
    }
    state_ = static_cast<int>(kind);
    return kind;
}

JsonToken JsonTokenizer::produce()
{
    char16_t c;
    // A pushed-back unit is either already behind pos_ or was never in the text. The cases below
    // therefore must not advance pos_ for it, or they would swallow the unit that follows.
    const bool pushed = pushedBack_ >= 0;
    if (pushed) {
        c = static_cast<char16_t>(pushedBack_);
        pushedBack_ = -1;
    } else if (!current(c)) {
        return JsonToken::Error;
    }
    // Gives up the text of the previous token: from here on a refill may drop it.
    keep_ = pos_;
    switch (c) {
    case 0:
        tokenText = emptyText;
        tokenLength = 0;
        return JsonToken::EndOfInput;
    case '{':
        if (!pushed)
            ++pos_;
        return readMemberName();
    case '[':
        if (!pushed)
            ++pos_;
        if (!skipSpace())
            return JsonToken::Error;
        // Array items go on the stack with length 0, and closeElement turns that back into the
        // item name. For [1,2] this case runs twice, once for the bracket and once for the one
        // pushed back by the comma.
        if (!pushName(emptyText, 0))
            return failToken(JsonErrorMemoryAllocation);
        tokenText = itemName_;
        tokenLength = 1;
        return JsonToken::ElementStart;
    case ',':
    case '}':
    case ']':
        if (!pushed)
            ++pos_;
        return closeElement(c == ',');
    case '"':
    case '\'': {
        ++pos_;
        if (!readString(c) || !skipSpace())
            return JsonToken::Error;
        // A refill may have moved the text; keep_ moved with it.
        tokenText = buffer_ + keep_;
        return JsonToken::Value;
    }
    case 't':
    case 'f':
    case 'n':
        ++pos_;
        return readWord(c);
    default:
        return readNumber();
    }
}

// Ends the innermost element. A comma also has to open the next sibling, but a call returns one
// token, so the opening bracket is pushed back and the next call acts as if it had just read it.
JsonToken JsonTokenizer::closeElement(bool comma)
{
    if (!skipSpace())
        return JsonToken::Error;
    // With no name on the stack there is nothing to pop, and a comma pushes nothing back.
    if (depth_ == 0) {
        tokenText = emptyText;
        tokenLength = 0;
        return JsonToken::ElementEnd;
    }
    char16_t** e = entries();
    char16_t* name = e[depth_];
    // Names lie back to back, growing downwards, so the distance to the entry before is the length
    // plus the terminating zero. With "id" as the first name, entry 1 is 3 units below entry 0,
    // and 3 - 1 = 2.
    const size_t length = static_cast<size_t>(e[depth_ - 1] - name) - 1;
    --depth_;
    if (length == 0) {
        tokenText = itemName_;
        tokenLength = 1;
    } else {
        // The popped name is still intact in the block; only a later pushName can overwrite it.
        tokenText = name;
        tokenLength = static_cast<int>(length);
    }
    if (comma)
        pushedBack_ = length == 0 ? '[' : '{';
    return JsonToken::ElementEnd;
}

// Copies a name below the lowest one and adds its pointer. The two ends of the block grow towards
// each other, and the block is doubled until both fit. Returns false when memory runs out or the
// size limit is reached, with the old stack unchanged.
bool JsonTokenizer::pushName(const char16_t* text, size_t length)
{
    const size_t need = (length + 1) * sizeof(char16_t);
    for (;;) {
        char16_t** e = entries();
        char* low = reinterpret_cast<char*>(e[depth_]);
        // The pointer array must have room for entries 0 to depth_ + 1, the last being the one
        // about to be added.
        char* arrayEnd = reinterpret_cast<char*>(e + depth_ + 2);
        if (low >= arrayEnd && static_cast<size_t>(low - arrayEnd) >= need)
            break;
        // Double the block; the names move to its end, the pointers with them.
        if (nameStackSize_ > (1 << 29))
            return false;
        const int newSize = nameStackSize_ * 2;
        char* grown = static_cast<char*>(std::malloc(static_cast<size_t>(newSize)));
        if (!grown)
            return false;
        const size_t used = static_cast<size_t>(nameStack_ + nameStackSize_ - low);
        std::memcpy(grown + newSize - used, low, used);
        char16_t** ne = reinterpret_cast<char16_t**>(grown);
        for (int k = 0; k <= depth_; ++k) {
            // The distance from the end of the block is the same before and after the move, so it
            // carries each pointer over, entry 0 included.
            const size_t fromEnd = static_cast<size_t>(nameStack_ + nameStackSize_ - reinterpret_cast<char*>(e[k]));
            ne[k] = reinterpret_cast<char16_t*>(grown + newSize - fromEnd);
        }
        std::free(nameStack_);
        nameStack_ = grown;
        nameStackSize_ = newSize;
    }
    char16_t** e = entries();
    char16_t* copy = e[depth_] - (length + 1);
    if (length)
        std::memcpy(copy, text, length * sizeof(char16_t));
    copy[length] = 0;
    e[++depth_] = copy;
    return true;
}

// Reads a name, its colon and the space behind it, for the first member as well as for one after a
// comma. It leaves pos_ on the first unit of the member's value.
JsonToken JsonTokenizer::readMemberName()
{
    if (!skipSpace())
        return JsonToken::Error;
    // Needs no call of current: when skipSpace succeeds, pos_ is on a real unit or on the zero
    // that ends the input.
    char16_t c = buffer_[pos_];
    if (c == '}') {
        // An empty object: its start and end carry the empty name.
        ++pos_;
        pendingEnd_ = true;
        tokenText = emptyText;
        tokenLength = 0;
        return JsonToken::ElementStart;
    }
    if (c != '"' && c != '\'')
        return failToken(JsonErrorQuoteExpected);
    ++pos_;
    if (!readString(c))
        return JsonToken::Error;
    const bool ok = tokenLength == 0 ? pushName(underscoreText, 1)
                                     : pushName(buffer_ + keep_, static_cast<size_t>(tokenLength));
    if (!ok)
        return failToken(JsonErrorMemoryAllocation);
    // The name must be taken from the stack, not from the buffer: the next lines release the
    // buffer text, and a refill while looking for the colon may overwrite it.
    tokenText = entries()[depth_];
    if (tokenLength == 0)
        tokenLength = 1;
    keep_ = pos_;
    if (!skipSpace())
        return JsonToken::Error;
    if (!current(c))
        return JsonToken::Error;
    if (c != ':')
        return failToken(JsonErrorColonExpected);
    ++pos_;
    if (!skipSpace())
        return JsonToken::Error;
    return JsonToken::ElementStart;
}

bool JsonTokenizer::readString(char16_t quote)
{
    // The text starts at pos_ (kept across refills through keep_); mark_ is
    // where the next unescaped unit goes. Ends behind the closing quote, or
    // on the zero unit that ends the input.
    keep_ = pos_;
    mark_ = pos_;
    for (;;) {
        char16_t* b = buffer_;
        size_t i = pos_;
        size_t w = mark_;
        char16_t c;
        // As long as no escape has shortened the text, both indices are equal and nothing needs
        // copying. After the first escape the units are moved down one by one. The test for 128
        // comes first so that the table is indexed with smaller values only.
        if (i == w) {
            while ((c = b[i]) >= 128 || !stringStops.stop[c])
                ++i;
            w = i;
        } else {
            while ((c = b[i]) >= 128 || !stringStops.stop[c])
                b[w++] = b[i++];
        }
        pos_ = i;
        mark_ = w;
        if (c == quote) {
            ++pos_;
            break;
        }
        // A zero at limit_ is the sentinel, and more text may follow. At the real end refill puts
        // a zero below limit_, so the second pass gets to endedInText. pos_ stays on that zero,
        // and the next token is EndOfInput.
        if (c == 0) {
            if (pos_ >= limit_) {
                if (!refill())
                    return false;
                continue;
            }
            endedInText = true; // the input ends inside the string
            break;
        }
        // The closing quote was handled above, so this is the other kind, which is plain text as
        // in "it's".
        if (c == '"' || c == '\'') {
            b[mark_++] = c;
            ++pos_;
            continue;
        }
        if (c == '\n' || c == '\r') {
            ++line;
            ++pos_;
            char16_t d;
            // This may refill and move the text, so b is stale afterwards and the write below goes
            // through buffer_ and mark_. A pair of CR and LF becomes a single line feed and counts
            // as one line.
            if (!current(d))
                return false;
            if ((d == '\n' || d == '\r') && d != c)
                ++pos_;
            buffer_[mark_++] = '\n';
            continue;
        }
        // A backslash.
        ++pos_;
        char16_t d;
        if (!current(d))
            return false;
        if (d == 0) {
            endedInText = true; // a backslash at the very end is dropped
            break;
        }
        ++pos_;
        char16_t out = 0;
        bool write = true;
        switch (d) {
        case '"':
        case '\'':
        case '/':
        case '\\':
            out = d;
            break;
        case 'b':
            out = 0x08;
            break;
        case 'f':
            out = 0x0C;
            break;
        case 'n':
            out = 0x0A;
            break;
        case 'r':
            out = 0x0D;
            break;
        case 't':
            out = 0x09;
            break;
        case 'u': {
            // Four hexadecimal digits, or those that come before the end.
            unsigned value = 0;
            int digits = 0;
            for (; digits < 4; ++digits) {
                char16_t h;
                if (!current(h))
                    return false;
                if (h == 0)
                    break;
                ++pos_;
                const unsigned v = h < 0x3A ? h - 0x30u : h < 0x61 ? h - 0x37u : h - 0x57u;
                value = value * 16 + v;
            }
            out = static_cast<char16_t>(value);
            if (out == 0)
                out = ' ';
            write = digits > 0;
            break;
        }
        default:
            if (d == '\n' || d == '\r')
                ++line;
            // Other escapes vanish with their backslash: a\qb becomes ab.
            write = false;
            break;
        }
        // An escape takes at least two units and writes at most one, so mark_ cannot overtake
        // pos_.
        if (write)
            buffer_[mark_++] = out;
    }
    buffer_[mark_] = 0;
    tokenLength = static_cast<int>(mark_ - keep_);
    return true;
}

// Matches the rest of the word whose first unit is already consumed. The token text is the literal
// itself, so it does not depend on the buffer.
JsonToken JsonTokenizer::readWord(char16_t first)
{
    const char16_t* word = first == 't' ? u"true" : first == 'f' ? u"false" : u"null";
    const int code = first == 't' ? JsonErrorTrueExpected : first == 'f' ? JsonErrorFalseExpected : JsonErrorNullExpected;
    int length = 1;
    for (; word[length]; ++length) {
        char16_t c;
        if (!current(c))
            return JsonToken::Error;
        if (c != word[length])
            return failToken(code);
        ++pos_;
    }
    char16_t c;
    if (!current(c))
        return JsonToken::Error;
    // Must come before skipSpace, which would hide what directly follows the word.
    if (!endsValue(c))
        return failToken(code);
    if (!skipSpace())
        return JsonToken::Error;
    tokenText = word;
    tokenLength = length;
    return JsonToken::Value;
}

// Finds the extent of a number without converting it. Spelled-out values are replaced by the fixed
// texts nan, inf and -inf.
JsonToken JsonTokenizer::readNumber()
{
    // keep_ is the number's first unit.
    const char16_t first = buffer_[pos_];
    char16_t c;
    for (;;) {
        const char16_t* b = buffer_;
        size_t i = pos_;
        while (isNumberChar(c = b[i]))
            ++i;
        pos_ = i;
        if (c == 0 && pos_ >= limit_) {
            if (!refill())
                return JsonToken::Error;
            continue;
        }
        break;
    }
    const char16_t* word = nullptr;
    if (c == 'N' || c == 'n') {
        ++pos_;
        char16_t a, n;
        if (!current(a))
            return JsonToken::Error;
        if (!is(a, 'a'))
            return failToken(JsonErrorInvalidCharInNumber);
        ++pos_;
        if (!current(n))
            return JsonToken::Error;
        if (!is(n, 'n'))
            return failToken(JsonErrorInvalidCharInNumber);
        ++pos_;
        word = u"nan";
    } else if (c == 'I' || c == 'i') {
        ++pos_;
        for (const char* k = "nf"; *k; ++k) {
            char16_t l;
            if (!current(l))
                return JsonToken::Error;
            if (!is(l, *k))
                return failToken(JsonErrorInvalidCharInNumber);
            ++pos_;
        }
        // The long ending is optional. The loop stops at the first unit that differs, and
        // endsValue then decides whether that unit may follow.
        for (const char* k = "inity"; *k; ++k) {
            char16_t l;
            if (!current(l))
                return JsonToken::Error;
            if (!is(l, *k))
                break;
            ++pos_;
        }
        word = first == '-' ? u"-inf" : u"inf";
    }
    if (!current(c))
        return JsonToken::Error;
    if (!endsValue(c))
        return failToken(JsonErrorInvalidCharInNumber);
    if (word) {
        tokenText = word;
        tokenLength = static_cast<int>(std::char_traits<char16_t>::length(word));
        if (!skipSpace())
            return JsonToken::Error;
        return JsonToken::Value;
    }
    // The unit behind the number becomes its terminating zero, once the
    // whitespace after it has been counted.
    mark_ = pos_;
    if (!skipSpace())
        return JsonToken::Error;
    // Still right after a refill, which shifts both indices by the same amount.
    const bool adjacent = pos_ == mark_;
    const char16_t next = buffer_[pos_];
    buffer_[mark_] = 0;
    tokenLength = static_cast<int>(mark_ - keep_);
    tokenText = buffer_ + keep_;
    // The zero has just overwritten the unit at pos_, and a zero below limit_ would read as the
    // end of the input. In 12, the comma is saved in pushedBack_ and skipped. If the unit was
    // already the final zero, it must stay to be read.
    if (adjacent && next != 0) {
        pushedBack_ = next;
        ++pos_;
    }
    return JsonToken::Value;
}
