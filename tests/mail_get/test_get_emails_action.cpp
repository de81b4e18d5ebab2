// "GetEmails": its settings, its columns and the row of a run without remote
// work in process; then whole runs through `quorvane run` against dovecot
// over IMAP and POP3 (rows, files, what stays on the server).
#include "ActionGetEmails.h"
#include "GlobalParameters.h"
#include "MainUI.h"
#include "OneRow.h"
#include "WideOStream.h"
#include "XMLNode.h"

#include "FetchedMail.h"
#include "GetEmailsGraph.h"
#include "../peers/DovecotPeer.h"
#include "../support/QtTestApp.h"
#include "../support/QuorvaneRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <thread>

namespace {

QUORVANE_TEST_APP(QCoreApplication);

using quorvane_test::DovecotPeer;
using quorvane_test::GetEmailsGraph;
using quorvane_test::RunResult;
using quorvane_test::runQuorvane;

// The cases compare only the end of this text, so what save() writes at the head of the element is
// left open.
QString saved(ActionItem& a) {
    WideOStream out;
    a.save(out, QStringLiteral("GetEmails"));
    return out.str();
}

// The attributes go into the element verbatim, so a value holding a double quote must come in
// single quotes, as the password below does. An empty string gives an element with no attributes,
// which leaves each setting at its default.
XMLNode element(const QString& attributes) {
    return XMLNode::parseString(QStringLiteral("<GetEmails %1/>").arg(attributes));
}

TEST(GetEmailsSettings, SaveWritesWhatDiffersAndNeverTheClearPassword) {
    struct Case {
        const char* attributes;
        // The order here is the one save() writes, not the one read: "port='143' ssl='0'" comes
        // back as ssl, then port.
        const char* saved;  // after the element head
    } cases[] = {
        {"", "/>\n"},
        {"port='143' ssl='0'", " ssl='0' port='143'/>\n"},
        {"protocol='POP3'", "/>\n"},  // only the exact "pop3" selects POP3
        {"protocol='pop3' postAction='2' content='15' older='30'",
         " postAction='2' protocol='pop3' content='15' older='30'/>\n"},
        {"purge='1' deleteSeenOnly='0' getUnseenOnly='0' mailbox='Sent' imageFolder='/tmp/i'",
         " purge='1' deleteSeenOnly='0' getUnseenOnly='0' mailbox='Sent' imageFolder='/tmp/i'/>\n"},
    };
    for (const Case& c : cases) {
        ActionGetEmails a(element(QLatin1String(c.attributes)), nullptr);
        const QString text = saved(a);
        EXPECT_TRUE(text.endsWith(QLatin1String(c.saved))) << c.attributes << " -> " << text.toStdString();
    }
    // This is a password in clear, as a hand-written graph may hold it; the constructor takes it
    // as it stands.
    ActionGetEmails clear(element(QStringLiteral("password='s3cr\"et' login='me'")), nullptr);
    EXPECT_EQ(clear.password.value(), QStringLiteral("s3cr\"et"));
    const QString text = saved(clear);
    // The search uses only the part before the double quote. The whole password could be missing
    // from the text merely because XML escapes that quote, and the check would then pass with the
    // secret in sight.
    EXPECT_FALSE(text.contains(QLatin1String("s3cr"))) << text.toStdString();
    // The stored form must also be reversible: parsing the saved element again has to yield the
    // same password, quote included.
    ActionGetEmails back(XMLNode::parseString(text), nullptr);
    EXPECT_EQ(back.password.value(), QStringLiteral("s3cr\"et"));
    EXPECT_EQ(back.nInputPins, 0);
    EXPECT_EQ(back.getKeywords().value(0), QStringLiteral("in"));
}

class Recorder : public MainUIBackend {
public:
    // Level and text are joined into one string, so a single search such as "1 GetMail: ..."
    // checks both.
    void addLog(int level, const QString& text) override { lines << QStringLiteral("%1 %2").arg(level).arg(text); }
    QStringList lines;
};

// Without remote work a read run gives one row of missing cells in the
// columns `content` asks for, a purge run none; no connection is tried.
TEST(GetEmailsRun, NoRemoteWorkRow) {
    // The five header columns are there even for 0. Setting the two low bits (3) adds Text and
    // Html; setting the next two as well (15) adds Images and Attachments.
    struct Case {
        int content;
        QStringList columns;
    } cases[] = {
        {0, {"Date", "From", "To", "Cc", "Subject"}},
        {3, {"Date", "From", "To", "Cc", "Subject", "Text", "Html"}},
        {15, {"Date", "From", "To", "Cc", "Subject", "Text", "Html", "Images", "Attachments"}},
    };
    for (const Case& c : cases) {
        GlobalParameters gp;
        gp.runState = GlobalParameters::Running;
        gp.noRemoteWork = 1;
        QTemporaryDir data;
        gp.dataDir = data.path();
        // The server is an address reserved for documentation, so the case depends on no real
        // host.
        ActionGetEmails a(element(QStringLiteral("content='%1' server='192.0.2.1'").arg(c.content)), &gp);
        ASSERT_FALSE(a.prepareRun());
        ActionItem::StepFunction step = a.setComputeStep();
        // True does not mean that a row exists: the purge run below and the failed run in the next
        // test return it too. That is why takeRowReady() and hasError are checked separately.
        EXPECT_TRUE(step(&a));
        ASSERT_TRUE(a.takeRowReady(0));
        OneRow* row = a.getOutputRowForOutputPin(0);
        QStringList names;
        for (int i = 0; i < row->getNumberOfColumns(); ++i) {
            names << row->colName(i);
            EXPECT_TRUE(row->isMissing(i));
        }
        EXPECT_EQ(names, c.columns);
        EXPECT_FALSE(a.hasError);
        // Closing comes before the look into the data folder, so that files left behind by close()
        // would be noticed as well.
        a.close();
        EXPECT_TRUE(QDir(data.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }
    GlobalParameters gp;
    gp.runState = GlobalParameters::Running;
    gp.noRemoteWork = 1;
    ActionGetEmails purge(element(QStringLiteral("purge='1'")), &gp);
    purge.prepareRun();
    EXPECT_TRUE(purge.setComputeStep()(&purge));
    EXPECT_FALSE(purge.takeRowReady(0));
}

// A stop during the reconnect sleep ends it at once and the read run fails.
TEST(GetEmailsRun, StopEndsTheReconnectSleep) {
    Recorder log;
    // The backend is a pointer to a local object, so it has to be reset before this test returns,
    // or later log calls would reach a dead Recorder.
    MainUI::setBackend(&log);
    GlobalParameters gp;
    gp.runState = GlobalParameters::Running;
    QTemporaryDir data;
    gp.dataDir = data.path();
    // Listening on port 0 lets the system pick a free port. The number must be read before
    // close(), and after it nobody listens there, so the connection attempt is refused at once.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    ActionGetEmails a(element(QStringLiteral("server='127.0.0.1' port='%1' ssl='0' wait='30' nMaxRetry='0'").arg(port)),
                      &gp);
    a.prepareRun();
    // The compute step blocks the main thread, so the stop has to come from another one. The 500
    // ms give the step time to reach its sleep, and the state changes before wakeAll() so that the
    // woken thread finds Stopping.
    std::thread stopper([&] {
        QThread::msleep(500);
        gp.runState = GlobalParameters::Stopping;
        a.wakeAll();
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(a.setComputeStep()(&a));
    // The thread holds references to gp and a, so it must end before they go out of scope.
    stopper.join();
    // A stop that works ends the step after about half a second, while a full sleep takes 30; 5
    // seconds tell them apart even on a slow machine.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(a.hasError);
    // This shows that the sleep was really entered; a run that failed earlier would also meet the
    // time limit.
    EXPECT_TRUE(log.lines.join('\n').contains(QLatin1String("1 GetMail: Reconnecting in 30 sec"))) << log.lines.join('\n').toStdString();
    MainUI::setBackend(nullptr);
}

const QByteArray kPlainMail =
    "Date: Wed, 6 Mar 2024 10:00:00 +0000\r\nFrom: c@example.org\r\nTo: b@example.org\r\nSubject: plain one\r\n\r\n"
    "hello\r\n";

// Through the runner: rows and files over IMAP and POP3; a read-only run
// keeps the flags, a deleting run deletes, and a mail whose attachment could
// not be saved stays on the server while the one read before it is deleted.
TEST(GetEmailsRunner, ReadsDovecotIntoRowsAndFiles) {
    DovecotPeer dovecot;
    ASSERT_TRUE(dovecot.ok()) << dovecot.error().toStdString();
    struct Case {
        const char* protocol;
        int postAction;
        bool unsavable;  // the attachment folder cannot be made
        int code;
        int rows;
        int left;  // mails on the server afterwards (the mail read before the unsavable one is deleted)
    } cases[] = {
        {"imap", 0, false, 0, 2, 2}, {"imap", 2, false, 0, 2, 0}, {"pop3", 0, false, 0, 2, 2},
        {"pop3", 2, false, 0, 2, 0}, {"imap", 2, true, 1, 1, 1},  {"pop3", 2, true, 1, 1, 1},
    };
    int userIndex = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 post %2%3").arg(QLatin1String(c.protocol)).arg(c.postAction)
                         .arg(c.unsavable ? " unsavable" : "").toStdString());
        // Six cases share four users, so the last two meet used mailboxes: the fifth gets user 0,
        // whose first run left two mails. Without the emptying below, its count at the end would
        // be wrong.
        const DovecotPeer::User who = dovecot.user(userIndex++ % 4);
        // Empty the mailbox, then two mails.
        for (const QJsonValue& m : dovecot.check(QStringLiteral("imap"), who, {QStringLiteral("flags"), QStringLiteral("INBOX")}).toArray())
            dovecot.check(QStringLiteral("imap"), who, {QStringLiteral("expunge"), QStringLiteral("INBOX"),
                                                        QString::number(m.toObject().value(QStringLiteral("uid")).toInt())});
        ASSERT_FALSE(dovecot.seed(who.name, QStringLiteral("INBOX"), kAttachmentMail).isEmpty());
        // The order of seeding matters: the unsavable cases expect this later mail to be read
        // first, so that it has its row and is deleted before the attachment mail fails.
        ASSERT_FALSE(dovecot.seed(who.name, QStringLiteral("INBOX"), kPlainMail).isEmpty());
        QTemporaryDir dir;
        const QString attachments = c.unsavable ? dir.filePath(QStringLiteral("file/sub")) : dir.filePath(QStringLiteral("att"));
        // A regular file stands where the parent folder should be, so "file/sub" cannot be
        // created, not even by root, whom permission bits would not stop.
        if (c.unsavable) {
            QFile f(dir.filePath(QStringLiteral("file")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        const bool imap = QLatin1String(c.protocol) == QLatin1String("imap");
        const QString out = dir.filePath(QStringLiteral("out.csv"));
        // The example graph with this server and log-in written in.
        const QString g = GetEmailsGraph{dovecot.plainHost(), quint16(imap ? dovecot.imapPort() : dovecot.pop3Port()),
                                         QLatin1String(c.protocol), who.name, who.password, c.postAction}
                              .write(dir.path());
        ASSERT_FALSE(g.isEmpty());
        const RunResult r = runQuorvane(
            {QStringLiteral("run"), g, QStringLiteral("--out"), QStringLiteral("mails=") + out,
             QStringLiteral("--var"), QStringLiteral("IMAGES=") + dir.filePath(QStringLiteral("img")),
             QStringLiteral("--var"), QStringLiteral("ATTACHMENTS=") + attachments},
            {}, dir.path());
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        // This is checked for failing runs too, whose error output is the likelier place for
        // log-in details.
        EXPECT_FALSE(r.err.contains(who.password)) << r.err.toStdString();
        QFile csv(out);
        // A missing output file reads as an empty table, so the checks below fail and report it.
        const QByteArray table = csv.open(QIODevice::ReadOnly) ? csv.readAll() : QByteArray();
        // Both mails go to this address, and the commas tie the match to a whole To cell, so each
        // match is one row.
        EXPECT_EQ(table.count(",b@example.org,"), c.rows) << table.constData();
        EXPECT_TRUE(table.startsWith("Date,From,To,Cc,Subject,Text,Html,Images,Attachments")) << table.constData();
        EXPECT_TRUE(table.contains("plain one"));
        if (!c.unsavable) {
            EXPECT_TRUE(table.contains("report.bin"));
            QFile f(dir.filePath(QStringLiteral("att/report.bin")));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), QByteArray::fromBase64("AAECAwQF/w=="));
        } else {
            EXPECT_FALSE(table.contains("with file"));
            // A mail marked as deleted but not yet expunged would still be counted below, so its
            // flags are checked as well.
            for (const QJsonValue& m : dovecot.check(QStringLiteral("imap"), who, {QStringLiteral("flags"), QStringLiteral("INBOX")}).toArray())
                if (m.toObject().value(QStringLiteral("subject")).toString() == QLatin1String("with file"))
                    EXPECT_FALSE(m.toObject().value(QStringLiteral("flags")).toArray().contains(QStringLiteral("\\Deleted")));
        }
        // The count is taken over IMAP for POP3 runs too. Of two seeded mails, reading leaves 2,
        // deleting leaves 0, and an unsavable attachment leaves 1.
        EXPECT_EQ(dovecot.check(QStringLiteral("imap"), who, {QStringLiteral("flags"), QStringLiteral("INBOX")})
                      .toArray().size(), c.left);
        // Fetching a body over IMAP normally sets the \Seen flag, so empty flags show that the run
        // read the mails without marking them.
        if (c.postAction == 0 && imap)
            for (const QJsonValue& m : dovecot.check(QStringLiteral("imap"), who, {QStringLiteral("flags"), QStringLiteral("INBOX")}).toArray())
                EXPECT_TRUE(m.toObject().value(QStringLiteral("flags")).toArray().isEmpty());
    }
}

}  // namespace
