/*
 * Supplies the editors of the attachment table and turns mouse clicks into edits. Values are read
 * from the model through its display role and written back through setData with the edit role,
 * whether they come from an editor or from the file dialog. The type editor spans several calls:
 * setEditorData remembers the combo box, a later mouse release in that column opens its list, and
 * setModelData forgets it after the commit.
 */
#include "AttachmentTableDelegate.h"
#include "ActionSendEmails.h"
#include "AttachmentTableModel.h"
#include "MainUI.h"
#include "PanelConventions.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTableView>

AttachmentTableDelegate::AttachmentTableDelegate(QTableView* v, ActionSendEmails* a)
    : EnhancedTableDelegate({AttachmentTableModel::InlineColumn}, {}, {}, ComboBoxColumns{}), view(v), action(a) {}

const QStringList& AttachmentTableDelegate::mimeTypes() {
    // Holds each type that mimeTypeForFileName can return, so a type derived from a file name is
    // also found in the list. Keep the two in step when adding one.
    static const QStringList types = {
        QStringLiteral("application/octet-stream"), QStringLiteral("application/pdf"), QStringLiteral("application/zip"),
        QStringLiteral("application/gzip"),         QStringLiteral("application/xml"), QStringLiteral("image/jpg"),
        QStringLiteral("image/png"),                QStringLiteral("image/gif"),       QStringLiteral("image/tiff"),
        QStringLiteral("audio/mpeg"),               QStringLiteral("audio/vnd.wave"),  QStringLiteral("video/mpeg")};
    return types;
}

QWidget* AttachmentTableDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                               const QModelIndex& index) const {
    if (index.column() != AttachmentTableModel::TypeColumn)
        return EnhancedTableDelegate::createEditor(parent, option, index);
    auto* combo = new QComboBox(parent);
    // Editable, so that a type outside the list can be typed; setModelData stores the text and not
    // a list position.
    combo->setEditable(true);
    combo->setStyleSheet(PanelConventions::popupWidthStyleSheet(kTypePopupUnits * MainUI::pixelSize()));
    combo->addItems(mimeTypes());
    return combo;
}

void AttachmentTableDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    // The base first: for the type column it would put the (absent) edit
    // role value into the combo's text.
    EnhancedTableDelegate::setEditorData(editor, index);
    // The model answers the display role only, so asking for the edit role would give an empty
    // value here.
    const QString shown = index.data(Qt::DisplayRole).toString();
    if (index.column() == AttachmentTableModel::TypeColumn) {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            combo->setEditText(shown);
            // Remembered only now that the combo shows the model's value; editorEvent opens the
            // list on the release of the button.
            openTypeCombo = combo;
        }
    } else if (index.column() == AttachmentTableModel::FileColumn &&
               shown == QLatin1String(AttachmentTableModel::kNoFilePlaceholder)) {
        // Typing a path starts from an empty field, not from the placeholder,
        // which would otherwise be stored as the file when the edit ends.
        if (auto* line = qobject_cast<QLineEdit*>(editor)) line->clear();
    }
}

void AttachmentTableDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                           const QModelIndex& index) const {
    if (index.column() != AttachmentTableModel::TypeColumn)
        return EnhancedTableDelegate::setModelData(editor, model, index);
    if (auto* combo = qobject_cast<QComboBox*>(editor)) model->setData(index, combo->currentText(), Qt::EditRole);
    // The commit ends this editor's use, so a later release must not open its list again, even if
    // the view has not yet destroyed the widget.
    openTypeCombo = nullptr;
}

QString AttachmentTableDelegate::chooseFile(const QString& startPath) {
    return QFileDialog::getOpenFileName(view, QCoreApplication::translate("EnhancedTableDelegate", "Open Attachement"),
                                        startPath, QCoreApplication::translate("EnhancedTableDelegate", "All files (*)"));
}

bool AttachmentTableDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                          const QStyleOptionViewItem& option, const QModelIndex& index) {
    // An invalid index counts as handled, so neither the code below nor the base has to deal with
    // it.
    if (!isValid(index)) return true;
    const int col = index.column();
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (col == AttachmentTableModel::FileColumn) {
            // Without the left button held, the path is edited as text in the cell, which bypasses
            // the dialog and the path contraction below.
            if (!(mouse->buttons() & Qt::LeftButton)) {
                view->edit(index);
                return true;
            }
            GlobalParameters* context = action->globalParameters;
            const QString shown = index.data(Qt::DisplayRole).toString();
            // The dialog starts at the expanded path of the current file. With no file yet it
            // starts in the context's data folder, or with an empty path when there is no context.
            QString start;
            if (shown != QLatin1String(AttachmentTableModel::kNoFilePlaceholder)) start = action->expandFile(shown);
            else if (context) start = context->dataDirRead();
            const QString chosen = chooseFile(start);
            // A cancelled dialog leaves the row and the remembered folder as they were.
            if (chosen.isEmpty()) return true;
            QString stored = chosen;
            if (context) {
                // The full chosen path updates the data folder, but the contracted form is what
                // gets stored; expandFile is applied to it again when the dialog is next opened.
                context->setDataDirRead(chosen);
                stored = context->contractFile(chosen);
            }
            // This also replaces the row's ID and type, which the model derives from the new file
            // name.
            model->setData(index, stored, Qt::EditRole);
            return true;
        }
        if (mouse->buttons() & Qt::RightButton) {
            view->edit(index);
            return true;
        }
    }
    // Releases end here for every column, so the base never sees one. The list is opened only if a
    // type editor is still alive; the pointer is null otherwise.
    if (event->type() == QEvent::MouseButtonRelease) {
        if (col == AttachmentTableModel::TypeColumn && openTypeCombo) openTypeCombo->showPopup();
        return true;
    }
    return EnhancedTableDelegate::editorEvent(event, model, option, index);
}
