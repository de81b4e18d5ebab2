#pragma once
#include <QAbstractTableModel>
#include <QStringList>

// The mailboxes offered by the chooser: a name and its special-use
// attributes per row; the name is shown as the user reads it and kept as
// the server gives it. Fixed after construction.
class MailboxTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    MailboxTableModel(const QStringList& names, const QStringList& shownNames, const QStringList& attributes,
                      QObject* parent);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const QStringList& names() const { return names_; }
    const QStringList& attributes() const { return attributes_; }

private:
    QStringList names_;
    QStringList shownNames_;
    QStringList attributes_;
};
