/*
 * Keeps a row as parallel arrays of cell pointers, names and meta-types, and converts cells
 * according to the column's meta-type. Copying a row copies the pointers and not the bytes, so the
 * cells must stay valid wherever they were allocated. The conversions test for null and the shared
 * missing cell before reading a number, because that cell is a single byte.
 */
#include "OneRow.h"
#include "CellCodec.h"
#include <QLocale>
#include <cmath>
#include <limits>

static char missingCellStorage[1] = {char(0x80)};
char* CellCodec::missingCell() { return missingCellStorage; }

void OneRow::setNumberOfColumns(int n) {
    if (n < 0) n = 0;
    // Resizing all three arrays together keeps one index valid in each of them.
    cells.resize(size_t(n), missingCellStorage);
    names.resize(n);
    metas.resize(n);
}

void OneRow::copyFrom(const OneRow& other) {
    if (&other == this) return;
    cells = other.cells;
    names = other.names;
    metas = other.metas;
    sorts = other.sorts;
}

void OneRow::setColName(int i, const QString& name) { names[i] = name; }

void OneRow::setMetaType(int i, const MetaInfo& m) { metas[i] = m; }

void OneRow::setSortInfos(const QVector<SortInfos>& s, bool limitToOne) {
    sorts = s;
    // The list is ordered most significant first, so the entry kept is the main sort column.
    if (limitToOne && sorts.size() > 1) sorts.resize(1);
}

int OneRow::getIndexOfColumn(const QString& name) const {
    for (int i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    return -1;
}

bool OneRow::isMissing(int i) const {
    // A numeric cell has no header to inspect, and 0x80 may be an ordinary byte of a number, so
    // only the pointer tells that it is missing.
    const MetaInfo& m = metas[i];
    if (m.isInteger() || m.isDouble())
        return cells[size_t(i)] == nullptr || cells[size_t(i)] == missingCellStorage;
    return CellCodec::isMissing(cells[size_t(i)]);
}

qint64 OneRow::colAsKey(int i, bool* ok) const {
    bool dummy;
    bool& good = ok ? *ok : dummy;
    good = false;
    const char* c = cells[size_t(i)];
    const MetaInfo& m = metas[i];
    if (!c || c == missingCellStorage) return 0;
    if (m.isInteger()) {
        good = true;
        return CellCodec::readInt(c);
    }
    if (m.isDouble()) {
        double d = CellCodec::readDouble(c);
        if (!std::isfinite(d)) return 0;
        good = true;
        // Finite values out of range saturate (the plain conversion is undefined there).
        if (d >= 9223372036854775808.0) return std::numeric_limits<qint64>::max();
        // The lower limit is itself a valid qint64, so this test is strict, while 2^63 is one
        // above the maximum and must saturate.
        if (d < -9223372036854775808.0) return std::numeric_limits<qint64>::min();
        return qint64(d);
    }
    if (CellCodec::isMissing(c)) return 0;
    qint64 v = CellCodec::toQString(c).trimmed().toLongLong(&good);
    return good ? v : 0;
}

double OneRow::colAsDouble(int i, bool* ok) const {
    bool dummy;
    bool& good = ok ? *ok : dummy;
    good = false;
    const char* c = cells[size_t(i)];
    const MetaInfo& m = metas[i];
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (!c || c == missingCellStorage) return nan;
    // Set before the numeric branches so that a NaN double cell still counts as a number; the text
    // path clears it again.
    good = true;
    if (m.isInteger()) return CellCodec::readInt(c);
    if (m.isDouble()) return CellCodec::readDouble(c);
    good = false;
    if (CellCodec::isMissing(c)) return nan;
    double v = CellCodec::toQString(c).trimmed().toDouble(&good);
    return good ? v : nan;
}

QString OneRow::colAsString(int i) const {
    const char* c = cells[size_t(i)];
    const MetaInfo& m = metas[i];
    if (!c || c == missingCellStorage) return QString();
    if (m.isInteger()) return QString::number(CellCodec::readInt(c));
    // Uses the fewest digits that read back as the same double, so 0.1 gives "0.1".
    if (m.isDouble()) return QString::number(CellCodec::readDouble(c), 'g', QLocale::FloatingPointShortest);
    return CellCodec::toQString(c);
}
