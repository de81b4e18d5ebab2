/*
 * Gives actions and panels column look-ups, text encoding, HTTP reply handling, IPv4 parsing and
 * table selection queries. Failure comes back in the return value, as a negative index, an empty
 * array or a null address; the column look-ups also log it and flag the action. The longest path
 * is readHttpReply, which waits on the socket, drains it through appendReadable under a byte cap
 * and succeeds once the peer has disconnected. Both IPv4 functions use one parser, so they accept
 * the same texts.
 */
#include "SharedHelpers.h"

#include "ActionItem.h"
#include "GlobalParameters.h"
#include "HostLookup.h"
#include "MainUI.h"
#include "OneRow.h"

#include <QAbstractItemView>
#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QUrl>
#include <algorithm>
#include <limits>

int findColumnOrFail(const OneRow* row, QString name, ActionItem* action) {
    // A null row counts as a missing column: the caller gets -1 together with the log entry and
    // the error flags.
    int index = row ? row->getIndexOfColumn(name) : -1;
    if (index < 0) {
        MainUI::addLog(1, QStringLiteral("ERROR: column '%1' not found.").arg(name));
        if (action) {
            if (action->globalParameters) action->globalParameters->runState = GlobalParameters::Error;
            action->hasError = 1;
        }
    }
    return index;
}

int findColumnOrWarn(const OneRow* row, QString name, ActionItem* action) {
    if (name.isEmpty()) return -1;
    int index = row ? row->getIndexOfColumn(name) : -1;
    if (index < 0) {
        MainUI::addLog(2, QStringLiteral("WARNING: column '%1' not found.").arg(name));
        if (action) action->hasWarning = 1;
    }
    return index;
}

void assignUtf8(QByteArray* target, QString text) {
    if (target) *target = text.toUtf8();
}

QString percentEncode(QString text) {
    // The encoded bytes are pure ASCII, so reading them as Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArray(), QByteArray(" ")));
}

int httpReplyDefaultDeadline(int timeoutMs) {
    const qint64 minimum = 3 * 60 * 1000;
    // The product is made in 64 bits because it can pass the int range: 300000000 ms gives
    // 3000000000, which is then capped at 2147483647. A time-out of 5000 gives 50000, which the
    // minimum raises to 180000.
    qint64 tenTimes = timeoutMs > 0 ? qint64(timeoutMs) * 10 : 0;
    return int(std::min<qint64>(std::max(tenTimes, minimum), std::numeric_limits<int>::max()));
}

namespace {
// Appends what is readable to reply without letting it grow past maxBytes + 1.
// False when the cap was passed.
bool appendReadable(QAbstractSocket* socket, QByteArray& reply, qint64 maxBytes) {
    while (socket->bytesAvailable() > 0) {
        // One byte of room beyond the cap lets a reply of exactly maxBytes pass, while a single
        // byte more proves it too long.
        qint64 room = maxBytes + 1 - reply.size();
        QByteArray chunk = socket->read(std::min<qint64>(room, 1 << 20));
        if (chunk.isEmpty()) break;
        reply += chunk;
        if (reply.size() > maxBytes) return false;
    }
    return true;
}
}  // namespace

QByteArray readHttpReply(QAbstractSocket* socket, int timeoutMs, qint64 maxBytes, int deadlineMs,
                         const std::atomic<int>* runState) {
    if (!socket) return QByteArray();
    if (maxBytes < 0) maxBytes = kHttpReplyDefaultMaxBytes;
    if (deadlineMs < 0) deadlineMs = httpReplyDefaultDeadline(timeoutMs);
    QElapsedTimer clock;
    clock.start();
    QByteArray reply;
    for (;;) {
        qint64 left = deadlineMs - clock.elapsed();
        if (left <= 0) {
            socket->abort();
            return QByteArray();
        }
        // A wait is cut to what is left of the deadline: with a time-out of 5000 ms and 1200 ms
        // left, it lasts 1200 ms at most.
        int wait = int(timeoutMs < 0 ? left : std::min<qint64>(timeoutMs, left));
        bool stopped = false;
        bool ready = HostLookup::waitForSocket(socket, HostLookup::ReadyRead, wait, runState, &stopped);
        if (stopped) {
            socket->abort();
            return QByteArray();
        }
        // A wait that ended because the peer closed is no failure: the unconnected state goes on
        // to the drain below, so bytes still buffered are kept.
        if (!ready && socket->state() != QAbstractSocket::UnconnectedState) {
            if (clock.elapsed() >= deadlineMs) socket->abort();  // the deadline, not the time-out
            return QByteArray();
        }
        if (!appendReadable(socket, reply, maxBytes)) {
            socket->abort();
            return QByteArray();
        }
        if (socket->state() == QAbstractSocket::UnconnectedState) break;
    }
    // Takes in what became readable between the last drain and the state check, under the same
    // cap.
    if (!appendReadable(socket, reply, maxBytes)) {
        socket->abort();
        return QByteArray();
    }
    socket->close();
    return reply;
}

