#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// UTF-8 to UTF-16 and back for the CSV reader and writer, appending to
// buffers the caller keeps, so that a row allocates nothing once they have
// grown. Both directions replace what is ill-formed by U+FFFD; reading also
// tells where the first ill-formed byte was, for the reader to refuse it.
class Utf8Codec {
public:
    static constexpr size_t kWellFormed = size_t(-1);

    // Appends the UTF-16 units of n bytes of UTF-8 and returns the offset of
    // the first ill-formed sequence, kWellFormed when there is none. An
    // ill-formed sequence gives one U+FFFD per maximal subpart: the ranges of
    // the second byte exclude overlong forms, surrogates and code points
    // above U+10FFFF.
    static size_t appendUtf16(const char* bytes, size_t n, std::vector<char16_t>& out) {
        const unsigned char* const begin = reinterpret_cast<const unsigned char*>(bytes);
        const unsigned char* p = begin;
        const unsigned char* e = p + n;
        size_t firstBad = kWellFormed;
        // Every byte gives at most one unit: no growth inside the loop.
        out.reserve(out.size() + n);
        while (p < e) {
            if (*p < 0x80) {  // the common case, taken alone
                out.push_back(char16_t(*p++));
                continue;
            }
            const unsigned char* start = p;
            uint32_t cp = *p++;
            bool bad = false;
            if (cp >= 0x80) {
                int extra = 0;
                unsigned lo = 0x80, hi = 0xBF;
                if (cp >= 0xC2 && cp <= 0xDF) {
                    extra = 1;
                    cp &= 0x1F;
                } else if (cp >= 0xE0 && cp <= 0xEF) {
                    extra = 2;
                    if (cp == 0xE0) lo = 0xA0;
                    if (cp == 0xED) hi = 0x9F;
                    cp &= 0x0F;
                } else if (cp >= 0xF0 && cp <= 0xF4) {
                    extra = 3;
                    if (cp == 0xF0) lo = 0x90;
                    if (cp == 0xF4) hi = 0x8F;
                    cp &= 0x07;
                } else {
                    bad = true;
                }
                for (int k = 0; k < extra; ++k) {
                    if (p >= e || *p < lo || *p > hi) {
                        bad = true;
                        break;
                    }
                    cp = (cp << 6) | (*p++ & 0x3F);
                    lo = 0x80;
                    hi = 0xBF;
                }
                if (bad) cp = 0xFFFD;
            }
            if (bad && firstBad == kWellFormed) firstBad = size_t(start - begin);
            if (cp >= 0x10000) {
                cp -= 0x10000;
                out.push_back(char16_t(0xD800 + (cp >> 10)));
                out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
            } else {
                out.push_back(char16_t(cp));
            }
        }
        return firstBad;
    }

    // Appends the UTF-8 of `units` UTF-16LE units read from `le` (unaligned,
    // as in a text cell). A lone surrogate becomes U+FFFD.
    static void appendUtf8(const char* le, int units, std::string& out) {
        for (int i = 0; i < units; ++i) {
            uint32_t cp = unitAt(le, i);
            if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units) {
                const uint32_t low = unitAt(le, i + 1);
                if (low >= 0xDC00 && low < 0xE000) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
            if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
            if (cp < 0x80) {
                out.push_back(char(cp));
            } else if (cp < 0x800) {
                out.push_back(char(0xC0 | (cp >> 6)));
                out.push_back(char(0x80 | (cp & 0x3F)));
            } else if (cp < 0x10000) {
                out.push_back(char(0xE0 | (cp >> 12)));
                out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
                out.push_back(char(0x80 | (cp & 0x3F)));
            } else {
                out.push_back(char(0xF0 | (cp >> 18)));
                out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
                out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
                out.push_back(char(0x80 | (cp & 0x3F)));
            }
        }
    }

private:
    static uint32_t unitAt(const char* le, int i) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(le) + 2 * i;
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
    }
};
