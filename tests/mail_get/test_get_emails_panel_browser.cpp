// The panel's mailbox browser against dovecot and against a silent server.
#include "ActionGetEmails.h"
#include "Interface_ActionGetEmails.h"
#include "Interface_SelectMailbox.h"
#include "MailboxTableModel.h"

#include "../peers/DovecotPeer.h"
#include "../peers/PeerProcess.h"
#include "../support/QtTestApp.h"
#include "../webservices/PanelTestSupport.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QProgressDialog>
#include <QSslConfiguration>
#include <QTableView>
#include <QTcpServer>
#include <QTemporaryDir>

// Clicks the panel's browse button on real widgets and checks what reaches the action, the host's
// log and the panel's signal. The browse runs inside the click, so whatever must act during it (a
// ChooserDriver, a ticker, a delayed Cancel) is a timer set up beforehand and served by the event
// loop that runs meanwhile. The tests share one dovecot peer and its certificates, and they steer
// TLS trust through the process-wide default QSslConfiguration. Each test works in its own
// temporary directory, which must still be empty at the end.
QUORVANE_TEST_APP(QApplication);

using namespace panel_test;
using quorvane_test::DovecotPeer;
using quorvane_test::PeerProcess;
using quorvane_test::TestCertificates;
using A = ActionGetEmails;
using Panel = Interface_ActionGetEmails;

namespace {

// The host's log, written from the browse's worker thread too.
class LoggingHost : public quorvane_test::RecordingHost {
public:
    // The level is stored as a prefix of the text, so a test matches level and message in one
    // string, such as "4 Logging in ...".
    void addLog(int level, const QString& text) override {
        QMutexLocker lock(&mutex);
        lines << QString::number(level) + " " + text;
    }
    // Returns a copy taken under the lock, so a test can walk the lines without holding the mutex.
    QStringList logged() {
        QMutexLocker lock(&mutex);
        return lines;
    }

private:
    QMutex mutex;
    QStringList lines;
};

// Answers the chooser when it opens: picks the row named `pick`, or cancels
// when there is none; keeps the names it offered and the names it showed.
class ChooserDriver {
public:
    // Must exist before the browse button is clicked, since that click does not return until the
    // chooser is closed. The timer then polls every 20 ms from within the modal event loop.
    explicit ChooserDriver(const QString& pick) : pick(pick) {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* chooser = qobject_cast<Interface_SelectMailbox*>(QApplication::activeModalWidget());
            // Another modal widget, such as the progress dialog, fails the cast too, so polling
            // goes on until the chooser itself is active.
            if (!chooser) return;
            ++opened;
            offered = chooser->model()->names();
            // Both lists are replaced at each opening, while the counter adds up over the driver's
            // life. One driver can therefore serve several browses.
            shown.clear();
            for (int r = 0; r < offered.size(); ++r) shown << chooser->model()->index(r, 0).data().toString();
            // The lambda captures only this, and the constructor's parameter hides the member of
            // the same name, hence this->pick. The index found in names() is used as the table
            // row, so names and rows must be in the same order.
            const int row = offered.indexOf(this->pick);
            if (row >= 0) {
                chooser->findChild<QTableView*>(QStringLiteral("tableView"))->selectRow(row);
                chooser->findChild<QPushButton*>(QStringLiteral("pbOk"))->click();
            } else {
                chooser->findChild<QPushButton*>(QStringLiteral("pbCancel"))->click();
            }
        });
        timer.start();
    }
    QString pick;
    int opened = 0;
    QStringList offered;
    QStringList shown;

private:
    QTimer timer;
};

