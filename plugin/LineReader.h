#pragma once
#include <QByteArray>
#include <QtGlobal>
#include <functional>

class QAbstractSocket;

// The reading and writing side of a line protocol (POP3, IMAP) over a
// connected socket, without an event loop. Every wait is bounded by its
// time-out and cut into slices of HostLookup::kStopSliceMs, between which the
// stop check is asked, so a stop ends a wait within a slice. Lines end only
// at CR LF (a bare LF stays inside the line) and are capped in length, and
// counted reads grow their buffer as the bytes arrive, never by the count the
// peer announced: a hostile peer cannot make the reader hang or hold more
// than the caps.
class LineReader {
public:
    enum Result { Ok, TimedOut, Stopped, TooLong, Closed };

    explicit LineReader(QAbstractSocket* socket = nullptr) : socket_(socket) {}
    void setSocket(QAbstractSocket* socket) { socket_ = socket; }
    // True when the owner wants the exchange to end now.
    void setStopCheck(std::function<bool()> stop) { stop_ = std::move(stop); }
    void setMaxLineBytes(int bytes) { maxLineBytes_ = bytes; }
    int maxLineBytes() const { return maxLineBytes_; }

    // One line into *line, CR LF removed. `timeoutMs` bounds each wait for
    // more bytes. TooLong when the line passes the cap without its end.
    Result readLine(QByteArray* line, int timeoutMs);
    // Exactly n bytes appended to *out (n < 0 reads nothing).
    Result readBytes(QByteArray* out, qint64 n, int timeoutMs);
    // Writes the bytes and waits until they left.
    Result write(const QByteArray& bytes, int timeoutMs);
    // Waits for readable bytes (Ok at once when some are buffered).
    Result waitForReadable(int timeoutMs);

    static const char* resultText(Result r);

private:
    bool stopped() const { return stop_ && stop_(); }

    QAbstractSocket* socket_;
    std::function<bool()> stop_;
    int maxLineBytes_ = 1024 * 1024;
};
