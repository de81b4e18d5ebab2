#include "JsonUtf8Scanner.h"

#include "JsonArena.h"
#include "JsonError.h"
#include "JsonMemoryStream.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>

namespace {

const char16_t emptyText[] = u"";
const char16_t itemText[] = u"a";
constexpr size_t SniffBytes = 512;

// Bytes that end the plain run of a string.
struct StringStops
{
    bool stop[128];
    constexpr StringStops() : stop()
    {
        for (unsigned char c : {'\0', '\n', '\r', '"', '\'', '\\'})
            stop[c] = true;
    }
};
constexpr StringStops stringStops;

inline bool isNumberChar(char16_t c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

inline bool endsValue(char16_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == '}' || c == ']' || c == 0;
}

inline bool is(char16_t c, char lower)
{
    return c == lower || c == lower - ('a' - 'A');
}

inline bool isTrimmed(char16_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The units of the character at p, as the UTF-8 converter makes them: one or
// two (a surrogate pair). bytes is its length; 0 with a zero unit where the
// text ends: at e, or at a sequence cut by e, which the converter drops.
inline int decode(const unsigned char* p, const unsigned char* e, char16_t u[2], int& bytes)
{
    if (p >= e) {
        u[0] = 0;
        bytes = 0;
        return 1;
    }
    const unsigned c = *p;
    int n;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        // ASCII, stray continuation bytes and bytes that never lead a sequence.
        u[0] = static_cast<char16_t>(c);
        bytes = 1;
        return 1;
    }
    if (e - p < n) {
        u[0] = 0;
        bytes = 0;
        return 1;
    }
    for (int k = 1; k < n; ++k)
        cp = (cp << 6) | (p[k] & 0x3Fu);
    bytes = n;
    if (cp > 0xFFFF) {
        cp -= 0x10000;
        u[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
        u[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        return 2;
    }
    u[0] = static_cast<char16_t>(cp);
    return 1;
}

inline uint32_t storedCount(const char16_t* text)
{
    uint32_t count;
    std::memcpy(&count, reinterpret_cast<const char*>(text) - sizeof count, sizeof count);
    return count;
}

} // namespace

JsonUtf8Scanner::~JsonUtf8Scanner()
{
    std::free(scratch_);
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
    if (t->autoDetect_) {
        const bool utf16 = (n >= 4 && b[1] == 0 && b[3] == 0) || (n >= 2 && b[0] == 0xFF && b[1] == 0xFE)
            || (n >= 2 && b[0] == 0xFE && b[1] == 0xFF);
        t->setEncoding(utf16 && n >= 4 ? JsonTokenizerBase::Utf16 : JsonTokenizerBase::Utf8);
    }
    if (t->active_ != &t->converter_ || t->converter_.encoding() != JsonToUtf16Stream::Utf8
        || t->converter_.getSource() != t->raw_)
        return false;

    size_t skip = 0;
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF)
        skip = 2;
    else if (n >= 4 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0)
        skip = 4;
    else if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE)
        skip = 2;
    else if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        skip = 3;
    else if (n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF)
        skip = 4;

    tokenizer_ = t;
    stream_ = stream;
    arena_ = arena;
    trim_ = trim;
    p_ = b + skip;
    end_ = b + size;
    line = t->line;
    error = 0;
    text = nullptr;
    length = 0;
    pushedBack_ = -1;
    pendingEnd_ = false;
    depth_ = 0;
    last_ = JsonToken::Error;
    skipSpace();
    return true;
}

void JsonUtf8Scanner::finish()
{
    JsonTokenizer* t = tokenizer_;
    t->state_ = static_cast<int>(last_);
    t->line = line;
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
        t->pushedBack_ = pushedBack_;
        t->pendingEnd_ = pendingEnd_;
        t->depth_ = 0;
        for (int k = 0; ok && k < depth_; ++k)
            ok = names_[k] ? t->pushName(names_[k], storedCount(names_[k])) : t->pushName(emptyText, 0);
    }
    if (!ok) {
        t->state_ = static_cast<int>(JsonToken::Error);
        t->error = JsonErrorMemoryAllocation;
    }
}

