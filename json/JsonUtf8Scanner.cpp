/*
 * Reads UTF-8 JSON bytes in place and yields tokens whose names and texts are stored strings in an
 * arena. A run begins with start(), which borrows the tokenizer's stream and line; next() then
 * produces one token at a time, and finish() writes position, open names and pending state back to
 * the tokenizer. Strings are written straight into the arena's free space through base_, out_ and
 * outEnd_, and move to a scratch buffer owned by the scanner when that room runs out. Running out
 * of memory there sets outFailed_, which turns the finished text into null.
 */
#include "JsonUtf8Scanner.h"

#include "JsonMemoryStream.h"
#include "JsonSniffStream.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>

using namespace jsonutf8;
using namespace jsonsyntax;

JsonUtf8Scanner::~JsonUtf8Scanner()
{
    std::free(scratch_);
    // Only the array is owned here; the names it points to lie in the arena.
    std::free(names_);
}

bool JsonUtf8Scanner::start(JsonTokenizer* tokenizer, JsonArena* arena, bool trim)
{
    JsonTokenizer* t = tokenizer;
    if (t->state_ != 0 || t->pendingEnd_ || t->pushedBack_ >= 0 || !t->nameStack_ || !t->itemName_ || !t->raw_)
        return false;
    // Only the plain memory stream: a derived one may deliver other bytes.
    if (typeid(*t->raw_) != typeid(JsonMemoryStream))
        return false;
    auto* stream = static_cast<JsonMemoryStream*>(t->raw_);
    if (!stream->current || stream->current >= stream->end)
        return false;
    const auto* b = reinterpret_cast<const unsigned char*>(stream->current);
    const size_t size = static_cast<size_t>(stream->end - stream->current);
    // The tokenizer's first step sees at most this many bytes.
    const size_t n = size < SniffBytes ? size : SniffBytes;
    // The bytes 7B 00 22 00 have zeros at offsets 1 and 3 and select UTF-16, so the encoding check
    // below returns false. The encoding set here stays with the tokenizer even then.
    if (t->autoDetect_) {
        const bool utf16 = (n >= 4 && b[1] == 0 && b[3] == 0) || (n >= 2 && b[0] == 0xFF && b[1] == 0xFE)
            || (n >= 2 && b[0] == 0xFE && b[1] == 0xFF);
        t->setEncoding(utf16 && n >= 4 ? JsonTokenizerBase::Utf16 : JsonTokenizerBase::Utf8);
    }
    if (t->active_ != &t->converter_ || t->converter_.encoding() != JsonToUtf16Stream::Utf8
        || t->converter_.getSource() != t->raw_)
        return false;

    const size_t skip = static_cast<size_t>(jsonByteOrderMarkLength(b, static_cast<int>(n)));

    tokenizer_ = t;
    stream_ = stream;
    arena_ = arena;
    trim_ = trim;
    p_ = b + skip;
    end_ = b + size;
    line = t->line;
    error = 0;
    endedInText = false;
    text = nullptr;
    length = 0;
    pushedBack_ = -1;
    pendingEnd_ = false;
    depth_ = 0;
    last_ = JsonToken::Error;
    // scan() looks at the unit at p_ without skipping blanks first, so each token leaves p_ behind
    // the whitespace that follows it. This call sets that up for the first one; it needs p_, end_
    // and line.
    skipSpace();
    return true;
}

void JsonUtf8Scanner::finish()
{
    JsonTokenizer* t = tokenizer_;
    t->state_ = static_cast<int>(last_);
    t->line = line;
    t->endedInText = endedInText;
    // itemText is recognised by its address, not its content: closeElement() hands out that very
    // array for the end of an array item.
    t->tokenText = text == itemText ? t->itemName_ : text ? text : emptyText;
    t->tokenLength = length;
    if (last_ == JsonToken::Error) {
        t->error = error;
        t->tokenText = emptyText;
        t->tokenLength = 0;
    }
    if (last_ == JsonToken::Error || last_ == JsonToken::EndOfInput) {
        stream_->current = stream_->end;
        return;
    }
    // The builder stopped before the end: later calls of the tokenizer go on
    // from here, reading the rest of the stream.
    stream_->current = reinterpret_cast<const char*>(p_);
    bool ok = true;
    if (!t->buffer_) {
        t->buffer_ = static_cast<char16_t*>(std::malloc(static_cast<size_t>(t->bufferSize_ / 2 + 1) * sizeof(char16_t)));
        ok = t->buffer_ != nullptr;
    }
    if (ok) {
        t->pos_ = t->limit_ = t->keep_ = t->mark_ = 0;
        t->buffer_[0] = 0;
        t->endOfInput_ = false;
        t->active_->setBufferSize(t->bufferSize_);
        t->active_->reset();
        // p_ has already passed a pushed-back unit. After "1,", number() holds the comma here and
        // the stream starts behind it, so without this line the comma would be lost.
        t->pushedBack_ = pushedBack_;
        t->pendingEnd_ = pendingEnd_;
        t->depth_ = 0;
        // Names go over from the outermost inwards to keep the closing order. A null entry marks
        // an array and is pushed as an empty name.
        for (int k = 0; ok && k < depth_; ++k)
            ok = names_[k] ? t->pushName(names_[k], storedCount(names_[k])) : t->pushName(emptyText, 0);
    }
    if (!ok) {
        t->state_ = static_cast<int>(JsonToken::Error);
        t->error = JsonErrorMemoryAllocation;
    }
}

