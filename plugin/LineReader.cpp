/*
 * Reads CR LF lines and counted bytes from a socket and writes to it, blocking in short slices
 * instead of running an event loop. Both read methods take what the socket has buffered and call
 * waitForReadable only when that runs out, while write has a wait loop of its own. A socket must
 * be set before the read methods are used.
 */
#include "LineReader.h"

#include "HostLookup.h"

#include <QAbstractSocket>
#include <QElapsedTimer>

#include <cstring>

namespace {
// Largest piece taken from the socket in one read.
constexpr qint64 kReadPiece = 64 * 1024;
}  // namespace

const char* LineReader::resultText(Result r) {
    switch (r) {
    case Ok: return "ok";
    case TimedOut: return "no data within the time-out";
    case Stopped: return "stopped";
    case TooLong: return "line too long";
    case Closed: return "connection closed";
    }
    return "?";
}

// Buffered bytes are looked at before the stop check and the connection state, so data that came
// in before the peer closed can still be read.
LineReader::Result LineReader::waitForReadable(int timeoutMs) {
    if (!socket_) return Closed;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (socket_->bytesAvailable() > 0) return Ok;
        if (stopped()) return Stopped;
        if (socket_->state() != QAbstractSocket::ConnectedState) return Closed;
        // With timeoutMs 250 the waits are at most 100, 100 and 50 ms. A negative time-out gives a
        // full slice each time, so only data, a stop or a lost connection ends the loop.
        const qint64 left = timeoutMs < 0 ? HostLookup::kStopSliceMs : timeoutMs - clock.elapsed();
        if (left <= 0) return TimedOut;
        socket_->waitForReadyRead(int(qMin<qint64>(left, HostLookup::kStopSliceMs)));
    }
}

LineReader::Result LineReader::readLine(QByteArray* line, int timeoutMs) {
    line->resize(0);
    for (;;) {
        if (stopped()) return Stopped;
        while (socket_->bytesAvailable() > 0) {
            // The 2 leaves room for CR LF: with a cap of 10 the first read may take 12 bytes, and
            // 12 bytes held without that ending leave no room.
            const qint64 room = qMin<qint64>(kReadPiece, qint64(maxLineBytes_) + 2 - line->size());
            if (room <= 0) return TooLong;
            // Up to and including an LF; a CR LF can only stand at the end.
            // Each line gets a buffer of its own size: callers keep lines.
            const QByteArray piece = socket_->readLine(room);
            if (piece.isEmpty()) break;
            if (line->isEmpty())
                *line = piece;
            else
                line->append(piece);
            // Tested on the gathered line, not on the piece, so a CR and an LF that arrive in
            // separate reads still end it.
            if (line->endsWith("\r\n")) {
                line->chop(2);
                return Ok;
            }
        }
        if (line->size() > maxLineBytes_) return TooLong;
        const Result w = waitForReadable(timeoutMs);
        if (w != Ok) return w;
    }
}

LineReader::Result LineReader::readBytes(QByteArray* out, qint64 n, int timeoutMs) {
    qint64 missing = n;
    while (missing > 0) {
        if (stopped()) return Stopped;
        if (socket_->bytesAvailable() <= 0) {
            const Result w = waitForReadable(timeoutMs);
            if (w != Ok) return w;
        }
        const qint64 piece = qMin<qint64>(missing, qMax<qint64>(socket_->bytesAvailable(), 1));
        const int old = out->size();
        out->resize(old + int(piece));
        const qint64 got = socket_->read(out->data() + old, piece);
        // Cut back to what was really read, so after a failure *out holds the bytes received so
        // far and no filler.
        out->resize(old + int(qMax<qint64>(got, 0)));
        if (got < 0) return Closed;
        missing -= got;
    }
    return Ok;
}

LineReader::Result LineReader::write(const QByteArray& bytes, int timeoutMs) {
    if (!socket_) return Closed;
    if (stopped()) return Stopped;
    if (socket_->write(bytes) != bytes.size()) return Closed;
    // One clock covers the whole write, whereas readBytes starts a new time-out at each wait.
    QElapsedTimer clock;
    clock.start();
    while (socket_->bytesToWrite() > 0) {
        if (stopped()) return Stopped;
        if (socket_->state() != QAbstractSocket::ConnectedState) return Closed;
        const qint64 left = timeoutMs < 0 ? HostLookup::kStopSliceMs : timeoutMs - clock.elapsed();
        if (left <= 0) return TimedOut;
        socket_->waitForBytesWritten(int(qMin<qint64>(left, HostLookup::kStopSliceMs)));
    }
    return Ok;
}
