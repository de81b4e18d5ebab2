/*
 * Lists the mailboxes of a server on a worker thread while a modal dialog keeps the interface
 * alive, then lets the user pick one. The settings are copied before the thread starts, and the
 * lines are read only after it has been joined. The listener's run state is the one channel by
 * which the dialog stops the client.
 */
#include "MailboxBrowser.h"

#include "ActionGetEmails.h"
#include "GetMailIMAP.h"
#include "GetMailTimeoutIndex.h"
#include "Interface_SelectMailbox.h"
#include "MailboxBrowseListener.h"
#include "MainUI.h"

#include <QProgressDialog>
#include <QThread>

#include <memory>

namespace {

// A copy taken on the calling thread, so the worker never touches the action itself.
struct BrowseSettings {
    QString server;
    int port = 0;
    bool ssl = false;
    QString login;
    QString password;
    int readTimeOut = 0;
    int writeTimeOut = 0;
};

// Runs on the worker thread: the client is made, used and destroyed there,
// and reads nothing of the panel or the action.
QList<QByteArray> runBrowse(const BrowseSettings& s, MailboxBrowseListener* listener) {
    QList<QByteArray> lines;
    GetMailIMAP client;
    client.listener = listener;
    client.setRunState(listener->runState());
    client.setTimeout(GetMailTimeoutRead, s.readTimeOut);
    client.setTimeout(GetMailTimeoutWrite, s.writeTimeOut);
    // The connect and handshake limits follow the read setting, the close limit the write setting.
    client.setTimeout(GetMailTimeoutConnect, s.readTimeOut);
    client.setTimeout(GetMailTimeoutHandshake, s.readTimeOut);
    client.setTimeout(GetMailTimeoutClose, s.writeTimeOut);
    MainUI::addLog(4, QStringLiteral("Initializing ..."));
    if (client.connect(s.server, s.port, s.ssl)) {
        MainUI::addLog(4, QStringLiteral("Logging in ..."));
        if (client.login(s.login, s.password)) {
            MainUI::addLog(4, QStringLiteral("Getting List of Mailboxes ..."));
            // In an IMAP list pattern "*" matches names at every level of the hierarchy.
            lines = client.xlist(QStringLiteral("\"\""), QStringLiteral("*"));
        }
    }
    // Also reached when connecting or logging in failed; lines is then still empty.
    client.disconnect();
    return lines;
}

}  // namespace

QList<QByteArray> MailboxBrowser::listMailboxes(QWidget* panel, const ActionGetEmails& action, bool* finished) {
    BrowseSettings s;
    s.server = action.server;
    s.port = action.port;
    s.ssl = action.ssl;
    s.login = action.login;
    s.password = action.password.value();
    s.readTimeOut = action.readTimeOut;
    s.writeTimeOut = action.writeTimeOut;

    // Shared with the worker, which may still be between two transport
    // steps when a cancelled dialog returns: it is joined below.
    auto listener = std::make_shared<MailboxBrowseListener>();
    QList<QByteArray> lines;
    // The worker writes into lines by reference, so this function must not return before wait()
    // below; the settings and the listener pointer are captured by value.
    std::unique_ptr<QThread> worker(QThread::create([s, listener, &lines] { lines = runBrowse(s, listener.get()); }));

    QProgressDialog dialog(QObject::tr("Getting List of Mailboxes ..."), QObject::tr("Cancel"), 0, 0, panel);
    dialog.setObjectName(QStringLiteral("mailboxBrowseProgress"));
    dialog.setWindowTitle(QObject::tr("Select MailBox"));
    // Application-modal: the panel must not close under a running browse.
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setMinimumDuration(0);
    dialog.setAutoReset(false);
    dialog.setAutoClose(false);
    QObject::connect(&dialog, &QProgressDialog::canceled, [&] { listener->requestStop(); });
    // Queued because the signal comes from the worker, while the dialog may only be touched on its
    // own thread. A worker that ends before exec() starts is still noticed, as the event waits for
    // the dialog's loop.
    QObject::connect(worker.get(), &QThread::finished, &dialog, &QDialog::accept, Qt::QueuedConnection);
    worker->start();
    const bool done = dialog.exec() == QDialog::Accepted && worker->isFinished();
    // After a cancel this thread blocks in wait() until the client notices the stop; after a
    // normal end both calls have nothing left to do.
    listener->requestStop();
    worker->wait();
    // True means only that the worker ran to its end: a refused login also gives true, with an
    // empty list.
    if (finished) *finished = done;
    return done ? lines : QList<QByteArray>();
}

QString MailboxBrowser::browse(QWidget* panel, const ActionGetEmails& action) {
    bool finished = false;
    const QList<QByteArray> lines = listMailboxes(panel, action, &finished);
    if (!finished || lines.isEmpty()) return QString();
    Interface_SelectMailbox chooser(panel, lines);
    chooser.exec();
    return chooser.selectedMailbox;
}