const unsigned char* JsonUtf8Scanner::skipSpaceRun(const unsigned char* p)
{
    for (;;) {
        int n;
        // At the end of the input unitAt() gives a zero unit, which is no blank and ends the loop.
        const char16_t c = p < end_ && *p < 0x80 ? (n = 1, *p) : unitAt(p, n);
        if (c == ' ' || c == '\t') {
            p += n;
#ifdef __SSE2__
            // Indentation: sixteen blanks at a time.
            const __m128i blank = _mm_set1_epi8(' ');
            while (end_ - p >= 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blank)));
                if (m != 0xFFFF) {
                    // The lowest clear bit of m is the first byte that is not a blank: m = 0x0007
                    // moves p by 3.
                    p += __builtin_ctz(~m);
                    break;
                }
                p += 16;
            }
#endif
            continue;
        }
        if (c == '\n' || c == '\r') {
            ++line;
            p += n;
            // CR LF counts as one line, while LF LF counts as two because the second LF is left
            // for the next round.
            const char16_t d = unitAt(p, n);
            if ((d == '\n' || d == '\r') && d != c)
                p += n;
            continue;
        }
        break;
    }
    return p;
}

// Expects p_ just behind the backslash; readString() stores its local position there before the
// call and reloads it afterwards.
void JsonUtf8Scanner::readEscape()
{
    char16_t u[2];
    int n;
    const int units = decode(p_, end_, u, n);
    const char16_t d = u[0];
    if (d == 0)
        return; // a backslash at the very end is dropped; the string ends
    p_ += n;
    if (units == 2) {
        // The backslash drops the first unit; the second is plain text.
        put(u[1]);
        return;
    }
    switch (d) {
    case '"':
    case '\'':
    case '/':
    case '\\':
        put(d);
        break;
    case 'b':
        put(0x08);
        break;
    case 'f':
        put(0x0C);
        break;
    case 'n':
        put(0x0A);
        break;
    case 'r':
        put(0x0D);
        break;
    case 't':
        put(0x09);
        break;
    case 'u': {
        // Four units taken as hexadecimal digits, or those before the end.
        unsigned value = 0;
        int digits = 0;
        char16_t low = 0;
        bool haveLow = false;
        for (; digits < 4; ++digits) {
            char16_t h;
            if (haveLow) {
                h = low;
                haveLow = false;
            } else {
                char16_t v[2];
                int m;
                const int k = decode(p_, end_, v, m);
                h = v[0];
                if (h == 0)
                    break;
                p_ += m;
                if (k == 2) {
                    low = v[1];
                    haveLow = true;
                }
            }
            // For "00e9" the digits give 0, 0, 14 and 14 * 16 + 9 = 233, which is 0xE9. A
            // surrogate pair written as two escapes arrives through two calls, one unit each.
            value = value * 16 + (h < 0x3A ? h - 0x30u : h < 0x61 ? h - 0x37u : h - 0x57u);
        }
        char16_t out = static_cast<char16_t>(value);
        // An escaped zero becomes a blank, so this escape never puts a zero unit into the text.
        if (out == 0)
            out = ' ';
        if (digits > 0)
            put(out);
        if (haveLow)
            put(low); // the rest of a pair whose first unit was the last digit
        break;
    }
    default:
        // Any other character is dropped together with its backslash, but a dropped line break
        // still counts.
        if (d == '\n' || d == '\r')
            ++line;
        break;
    }
}

bool JsonUtf8Scanner::spill(size_t units)
{
    // The text outgrows the room: it goes on in the scratch buffer and is
    // stored as a whole at its end.
    if (outFailed_)
        return false;
    const size_t used = static_cast<size_t>(out_ - base_);
    // The extra unit is for the closing zero. With 1023 units used in a scratch buffer of 1024,
    // one more needs 1025 and doubles it to 2048.
    const size_t need = used + units + 1;
    if (!inScratch_ || need > scratchUnits_) {
        size_t capacity = scratchUnits_ ? scratchUnits_ : 1024;
        while (capacity < need) {
            // Keeps both the doubling and the later multiplication by the two-byte unit size
            // within size_t.
            if (capacity > SIZE_MAX / 4) {
                outFailed_ = true;
                return false;
            }
            capacity *= 2;
        }
        if (capacity != scratchUnits_) {
            auto* grown = static_cast<char16_t*>(std::realloc(scratch_, capacity * sizeof(char16_t)));
            if (!grown) {
                outFailed_ = true;
                return false;
            }
            // realloc may have moved the text, so base_ must follow. When it fails, the old block
            // stays valid and the destructor still frees it.
            if (inScratch_)
                base_ = grown;
            scratch_ = grown;
            scratchUnits_ = capacity;
        }
    }
    // The arena space used so far was never claimed with take(), so it simply remains free.
    if (!inScratch_ && used)
        std::memcpy(scratch_, base_, used * sizeof(char16_t));
    inScratch_ = true;
    base_ = scratch_;
    out_ = scratch_ + used;
    outEnd_ = scratch_ + scratchUnits_ - 1;
    return true;
}

bool JsonUtf8Scanner::growNames()
{
    // Bounds the doubling so that the capacity stays within int.
    if (nameCapacity_ > (1 << 28))
        return false;
    const int capacity = nameCapacity_ ? nameCapacity_ * 2 : 64;
    auto* grown = static_cast<const char16_t**>(std::realloc(names_, static_cast<size_t>(capacity) * sizeof(*names_)));
    if (!grown)
        return false;
    names_ = grown;
    nameCapacity_ = capacity;
    return true;
}
