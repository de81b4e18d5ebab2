#include "CsvWriter.h"
#include "CellCodec.h"
#include <QFile>
#include <QLocale>
#include <cerrno>
#include <cstring>

CsvWriter::~CsvWriter() {
    if (file && ownsFile) std::fclose(file);
    else if (file) std::fflush(file);
}

bool CsvWriter::open(const QString& path) {
    file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file) {
        err = QStringLiteral("cannot write '%1': %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    ownsFile = true;
    name = path;
    return true;
}

void CsvWriter::openStdout(std::mutex* shared) {
    file = stdout;
    ownsFile = false;
    lock = shared;
    name = QStringLiteral("standard output");
}

static void appendQuoted(std::string& out, const char* s, size_t n) {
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

void CsvWriter::writeHeader(const OneRow& row) {
    line.clear();
    for (int i = 0; i < row.getNumberOfColumns(); ++i) {
        if (i) line.push_back(',');
        QByteArray name = row.colName(i).toUtf8();
        const MetaInfo& m = row.getMetaType(i);
        if (m.isInteger()) name += ":int";
        else if (m.isDouble()) name += ":double";
        appendQuoted(line, name.constData(), size_t(name.size()));
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), file);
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
        // The shortest text that reads back as the same double.
        QByteArray text = QByteArray::number(CellCodec::readDouble(cell), 'g', QLocale::FloatingPointShortest);
        line.append(text.constData(), size_t(text.size()));
        return;
    }
    if (CellCodec::isMissing(cell)) return;
    uint32_t L;
    int h = CellCodec::readHeader(cell, &L);
    int units = L ? int(L - 1) : 0;
    // UTF-16LE to UTF-8.
    std::string utf8;
    utf8.reserve(size_t(units));
    const char* p = cell + h;
    for (int i = 0; i < units; ++i) {
        uint16_t u;
        std::memcpy(&u, p + 2 * i, 2);
        uint32_t cp = u;
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            uint16_t lo;
            std::memcpy(&lo, p + 2 * (i + 1), 2);
            if (lo >= 0xDC00 && lo < 0xE000) { cp = 0x10000 + ((u - 0xD800u) << 10) + (lo - 0xDC00u); ++i; }
        }
        if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
        if (cp < 0x80) utf8.push_back(char(cp));
        else if (cp < 0x800) { utf8.push_back(char(0xC0 | (cp >> 6))); utf8.push_back(char(0x80 | (cp & 0x3F))); }
        else if (cp < 0x10000) {
            utf8.push_back(char(0xE0 | (cp >> 12)));
            utf8.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            utf8.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            utf8.push_back(char(0xF0 | (cp >> 18)));
            utf8.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            utf8.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            utf8.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    appendQuoted(line, utf8.data(), utf8.size());
}

void CsvWriter::write(const OneRow& row) {
    if (!file) return;
    std::unique_lock<std::mutex> guard;
    if (lock) guard = std::unique_lock<std::mutex>(*lock);
    if (!headerDone) writeHeader(row);
    line.clear();
    for (int i = 0; i < row.getNumberOfColumns(); ++i) {
        if (i) line.push_back(',');
        field(row.col(i), row.getMetaType(i));
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), file);
}

void CsvWriter::finish(const OneRow* row) {
    if (!file) return;
    std::unique_lock<std::mutex> guard;
    if (lock) guard = std::unique_lock<std::mutex>(*lock);
    if (!headerDone && row && row->getNumberOfColumns() > 0) writeHeader(*row);
    if (std::fflush(file) != 0 || std::ferror(file))
        err = QStringLiteral("cannot write '%1': %2").arg(name, QString::fromLocal8Bit(std::strerror(errno)));
}
