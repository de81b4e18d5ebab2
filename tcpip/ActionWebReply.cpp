/*
 * Sends one reply per input row and passes the row on with a status column added. step() pulls a
 * row, applies the optional test, turns the data cell into UTF-16 units with readText(), lets
 * buildReply() encode them into the shared `reply` buffer, and hands the bytes to
 * ReplySocketRegistry. Setup is lazy: output columns are fixed at the first row, send columns and
 * the HTTP head at the first row that is really to be sent. The encoded head then stays at the
 * front of `reply` for the whole run, and each row writes only what follows it.
 */
#include "ActionWebReply.h"
#include "ActionSettings.h"
#include "CellCodec.h"
#include "HostFunctions.h"
#include "Interface_ActionWebReply.h"
#include "MainUI.h"
#include "ReplySocketRegistry.h"
#include "StatusCells.h"
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

const std::vector<SettingField<ActionWebReply>>& ActionWebReply::settingFields() {
    using A = ActionWebReply;
    using F = SettingField<A>;
    // One table drives both readAll() and writeAll(), so a setting added here is loaded and saved
    // together. The defaults repeat the member initialisers in the header; keep the two equal.
    static const std::vector<F> fields = {
        F::integer("protocol", &A::protocol, 1),
        F::integer("textEncoding", &A::textEncoding, 0),
        F::text("socket", &A::socket, QStringLiteral("Socket")),
        F::text("data", &A::data, QStringLiteral("Data")),
        F::text("mimeType", &A::mimeType, QStringLiteral("application/json")),
        F::text("status", &A::status, QStringLiteral("SEND_STATUS")),
        F::flag("writeAllRows", &A::writeAllRows, true),
        F::text("testCol", &A::testCol),
        F::text("testValue", &A::testValue),
    };
    return fields;
}

ActionWebReply::ActionWebReply(XMLNode node, GlobalParameters* context) : ActionItem(node, context) {
    ActionSettings::readAll(node, *this, settingFields());
}

UpdateClassWidget* ActionWebReply::createInterface(QWidget* parent) { return new Interface_ActionWebReply(parent, this); }

QPixmap* ActionWebReply::getIcon(double size) {
    // Function-local statics are built at the first call, not before main(): a QPixmap needs an
    // existing QGuiApplication.
    static QPixmap picture(QStringLiteral(":/EmailSMS/webreply.png"));
    static QPixmap cache;
    return resizeIcon(size, &picture, &cache);
}

QString ActionWebReply::getDescription() {
    return QStringLiteral("Write back on a TCP/IP socket opened using the NaiveIPServer Action");
}

void ActionWebReply::showHelp() { openHelp(QStringLiteral("10_8_1_streaming_data_processin"), QString()); }

QStringList ActionWebReply::getTags() { return {QStringLiteral("Uncommon")}; }

QStringList ActionWebReply::getKeywords() {
    static const QStringList words = {QStringLiteral("out"), QStringLiteral("write"),  QStringLiteral("socket"),
                                      QStringLiteral("ip"),  QStringLiteral("tcp"),    QStringLiteral("web"),
                                      QStringLiteral("server"), QStringLiteral("network")};
    return words;
}

void ActionWebReply::save(WideOStream& out, QString name) {
    ActionSettings::beginElement(this, out, name);
    ActionSettings::writeAll(out, *this, settingFields());
    ActionSettings::endElement(out);
}

ActionItem* ActionWebReply::newInstance(XMLNode node, GlobalParameters* context) {
    // Yields null when the memory for the object cannot be had, so the caller has to test the
    // result.
    return new (std::nothrow) ActionWebReply(node, context);
}

ActionItem::StepFunction ActionWebReply::setComputeStep() {
    stepFunction = &ActionWebReply::computeStep;
    return stepFunction;
}

bool ActionWebReply::computeStep(ActionItem* self) { return static_cast<ActionWebReply*>(self)->step(); }

// Columns may sit elsewhere in the next run, so their lookup starts afresh. socketIndex, dataIndex
// and headLength need no reset, because setUpSend() sets them before their first use.
bool ActionWebReply::prepareRun() {
    firstRow = true;
    columnsReady = false;
    testIndex = -1;
    return false;
}

char ActionWebReply::close() {
    ActionItem::close();
    return 0;
}

