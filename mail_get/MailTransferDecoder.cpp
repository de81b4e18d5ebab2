/*
 * Turns the transfer-encoded bytes of a mail part, or of a header parameter, back into raw bytes.
 * The decoders keep no state between calls and report no error: base64 skips what it cannot use,
 * the other two copy it through unchanged. The base64 and quoted-printable decoders size their
 * output for the worst case, write through a raw pointer and cut the array to the bytes written.
 */
#include "MailTransferDecoder.h"

#include <cstdint>

namespace {

// Both marks lie above the 6-bit values 0 to 63, so a single test of these bits tells a data
// character from the rest.
constexpr uint8_t kSkip = 0x40;
constexpr uint8_t kPad = 0x80;

struct Base64Table {
    uint8_t value[256];
    constexpr Base64Table() : value()
    {
        for (int i = 0; i < 256; ++i)
            value[i] = kSkip;
        for (int i = 0; i < 26; ++i) {
            value['A' + i] = static_cast<uint8_t>(i);
            value['a' + i] = static_cast<uint8_t>(26 + i);
        }
        for (int i = 0; i < 10; ++i)
            value['0' + i] = static_cast<uint8_t>(52 + i);
        value['+'] = 62;
        value['/'] = 63;
        value['='] = kPad;
    }
};
constexpr Base64Table kBase64;

int hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

MailTransferDecoder::Encoding MailTransferDecoder::encodingFor(const QByteArray& name)
{
    const QByteArray n = name.trimmed().toLower();
    if (n == "base64")
        return Base64;
    if (n == "quoted-printable")
        return QuotedPrintable;
    if (n.isEmpty() || n == "7bit" || n == "8bit" || n == "binary")
        return Identity;
    return Unknown;
}

QByteArray MailTransferDecoder::decodeBase64(const char* data, int size)
{
    QByteArray out;
    if (size <= 0)
        return out;
    // Room for the worst case: 10 characters reserve 9 bytes and yield at most 7. The spare 3
    // cover an incomplete last group.
    out.resize(size / 4 * 3 + 3);
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    const auto* src = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* const end = src + size;
    uint32_t acc = 0;
    int held = 0;
    while (src < end) {
        // Whole groups of four alphabet characters: the bulk of a body.
        if (held == 0) {
            // Stops at the first group holding a line end, padding or junk. The loop below then
            // takes single characters and comes back here once held is 0 again.
            while (end - src >= 4) {
                const uint32_t a = kBase64.value[src[0]], b = kBase64.value[src[1]];
                const uint32_t c = kBase64.value[src[2]], d = kBase64.value[src[3]];
                if ((a | b | c | d) & (kSkip | kPad))
                    break;
                const uint32_t v = a << 18 | b << 12 | c << 6 | d;
                dst[0] = static_cast<unsigned char>(v >> 16);
                dst[1] = static_cast<unsigned char>(v >> 8);
                dst[2] = static_cast<unsigned char>(v);
                dst += 3;
                src += 4;
            }
            if (src == end)
                break;
        }
        const uint8_t v = kBase64.value[*src++];
        if (v & kSkip)
            continue;
        // With fewer than two characters held no byte can be formed, so the sign is passed over;
        // otherwise it ends the data.
        if (v & kPad) {
            if (held >= 2)
                break;
            continue;
        }
        acc = acc << 6 | v;
        if (++held == 4) {
            dst[0] = static_cast<unsigned char>(acc >> 16);
            dst[1] = static_cast<unsigned char>(acc >> 8);
            dst[2] = static_cast<unsigned char>(acc);
            dst += 3;
            held = 0;
            acc = 0;
        }
    }
    // Two characters carry 12 bits, of which the low 4 are dropped; three carry 18 and lose 2.
    // "TQ==" holds 19 and 16, so acc is 1232 and 1232 >> 4 is 77, the letter M.
    if (held == 2) {
        *dst++ = static_cast<unsigned char>(acc >> 4);
    } else if (held == 3) {
        *dst++ = static_cast<unsigned char>(acc >> 10);
        *dst++ = static_cast<unsigned char>(acc >> 2);
    }
    out.resize(static_cast<int>(dst - reinterpret_cast<unsigned char*>(out.data())));
    return out;
}

QByteArray MailTransferDecoder::decodeQuotedPrintable(const char* data, int size)
{
    QByteArray out;
    if (size <= 0)
        return out;
    // Each output byte uses up at least one input byte, so the input size is enough.
    out.resize(size);
    char* dst = out.data();
    int i = 0;
    while (i < size) {
        const char c = data[i];
        if (c != '=') {
            *dst++ = c;
            ++i;
            continue;
        }
        if (i + 1 < size && data[i + 1] == '\n') {
            i += 2;
            continue;
        }
        if (i + 2 < size && data[i + 1] == '\r' && data[i + 2] == '\n') {
            i += 3;
            continue;
        }
        if (i + 2 < size) {
            const int high = hexValue(static_cast<unsigned char>(data[i + 1]));
            const int low = hexValue(static_cast<unsigned char>(data[i + 2]));
            if (high >= 0 && low >= 0) {
                *dst++ = static_cast<char>(high << 4 | low);
                i += 3;
                continue;
            }
        }
        *dst++ = '=';
        // Only the "=" is consumed, so what follows is examined afresh: "=4=41" becomes "=4A".
        ++i;
    }
    out.resize(static_cast<int>(dst - out.data()));
    return out;
}

QByteArray MailTransferDecoder::decodePercent(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        // A high of -1 stands for no "%", too few characters left or a bad digit; each case copies
        // just this one character.
        const int high = i + 2 < text.size() && text[i] == '%' ? hexValue(static_cast<unsigned char>(text[i + 1])) : -1;
        const int low = high < 0 ? -1 : hexValue(static_cast<unsigned char>(text[i + 2]));
        if (low < 0) {
            out.append(text[i]);
            continue;
        }
        out.append(static_cast<char>(high << 4 | low));
        i += 2;
    }
    return out;
}
