#include "CsvReader.h"
#include "CellCodec.h"
#include "Utf8Codec.h"
#include <QFile>
#include <cerrno>
#include <cmath>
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
    // A byte-order mark is not part of the first header name (which may be
    // quoted). The bytes read to look for it are put back rather than
    // rewound over: the table may come through a pipe.
    static const int bom[3] = {0xEF, 0xBB, 0xBF};
    int head[3], n = 0;
    while (n < 3 && (head[n] = std::fgetc(file)) == bom[n]) ++n;
    if (n < 3) {
        if (head[n] != EOF) unread(head[n]);
        while (n > 0) unread(head[--n]);
    }
    if (!readRecord()) {
        if (err.isEmpty()) err = QStringLiteral("%1: no header row").arg(p);
        return false;
    }
    columns.setNumberOfColumns(int(nFields));
    for (size_t i = 0; i < nFields; ++i) {
        units.clear();
        const size_t bad = Utf8Codec::appendUtf16(fields[i].data(), fields[i].size(), units);
        if (bad != Utf8Codec::kWellFormed) {
            err = QStringLiteral("%1:%2: the name of column %3 is not UTF-8 text (%4)")
                      .arg(path).arg(line).arg(i + 1).arg(badByte(fields[i], bad));
            return false;
        }
        QString name = QString::fromUtf16(units.data(), int(units.size()));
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
    int c = nextByte();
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
                int d = nextByte();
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
                int d = nextByte();
                if (d != '\n' && d != EOF) unread(d);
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
        c = nextByte();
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

// A field of a ":int" column: a decimal integer in the range of 32 bits.
static CsvReader::NumberStatus parseInt(const std::string& f, int32_t* out) {
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(f.c_str(), &end, 10);
    if (end == f.c_str() || *end) return CsvReader::NotANumber;
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return CsvReader::OutOfRange;
    *out = int32_t(v);
    return CsvReader::Number;
}

// A field of a ":double" column, in the C locale's form. A finite number too
// large for a double is refused like an integer out of range, rather than
// read as infinity; "inf" and "nan" (as the writer writes them) are values.
// A number too small for a double reads as the nearest one (0 or subnormal).
static CsvReader::NumberStatus parseDouble(const std::string& f, double* out) {
    errno = 0;
    char* end = nullptr;
    double v = strtod_l(f.c_str(), &end, cLocale());
    if (end == f.c_str() || *end) return CsvReader::NotANumber;
    if (errno == ERANGE && std::isinf(v)) return CsvReader::OutOfRange;
    *out = v;
    return CsvReader::Number;
}

bool CsvReader::numberCell(int i, const std::string& f, OwnedRow& out) {
    const MetaInfo& m = columns.getMetaType(i);
    char** cells = out.row.getAllColForWrite();
    NumberStatus status;
    if (m.isInteger()) {
        int32_t v = 0;
        status = parseInt(f, &v);
        if (status == Number) {
            cells[i] = out.buffer.alloc(4);
            CellCodec::writeInt(cells[i], v);
            return true;
        }
    } else {
        double v = 0;
        status = parseDouble(f, &v);
        if (status == Number) {
            cells[i] = out.buffer.alloc(8);
            CellCodec::writeDouble(cells[i], v);
            return true;
        }
    }
    const QString field = QString::fromStdString(f);
    if (status == NotANumber)
        err = QStringLiteral("%1:%2: column '%3' needs %4, not '%5'")
                  .arg(path).arg(line).arg(columns.colName(i), m.isInteger() ? QStringLiteral("an integer") : QStringLiteral("a number"), field);
    else
        err = QStringLiteral("%1:%2: column '%3': '%4' is out of the range of %5")
                  .arg(path).arg(line).arg(columns.colName(i), field,
                       m.isInteger() ? QStringLiteral("a 32-bit integer") : QStringLiteral("a double"));
    return false;
}

// Where a field stops being UTF-8, for messages: "byte 4 is 0xe9" (from 1).
QString CsvReader::badByte(const std::string& f, size_t at) {
    return QStringLiteral("byte %1 is 0x%2").arg(at + 1).arg(unsigned(static_cast<unsigned char>(f[at])), 2, 16, QLatin1Char('0'));
}

bool CsvReader::textCell(int i, const std::string& f, OwnedRow& out) {
    units.clear();
    const size_t bad = Utf8Codec::appendUtf16(f.data(), f.size(), units);
    if (bad != Utf8Codec::kWellFormed) {
        err = QStringLiteral("%1:%2: column '%3' is not UTF-8 text (%4)")
                  .arg(path).arg(line).arg(columns.colName(i), badByte(f, bad));
        return false;
    }
    const int n = int(units.size());
    char* cell = out.buffer.alloc(size_t(CellCodec::encodedSize(n)));
    CellCodec::writeText(cell, units.data(), n);
    out.row.getAllColForWrite()[i] = cell;
    return true;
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
    for (int i = 0; i < n; ++i) {
        const std::string& f = fields[size_t(i)];
        const MetaInfo& m = columns.getMetaType(i);
        if (f.empty() && !quoted[size_t(i)]) {
            out.row.getAllColForWrite()[i] = CellCodec::missingCell();
        } else if (m.isInteger() || m.isDouble()) {
            if (!numberCell(i, f, out)) return false;
        } else if (!textCell(i, f, out)) {
            return false;
        }
    }
    return true;
}