// Only records the failure; the caller must still return true from the step to end it.
void ActionWebReply::failRun(const QString& text) {
    MainUI::addLog(1, text);
    hasError = 1;
    if (globalParameters) globalParameters->runState = GlobalParameters::Error;
}

// Must count exactly what encodeUtf8() writes, since the result becomes both the Content-Length
// and the buffer size. For example "aé" gives 1 + 2 = 3 bytes, and the pair D83D DE00 gives 4.
int64_t ActionWebReply::utf8Length(const char16_t* text, int64_t n) {
    int64_t bytes = 0;
    for (int64_t i = 0; i < n; ++i) {
        const char32_t u = text[i];
        if (u < 0x80) bytes += 1;
        else if (u < 0x800) bytes += 2;
        else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            bytes += 4;
            ++i;
        } else bytes += 3;
    }
    return bytes;
}

char* ActionWebReply::encodeUtf8(const char16_t* text, int64_t n, char* out) {
    for (int64_t i = 0; i < n; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Worked example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written
            // below as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            *out++ = char(c);
        } else if (c < 0x800) {
            *out++ = char(0xC0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out++ = char(0xE0 | (c >> 12));
            *out++ = char(0x80 | ((c >> 6) & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
        } else {
            *out++ = char(0xF0 | (c >> 18));
            *out++ = char(0x80 | ((c >> 12) & 0x3F));
            *out++ = char(0x80 | ((c >> 6) & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
        }
    }
    *out = 0;  // not part of the reply
    return out;
}

// The output always has n bytes, so no length pass is needed: U+00E9 becomes the byte E9, U+20AC
// becomes '_', and a surrogate pair becomes two '_'.
char* ActionWebReply::writeLatin1(char* out, const char16_t* text, int64_t n) {
    for (int64_t i = 0; i < n; ++i) *out++ = text[i] <= 0xFF ? char(text[i]) : '_';
    return out;
}

// Copies the cell pointers, not the cell contents, so the output row shares the input row's data.
// The status goes into slot n, the extra column that step() added at the first row; no row may be
// emitted before that.
void ActionWebReply::emitRow(const OneRow* in, char* statusCell) {
    OneRow* out = getOutputRowForOutputPin(0);
    const int n = in->getNumberOfColumns();
    char** cells = out->getAllColForWrite();
    if (n > 0) std::memcpy(cells, in->getAllCol(), sizeof(char*) * size_t(n));
    cells[n] = statusCell;
    setRowReadyForOutput(0);
}

bool ActionWebReply::isFilteredOut(const OneRow* in) {
    if (testIndex < 0) return false;
    if (in->colAsString(testIndex) == testValue) return false;
    emitRow(in, StatusCells::skipped());
    return true;
}

// Runs after the test and the noRemoteWork check, so a missing socket or data column ends the run
// only once a row is really to be sent.
bool ActionWebReply::setUpSend(const OneRow* in) {
    socketIndex = in->getIndexOfColumn(socket);
    if (socketIndex < 0) {
        failRun(QStringLiteral("Error: cannot find column '%1' on pin 1?").arg(socket));
        return false;
    }
    dataIndex = in->getIndexOfColumn(data);
    if (dataIndex < 0) {
        failRun(QStringLiteral("Error: cannot find column '%1' on pin 1?").arg(data));
        return false;
    }
    reply.resize(size_t(bufferStep));
    headLength = 0;
    if (protocol == 1) {
        const QString head = QStringLiteral("HTTP/1.1 200 OK\r\nContent-Type: ") + mimeType +
                             QStringLiteral("\r\nContent-Length: ");
        const int64_t n = head.size();
        reserve(n);
        writeLatin1(reply.data(), reinterpret_cast<const char16_t*>(head.utf16()), n);
        headLength = n;
    }
    return true;
}

void ActionWebReply::reserve(int64_t bytes) {
    if (int64_t(reply.size()) >= bytes) return;
    // Rounds up to whole steps: 512001 bytes give 2 steps, 1024000 bytes. Growing keeps the HTTP
    // head at the front but may move the buffer, so take pointers into `reply` only after this
    // call.
    const int64_t steps = (bytes + bufferStep - 1) / bufferStep;
    reply.resize(size_t(steps * bufferStep));
}

void ActionWebReply::readText(const OneRow* in) {
    units.clear();
    const char* cell = in->col(dataIndex);
    if (in->getMetaType(dataIndex).isText()) {
        if (CellCodec::isMissing(cell)) return;
        uint32_t L = 0;
        const int h = CellCodec::readHeader(cell, &L);
        // The stored length is one more than the number of units: 6 means 5 units, and 0 is
        // treated as empty.
        const int64_t n = L ? int64_t(L) - 1 : 0;
        units.resize(size_t(n));
        if (n > 0) std::memcpy(units.data(), cell + h, size_t(n) * 2);  // UTF-16LE, unaligned
        return;
    }
    const QString text = in->colAsString(dataIndex);
    units.assign(reinterpret_cast<const char16_t*>(text.utf16()),
                 reinterpret_cast<const char16_t*>(text.utf16()) + text.size());
}

int64_t ActionWebReply::buildReply(const char16_t* text, int64_t n) {
    const bool utf8 = textEncoding == 0;
    const int64_t body = utf8 ? utf8Length(text, n) : n;
    if (protocol != 1) {
        // The extra byte is for the zero that encodeUtf8() puts after the text; it is not counted
        // in the returned length.
        reserve(body + 1);
        if (utf8) encodeUtf8(text, n, reply.data());
        else writeLatin1(reply.data(), text, n);
        return body;
    }
    // The length and the blank line, built on the stack: a reply costs no allocation.
    char length[32];
    // to_chars adds no terminator, and the 4 bytes held back take the line ends. An int64_t length
    // has at most 19 digits, so the 28 bytes left are enough.
    char* end = std::to_chars(length, length + sizeof length - 4, body).ptr;
    std::memcpy(end, "\r\n\r\n", 4);
    end += 4;
    const int64_t lengthBytes = end - length;
    // With the default MIME type the head is 65 bytes; the body "{}" adds "2" and two line ends, 5
    // bytes, and then 2 of its own, 72 in all.
    const int64_t total = headLength + lengthBytes + body;
    reserve(total + 1);
    char* p = reply.data() + headLength;
    std::memcpy(p, length, size_t(lengthBytes));
    p += lengthBytes;
    if (utf8) encodeUtf8(text, n, p);
    else writeLatin1(p, text, n);
    return total;
}

bool ActionWebReply::step() {
    const OneRow* in = getNextRowFromInPin(0);
    if (!in) return true;
    // firstRow stays true until a row passes the test and is to be sent, so this block can run for
    // many rows; testIndex and columnsReady keep its work to one time. The output columns must be
    // ready before isFilteredOut(), which may already emit a row.
    if (firstRow) {
        if (!writeAllRows && testIndex < 0) {
            testIndex = in->getIndexOfColumn(testCol);
            if (testIndex < 0) {
                failRun(QStringLiteral("\nERROR WebReply: cannot find column '") + testCol +
                        QStringLiteral("' to test\n"));
                return true;
            }
        }
        if (!columnsReady) {
            OneRow* out = getOutputRowForOutputPin(0);
            out->copyFrom(*in);
            const int n = in->getNumberOfColumns();
            out->setNumberOfColumns(n + 1);
            out->setColName(n, status);
            columnsReady = true;
        }
    }
    if (isFilteredOut(in)) return false;
    if (firstRow) {
        // firstRow is left true here, so each later row that passes the test comes back to this
        // branch and nothing is sent during the run.
        if (globalParameters && globalParameters->noRemoteWork) {
            emitRow(in, StatusCells::ok());
            return false;
        }
        firstRow = false;
        if (!setUpSend(in)) return true;
    }
    bool ok = false;
    // The range is checked before the cast because converting a double outside the int32_t range
    // is undefined. A fraction is cut off: 7.9 becomes 7.
    const double number = in->colAsDouble(socketIndex, &ok);
    // A cell that names no socket cannot be listed: the send is refused.
    const int32_t fd = ok && std::isfinite(number) && std::fabs(number) < 2147483648.0 ? int32_t(number) : -1;
    readText(in);
    const int64_t n = buildReply(units.data(), int64_t(units.size()));
    // Only raw mode with an empty text gets here; an HTTP reply to an empty or missing cell still
    // has its head and "Content-Length: 0". A failed send below marks just its own row, and the
    // run goes on.
    if (n == 0) {
        emitRow(in, StatusCells::ok());
        return false;
    }
    const auto sent = ReplySocketRegistry::instance().send(fd, reply.data(), n, writeTimeoutMs);
    emitRow(in, sent == ReplySocketRegistry::Sent ? StatusCells::ok() : StatusCells::connectionError());
    return false;
}
