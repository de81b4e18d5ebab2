#pragma once
#include "MainUI.h"
#include <QHash>
#include <QStringList>

// The host behind a panel that `quorvane edit` shows: it notes whether the
// document was modified and offers, in the column chooser, the columns
// known for each input pin of the edited action.
class EditorHost : public MainUIBackend {
public:
    bool modified = false;
    int logLevel = 4;
    QHash<int, QStringList> columnsByPin;

    void addLog(int level, const QString& text) override;
    void documentWasModified() override { modified = true; }
    QString selectColumn(QWidget* parent, QuorvaneGraph* graph, const QString& current, int pin, ActionItem* action,
                         bool* confirmed, PinOutMetaData* meta) override;
    QStringList selectColumns(QWidget* parent, QuorvaneGraph* graph, const QStringList& current, int pin,
                              ActionItem* action, bool* confirmed, PinOutMetaData* meta) override;
};
