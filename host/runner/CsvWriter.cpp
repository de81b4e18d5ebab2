#include "CsvWriter.h"
#include "CellCodec.h"
#include "Utf8Codec.h"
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
    utf8.clear();
    Utf8Codec::appendUtf8(cell + h, L ? int(L - 1) : 0, utf8);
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
