#pragma once
#include "EnhancedTableDelegate.h"
#include <QPointer>

class ActionSendEmails;
class QComboBox;
class QTableView;

// The editors of the attachment table: a file dialog on a left click in the
// file column (a right click types the path instead), an editable list of
// MIME types whose list drops down when the click is released, and the
// check box of the inline column (the base's).
class AttachmentTableDelegate : public EnhancedTableDelegate {
public:
    AttachmentTableDelegate(QTableView* view, ActionSendEmails* action);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // The MIME types the type editor offers, in their order.
    static const QStringList& mimeTypes();
    // The type editor's list is this many of the host's size units wide.
    static constexpr int kTypePopupUnits = 17;

protected:
    // The file dialog; a test may stand in for it. An empty name: cancelled.
    virtual QString chooseFile(const QString& startPath);

    QTableView* view;
    ActionSendEmails* action;
    // The type editor showing the model's value; QPointer: it becomes null
    // when the view destroys the editor without a commit (Escape).
    mutable QPointer<QComboBox> openTypeCombo;
};
