/*
 * Feeds the tokenizer with UTF-16 text from a stream, keeping a window of it in one buffer that
 * ends in a zero sentinel. startInput picks the encoding and makes the first fill; from then on
 * the scanners run until they meet a zero and call refill when it lies at limit_. A zero below
 * limit_ is the end of the input. A refill can move or reallocate the buffer, so callers keep
 * indices in pos_, keep_ and mark_, which it adjusts, and reload local pointers and copies
 * afterwards.
 */
#include "JsonTokenizerBase.h"

#include "JsonError.h"
#include "JsonSniffStream.h"

#include <climits>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cstdlib>
#include <cstring>

namespace {
constexpr int MinBufferSize = 1024;
// A token that starts at the buffer's front and comes this close to its end
// makes the buffer grow.
constexpr size_t GrowMarginUnits = 50;
} // namespace

// Until an encoding is set or detected, text is read straight from the source without the
// converter. The size is in bytes, so the minimum of 1024 holds 512 units.
JsonTokenizerBase::JsonTokenizerBase(JsonCharStream* source, int bufferSize)
    : active_(source), raw_(source), bufferSize_(bufferSize > MinBufferSize ? bufferSize : MinBufferSize)
{
    converter_.setEncoding(Utf8);
    converter_.setSource(source);
}

// The source stream is not deleted here; it must outlive the reading.
JsonTokenizerBase::~JsonTokenizerBase()
{
    std::free(buffer_);
}

// State 0 makes the next nextToken start a new input, and startInput then resets the buffer
// indices. The buffer and the chosen encoding are kept.
void JsonTokenizerBase::reset()
{
    line = 1;
    state_ = 0;
    error = 0;
    depth_ = 0;
    tokenText = nullptr;
    tokenLength = 0;
    endedInText = false;
    endOfInput_ = false;
    oddByte_ = -1;
}

void JsonTokenizerBase::freeBuffers()
{
    std::free(buffer_);
    buffer_ = nullptr;
    pos_ = limit_ = keep_ = mark_ = 0;
}

int JsonTokenizerBase::column()
{
    return 0;
}

// An unknown value is still recorded for getEncoding, but the active stream does not change.
bool JsonTokenizerBase::setEncoding(int encoding)
{
    requestedEncoding_ = encoding;
    switch (encoding) {
    case Utf16:
        active_ = raw_;
        return false;
    case Utf32:
    case Utf8:
    case Multibyte:
        converter_.setEncoding(encoding);
        active_ = &converter_;
        return false;
    default:
        return true;
    }
}

int JsonTokenizerBase::getEncoding()
{
    return requestedEncoding_;
}

bool JsonTokenizerBase::setBufferSize(int size)
{
    if (state_ != 0)
        return true;
    // The old block has the wrong size; startInput allocates a new one from bufferSize_.
    freeBuffers();
    bufferSize_ = size > MinBufferSize ? size : MinBufferSize;
    return false;
}

// Returns false so that callers can set the error and leave in one statement.
bool JsonTokenizerBase::fail(int code)
{
    error = code;
    return false;
}

// Returns the number of units added, 0 at the end of the stream and -1 on failure. The caller must
// make sure that the given units fit behind limit_.
int JsonTokenizerBase::readStream(JsonCharStream* stream, size_t units)
{
    // Reads whole units behind limit_; a raw stream may deliver an odd number
    // of bytes, whose last one waits for its partner.
    char* dst = reinterpret_cast<char*>(buffer_ + limit_);
    size_t bytes = units * 2;
    size_t have = 0;
    if (oddByte_ >= 0) {
        dst[0] = static_cast<char>(oddByte_);
        oddByte_ = -1;
        have = 1;
    }
    for (;;) {
        const size_t ask = bytes - have;
        const int n = stream->read(dst + have, ask > INT_MAX ? INT_MAX : static_cast<int>(ask));
        if (n < 0)
            return -1;
        if (n == 0)
            break; // a lone odd byte at the end is dropped
        have += static_cast<size_t>(n) > ask ? ask : static_cast<size_t>(n);
        // An odd total means half a unit, so reading goes on: 5 bytes and then 3 make 4 units.
        if (have % 2 == 0)
            break;
        if (have == bytes) {
            oddByte_ = static_cast<unsigned char>(dst[have - 1]);
            --have;
            break;
        }
    }
    limit_ += have / 2;
    buffer_[limit_] = 0;
    return static_cast<int>(have / 2);
}

