#include "CsvReader.h"
#include "CellCodec.h"
#include <QFile>
#include <cerrno>
#include <clocale>
#include <locale.h>
#include <cstdlib>
#include <cstring>

// Numbers are read in the C locale's form, whatever the process locale is
// (the writer writes them so).
static locale_t cLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return c;
}

CsvReader::~CsvReader() {
    if (file) std::fclose(file);
}

bool CsvReader::open(const QString& p) {
    path = p;
    file = std::fopen(QFile::encodeName(p).constData(), "rb");
    if (!file) {
        err = QStringLiteral("cannot open '%1': %2").arg(p, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // A byte-order mark is not part of the first header name (which may be quoted).
    unsigned char bom[3];
    if (std::fread(bom, 1, 3, file) != 3 || bom[0] != 0xEF || bom[1] != 0xBB || bom[2] != 0xBF) std::rewind(file);
    if (!readRecord()) {
        if (err.isEmpty()) err = QStringLiteral("%1: no header row").arg(p);
        return false;
    }
    columns.setNumberOfColumns(int(nFields));
    for (size_t i = 0; i < nFields; ++i) {
        QString name = QString::fromUtf8(fields[i].data(), int(fields[i].size()));
        MetaInfo meta(MetaInfo::TypeText, -1);
        if (name.endsWith(QLatin1String(":int"))) {
            name.chop(4);
            meta = MetaInfo(MetaInfo::TypeInteger, 4);
        } else if (name.endsWith(QLatin1String(":double"))) {
            name.chop(7);
            meta = MetaInfo(MetaInfo::TypeDouble, 8);
        }
        columns.setColName(int(i), name);
        columns.setMetaType(int(i), meta);
    }
    return true;
}

// One record; fields may span lines inside quotes. False at the end of the file.
// The field strings are kept from record to record so that reading allocates
// nothing once they have grown.
bool CsvReader::readRecord() {
    nFields = 0;
    line = nextLine;
    int c = std::fgetc(file);
    if (c == EOF) return false;
    std::string* field = startField();
    bool inQuotes = false, wasQuoted = false, afterQuote = false;
    for (;;) {
        if (c == EOF) {
            if (inQuotes) {
                err = QStringLiteral("%1:%2: unterminated quoted field").arg(path).arg(line);
                return false;
            }
            quoted[nFields - 1] = wasQuoted;
            return true;
        }
        if (inQuotes) {
            if (c == '"') {
                int d = std::fgetc(file);
                if (d == '"') field->push_back('"');
                else { inQuotes = false; afterQuote = true; c = d; continue; }
            } else {
                if (c == '\n') ++nextLine;
                field->push_back(char(c));
            }
        } else if (c == ',') {
            quoted[nFields - 1] = wasQuoted;
            field = startField();
            wasQuoted = afterQuote = false;
        } else if (c == '\r' || c == '\n') {
            if (c == '\r') {
                int d = std::fgetc(file);
                if (d != '\n' && d != EOF) std::ungetc(d, file);
            }
            ++nextLine;
            quoted[nFields - 1] = wasQuoted;
            return true;
        } else if (c == '"' && field->empty() && !wasQuoted) {
            inQuotes = wasQuoted = true;
        } else {
            if (afterQuote) {
                err = QStringLiteral("%1:%2: characters after a closing quote").arg(path).arg(line);
                return false;
            }
            field->push_back(char(c));
        }
        c = std::fgetc(file);
    }
}

std::string* CsvReader::startField() {
    if (nFields == fields.size()) {
        fields.emplace_back();
        quoted.push_back(0);
    }
    std::string* f = &fields[nFields++];
    f->clear();
    return f;
}

bool CsvReader::next(OwnedRow& out) {
    if (!file || failed()) return false;
    const int n = columns.getNumberOfColumns();
    do {
        if (!readRecord()) return false;
    } while (nFields == 1 && fields[0].empty() && !quoted[0] && n != 1);  // blank lines
    if (int(nFields) != n) {
        err = QStringLiteral("%1:%2: %3 fields where the header has %4")
                  .arg(path).arg(line).arg(nFields).arg(n);
        return false;
    }
    out.buffer.reset();
    out.row.copyFrom(columns);
    char** cells = out.row.getAllColForWrite();
    for (int i = 0; i < n; ++i) {
        const std::string& f = fields[size_t(i)];
        const MetaInfo& m = columns.getMetaType(i);
        if (f.empty() && !quoted[size_t(i)]) {
            cells[i] = CellCodec::missingCell();
            continue;
        }
        if (m.isInteger() || m.isDouble()) {
            errno = 0;
            char* end = nullptr;
            if (m.isInteger()) {
                long long v = std::strtoll(f.c_str(), &end, 10);
                if (end == f.c_str() || *end || errno || v < INT32_MIN || v > INT32_MAX) {
                    err = QStringLiteral("%1:%2: column '%3' needs an integer, not '%4'")
                              .arg(path).arg(line).arg(columns.colName(i), QString::fromStdString(f));
                    return false;
                }
                cells[i] = out.buffer.alloc(4);
                CellCodec::writeInt(cells[i], int32_t(v));
            } else {
                double v = strtod_l(f.c_str(), &end, cLocale());
                if (end == f.c_str() || *end) {
                    err = QStringLiteral("%1:%2: column '%3' needs a number, not '%4'")
                              .arg(path).arg(line).arg(columns.colName(i), QString::fromStdString(f));
                    return false;
                }
                cells[i] = out.buffer.alloc(8);
                CellCodec::writeDouble(cells[i], v);
            }
            continue;
        }
        // UTF-8 to UTF-16 without a temporary QString.
        units.clear();
        const unsigned char* p = reinterpret_cast<const unsigned char*>(f.data());
        const unsigned char* e = p + f.size();
        // An ill-formed sequence gives one U+FFFD per maximal subpart: the
        // ranges of the second byte exclude overlong forms, surrogates and
        // code points above U+10FFFF.
        while (p < e) {
            uint32_t cp = *p++;
            if (cp >= 0x80) {
                int extra = 0;
                unsigned lo = 0x80, hi = 0xBF;
                if (cp >= 0xC2 && cp <= 0xDF) { extra = 1; cp &= 0x1F; }
                else if (cp >= 0xE0 && cp <= 0xEF) {
                    extra = 2;
                    if (cp == 0xE0) lo = 0xA0;
                    if (cp == 0xED) hi = 0x9F;
                    cp &= 0x0F;
                } else if (cp >= 0xF0 && cp <= 0xF4) {
                    extra = 3;
                    if (cp == 0xF0) lo = 0x90;
                    if (cp == 0xF4) hi = 0x8F;
                    cp &= 0x07;
                } else {
                    cp = 0xFFFD;
                }
                for (int k = 0; k < extra; ++k) {
                    if (p >= e || *p < lo || *p > hi) { cp = 0xFFFD; break; }
                    cp = (cp << 6) | (*p++ & 0x3F);
                    lo = 0x80;
                    hi = 0xBF;
                }
            }
            if (cp >= 0x10000) {
                cp -= 0x10000;
                units.push_back(char16_t(0xD800 + (cp >> 10)));
                units.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
            } else {
                units.push_back(char16_t(cp));
            }
        }
        int nu = int(units.size());
        cells[i] = out.buffer.alloc(size_t(CellCodec::encodedSize(nu)));
        CellCodec::writeText(cells[i], units.data(), nu);
    }
    return true;
}
