#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

class ActionGetEmails;
class QWidget;

// The mailbox browser of the "GetEmails" panel. The exchange with the IMAP
// server (connect, log in, list, disconnect) runs on a worker thread of its
// own, with a client and a listener of its own, behind a modal progress
// dialog: the user-interface thread keeps serving events, and Cancel closes
// the dialog at once and stops the client at its next transport step. The
// chooser opens only after a finished listing with at least one line.
class MailboxBrowser {
public:
    // The mailbox the user chose, "" when none was (failure, cancel, no line).
    static QString browse(QWidget* panel, const ActionGetEmails& action);
    // The listing lines, or none when the browse failed or was cancelled.
    static QList<QByteArray> listMailboxes(QWidget* panel, const ActionGetEmails& action, bool* finished);
};