// Starting dovecot is left to the suite's set-up, so the mailboxes are common to the tests; the
// working directory belongs to a single test.
class Browser : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certs = new TestCertificates;
        // INBOX and Archive with sub-mailboxes; a name beyond ASCII.
        peer = new DovecotPeer({QStringLiteral("--user"), QStringLiteral("ann:pw ann"), QStringLiteral("--mailbox"),
                                QStringLiteral("INBOX/Reports"), QStringLiteral("--mailbox"), QStringLiteral("Archive/2023"),
                                QStringLiteral("--mailbox"), QStringLiteral("Entw\u00fcrfe")},
                               certs);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        // Copied before the test CA is added below, so a browse under this configuration has no
        // reason to accept the peer's certificate.
        untrusted = new QSslConfiguration(config);
        // Changing the local copy has no effect on connections until it is set as the default,
        // which new sockets start from.
        config.addCaCertificates(QSslCertificate::fromPath(certs->caCert));
        QSslConfiguration::setDefaultConfiguration(config);
    }
    static void TearDownTestSuite() {
        delete peer;
        delete certs;
        delete untrusted;
    }
    void SetUp() override {
        ASSERT_TRUE(certs->ok) << certs->error.toStdString();
        ASSERT_TRUE(peer->ok()) << peer->error().toStdString();
        ASSERT_TRUE(workDir.isValid());
        previousDir = QDir::currentPath();
        // A relative path used by the client would now land in workDir, where TearDown looks for
        // leftovers.
        QDir::setCurrent(workDir.path());
    }
    void TearDown() override {
        // The client makes no folder of its own.
        EXPECT_TRUE(QDir(workDir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        // Leaves workDir before its destructor removes it.
        QDir::setCurrent(previousDir);
    }

    // The values go into the XML unescaped, so they must not hold an apostrophe, "&" or "<". The
    // mailbox 'Kept' is a marker: finding it afterwards shows that no choice was stored.
    static QString element(const QString& server, int port, bool ssl, const QString& password) {
        return QStringLiteral("<GetEmails server='%1' port='%2' ssl='%3' login='ann' password='%4' mailbox='Kept' "
                              "readTimeOut='5000' writeTimeOut='5000'/>")
            .arg(server)
            .arg(port)
            .arg(ssl ? 1 : 0)
            .arg(password);
    }

    static TestCertificates* certs;
    static DovecotPeer* peer;
    static QSslConfiguration* untrusted;
    QTemporaryDir workDir;
    QString previousDir;
};

TestCertificates* Browser::certs = nullptr;
DovecotPeer* Browser::peer = nullptr;
QSslConfiguration* Browser::untrusted = nullptr;

// The server and port being typed are used: the panel commits them first.
TEST_F(Browser, ListsTheSelectableMailboxesAndStoresTheChoice) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "imaps" : "imap");
        LoggingHost host;
        // The action starts with an address that cannot work, so the chooser can open only if the
        // browse uses what is put into the fields below.
        auto action = makeAction<A>(element(QStringLiteral("nowhere.invalid"), 1, tls, QStringLiteral("pw ann")));
        Panel panel(nullptr, action.get());
        int changed = 0;
        QObject::connect(&panel, &UpdateClassWidget::propertiesChanged, [&] { ++changed; });
        child<QLineEdit>(&panel, "leServer")->setText(tls ? peer->host() : peer->plainHost());
        typeWithoutConfirming(child<QSpinBox>(&panel, "sbPort"),
                              QString::number(tls ? peer->imapsPort() : peer->imapPort()));
        ChooserDriver driver(QStringLiteral("[Folder]/Sent Mail"));
        child<QPushButton>(&panel, "pbBrowse")->click();
        EXPECT_EQ(driver.opened, 1) << host.logged().join('\n').toStdString();
        for (const char* name : {"INBOX", "INBOX/Reports", "Archive", "Archive/2023", "[Folder]/Sent Mail", "Trash"})
            EXPECT_TRUE(driver.offered.contains(QLatin1String(name))) << name;
        EXPECT_FALSE(driver.offered.contains("[Folder]"));
        // Shown decoded, kept as the server names it.
        const int drafts = driver.offered.indexOf("Entw&APw-rfe");
        ASSERT_GE(drafts, 0) << driver.offered.join(' ').toStdString();
        // IMAP's modified UTF-7 writes a character beyond ASCII as base64 of its UTF-16 bytes
        // between "&" and "-": U+00FC is 00 FC, which gives "APw".
        EXPECT_EQ(driver.shown.value(drafts), QStringLiteral("Entw\u00fcrfe"));
        EXPECT_EQ(action->mailbox, "[Folder]/Sent Mail");
        EXPECT_EQ(child<QLineEdit>(&panel, "leMailbox")->text(), "[Folder]/Sent Mail");
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(host.modified, 2);  // the committed server and port
        const QStringList log = host.logged();
        for (const char* line : {"4 Initializing ...", "4 Logging in ...", "4 Getting List of Mailboxes ..."})
            EXPECT_TRUE(log.contains(QString::fromLatin1(line))) << line;
        for (const QString& l : log) EXPECT_FALSE(l.contains("pw ann")) << l.toStdString();
        // The same choice again changes nothing.
        child<QPushButton>(&panel, "pbBrowse")->click();
        EXPECT_EQ(driver.opened, 2);
        EXPECT_EQ(changed, 1);
    }
}