inline char16_t JsonUtf8Scanner::unitAt(const unsigned char* p, int& bytes) const
{
    if (p < end_ && *p < 0x80) {
        bytes = 1;
        return *p;
    }
    char16_t u[2];
    decode(p, end_, u, bytes);
    return u[0];
}

JsonToken JsonUtf8Scanner::fail(int code)
{
    error = code;
    return JsonToken::Error;
}

void JsonUtf8Scanner::skipSpace()
{
    const unsigned char* p = p_;
    for (;;) {
        int n;
        const char16_t c = unitAt(p, n);
        if (c == ' ' || c == '\t') {
            p += n;
#ifdef __SSE2__
            // Indentation: sixteen blanks at a time.
            const __m128i blank = _mm_set1_epi8(' ');
            while (end_ - p >= 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blank)));
                if (m != 0xFFFF) {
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
            const char16_t d = unitAt(p, n);
            if ((d == '\n' || d == '\r') && d != c)
                p += n;
            continue;
        }
        break;
    }
    p_ = p;
}

JsonToken JsonUtf8Scanner::next()
{
    last_ = scan();
    return last_;
}

JsonToken JsonUtf8Scanner::scan()
{
    if (pendingEnd_) {
        // The end of an empty object.
        pendingEnd_ = false;
        skipSpace();
        text = emptyText;
        length = 0;
        return JsonToken::ElementEnd;
    }
    char16_t c;
    int n = 0; // bytes of c still to pass; none for a pushed-back one
    if (pushedBack_ >= 0) {
        c = static_cast<char16_t>(pushedBack_);
        pushedBack_ = -1;
    } else {
        c = unitAt(p_, n);
    }
    switch (c) {
    case 0:
        text = emptyText;
        length = 0;
        return JsonToken::EndOfInput;
    case '{':
        p_ += n;
        return memberName();
    case '[':
        p_ += n;
        skipSpace();
        if (!pushName(nullptr))
            return fail(JsonErrorMemoryAllocation);
        text = arena_->storeText(itemText, 1);
        length = 1;
        return JsonToken::ElementStart;
    case ',':
    case '}':
    case ']':
        p_ += n;
        return closeElement(c == ',');
    case '"':
    case '\'':
        p_ += n;
        beginText();
        readString(c);
        text = endText(trim_);
        length = text ? static_cast<int>(storedCount(text)) : 0;
        skipSpace();
        return JsonToken::Value;
    case 't':
    case 'f':
    case 'n':
        p_ += n;
        return word(c);
    default:
        return number();
    }
}

JsonToken JsonUtf8Scanner::memberName()
{
    skipSpace();
    int n;
    char16_t c = unitAt(p_, n);
    if (c == '}') {
        // An empty object: its start and end carry the empty name.
        p_ += n;
        pendingEnd_ = true;
        text = arena_->storeText(emptyText, 0);
        length = 0;
        return JsonToken::ElementStart;
    }
    if (c != '"' && c != '\'')
        return fail(JsonErrorQuoteExpected);
    p_ += n;
    beginText();
    readString(c);
    if (out_ == base_)
        put('_');
    text = endText(false);
    if (!text)
        return JsonToken::ElementStart; // the builder fails for want of memory
    length = static_cast<int>(storedCount(text));
    if (!pushName(text))
        return fail(JsonErrorMemoryAllocation);
    skipSpace();
    c = unitAt(p_, n);
    if (c != ':')
        return fail(JsonErrorColonExpected);
    p_ += n;
    skipSpace();
    return JsonToken::ElementStart;
}

