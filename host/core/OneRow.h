#pragma once
#include "MetaInfo.h"
#include "SortInfos.h"
#include <QString>
#include <QVector>
#include <vector>

// One row on a pin: a direct array of cell pointers, and the table's column
// names, meta-types and sort information.
class OneRow {
public:
    OneRow() = default;

    int getNumberOfColumns() const { return int(cells.size()); }
    // Grows or shrinks the row; new columns are text columns named "" with missing cells.
    void setNumberOfColumns(int n);

    // Copies the columns (names, meta-types, sort information) and the cell pointers.
    void copyFrom(const OneRow& other);
    void copyFrom(const OneRow* other) { copyFrom(*other); }

    void setColName(int i, const QString& name);
    const QString& colName(int i) const { return names[i]; }
    void setMetaType(int i, const MetaInfo& m);
    const MetaInfo& getMetaType(int i) const { return metas[i]; }
    const QVector<SortInfos>& sortInfos() const { return sorts; }
    void setSortInfos(const QVector<SortInfos>& s, bool limitToOne = false);

    // Index of the column of that name (exact comparison), -1 when absent.
    int getIndexOfColumn(const QString& name) const;

    // Reading cells. `col` is the raw cell pointer, whatever the column's
    // meta-type: what packs, copies or passes cells on uses it. A raw pointer
    // of an integer or double column points at 4 or 8 bytes of the number and
    // no text header, so a text is never decoded from `col` (qStringFromBytes
    // would read the number's bytes as a header): a cell read as text is
    // always `colAsString`, which formats numeric cells. In a debug build
    // `col` checks the index against the row.
    char* col(int i) const {
        Q_ASSERT(i >= 0 && size_t(i) < cells.size());
        return cells[size_t(i)];
    }
    char** getAllColForWrite() { return cells.data(); }
    char* const* getAllCol() const { return cells.data(); }

    // The cell as an integer: integer cells as they are, doubles truncated
    // (saturating), texts parsed as decimal integers (blanks around allowed).
    // A missing cell, a text that is not an integer ("abc", "3.5", "") or a
    // NaN or infinite double gives 0 with *ok false; *ok is true only when
    // the cell held a number.
    qint64 colAsKey(int i, bool* ok = nullptr) const;
    // The cell as a double: NaN with *ok false when missing or not a number
    // (a double cell is a number, NaN included).
    double colAsDouble(int i, bool* ok = nullptr) const;
    // The cell as text: integers and doubles formatted, a missing cell gives
    // a null QString, the empty text an empty one.
    QString colAsString(int i) const;
    bool isMissing(int i) const;

private:
    std::vector<char*> cells;
    QVector<QString> names;
    QVector<MetaInfo> metas;
    QVector<SortInfos> sorts;
};
