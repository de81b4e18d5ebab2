#pragma once
#include <QList>
#include <QStringList>

// The choice columns of an EnhancedTableDelegate: columns[k] holds an index
// into items[k]. The two lists have the same length.
struct ComboBoxColumns {
    QList<int> columns;
    QList<QStringList> items;
};