TEST_F(Browser, FailuresOpenNoChooserAndKeepTheMailbox) {
    // Listening without a port number makes the system pick a free one. Closing the socket again
    // leaves a port where a connection should be refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const int closedPort = closed.serverPort();
    closed.close();
    const struct {
        const char* what;
        QString element;
        bool untrustedCa;
        // A prefix, not a whole line: "1 " accepts any message of level 1, as the wording of
        // connection errors can vary.
        const char* logged;
    } cases[] = {
        {"wrong password", element(peer->host(), peer->imapsPort(), true, QStringLiteral("wrong")), false,
         "1 Could not login!"},
        {"closed port", element(QStringLiteral("127.0.0.1"), closedPort, false, QStringLiteral("pw ann")), false,
         "1 "},
        {"untrusted certificate", element(peer->host(), peer->imapsPort(), true, QStringLiteral("pw ann")), true,
         "1 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoggingHost host;
        auto action = makeAction<A>(c.element);
        Panel panel(nullptr, action.get());
        int changed = 0;
        QObject::connect(&panel, &UpdateClassWidget::propertiesChanged, [&] { ++changed; });
        const QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
        // The default is swapped only around the click and put back before the checks, so the next
        // case starts with the test CA trusted.
        if (c.untrustedCa) QSslConfiguration::setDefaultConfiguration(*untrusted);
        // Names a mailbox that exists, so a chooser opened by mistake would replace 'Kept' rather
        // than be cancelled unnoticed.
        ChooserDriver driver(QStringLiteral("INBOX"));
        child<QPushButton>(&panel, "pbBrowse")->click();
        QSslConfiguration::setDefaultConfiguration(trusted);
        EXPECT_EQ(driver.opened, 0);
        EXPECT_EQ(action->mailbox, "Kept");
        EXPECT_EQ(changed, 0);
        // Nothing was typed in this test, so committing the fields before the browse has nothing
        // to report.
        EXPECT_EQ(host.modified, 0);
        const QStringList log = host.logged();
        EXPECT_TRUE(log.contains("4 Initializing ..."));
        bool found = false;
        for (const QString& l : log) found = found || l.startsWith(QString::fromLatin1(c.logged));
        EXPECT_TRUE(found) << log.join('\n').toStdString();
    }
}

// A server that accepts and never greets: the user-interface thread keeps
// serving events and Cancel ends the browse within a second.
TEST_F(Browser, CancelEndsABrowseOfASilentServer) {
    PeerProcess silent(QStringLiteral("http_peer.py"), {QStringLiteral("stall"), QStringLiteral("--stall-bytes"),
                                                        QStringLiteral("0")});
    ASSERT_TRUE(silent.ok()) << silent.error().toStdString();
    LoggingHost host;
    // With time-outs of 60 s, a browse that ends inside the limits below was ended by Cancel and
    // not by a read giving up.
    auto action = makeAction<A>(
        QStringLiteral("<GetEmails server='127.0.0.1' port='%1' ssl='0' login='ann' password='x' mailbox='Kept' "
                       "readTimeOut='60000' writeTimeOut='60000'/>")
            .arg(silent.port()));
    Panel panel(nullptr, action.get());
    ChooserDriver driver(QStringLiteral("INBOX"));
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // The ticks advance only while this thread serves events; a blocking wait would leave the
    // count near zero.
    ticker.start(10);
    QElapsedTimer sinceCancel;
    bool sawProgress = false;
    // Scheduled before the click, it fires 1.5 s into the browse. The clock starts after the
    // screenshot, so saving the picture does not count towards the time Cancel takes.
    QTimer::singleShot(1500, [&] {
        auto* progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        sawProgress = progress != nullptr;
        if (progress) screenshot(progress, QStringLiteral("GetEmails_mailboxBrowseProgress"));
        sinceCancel.start();
        if (progress) progress->findChild<QPushButton*>()->click();
    });
    QElapsedTimer total;
    total.start();
    child<QPushButton>(&panel, "pbBrowse")->click();
    EXPECT_TRUE(sawProgress);
    // Stays invalid if the browse returned before the single shot fired, and elapsed() would then
    // mean nothing.
    ASSERT_TRUE(sinceCancel.isValid());
    EXPECT_LT(sinceCancel.elapsed(), 1000);
    // Covers the 1.5 s before Cancel and the screenshot as well, with room for a slow machine.
    EXPECT_LT(total.elapsed(), 5000);
    EXPECT_GT(ticks, 50);  // about 150 while the browse waited
    EXPECT_EQ(driver.opened, 0);
    EXPECT_EQ(action->mailbox, "Kept");
}

}  // namespace
