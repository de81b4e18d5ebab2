#pragma once
#include <QString>
#include <QStringList>
#include <QVector>

// The graph being edited, as the column chooser sees it: the column names
// offered on each input pin of an action.
class QuorvaneGraph {
public:
    QVector<QStringList> inputColumns;  // per input pin
};

// Optional meta-data of an output pin handed to the column chooser.
class PinOutMetaData {
public:
    QStringList columnNames;
};
