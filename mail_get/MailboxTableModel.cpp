/*
 * Presents three parallel lists as a two-column table: row i takes its cells from index i of the
 * shown names and the attributes. The lists must therefore be equally long.
 */
#include "MailboxTableModel.h"

MailboxTableModel::MailboxTableModel(const QStringList& names, const QStringList& shownNames,
                                     const QStringList& attributes, QObject* parent)
    : QAbstractTableModel(parent), names_(names), shownNames_(shownNames), attributes_(attributes) {}

int MailboxTableModel::rowCount(const QModelIndex&) const { return names_.size(); }

int MailboxTableModel::columnCount(const QModelIndex&) const { return 2; }

QVariant MailboxTableModel::data(const QModelIndex& index, int role) const {
    // The row is checked against names_ alone, so a shorter list beside it would be read past its
    // end.
    if (!index.isValid() || role != Qt::DisplayRole || index.row() >= names_.size()) return QVariant();
    if (index.column() == 0) return shownNames_[index.row()];
    if (index.column() == 1) return attributes_[index.row()];
    return QVariant();
}

QVariant MailboxTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The tooltip repeats the title, and the rows are numbered from 1.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return QVariant();
    if (orientation == Qt::Vertical) return section + 1;
    if (section == 0) return QStringLiteral("Mailbox name");
    if (section == 1) return QStringLiteral("Mailbox Special-Use attributes");
    return QVariant();
}
