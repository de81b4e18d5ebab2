#pragma once
#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QString>
#include <memory>

class MailboxTableModel;
class Ui_Interface_SelectMailbox;

// The modal chooser of the IMAP mailbox: offers the mailboxes of a mailbox
// listing that can be selected, their names decoded. selectedMailbox holds
// the choice after the dialog ran: the name as the server gives it, "INBOX"
// for the mailbox marked \Inbox, or "".
class Interface_SelectMailbox : public QDialog {
    Q_OBJECT
public:
    // `lines`: `(attributes) delimiter name`, the name an atom, a quoted
    // string or a literal ({n} and its n bytes).
    Interface_SelectMailbox(QWidget* parent, const QList<QByteArray>& lines);
    ~Interface_SelectMailbox() override;

    // The name and the attribute text of one line; false when the line
    // offers no mailbox (another shape, or one marked \Noselect or
    // \NonExistent). \HasChildren and \HasNoChildren are left out.
    static bool parseLine(const QByteArray& line, QString* name, QString* attributes);
    // A name in the modified UTF-7 of IMAP as a user reads it; one that is
    // not well formed stays as it is.
    static QString shownName(const QString& name);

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