// The encoding must be known before the first fill, because it decides whether the bytes go
// through the converter. On success pos_ is on the first unit that is not whitespace.
bool JsonTokenizerBase::startInput()
{
    if (!buffer_) {
        // The extra unit holds the sentinel when the buffer is full: 1024 bytes give 513 units,
        // the last at index 512.
        buffer_ = static_cast<char16_t*>(std::malloc(static_cast<size_t>(bufferSize_ / 2 + 1) * sizeof(char16_t)));
        if (!buffer_)
            return fail(JsonErrorMemoryAllocation);
    }
    pos_ = limit_ = keep_ = mark_ = 0;
    buffer_[0] = 0;
    tokenText = buffer_;
    active_->setBufferSize(bufferSize_);
    active_->reset();

    JsonSniffStream sniff;
    const int n = sniff.fill(raw_);
    if (n < 0)
        return fail(JsonErrorReadStream);
    if (n == 0)
        return fail(JsonErrorNoData);
    // Detection overrides an encoding set earlier. Zero second and fourth bytes point to UTF-16:
    // {" is 7B 00 22 00 there, but 7B 22 in UTF-8. Fewer than four bytes are taken as UTF-8.
    if (autoDetect_) {
        const unsigned char* b = sniff.data();
        const bool utf16 = (n >= 4 && b[1] == 0 && b[3] == 0) || (n >= 2 && b[0] == 0xFF && b[1] == 0xFE)
            || (n >= 2 && b[0] == 0xFE && b[1] == 0xFF);
        setEncoding(utf16 && n >= 4 ? Utf16 : Utf8);
    }
    sniff.skipByteOrderMark();

    // The sniffed bytes stand in for the raw stream for one fill.
    int got;
    if (active_ == raw_) {
        got = readStream(&sniff, static_cast<size_t>(bufferSize_ / 2));
    } else {
        JsonCharStream* source = active_->getSource();
        active_->setSource(&sniff);
        got = readStream(active_, static_cast<size_t>(bufferSize_ / 2));
        // Put back before the result is checked, since the sniffing stream is a local object and
        // must not stay behind as the source, even after a failure.
        active_->setSource(source);
    }
    if (got < 0)
        return fail(JsonErrorReadStream);
    if (got == 0 && sniff.size() < JsonSniffStream::Capacity) {
        endOfInput_ = true;
        // Counting the zero into limit_ turns it from a sentinel into the end of the input.
        buffer_[limit_++] = 0;
    }
    return skipSpace();
}

bool JsonTokenizerBase::refill()
{
    for (;;) {
        if (endOfInput_) {
            // The text ends with a zero unit; there is always room for it.
            if (limit_ <= static_cast<size_t>(bufferSize_ / 2))
                buffer_[limit_++] = 0;
            else
                buffer_[limit_ - 1] = 0;
            return true;
        }
        if (keep_ > 0) {
            // Everything before the unfinished token is dropped.
            const size_t shift = keep_;
            // The sentinel is not moved; readStream writes a new one behind what it reads. With
            // keep_ at 300 and limit_ at 512, 212 units move to the front and 300 become free.
            std::memmove(buffer_, buffer_ + shift, (limit_ - shift) * sizeof(char16_t));
            limit_ -= shift;
            pos_ -= shift;
            keep_ = 0;
            mark_ = mark_ >= shift ? mark_ - shift : 0;
        }
        size_t units = static_cast<size_t>(bufferSize_ / 2);
        // After the shift limit_ is the length of the kept text. With 512 units, growth starts
        // when more than 462 are kept, so a read has at least 50 units of room.
        if (units - limit_ < GrowMarginUnits) {
            // The token fills the buffer: double it.
            if (bufferSize_ > INT_MAX / 2)
                return fail(JsonErrorMemoryAllocation);
            const int newSize = bufferSize_ * 2;
            auto* grown = static_cast<char16_t*>(
                std::realloc(buffer_, static_cast<size_t>(newSize / 2 + 1) * sizeof(char16_t)));
            if (!grown)
                return fail(JsonErrorMemoryAllocation);
            // Assigned only on success; after a failed realloc buffer_ still owns the old block.
            buffer_ = grown;
            bufferSize_ = newSize;
            units = static_cast<size_t>(newSize / 2);
            active_->setBufferSize(newSize);
        }
        const int n = readStream(active_, units - limit_);
        if (n < 0)
            return fail(JsonErrorReadStream);
        if (n > 0)
            return true;
        if (oddByte_ < 0)
            endOfInput_ = true;
    }
}

// Works on local copies and stores pos_ before a refill, which needs the current index. Returns
// true on the first other unit or on the final zero.
bool JsonTokenizerBase::skipSpaceRun()
{
    for (;;) {
        const char16_t* b = buffer_;
        size_t i = pos_;
        char16_t c;
        for (;;) {
            c = b[i];
            if (c == ' ' || c == '\t') {
                ++i;
#ifdef __SSE2__
                // Indentation: eight blanks at a time. The sentinel stops
                // the run before the filled end.
                const __m128i blank = _mm_set1_epi16(' ');
                // Compares 8 units, or 16 bytes, at once, and the mask is 0xFFFF only if all are
                // blanks. The bound keeps the load inside the filled part; tabs and the remainder
                // go through the outer loop.
                while (i + 8 <= limit_) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
                    if (_mm_movemask_epi8(_mm_cmpeq_epi16(v, blank)) != 0xFFFF)
                        break;
                    i += 8;
                }
#endif
                continue;
            }
            if (c == '\n' || c == '\r') {
                ++line;
                ++i;
                const char16_t d = b[i];
                // Two different break units form one line break, two equal ones are two: CR LF
                // counts once, LF LF twice.
                if ((d == '\n' || d == '\r') && d != c)
                    ++i;
                else if (d == 0 && i >= limit_) {
                    // The pair may continue behind the filled end.
                    pos_ = i;
                    if (!refill())
                        return false;
                    b = buffer_;
                    i = pos_;
                    const char16_t e = b[i];
                    if ((e == '\n' || e == '\r') && e != c)
                        ++i;
                }
                continue;
            }
            break;
        }
        pos_ = i;
        if (c == 0 && pos_ >= limit_) {
            if (!refill())
                return false;
            continue;
        }
        return true;
    }
}
