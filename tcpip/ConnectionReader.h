#pragma once
// The readers of one request-server connection. They parse in place in the
// connection's read buffer and copy each message once, into its record in
// the request ring, where the step's row points at it.
//
// Text lines: a line ends at a CR or an LF, and one CR or LF right after it
// belongs to the same break (CR LF, LF CR, CR CR, LF LF); a last line
// without a break is delivered when the peer closes.
//
// HTTP requests: the header ends at the first LF LF or CR LF CR (plus the LF
// after it); URL is the request line up to its last blank, Host the value
// of the first "Host:" header line (leading blank kept), Data the body of
// "Content-Length:" bytes; header names match at the start of a line in
// any case. A request with Transfer-Encoding, a negative or conflicting
// Content-Length, or a request line without a blank is refused. Empty lines
// before a request line are skipped.

#include "RequestRing.h"
#include "RequestSource.h"

#include <atomic>
#include <cstdint>

class ConnectionReader {
public:
    enum Outcome {
        PeerClosed,    // the peer closed (or a receive failed)
        Stopped,       // the stop flag, or the ring was closed
        Answered,      // one HTTP request read (no keep-alive)
        TooLarge,      // a line, header, body or record does not fit
        BadRequest,    // a request the reader refuses
        TimedOut       // an HTTP request not complete, or a connection idle, too long
    };

    class Listener {
    public:
        virtual ~Listener() = default;
        // Right before a record of the connection is published.
        virtual void recordQueued() {}
        // Right after.
        virtual void recordPublished() {}
    };

    static constexpr int defaultRequestTimeoutMs = 60000;

    // The reader uses bufferBytes - 2 bytes of buffer.
    ConnectionReader(RequestSource* source, RequestRing* ring, int32_t socket, const std::atomic<bool>* stop,
                     char* buffer, int64_t bufferBytes, Listener* listener = nullptr);

    // For the HTTP reader: a request must be complete, and a kept-alive
    // connection must send its next request, within this time.
    void setRequestTimeoutMs(int ms) { requestTimeoutMs = ms; }

    Outcome readTextLines();
    Outcome readHttpRequests(bool keepAlive);

    // Where the header ends in buffer[0, used): its length including the
    // final break, 0 when it has not ended yet. searchFrom: bytes already
    // searched (a break may straddle them).
    static int64_t findHeaderEnd(const char* buffer, int64_t used, int64_t searchFrom);

    struct HttpHead {
        int64_t urlLength = 0;
        const char* host = nullptr;
        int64_t hostLength = 0;
        int64_t contentLength = 0;
        bool bad = false;
    };
    // Parses a complete header of headerLength bytes; contentLength is
    // capped at limit + 1.
    static HttpHead parseHead(const char* header, int64_t headerLength, int64_t limit);

private:
    bool isStopped() const { return stop && stop->load(); }
    // Outcome of a failed write, or -1 when the record went out.
    int writeText(const char* bytes, int64_t n);
    int writeHttp(const char* url, int64_t urlBytes, const char* host, int64_t hostBytes, const char* body,
                  int64_t bodyBytes);
    int finishRecord(RequestRing::ReserveResult result, const RequestRing::Reservation& reservation);

    RequestSource* const source;
    RequestRing* const ring;
    const int32_t socket;
    const std::atomic<bool>* const stop;
    char* const buffer;
    const int64_t usable;
    Listener* const listener;
    int requestTimeoutMs = defaultRequestTimeoutMs;
};