int findHttpBodyStart(const char* buffer, int length) {
    if (!buffer || length <= 15) return length;
    int i = 15;
    while (i < length) {
        char c = buffer[i];
        if (c == '\n') {
            if (i + 1 >= length) return length;
            if (buffer[i + 1] == '\n') return i + 2;
            i += 2;
        } else if (c == '\r') {
            if (i + 1 >= length) return length;
            if (buffer[i + 1] != '\n') { i += 2; continue; }
            if (i + 2 >= length) return length;
            if (buffer[i + 2] != '\r') { i += 3; continue; }
            // CR LF CR seen. At the very end nothing follows: a byte array's
            // terminating zero would not be a line feed, so the answer is
            // i + 3, which is then length, without reading that byte.
            if (i + 3 >= length) return i + 3;
            // With CR LF CR LF at offsets 40 to 43 the body starts at 44. CR LF CR before another
            // byte also ends the headers, and the body then starts at 43.
            return buffer[i + 3] == '\n' ? i + 4 : i + 3;
        } else {
            ++i;
        }
    }
    return length;
}

namespace {
bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
}
bool isDecimalDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Parses the dotted quad into groups; false when it is not one.
bool parseIPv4(const QString& text, quint32 groups[4]) {
    if (text.size() < 7) return false;
    const int n = text.size();
    int i = 0;
    for (int g = 0; g < 4; ++g) {
        if (g > 0) {
            if (i >= n || text[i] != QLatin1Char('.')) return false;
            ++i;
        }
        while (i < n && isBlank(text[i])) ++i;
        int digits = 0;
        quint32 value = 0;
        while (i < n && isDecimalDigit(text[i])) {
            // Stopping at the fourth digit keeps value at 999 or less, so it cannot overflow
            // before the test against 255.
            if (++digits > 3) return false;
            value = value * 10 + quint32(text[i].unicode() - '0');
            ++i;
        }
        // A group without digits, as in "1..2.3", is refused here.
        if (digits == 0 || value > 255) return false;
        while (i < n && isBlank(text[i])) ++i;
        groups[g] = value;
    }
    return i == n;
}
}  // namespace

bool isIPv4Address(QString text) {
    quint32 groups[4];
    return parseIPv4(text, groups);
}

QHostAddress ipv4AddressFromDecimalText(const QString& text) {
    quint32 g[4];
    if (!parseIPv4(text, g)) return QHostAddress();
    return QHostAddress((g[0] << 24) | (g[1] << 16) | (g[2] << 8) | g[3]);
}

int lastSelectedRow(QAbstractItemView* view) {
    QItemSelectionModel* model = view ? view->selectionModel() : nullptr;
    if (!model) return -1;
    const QItemSelection selection = model->selection();
    if (selection.isEmpty()) return -1;
    // This is the end of the last range in the selection's list, which need not be the lowest
    // selected row in the view.
    return selection.last().bottom();
}

QVector<int> selectedRows(QAbstractItemView* view) {
    QVector<int> rows;
    if (!view || !view->model()) return rows;
    QItemSelectionModel* selection = view->selectionModel();
    if (selection) {
        // Testing row by row gives each row once and in ascending order, however many ranges or
        // columns cover it.
        const int n = view->model()->rowCount();
        for (int r = 0; r < n; ++r)
            if (selection->rowIntersectsSelection(r, QModelIndex())) rows.append(r);
    }
    if (rows.isEmpty() && view->currentIndex().isValid()) rows.append(view->currentIndex().row());
    return rows;
}
