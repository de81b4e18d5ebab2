/*
 * Presents the action's attachment definitions as a flat table, one row per definition. There is
 * no copy: reads and edits go straight to the action's vector, so a change counts at once and
 * marks the document as modified. Setting a file also rewrites the ID and the type of its row.
 * Adding or removing rows has to go through changeList, which tells the views about it.
 */
#include "AttachmentTableModel.h"
#include "ActionSendEmails.h"
#include "AttachmentSpec.h"
#include "MainUI.h"

// Shown in place of an empty file name and never stored by data(). The delegate compares the
// displayed text with it to tell "no file" from a path.
const char* const AttachmentTableModel::kNoFilePlaceholder = "<Click here!>";

AttachmentTableModel::AttachmentTableModel(Interface_ActionSendEmails* p, ActionSendEmails* a)
    : panel(p), action(a) {}

AttachmentTableModel::~AttachmentTableModel() = default;

int AttachmentTableModel::rowCount(const QModelIndex&) const { return int(action->attachments.size()); }

int AttachmentTableModel::columnCount(const QModelIndex&) const { return ColumnCount; }

QVariant AttachmentTableModel::data(const QModelIndex& index, int role) const {
    // The row check also rejects an index that outlived a shortened list, before the vector is
    // accessed.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return QVariant();
    const AttachmentSpec& spec = action->attachments[size_t(index.row())];
    switch (index.column()) {
    case IdColumn: return spec.id;
    case FileColumn: return spec.file.isEmpty() ? QString::fromLatin1(kNoFilePlaceholder) : spec.file;
    case TypeColumn: return spec.type;
    case InlineColumn: return spec.inlineFile;
    default: return QVariant();
    }
}

bool AttachmentTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Refused edits return false, whereas setting an equal value below returns true without
    // marking the document or signalling a change.
    if (role != Qt::EditRole || !index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount)
        return false;
    AttachmentSpec& spec = action->attachments[size_t(index.row())];
    QModelIndex first = index, last = index;
    switch (index.column()) {
    case IdColumn:
        if (spec.id == value.toString()) return true;
        spec.id = value.toString();
        break;
    case FileColumn: {
        const QString file = value.toString();
        if (spec.file == file) return true;
        // An ID or type entered by hand is overwritten here. "docs/a.pdf" gives the ID "a.pdf" and
        // "application/pdf"; a name without "/" makes lastIndexOf return -1, so mid(0) keeps all
        // of it. An emptied file gives an empty ID and the default type.
        spec.file = file;
        // Only "/" separates folders here: a path written with "\" is an ID as a whole.
        spec.id = file.mid(file.lastIndexOf(QLatin1Char('/')) + 1);
        spec.type = mimeTypeForFileName(spec.id);
        // Three cells have changed, so the signal has to span from the ID to the type and not just
        // the edited cell.
        first = index.sibling(index.row(), IdColumn);
        last = index.sibling(index.row(), TypeColumn);
        break;
    }
    case TypeColumn:
        if (spec.type == value.toString()) return true;
        spec.type = value.toString();
        break;
    case InlineColumn:
        if (spec.inlineFile == value.toBool()) return true;
        spec.inlineFile = value.toBool();
        break;
    }
    MainUI::documentWasModified();
    emit dataChanged(first, last);
    return true;
}

QVariant AttachmentTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return QVariant();
    switch (section) {
    case IdColumn: return QStringLiteral("ID");
    case FileColumn: return QStringLiteral("File");
    case TypeColumn: return QStringLiteral("MIME Type");
    case InlineColumn: return QStringLiteral("InlineFile?");
    default: return QVariant();
    }
}

Qt::ItemFlags AttachmentTableModel::flags(const QModelIndex& index) const {
    return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
}

// The callback must make its changes to the vector before it returns, as they have to fall between
// the begin and end of the reset. Indexes taken earlier are invalid afterwards.
void AttachmentTableModel::changeList(const std::function<void()>& change) {
    beginResetModel();
    change();
    endResetModel();
    emit layoutChanged();
}
