/*
 * Turns rows into CSV text and hands each one to a file descriptor, either a file it owns or the
 * shared standard output. A row is built in one string, preceded by the header the first time, and
 * then flushed as a unit. The first error is kept and stops later rows. Writing, finishing and
 * syncing take the writer's own mutex first; the first two then take the shared output lock if
 * there is one.
 */
#include "CsvWriter.h"
#include "CellCodec.h"
#include "Utf8Codec.h"
#include <QFile>
#include <QLocale>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
QString reasonOf(int errorNumber) { return QString::fromLocal8Bit(std::strerror(errorNumber)); }
}  // namespace

CsvWriter::~CsvWriter() {
    if (fd >= 0 && ownsFile) ::close(fd);
}

bool CsvWriter::open(const QString& path, const QString& shownAs) {
    name = shownAs.isEmpty() ? path : shownAs;
    // O_TRUNC empties the file, so its length agrees with `committed`, which starts at 0.
    fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        failWith(errno);
        return false;
    }
    ownsFile = true;
    return true;
}

void CsvWriter::openStdout(std::mutex* shared) {
    fd = STDOUT_FILENO;
    ownsFile = false;
    lock = shared;
    name = QStringLiteral("standard output");
}

void CsvWriter::failWith(int errorNumber) {
    // Only the first reason is kept: a close that fails after a failed write does not replace it.
    if (err.isEmpty()) err = QStringLiteral("cannot write '%1': %2").arg(name, reasonOf(errorNumber));
}

static void appendQuoted(std::string& out, const char* s, size_t n) {
    // Empty text is quoted, because an unquoted empty field reads back as the missing cell. A
    // quote inside is doubled: a"b becomes "a""b".
    bool needs = n == 0;
    for (size_t i = 0; i < n && !needs; ++i)
        needs = s[i] == ',' || s[i] == '"' || s[i] == '\r' || s[i] == '\n';
    if (!needs) { out.append(s, n); return; }
    out.push_back('"');
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == '"') out.push_back('"');
        out.push_back(s[i]);
    }
    out.push_back('"');
}

void CsvWriter::appendHeader(const OneRow& row) {
    for (int i = 0; i < row.getNumberOfColumns(); ++i) {
        if (i) line.push_back(',');
        QByteArray name = row.colName(i).toUtf8();
        const MetaInfo& m = row.getMetaType(i);
        // The type suffix is added before quoting, so an integer column named a,b is written as
        // "a,b:int".
        if (m.isInteger()) name += ":int";
        else if (m.isDouble()) name += ":double";
        appendQuoted(line, name.constData(), size_t(name.size()));
    }
    line.push_back('\n');
    headerDone = true;
}

void CsvWriter::field(const char* cell, const MetaInfo& m) {
    if (!cell || cell == CellCodec::missingCell()) return;
    char num[40];
    if (m.isInteger()) {
        int n = std::snprintf(num, sizeof num, "%d", CellCodec::readInt(cell));
        line.append(num, size_t(n));
        return;
    }
    if (m.isDouble()) {
        // The shortest text that reads back as the same double; Qt writes
        // -0 as "0", which reads back as +0.
        const double value = CellCodec::readDouble(cell);
        QByteArray text = value == 0 && std::signbit(value)
                              ? QByteArray("-0")
                              : QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
        line.append(text.constData(), size_t(text.size()));
        return;
    }
    if (CellCodec::isMissing(cell)) return;
    uint32_t L;
    int h = CellCodec::readHeader(cell, &L);
    utf8.clear();
    // The stored length counts one more than the text, so 6 means 5; the test for 0 keeps the
    // unsigned subtraction from wrapping.
    Utf8Codec::appendUtf8(cell + h, L ? int(L - 1) : 0, utf8);
    appendQuoted(line, utf8.data(), utf8.size());
}

// The line goes out whole or the table ends here; a file loses the part of
// the line that did go out, so that it holds whole rows only.
bool CsvWriter::flushLine() {
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes no bytes counts as an I/O error, otherwise this loop could spin
        // forever.
        if (n <= 0) {
            failWith(n < 0 ? errno : EIO);
            // With 120 bytes committed and 30 of a 50-byte row written, the file is cut from 150
            // back to 120. Truncating does not move the offset, hence the seek.
            if (ownsFile && ::ftruncate(fd, off_t(committed)) == 0) ::lseek(fd, off_t(committed), SEEK_SET);
            return false;
        }
        p += n;
        left -= size_t(n);
    }
    committed += (long long)line.size();
    return true;
}

bool CsvWriter::write(const OneRow& row) {
    std::lock_guard<std::mutex> mine(own);
    if (fd < 0 || failed()) return false;
    std::unique_lock<std::mutex> guard;
    // Held until the flush ends, so a row that needs several system writes is not mixed with
    // another writer's.
    if (lock) guard = std::unique_lock<std::mutex>(*lock);
    line.clear();
    if (!headerDone) appendHeader(row);
    for (int i = 0; i < row.getNumberOfColumns(); ++i) {
        if (i) line.push_back(',');
        field(row.col(i), row.getMetaType(i));
    }
    line.push_back('\n');
    return flushLine();
}

bool CsvWriter::finish(const OneRow* row) {
    std::lock_guard<std::mutex> mine(own);
    if (fd < 0) return !failed();
    std::unique_lock<std::mutex> guard;
    if (lock) guard = std::unique_lock<std::mutex>(*lock);
    if (!failed() && !headerDone && row && row->getNumberOfColumns() > 0) {
        line.clear();
        appendHeader(*row);
        flushLine();
    }
    if (ownsFile) {
        if (::close(fd) != 0) failWith(errno);
        // Cleared even when close fails, so the destructor does not close the descriptor again and
        // a second call just repeats the result.
        fd = -1;
    }
    return !failed();
}

bool CsvWriter::sync(QString* why) {
    std::lock_guard<std::mutex> mine(own);
    if (fd < 0) return true;
    int r;
    do r = ::fsync(fd);
    while (r != 0 && errno == EINTR);
    if (r == 0 || errno == EINVAL || errno == EROFS) return true;  // a pipe, a socket, a terminal
    if (why) *why = QStringLiteral("cannot put '%1' on disk: %2").arg(name, reasonOf(errno));
    return false;
}
