/*
 * Receives bytes into one buffer, finds where a message ends, and writes that message as one
 * record into the ring, with reserve, fill and publish in that order. Bytes past the message move
 * to the front of the buffer and count as already received for the next one. A message that does
 * not fit in the usable part of the buffer ends the reading. The write helpers return -1 to go on,
 * or the Outcome that both read loops hand back to their caller.
 */
#include "ConnectionReader.h"

#include "RequestRecord.h"

#include <cstring>

namespace {

bool isBreak(char c) { return c == '\r' || c == '\n'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// A header line starting with name (lower case, with its colon), any case.
bool startsWithName(const char* line, int64_t length, const char* name) {
    const int64_t n = int64_t(std::strlen(name));
    if (length < n) return false;
    for (int64_t i = 0; i < n; ++i)
        if (lower(line[i]) != name[i]) return false;
    return true;
}

}  // namespace

ConnectionReader::ConnectionReader(RequestSource* source, RequestRing* ring, int32_t socket,
                                   const std::atomic<bool>* stop, char* buffer, int64_t bufferBytes,
                                   Listener* listener)
    : source(source), ring(ring), socket(socket), stop(stop), buffer(buffer),
      usable(bufferBytes > 2 ? bufferBytes - 2 : 0), listener(listener) {}

// Outcome values start at 0, so -1 cannot be mistaken for one. A result other than Reserved or
// TooLarge ends the reader as Stopped, with nothing published.
int ConnectionReader::finishRecord(RequestRing::ReserveResult result, const RequestRing::Reservation& reservation) {
    if (result == RequestRing::TooLarge) return TooLarge;
    if (result != RequestRing::Reserved) return Stopped;
    // Must come before publish: from then on the step can take the record, and with it the socket
    // number.
    if (listener) listener->recordQueued();
    ring->publish(reservation);
    if (listener) listener->recordPublished();
    return -1;
}

int ConnectionReader::writeText(const char* bytes, int64_t n) {
    const int64_t size = RequestRecord::textRecordSize(RequestRecord::utf8ToUtf16Length(bytes, n));
    RequestRing::Reservation reservation;
    const auto result = ring->reserve(size, stop, &reservation);
    if (result == RequestRing::Reserved) {
        RequestRecord::writeHead(reservation.record, int32_t(size), socket);
        RequestRecord::decodeUtf8Cell(bytes, n, reservation.record + RequestRecord::textStart);
    }
    return finishRecord(result, reservation);
}

int ConnectionReader::writeHttp(const char* url, int64_t urlBytes, const char* host, int64_t hostBytes,
                                const char* body, int64_t bodyBytes) {
    const int64_t size = RequestRecord::httpRecordSize(urlBytes, hostBytes, bodyBytes);
    RequestRing::Reservation reservation;
    const auto result = ring->reserve(size, stop, &reservation);
    if (result == RequestRing::Reserved) {
        RequestRecord::writeHead(reservation.record, int32_t(size), socket);
        char* p = reservation.record + RequestRecord::headBytes;
        p = RequestRecord::writeByteCell(p, url, urlBytes);
        p = RequestRecord::writeByteCell(p, host, hostBytes);
        RequestRecord::writeByteCell(p, body, bodyBytes);
    }
    return finishRecord(result, reservation);
}

ConnectionReader::Outcome ConnectionReader::readTextLines() {
    int64_t used = 0;             // bytes in the buffer, all looked at
    bool breakContinues = false;  // the last byte looked at ended a line
    for (;;) {
        if (isStopped()) return Stopped;
        // A 1 MiB buffer has 1048574 usable bytes; once that many hold no break, the line cannot
        // be completed.
        if (used >= usable) return TooLarge;
        const int n = source->receive(buffer + used, int(usable - used > 1 << 30 ? 1 << 30 : usable - used), -1);
        if (n == RequestSource::Stopped) return Stopped;
        if (n <= 0 && n != RequestSource::TimedOut) {
            // A stop drops the unfinished line; a close by the peer delivers it below.
            if (isStopped()) return Stopped;
            if (used > 0) {
                const int failed = writeText(buffer, used);
                if (failed >= 0) return Outcome(failed);
            }
            return PeerClosed;
        }
        if (n < 0) continue;
        int64_t lineStart = 0;
        const int64_t end = used + n;
        // Scanning starts at the new bytes, while lineStart 0 still covers the part of the line
        // received earlier. Since breakContinues outlives the receive, a CR and an LF that arrive
        // apart count as one break. The bytes a CR LF CR LF b give the record "a" and an empty
        // one, and b stays in the buffer.
        for (int64_t i = used; i < end; ++i) {
            const char c = buffer[i];
            if (breakContinues) {
                breakContinues = false;
                if (isBreak(c)) {
                    lineStart = i + 1;  // the second byte of the break
                    continue;
                }
            }
            if (!isBreak(c)) continue;
            if (isStopped()) return Stopped;
            const int failed = writeText(buffer + lineStart, i - lineStart);
            if (failed >= 0) return Outcome(failed);
            lineStart = i + 1;
            breakContinues = true;
        }
        used = end - lineStart;
        if (lineStart > 0 && used > 0) std::memmove(buffer, buffer + lineStart, size_t(used));
    }
}

// The longest break has four bytes, so three of them may lie in the part already searched. If 100
// bytes end in CR LF CR, the result is 0, and the next call with searchFrom 100 starts at 97, on
// the first CR.
int64_t ConnectionReader::findHeaderEnd(const char* b, int64_t used, int64_t searchFrom) {
    for (int64_t i = searchFrom > 3 ? searchFrom - 3 : 0; i + 1 < used; ++i) {
        if (b[i] == '\n' && b[i + 1] == '\n') return i + 2;
        if (b[i] == '\r' && b[i + 1] == '\n' && i + 2 < used && b[i + 2] == '\r') {
            // The LF that usually follows may still be on its way.
            if (i + 3 >= used) return 0;
            return b[i + 3] == '\n' ? i + 4 : i + 3;
        }
    }
    return 0;
}

// In "GET /a HTTP/1.1" the last blank is at index 6, so urlLength is 6 and the URL is "GET /a",
// method included. The host pointer leads into h and is good only while those bytes stay in place.
ConnectionReader::HttpHead ConnectionReader::parseHead(const char* h, int64_t headerLength, int64_t limit) {
    HttpHead head;
    const int64_t firstLine = RequestRecord::firstLineLength(h, headerLength);
    int64_t lastBlank = -1;
    for (int64_t i = 0; i < firstLine; ++i)
        if (h[i] == ' ') lastBlank = i;
    if (lastBlank < 0) {
        head.bad = true;
        return head;
    }
    head.urlLength = lastBlank;
    bool haveLength = false;
    int64_t pos = firstLine;
    // Each pass starts on the break that ended the previous line and steps over at least one byte,
    // so empty lines cannot stall the loop.
    while (pos < headerLength) {
        // To the start of the next line: past an LF, or a CR not before one.
        while (pos < headerLength && h[pos] != '\n' && h[pos] != '\r') ++pos;
        if (pos < headerLength && h[pos] == '\r') ++pos;
        if (pos < headerLength && h[pos] == '\n') ++pos;
        if (pos >= headerLength) break;
        const char* line = h + pos;
        const int64_t length = RequestRecord::firstLineLength(line, headerLength - pos);
        if (startsWithName(line, length, "host:")) {
            if (!head.host) {
                head.host = line + 5;
                head.hostLength = length - 5;
            }
        } else if (startsWithName(line, length, "transfer-encoding:")) {
            head.bad = true;
        } else if (startsWithName(line, length, "content-length:")) {
            int64_t i = 15;
            while (i < length && (line[i] == ' ' || line[i] == '\t')) ++i;
            bool negative = false;
            if (i < length && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
            int64_t value = 0;
            // Digits stop counting once value exceeds limit, which rules out overflow. With limit
            // 1000, "99999" grows to 9999 and is then cut to 1001, enough for the caller to answer
            // TooLarge.
            for (; i < length && line[i] >= '0' && line[i] <= '9'; ++i)
                if (value <= limit) value = value * 10 + (line[i] - '0');
            if (value > limit) value = limit + 1;
            if (negative && value > 0) head.bad = true;
            if (haveLength && value != head.contentLength) head.bad = true;
            head.contentLength = value;
            haveLength = true;
        }
        pos += length;
    }
    return head;
}

ConnectionReader::Outcome ConnectionReader::readHttpRequests(bool keepAlive) {
    int64_t used = 0;
    auto clampRoom = [](int64_t room) { return int(room > 1 << 30 ? 1 << 30 : room); };
    for (;;) {
        // Idle until a request starts, then the same time for the request.
        int64_t deadline = source->nowMs() + requestTimeoutMs;
        int64_t searched = 0;
        int64_t headerEnd = 0;
        for (;;) {
            // Must run before the header search, which would take a leading LF LF for a complete
            // header. The shift makes the searched offset stale, hence its reset.
            int64_t skip = 0;
            while (skip < used && isBreak(buffer[skip])) ++skip;
            if (skip > 0) {
                used -= skip;
                std::memmove(buffer, buffer + skip, size_t(used));
                searched = 0;
            }
            headerEnd = used > 0 ? findHeaderEnd(buffer, used, searched) : 0;
            if (headerEnd > 0) break;
            searched = used;
            if (used >= usable) return TooLarge;
            const bool wasEmpty = used == 0;
            const int n = source->receive(buffer + used, clampRoom(usable - used), deadline);
            if (n == RequestSource::Stopped) return Stopped;
            if (n == RequestSource::TimedOut) return TimedOut;
            if (n <= 0) return isStopped() ? Stopped : PeerClosed;
            // The clock restarts at the first bytes of a request; later receives, the body's
            // included, do not extend it.
            if (wasEmpty) deadline = source->nowMs() + requestTimeoutMs;
            used += n;
        }
        if (isStopped()) return Stopped;
        const HttpHead head = parseHead(buffer, headerEnd, usable);
        if (head.bad) return BadRequest;
        const int64_t total = headerEnd + head.contentLength;
        if (total > usable) return TooLarge;
        // Receives ask for all the free room, so used can pass total; the surplus belongs to the
        // next request.
        while (used < total) {
            const int n = source->receive(buffer + used, clampRoom(usable - used), deadline);
            if (n == RequestSource::Stopped) return Stopped;
            if (n == RequestSource::TimedOut) return TimedOut;
            if (n <= 0) return isStopped() ? Stopped : PeerClosed;
            used += n;
        }
        const int failed = writeHttp(buffer, head.urlLength, head.host, head.hostLength, buffer + headerEnd,
                                     head.contentLength);
        if (failed >= 0) return Outcome(failed);
        if (!keepAlive) return Answered;
        used -= total;
        // Only after writeHttp, since its URL, host and body pointers lead into these bytes. With
        // 300 bytes used and a total of 200, the last 100 move to the front and are searched
        // before another receive.
        if (used > 0) std::memmove(buffer, buffer + total, size_t(used));
    }
}