JsonToken JsonUtf8Scanner::closeElement(bool comma)
{
    skipSpace();
    if (depth_ == 0) {
        text = emptyText;
        length = 0;
        return JsonToken::ElementEnd;
    }
    const char16_t* name = names_[--depth_];
    if (!name) {
        text = itemText;
        length = 1;
    } else {
        text = name;
        length = static_cast<int>(storedCount(name));
    }
    if (comma)
        pushedBack_ = name ? '{' : '[';
    return JsonToken::ElementEnd;
}

JsonToken JsonUtf8Scanner::word(char16_t first)
{
    const char16_t* w = first == 't' ? u"true" : first == 'f' ? u"false" : u"null";
    const int code = first == 't' ? JsonErrorTrueExpected : first == 'f' ? JsonErrorFalseExpected : JsonErrorNullExpected;
    int k = 1;
    int n;
    for (; w[k]; ++k) {
        if (unitAt(p_, n) != w[k])
            return fail(code);
        p_ += n;
    }
    if (!endsValue(unitAt(p_, n)))
        return fail(code);
    skipSpace();
    text = arena_->storeText(w, static_cast<size_t>(k));
    length = k;
    return JsonToken::Value;
}

JsonToken JsonUtf8Scanner::number()
{
    int n;
    char16_t c = unitAt(p_, n);
    const char16_t first = c;
    beginText();
    while (isNumberChar(c)) {
        put(c);
        p_ += n;
        c = unitAt(p_, n);
    }
    const char16_t* w = nullptr;
    if (c == 'N' || c == 'n') {
        p_ += n;
        if (!is(unitAt(p_, n), 'a'))
            return fail(JsonErrorInvalidCharInNumber);
        p_ += n;
        if (!is(unitAt(p_, n), 'n'))
            return fail(JsonErrorInvalidCharInNumber);
        p_ += n;
        w = u"nan";
    } else if (c == 'I' || c == 'i') {
        p_ += n;
        for (const char* k = "nf"; *k; ++k) {
            if (!is(unitAt(p_, n), *k))
                return fail(JsonErrorInvalidCharInNumber);
            p_ += n;
        }
        for (const char* k = "inity"; *k; ++k) {
            if (!is(unitAt(p_, n), *k))
                break;
            p_ += n;
        }
        w = first == '-' ? u"-inf" : u"inf";
    }
    if (!endsValue(unitAt(p_, n)))
        return fail(JsonErrorInvalidCharInNumber);
    if (w) {
        // The digits written so far are left unclaimed.
        length = static_cast<int>(std::char_traits<char16_t>::length(w));
        text = arena_->storeText(w, static_cast<size_t>(length));
        skipSpace();
        return JsonToken::Value;
    }
    text = endText(false);
    length = text ? static_cast<int>(storedCount(text)) : 0;
    const unsigned char* mark = p_;
    skipSpace();
    if (p_ == mark) {
        // The character right behind the number starts the next call.
        const char16_t next = unitAt(p_, n);
        if (next != 0) {
            pushedBack_ = next;
            p_ += n;
        }
    }
    return JsonToken::Value;
}

void JsonUtf8Scanner::readString(char16_t quote)
{
    const unsigned char* p = p_;
    for (;;) {
#ifdef __SSE2__
        // Plain ASCII, sixteen bytes at a time: widened in one go, then the
        // part before the first byte that is not plain is kept.
        while (end_ - p >= 16 && outEnd_ - out_ >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i stops = _mm_or_si128(
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\''))),
                    _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(v, _mm_setzero_si128()))),
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
            const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(stops, v)));
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out_), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out_ + 8), _mm_unpackhi_epi8(v, zero));
            if (m == 0) {
                p += 16;
                out_ += 16;
                continue;
            }
            const int k = __builtin_ctz(m);
            p += k;
            out_ += k;
            break;
        }
