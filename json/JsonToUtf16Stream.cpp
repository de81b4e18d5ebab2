#include "JsonToUtf16Stream.h"
#include "JsonSyntax.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Room for the longest sequence of any of the encodings.
constexpr int MinCapacity = 16;

inline char16_t* putCodePoint(char16_t* o, char32_t cp)
{
    if (cp > 0xFFFF) {
        cp -= 0x10000;
        *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
        *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
        *o++ = static_cast<char16_t>(cp);
    }
    return o;
}

} // namespace

JsonToUtf16Stream::~JsonToUtf16Stream()
{
    std::free(buffer_);
}

void JsonToUtf16Stream::freeBuffer()
{
    std::free(buffer_);
    buffer_ = nullptr;
    bufferSize_ = capacity_ = pending_ = 0;
    heldUnit_ = 0;
}

void JsonToUtf16Stream::setBufferSize(int size)
{
    const int wanted = size > 0 ? size / 2 : 0;
    if (wanted == bufferSize_ && buffer_)
        return;
    // The bytes of a split sequence must survive the resize.
    const int capacity = std::max({wanted, pending_, MinCapacity});
    auto* fresh = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(capacity)));
    if (!fresh)
        return; // keep the old buffer; read() works within it
    if (pending_ > 0)
        std::memcpy(fresh, buffer_, static_cast<size_t>(pending_));
    std::free(buffer_);
    buffer_ = fresh;
    bufferSize_ = wanted;
    capacity_ = capacity;
}

void JsonToUtf16Stream::reset()
{
    pending_ = 0;
    heldUnit_ = 0;
    state_ = std::mbstate_t{};
}

int JsonToUtf16Stream::read(char* dst, int max)
{
    const int maxUnits = max / 2;
    if (maxUnits <= 0)
        return 0;
    auto* out = reinterpret_cast<char16_t*>(dst);
    if (heldUnit_) {
        // The second half of a surrogate pair that did not fit the last read.
        out[0] = heldUnit_;
        heldUnit_ = 0;
        return 2;
    }
    if (!buffer_)
        setBufferSize(max);
    if (!buffer_)
        return -1;
    // The buffer is filled as far as it goes, whatever the read asks for:
    // the conversion stops at maxUnits and keeps the rest pending, so a
    // multi-byte sequence is always whole before it is decoded.
    for (;;) {
        bool atEnd = source_ == nullptr;
        const int want = capacity_ - pending_;
        if (want > 0 && source_) {
            const int n = source_->read(reinterpret_cast<char*>(buffer_ + pending_), want);
            if (n < 0)
                return -1;
            if (n == 0)
                atEnd = true;
            else
                pending_ += std::min(n, want);
        }
        if (pending_ == 0)
            return 0;
        int units = convert(out, maxUnits);
        if (units > 0)
            return units * 2;
        if (maxUnits == 1) {
            // A character outside the BMP needs two units and the read has
            // room for one: deliver the pair in two reads.
            char16_t pair[2];
            units = convert(pair, 2);
            if (units > 0) {
                out[0] = pair[0];
                if (units == 2)
                    heldUnit_ = pair[1];
                return 2;
            }
        }
        if (atEnd) {
            // An incomplete sequence at the very end of the data is dropped.
            reset();
            return 0;
        }
        if (want <= 0) {
            // The buffer cannot hold the rest of the sequence: give up on it
            // and deliver its first byte as it stands.
            out[0] = buffer_[0];
            --pending_;
            std::memmove(buffer_, buffer_ + 1, static_cast<size_t>(pending_));
            return 2;
        }
    }
}

int JsonToUtf16Stream::convert(char16_t* dst, int maxUnits)
{
    int used = 0;
    int units;
    switch (encoding_) {
    case Utf32:
        units = convertUtf32(dst, maxUnits, used);
        break;
    case Multibyte:
        units = convertMultibyte(dst, maxUnits, used);
        break;
    default:
        units = convertUtf8(dst, maxUnits, used);
        break;
    }
    pending_ -= used;
    if (pending_ > 0 && used > 0)
        std::memmove(buffer_, buffer_ + used, static_cast<size_t>(pending_));
    return units;
}

int JsonToUtf16Stream::convertUtf8(char16_t* dst, int maxUnits, int& used)
{
    const unsigned char* p = buffer_;
    const unsigned char* const e = buffer_ + pending_;
    char16_t* o = dst;
    char16_t* const oe = dst + maxUnits;
    while (p < e && o < oe) {
        // Plain ASCII, eight bytes at a time while no byte is zero or above 0x7F.
        while (e - p >= 8 && oe - o >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            if (((w - 0x0101010101010101ULL) | w) & 0x8080808080808080ULL)
                break;
            for (int k = 0; k < 8; ++k)
                o[k] = p[k];
            p += 8;
            o += 8;
        }
        if (p >= e || o >= oe)
            break;
        const unsigned c = *p;
        if (c < 0x80) {
            *o++ = static_cast<char16_t>(c);
            ++p;
            if (c == 0)
                break;
            continue;
        }
        char32_t cp;
        const int len = jsonsyntax::utf8Sequence(p, e, cp);
        if (len == 0)
            break; // the rest of the sequence comes with the next read
        if (cp > 0xFFFF && oe - o < 2)
            break;
        o = putCodePoint(o, cp);
        p += len;
        if (cp == 0)
            break;
    }
    used = static_cast<int>(p - buffer_);
    return static_cast<int>(o - dst);
}

int JsonToUtf16Stream::convertUtf32(char16_t* dst, int maxUnits, int& used)
{
    const unsigned char* p = buffer_;
    const unsigned char* const e = buffer_ + pending_;
    char16_t* o = dst;
    char16_t* const oe = dst + maxUnits;
    while (e - p >= 4 && o < oe) {
        char32_t cp;
        std::memcpy(&cp, p, 4);
        if (cp > 0x10FFFF)
            cp = 0xFFFD;
        if (cp > 0xFFFF && oe - o < 2)
            break;
        o = putCodePoint(o, cp);
        p += 4;
        if (cp == 0)
            break;
    }
    used = static_cast<int>(p - buffer_);
    return static_cast<int>(o - dst);
}

int JsonToUtf16Stream::convertMultibyte(char16_t* dst, int maxUnits, int& used)
{
    const unsigned char* p = buffer_;
    const unsigned char* const e = buffer_ + pending_;
    char16_t* o = dst;
    char16_t* const oe = dst + maxUnits;
    while (p < e && oe - o >= 2) {
        wchar_t wc = 0;
        const size_t n = std::mbrtowc(&wc, reinterpret_cast<const char*>(p), static_cast<size_t>(e - p), &state_);
        if (n == static_cast<size_t>(-2)) {
            // The bytes went into the conversion state; the rest comes later.
            p = e;
            break;
        }
        if (n == static_cast<size_t>(-1)) {
            // Not a character of the locale: deliver the byte as it stands.
            state_ = std::mbstate_t{};
            *o++ = *p++;
            continue;
        }
        char32_t cp = static_cast<char32_t>(wc);
        if (cp > 0x10FFFF)
            cp = 0xFFFD;
        o = putCodePoint(o, cp);
        p += n == 0 ? 1 : n;
        if (cp == 0)
            break;
    }
    used = static_cast<int>(p - buffer_);
    return static_cast<int>(o - dst);
}
