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

    char* col(int i) const { return cells[size_t(i)]; }
    char** getAllColForWrite() { return cells.data(); }
    char* const* getAllCol() const { return cells.data(); }

    // The cell as an integer: integer cells as they are, doubles truncated,
    // texts parsed as decimal integers (0 when missing or not a number).
    qint64 colAsKey(int i) const;
    // The cell as a double: NaN when missing or not a number.
    double colAsDouble(int i) const;
    // The cell as text: integers and doubles formatted, a missing cell gives a null QString.
    QString colAsString(int i) const;
    bool isMissing(int i) const;

private:
    std::vector<char*> cells;
    QVector<QString> names;
    QVector<MetaInfo> metas;
    QVector<SortInfos> sorts;
};
