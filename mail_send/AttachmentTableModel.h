#pragma once
#include <QAbstractTableModel>
#include <functional>

class ActionSendEmails;
class Interface_ActionSendEmails;

// The attachment definitions of a "SendEmail" action as a table of four
// columns (ID, File, MIME Type, InlineFile?), one row per definition. It
// keeps no copy: every call reads or writes the action's list, and every
// write that changes a value marks the document modified.
class AttachmentTableModel : public QAbstractTableModel {
public:
    enum Column { IdColumn = 0, FileColumn = 1, TypeColumn = 2, InlineColumn = 3, ColumnCount = 4 };
    // What the file column shows while no file is chosen.
    static const char* const kNoFilePlaceholder;

    AttachmentTableModel(Interface_ActionSendEmails* panel, ActionSendEmails* action);
    ~AttachmentTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // The display role only; editors read their current text from it.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // The edit role only. Setting the file also sets the ID (the name after
    // the last "/") and the MIME type (by the name's suffix).
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Runs `change` on the action's list as a reset of the whole model, so
    // that the view reloads every row.
    void changeList(const std::function<void()>& change);

private:
    Interface_ActionSendEmails* panel;
    ActionSendEmails* action;
};