#endif
        if (p < end_ && *p < 0x80 && !stringStops.stop[*p]) {
            put(*p++);
            continue;
        }
        char16_t u[2];
        int n;
        const int units = decode(p, end_, u, n);
        const char16_t c = u[0];
        if (c == 0)
            break; // the input ends inside the string
        p += n;
        if (units == 2) {
            put(u[0]);
            put(u[1]);
        } else if (c == quote) {
            break;
        } else if (c == '\n' || c == '\r') {
            // A line break of one or two characters becomes one LF.
            ++line;
            const char16_t d = unitAt(p, n);
            if ((d == '\n' || d == '\r') && d != c)
                p += n;
            put('\n');
        } else if (c == '\\') {
            p_ = p;
            readEscape();
            p = p_;
        } else {
            put(c);
        }
    }
    p_ = p;
}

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
            value = value * 16 + (h < 0x3A ? h - 0x30u : h < 0x61 ? h - 0x37u : h - 0x57u);
        }
        char16_t out = static_cast<char16_t>(value);
        if (out == 0)
            out = ' ';
        if (digits > 0)
            put(out);
        if (haveLow)
            put(low); // the rest of a pair whose first unit was the last digit
        break;
    }
    default:
        if (d == '\n' || d == '\r')
            ++line;
        break;
    }
}

void JsonUtf8Scanner::beginText()
{
    outFailed_ = false;
    size_t room;
    char* space = arena_->freeSpace(room);
    if (space && room >= sizeof(uint32_t) + 32 * sizeof(char16_t)) {
        inScratch_ = false;
        base_ = reinterpret_cast<char16_t*>(space + sizeof(uint32_t));
        out_ = base_;
        outEnd_ = base_ + (room - sizeof(uint32_t)) / sizeof(char16_t) - 1;
        return;
    }
    inScratch_ = true;
    base_ = out_ = outEnd_ = scratch_;
    if (scratch_)
        outEnd_ = scratch_ + scratchUnits_ - 1;
}

bool JsonUtf8Scanner::spill(size_t units)
{
    // The text outgrows the room: it goes on in the scratch buffer and is
    // stored as a whole at its end.
    if (outFailed_)
        return false;
    const size_t used = static_cast<size_t>(out_ - base_);
    const size_t need = used + units + 1;
    if (!inScratch_ || need > scratchUnits_) {
        size_t capacity = scratchUnits_ ? scratchUnits_ : 1024;
        while (capacity < need) {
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
            if (inScratch_)
                base_ = grown;
            scratch_ = grown;
            scratchUnits_ = capacity;
        }
    }
    if (!inScratch_ && used)
        std::memcpy(scratch_, base_, used * sizeof(char16_t));
    inScratch_ = true;
    base_ = scratch_;
    out_ = scratch_ + used;
    outEnd_ = scratch_ + scratchUnits_ - 1;
    return true;
}

const char16_t* JsonUtf8Scanner::endText(bool trim)
{
    if (outFailed_)
        return nullptr;
    char16_t* t = base_;
    size_t count = static_cast<size_t>(out_ - base_);
    if (trim) {
        while (count && isTrimmed(t[count - 1]))
            --count;
        size_t lead = 0;
        while (lead < count && isTrimmed(t[lead]))
            ++lead;
        if (lead) {
            std::memmove(t, t + lead, (count - lead) * sizeof(char16_t));
            count -= lead;
        }
    }
    if (inScratch_)
        return arena_->storeText(t, count);
    const uint32_t stored = static_cast<uint32_t>(count);
    std::memcpy(reinterpret_cast<char*>(t) - sizeof stored, &stored, sizeof stored);
    t[count] = 0;
    arena_->take(sizeof stored + (count + 1) * sizeof(char16_t));
    return t;
}

bool JsonUtf8Scanner::pushName(const char16_t* name)
{
    if (depth_ == nameCapacity_) {
        if (nameCapacity_ > (1 << 28))
            return false;
        const int capacity = nameCapacity_ ? nameCapacity_ * 2 : 64;
        auto* grown = static_cast<const char16_t**>(std::realloc(names_, static_cast<size_t>(capacity) * sizeof(*names_)));
        if (!grown)
            return false;
        names_ = grown;
        nameCapacity_ = capacity;
    }
    names_[depth_++] = name;
    return true;
}
