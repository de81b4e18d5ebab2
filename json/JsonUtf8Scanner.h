#pragma once

#include "JsonArena.h"
#include "JsonError.h"
#include "JsonSyntax.h"
#include "JsonTokenizer.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cstdint>
#include <cstring>
#include <string>

#include <QtGlobal>

#include <cstddef>

class JsonMemoryStream;

// The document builder's fast path for the common input: UTF-8 bytes in a
// JsonMemoryStream. It yields the same tokens as a JsonTokenizer over that
// input, reading the bytes in place and decoding names and texts straight
// into the arena as stored strings, without the work buffer. finish() then
// leaves the tokenizer as its own calls would have.
class JsonUtf8Scanner
{
    // The builder's fast loop keeps the position in a local and calls the
    // token functions below for the less common cases.
    friend class JsonDomBuilder;

public:
    JsonUtf8Scanner() = default;
    ~JsonUtf8Scanner();
    JsonUtf8Scanner(const JsonUtf8Scanner&) = delete;
    JsonUtf8Scanner& operator=(const JsonUtf8Scanner&) = delete;

    // Takes over the first step of a tokenizer that has read nothing yet,
    // when its input is UTF-8 from a JsonMemoryStream; false otherwise, and
    // the tokenizer is then used as it is.
    bool start(JsonTokenizer* tokenizer, JsonArena* arena, bool trim);
    JsonToken next();
    // Hands the state after the last token back to the tokenizer.
    void finish();
    // The objects and arrays open behind the last token.
    int openElements() const { return depth_; }

    // After ElementStart the stored name, after Value the stored text
    // (trimmed when asked to), null when memory ran out; after ElementEnd
    // the name of the element that ends and its length.
    const char16_t* text = nullptr;
    int length = 0;
    int error = 0;
    qint64 line = 1;
    // Set when the input ended inside a quoted text.
    bool endedInText = false;

private:
    JsonToken scan();
    char16_t unitAt(const unsigned char* p, int& bytes) const;
    void skipSpace() { p_ = skipSpaceFrom(p_); }
    // The position behind the whitespace that starts at p.
    const unsigned char* skipSpaceFrom(const unsigned char* p);
    const unsigned char* skipSpaceRun(const unsigned char* p);
    JsonToken fail(int code);
    JsonToken memberName();
    JsonToken closeElement(bool comma);
    JsonToken word(char16_t first);
    JsonToken number();
    // Decodes a string whose opening quote lies behind p_ into the output.
    void readString(char16_t quote);
    void readEscape();
    // A double-quoted string of plain ASCII whose opening quote lies behind
    // p, written to the output at once when it fits the arena's current
    // block; p then moves behind the closing quote. False (p unchanged) for
    // any other string, which readString then takes.
    bool quickString(const unsigned char*& p);

    // The output: a stored string written in place in the arena's current
    // block, or in the scratch buffer once the block is full.
    void beginText();
    bool roomFor(size_t units)
    {
        return static_cast<size_t>(outEnd_ - out_) >= units || spill(units);
    }
    bool spill(size_t units);
    void put(char16_t c)
    {
        if (roomFor(1))
            *out_++ = c;
    }
    const char16_t* endText(bool trim);
    const char16_t* storeCopy(const char16_t* units, size_t count);
    bool pushName(const char16_t* name)
    {
        if (__builtin_expect(depth_ == nameCapacity_, 0) && !growNames())
            return false;
        names_[depth_++] = name;
        return true;
    }
    bool growNames();

    JsonTokenizer* tokenizer_ = nullptr;
    JsonMemoryStream* stream_ = nullptr;
    JsonArena* arena_ = nullptr;
    bool trim_ = true;
    const unsigned char* p_ = nullptr;
    const unsigned char* end_ = nullptr;
    int pushedBack_ = -1;
    bool pendingEnd_ = false;
    JsonToken last_ = JsonToken::Error;

    char16_t* base_ = nullptr;   // first unit of the text being written
    char16_t* out_ = nullptr;    // next unit to write
    char16_t* outEnd_ = nullptr; // end of the room, less one unit for the zero
    bool inScratch_ = false;
    bool outFailed_ = false;
    char16_t* scratch_ = nullptr;
    size_t scratchUnits_ = 0;

