#pragma once
#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QString>
#include <memory>

class MailboxTableModel;
class Ui_Interface_SelectMailbox;

// The modal chooser of the IMAP mailbox: offers the mailboxes of a mailbox
// listing that have no sub-mailboxes. selectedMailbox holds the choice after
// the dialog ran: the name, "INBOX" for the mailbox marked \Inbox, or "".
class Interface_SelectMailbox : public QDialog {
    Q_OBJECT
public:
    // `lines`: `(attributes) delimiter name`, the name an atom, a quoted
    // string or a literal ({n} and its n bytes).
    Interface_SelectMailbox(QWidget* parent, const QList<QByteArray>& lines);
    ~Interface_SelectMailbox() override;

    // The name and the attribute text of one line; false when the line
    // offers no mailbox (another shape, or a mailbox with sub-mailboxes).
    static bool parseLine(const QByteArray& line, QString* name, QString* attributes);

    QString selectedMailbox;
    MailboxTableModel* model() const { return model_; }

private slots:
    void on_pbOk_clicked();
    void on_pbCancel_clicked();

private:
    std::unique_ptr<Ui_Interface_SelectMailbox> form;
    Ui_Interface_SelectMailbox& ui;
    MailboxTableModel* model_ = nullptr;
};
