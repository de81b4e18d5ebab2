#include "Gsm0338.h"

#include <array>
#include <cstdint>

namespace {

// The septets whose character differs from the ASCII character of the same
// code; line feed 0x0A, carriage return 0x0D and the escape 0x1B have none.
struct BasicEntry {
    uint8_t septet;
    char16_t unit;
};
constexpr BasicEntry kBasic[] = {
    {0x00, u'\u0040'}, {0x01, u'\u00A3'}, {0x02, u'\u0024'}, {0x03, u'\u00A5'}, {0x04, u'\u00E8'},
    {0x05, u'\u00E9'}, {0x06, u'\u00F9'}, {0x07, u'\u00EC'}, {0x08, u'\u00F2'}, {0x09, u'\u00C7'},
    {0x0B, u'\u00D8'}, {0x0C, u'\u00F8'}, {0x0E, u'\u00C5'}, {0x0F, u'\u00E5'}, {0x10, u'\u0394'},
    {0x11, u'\u005F'}, {0x12, u'\u03A6'}, {0x13, u'\u0393'}, {0x14, u'\u039B'}, {0x15, u'\u03A9'},
    {0x16, u'\u03A0'}, {0x17, u'\u03A8'}, {0x18, u'\u03A3'}, {0x19, u'\u0398'}, {0x1A, u'\u039E'},
    {0x1C, u'\u00C6'}, {0x1D, u'\u00E6'}, {0x1E, u'\u00DF'}, {0x1F, u'\u00C9'}, {0x24, u'\u00A4'},
    {0x40, u'\u00A1'}, {0x5B, u'\u00C4'}, {0x5C, u'\u00D6'}, {0x5D, u'\u00D1'}, {0x5E, u'\u00DC'},
    {0x5F, u'\u00A7'}, {0x60, u'\u00BF'}, {0x7B, u'\u00E4'}, {0x7C, u'\u00F6'}, {0x7D, u'\u00F1'},
    {0x7E, u'\u00FC'}, {0x7F, u'\u00E0'},
};
static_assert(sizeof(kBasic) / sizeof(kBasic[0]) == 42, "basic table");

// The printable characters of the extension table, by the code after 0x1B.
// Its page break (0x0A) and control codes are left out on purpose.
constexpr BasicEntry kExtension[] = {
    {0x14, u'\u005E'}, {0x28, u'\u007B'}, {0x29, u'\u007D'}, {0x2F, u'\u005C'}, {0x3C, u'\u005B'},
    {0x3D, u'\u007E'}, {0x3E, u'\u005D'}, {0x40, u'\u007C'}, {0x65, u'\u20AC'},
};

constexpr uint8_t kEscape = 0x1B;
constexpr char16_t kQuestion = u'?';
constexpr uint16_t kNoCode = 0xFFFF;

// Decoding: one UTF-16 unit per septet of the basic alphabet (0 = none,
// which only 0x0A, 0x0D and 0x1B have), and per extension code.
struct DecodeTables {
    std::array<char16_t, 128> basic{};
    std::array<char16_t, 128> extension{};
};
constexpr DecodeTables makeDecodeTables() {
    DecodeTables t{};
    for (int c = 0x20; c < 0x7F; ++c) t.basic[size_t(c)] = char16_t(c);
    t.basic[0x0A] = u'\n';
    t.basic[0x0D] = u'\r';
    for (const BasicEntry& e : kBasic) t.basic[e.septet] = e.unit;
    for (const BasicEntry& e : kExtension) t.extension[e.septet] = e.unit;
    return t;
}
constexpr DecodeTables kDecode = makeDecodeTables();

// Encoding of U+0000..U+00FF: the septet, or 0x1B00 | code for an extension
// character, or kNoCode. The few codes above U+00FF are in encodeHigh.
constexpr std::array<uint16_t, 256> makeEncodeLow() {
    std::array<uint16_t, 256> t{};
    for (auto& v : t) v = kNoCode;
    for (int c = 0x20; c <= 0x5A; ++c) t[size_t(c)] = uint16_t(c);
    for (int c = 0x61; c <= 0x7A; ++c) t[size_t(c)] = uint16_t(c);
    t[u'\n'] = 0x0A;
    t[u'\r'] = 0x0D;
    for (const BasicEntry& e : kBasic)
        if (e.unit < 0x100) t[e.unit] = e.septet;
    for (const BasicEntry& e : kExtension)
        if (e.unit < 0x100) t[e.unit] = uint16_t(kEscape << 8 | e.septet);
    return t;
}
constexpr std::array<uint16_t, 256> kEncodeLow = makeEncodeLow();

inline uint16_t encodeHigh(char16_t unit) {
    switch (unit) {
    case u'\u0394': return 0x10;
    case u'\u03A6': return 0x12;
    case u'\u0393': return 0x13;
    case u'\u039B': return 0x14;
    case u'\u03A9': return 0x15;
    case u'\u03A0': return 0x16;
    case u'\u03A8': return 0x17;
    case u'\u03A3': return 0x18;
    case u'\u0398': return 0x19;
    case u'\u039E': return 0x1A;
    case u'\u20AC': return uint16_t(kEscape << 8 | 0x65);
    default: return kNoCode;
    }
}

}  // namespace

QByteArray gsm0338Encode(const QString& text) {
    const int n = text.size();
    const char16_t* in = reinterpret_cast<const char16_t*>(text.utf16());
    // One byte per unit, at most two: sized for the worst case, cut at the end.
    QByteArray out(2 * n, Qt::Uninitialized);
    char* o = out.data();
    for (int i = 0; i < n; ++i) {
        const char16_t u = in[i];
        // Letters, digits and most punctuation keep their code.
        if ((u >= 0x25 && u <= 0x3F) || (u >= 0x41 && u <= 0x5A) || (u >= 0x61 && u <= 0x7A) || u == 0x20 ||
            (u >= 0x21 && u <= 0x23)) {
            *o++ = char(u);
            continue;
        }
        const uint16_t code = u < 0x100 ? kEncodeLow[u] : encodeHigh(u);
        if (code == kNoCode) {
            *o++ = char(kQuestion);
        } else if (code > 0xFF) {
            *o++ = char(kEscape);
            *o++ = char(code & 0x7F);
        } else {
            *o++ = char(code);
        }
    }
    out.truncate(int(o - out.constData()));
    return out;
}

QString gsm0338Decode(const QByteArray& septets) {
    const int n = septets.size();
    const uint8_t* in = reinterpret_cast<const uint8_t*>(septets.constData());
    QString out(n, Qt::Uninitialized);
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    for (int i = 0; i < n; ++i) {
        const uint8_t b = in[i];
        char16_t c;
        if (b == kEscape) {
            if (i + 1 < n) {
                const uint8_t code = in[++i];
                c = code < 0x80 && kDecode.extension[code] ? kDecode.extension[code] : kQuestion;
            } else {
                c = kQuestion;
            }
        } else if (b < 0x80) {
            c = kDecode.basic[b] ? kDecode.basic[b] : char16_t(b);
        } else {
            c = kQuestion;
        }
        *o++ = c;
    }
    out.truncate(int(o - reinterpret_cast<const char16_t*>(out.constData())));
    return out;
}

QMutex& gsm0338Lock() {
    static QMutex lock;
    return lock;
}