    // The open names, as the tokenizer's name stack holds them: stored
    // names, null for an array.
    const char16_t** names_ = nullptr;
    int depth_ = 0;
    int nameCapacity_ = 0;
};

// Helpers of the fast path.
namespace jsonutf8 {

inline constexpr char16_t emptyText[] = u"";
inline constexpr char16_t itemText[] = u"a";
inline constexpr size_t SniffBytes = 512;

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
    char32_t cp;
    const int n = jsonsyntax::utf8Sequence(p, e, cp);
    if (n == 0) {
        u[0] = 0;
        bytes = 0;
        return 1;
    }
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

#ifdef __SSE2__
// One bit for each of the sixteen bytes that is not plain ASCII text of a
// string: a string stop or a byte above 0x7F.
inline unsigned notPlain(__m128i v)
{
    const __m128i stops = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\''))),
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(v, _mm_setzero_si128()))),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(stops, v)));
}
#endif

inline uint32_t storedCount(const char16_t* text)
{
    uint32_t count;
    std::memcpy(&count, reinterpret_cast<const char*>(text) - sizeof count, sizeof count);
    return count;
}

} // namespace jsonutf8

inline char16_t JsonUtf8Scanner::unitAt(const unsigned char* p, int& bytes) const
{
    if (p < end_ && *p < 0x80) {
        bytes = 1;
        return *p;
    }
    char16_t u[2];
    jsonutf8::decode(p, end_, u, bytes);
    return u[0];
}

inline JsonToken JsonUtf8Scanner::fail(int code)
{
    error = code;
    return JsonToken::Error;
}

inline const unsigned char* JsonUtf8Scanner::skipSpaceFrom(const unsigned char* p)
{
    // Most tokens are followed by nothing or by one blank. A byte above 0x7F
    // may be the long form of a blank and takes the full way.
    if (p < end_ && *p == ' ')
        ++p;
    if (__builtin_expect(p < end_ && *p > ' ' && *p < 0x80, 1))
        return p;
    return skipSpaceRun(p);
}

inline JsonToken JsonUtf8Scanner::next()
{
    last_ = scan();
    return last_;
}

