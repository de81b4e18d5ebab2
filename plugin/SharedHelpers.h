#pragma once
// The shared helpers of the actions and panels: column look-ups,
// UTF-8 assignment, percent-encoding, HTTP reply reading and body search, the
// IPv4 literal test and the table-selection helpers. They keep no state and
// throw nothing.
#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QVector>
#include <atomic>

class OneRow;
class ActionItem;
class QAbstractSocket;
class QAbstractItemView;

// Index of the required column `name` of `row`. When missing: logs at level 1
// "ERROR: column '%1' not found.", sets the action's run state to 5 and its
// hasError flag, and returns the negative index.
int findColumnOrFail(const OneRow* row, QString name, ActionItem* action);

// Index of the optional column `name`: -1 at once for an empty name; when
// missing, logs at level 2 "WARNING: column '%1' not found.", sets hasWarning
// and returns the negative index.
int findColumnOrWarn(const OneRow* row, QString name, ActionItem* action);

// Replaces the bytes of `target` with the UTF-8 encoding of `text`.
void assignUtf8(QByteArray* target, QString text);

// UTF-8 percent-encoding of every byte but ASCII letters, digits, "-", ".",
// "_" and "~" (a blank becomes %20, "+" becomes %2B).
QString percentEncode(QString text);

// Limits of readHttpReply beyond the per-wait time-out.
constexpr qint64 kHttpReplyDefaultMaxBytes = 64LL * 1024 * 1024;  // 64 MiB
constexpr int kHttpReplyAutoDeadline = -1;                        // see httpReplyDefaultDeadline
// The default overall deadline: 10 x the time-out, at least 3 minutes.
int httpReplyDefaultDeadline(int timeoutMs);

// Reads a reply whose end is marked by the peer closing the connection, then
// closes the socket. Returns an empty array (the callers' read failure) when a
// wait of `timeoutMs` runs out while still connected (the socket is left
// open), or when the reply grows past `maxBytes`, the whole read takes
// longer than `deadlineMs`, or `runState` (see HostLookup) leaves Running
// (then the socket is aborted). A negative `timeoutMs` waits up to the deadline.
QByteArray readHttpReply(QAbstractSocket* socket, int timeoutMs, qint64 maxBytes = kHttpReplyDefaultMaxBytes,
                         int deadlineMs = kHttpReplyAutoDeadline, const std::atomic<int>* runState = nullptr);

// Offset just after the first blank line of an HTTP reply (scan from offset
// 15), or `length` when there is none. Never reads buffer[length] or beyond.
int findHttpBodyStart(const char* buffer, int length);

// True only for a dotted-quad IPv4 literal (groups of 1 to 3 decimal digits,
// each at most 255, leading zeros allowed), with optional blanks (space, tab,
// CR, LF) around each group; at least 7 characters.
bool isIPv4Address(QString text);

// The address of an isIPv4Address text built from its decimal groups
// ("010.000.255.009" is 10.0.255.9; Qt's own parser reads a leading zero as
// octal). A null QHostAddress when the text is not such a literal.
QHostAddress ipv4AddressFromDecimalText(const QString& text);

// The bottom row of the last range of the view's selection, -1 when nothing
// is selected (or there is no view or selection model).
int lastSelectedRow(QAbstractItemView* view);

// The top-level rows that intersect the selection, ascending; when none, the
// row of a valid current index; otherwise empty.
QVector<int> selectedRows(QAbstractItemView* view);