inline JsonToken JsonUtf8Scanner::scan()
{
    if (pendingEnd_) {
        // The end of an empty object.
        pendingEnd_ = false;
        skipSpace();
        text = jsonutf8::emptyText;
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
        text = jsonutf8::emptyText;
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
        text = arena_->storeText(jsonutf8::itemText, 1);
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
        length = text ? static_cast<int>(jsonutf8::storedCount(text)) : 0;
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

inline JsonToken JsonUtf8Scanner::memberName()
{
    skipSpace();
    int n;
    char16_t c = unitAt(p_, n);
    if (c == '}') {
        // An empty object: its start and end carry the empty name.
        p_ += n;
        pendingEnd_ = true;
        text = arena_->storeText(jsonutf8::emptyText, 0);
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
    length = static_cast<int>(jsonutf8::storedCount(text));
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

inline JsonToken JsonUtf8Scanner::closeElement(bool comma)
{
    skipSpace();
    if (depth_ == 0) {
        text = jsonutf8::emptyText;
        length = 0;
        return JsonToken::ElementEnd;
    }
    const char16_t* name = names_[--depth_];
    if (!name) {
        text = jsonutf8::itemText;
        length = 1;
    } else {
        text = name;
        length = static_cast<int>(jsonutf8::storedCount(name));
    }
    if (comma)
        pushedBack_ = name ? '{' : '[';
    return JsonToken::ElementEnd;
}

inline JsonToken JsonUtf8Scanner::word(char16_t first)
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
    if (!jsonsyntax::endsValue(unitAt(p_, n)))
        return fail(code);
    skipSpace();
    text = arena_->storeText(w, static_cast<size_t>(k));
    length = k;
    return JsonToken::Value;
}

inline JsonToken JsonUtf8Scanner::number()
{
    int n;
    char16_t c = unitAt(p_, n);
    const char16_t first = c;
    beginText();
    while (jsonsyntax::isNumberChar(c)) {
        put(c);
        p_ += n;
        c = unitAt(p_, n);
    }
    const char16_t* w = nullptr;
    if (c == 'N' || c == 'n') {
        p_ += n;
        if (!jsonsyntax::is(unitAt(p_, n), 'a'))
            return fail(JsonErrorInvalidCharInNumber);
        p_ += n;
        if (!jsonsyntax::is(unitAt(p_, n), 'n'))
            return fail(JsonErrorInvalidCharInNumber);
        p_ += n;
        w = u"nan";
    } else if (c == 'I' || c == 'i') {
        p_ += n;
        for (const char* k = "nf"; *k; ++k) {
            if (!jsonsyntax::is(unitAt(p_, n), *k))
                return fail(JsonErrorInvalidCharInNumber);
            p_ += n;
        }
        for (const char* k = "inity"; *k; ++k) {
            if (!jsonsyntax::is(unitAt(p_, n), *k))
                break;
            p_ += n;
        }
        w = first == '-' ? u"-inf" : u"inf";
    }
    if (!jsonsyntax::endsValue(unitAt(p_, n)))
        return fail(JsonErrorInvalidCharInNumber);
    if (w) {
        // The digits written so far are left unclaimed.
        length = static_cast<int>(std::char_traits<char16_t>::length(w));
        text = arena_->storeText(w, static_cast<size_t>(length));
        skipSpace();
        return JsonToken::Value;
    }
    text = endText(false);
    length = text ? static_cast<int>(jsonutf8::storedCount(text)) : 0;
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

inline void JsonUtf8Scanner::readString(char16_t quote)
{
    const unsigned char* p = p_;
    for (;;) {
#ifdef __SSE2__
        // Plain ASCII, sixteen bytes at a time: widened in one go, then the
        // part before the first byte that is not plain is kept.
        while (end_ - p >= 16 && outEnd_ - out_ >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const unsigned m = jsonutf8::notPlain(v);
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
        if (p < end_ && *p < 0x80 && !jsonsyntax::stringStops.stop[*p]) {
            put(*p++);
            continue;
        }
        char16_t u[2];
        int n;
        const int units = jsonutf8::decode(p, end_, u, n);
        const char16_t c = u[0];
        if (c == 0) {
            endedInText = true; // the input ends inside the string
            break;
        }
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

inline bool JsonUtf8Scanner::quickString(const unsigned char*& p)
{
#ifdef __SSE2__
    size_t room;
    char* space = arena_->freeSpace(room);
    if (!space || room < sizeof(uint32_t) + 32 * sizeof(char16_t))
        return false;
    char16_t* const t = reinterpret_cast<char16_t*>(space + sizeof(uint32_t));
    char16_t* const limit = t + (room - sizeof(uint32_t)) / sizeof(char16_t) - 1;
    const unsigned char* q = p;
    char16_t* o = t;
    const __m128i zero = _mm_setzero_si128();
    for (;;) {
        if (end_ - q < 16 || limit - o < 16)
            return false;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const unsigned m = jsonutf8::notPlain(v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
        if (m == 0) {
            q += 16;
            o += 16;
            continue;
        }
        const int k = __builtin_ctz(m);
        if (q[k] != '"')
            return false;
        p = q + k + 1;
        o += k;
        break;
    }
    outFailed_ = false;
    inScratch_ = false;
    base_ = t;
    out_ = o;
    outEnd_ = limit;
    return true;
#else
    (void)p;
    return false;
#endif
}

inline void JsonUtf8Scanner::beginText()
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

inline const char16_t* JsonUtf8Scanner::endText(bool trim)
{
    if (outFailed_)
        return nullptr;
    char16_t* t = base_;
    size_t count = static_cast<size_t>(out_ - base_);
    if (trim) {
        while (count && jsonsyntax::isTrimmed(t[count - 1]))
            --count;
        size_t lead = 0;
        while (lead < count && jsonsyntax::isTrimmed(t[lead]))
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
