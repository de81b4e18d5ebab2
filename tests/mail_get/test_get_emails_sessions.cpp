// How a mail session ends, against dovecot: a TLS link cut in the middle of
// a mail (the next session is a new TLS connection, and the run still reads
// every mail once), an untrusted certificate, a server that never confirms
// the step that makes a post-action final (QUIT, EXPUNGE), rows that could
// not be put on disk before it, a run stopped from outside, a runner killed
// in the middle of a run, a run that ends on a mail it cannot save, and the
// log of a clean run. link_cutter.py sits between client and server where a
// link has to break.
#include "ActionGetEmails.h"
#include "GetMailIMAP.h"
#include "GetMailPOP3.h"
#include "PinIO.h"
#include "XMLNode.h"

#include "FetchedMail.h"
#include "GetEmailsGraph.h"
#include "../peers/DovecotPeer.h"
#include "../peers/TrustTestCa.h"
#include "../support/QtTestApp.h"
#include "../support/RecordingMailListener.h"
#include "../support/RunContext.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

QUORVANE_TEST_APP(QCoreApplication);

using quorvane_test::DovecotPeer;
using quorvane_test::GetEmailsGraph;
using quorvane_test::PeerProcess;
using quorvane_test::RecordingMailListener;
using quorvane_test::RunResult;

std::string all(const RecordingMailListener& listener) {
    return listener.lines.join(QLatin1Char('\n')).toStdString();
}

std::unique_ptr<GetMail> makeClient(bool imap, RecordingMailListener& listener, const QString& host, quint16 port,
                                    bool ssl, const DovecotPeer::User& who, int postAction, int maxRetry,
                                    const QTemporaryDir& files, int timeoutMs = 5000) {
    std::unique_ptr<GetMail> client;
    if (imap)
        client = std::make_unique<GetMailIMAP>();
    else
        client = std::make_unique<GetMailPOP3>();
    client->listener = &listener;
    for (int i = 1; i <= 5; ++i) client->setTimeout(i, timeoutMs);
    client->setParameters(host, port, ssl, who.name, who.password, QStringLiteral("INBOX"), 0, postAction, false,
                          false, 0, 3, 0, maxRetry, files.filePath(QStringLiteral("i")),
                          files.filePath(QStringLiteral("a")));
    return client;
}

QJsonArray inbox(const DovecotPeer& dovecot, const DovecotPeer::User& who) {
    return dovecot.check(QStringLiteral("imap"), who, {QStringLiteral("flags"), QStringLiteral("INBOX")}).toArray();
}

bool flagged(const QJsonValue& mail, const char* flag) {
    return mail.toObject().value(QStringLiteral("flags")).toArray().contains(QLatin1String(flag));
}

QString subjectOf(const QJsonValue& mail) {
    return mail.toObject().value(QStringLiteral("subject")).toString();
}

// A mail of about 40 KB, so that a cut at a byte count lands inside one.
QByteArray bigMail(int i) {
    QByteArray body;
    for (int line = 0; line < 500; ++line) body += QByteArray(78, char('a' + (line + i) % 26)) + "\r\n";
    return "Date: Tue, 5 Mar 2024 10:00:00 +0000\r\nFrom: a@example.org\r\nTo: b@example.org\r\nSubject: m" +
           QByteArray::number(i) + "\r\n\r\n" + body;
}

PeerProcess cutter(const QString& host, quint16 port, const QStringList& options) {
    return PeerProcess(QStringLiteral("link_cutter.py"),
                       QStringList{QStringLiteral("--target"), QStringLiteral("%1:%2").arg(host).arg(port)} + options);
}

// The first TLS session breaks half way through the second mail: the
// client reconnects with a new TLS handshake, and in the end every mail was
// read once and carries its post-action on the server.
TEST(GetMailSessions, TlsLinkCutMidMailReadsEveryMailOnce) {
    DovecotPeer dovecot;
    ASSERT_TRUE(dovecot.ok()) << dovecot.error().toStdString();
    quorvane_test::TrustTestCa trust(dovecot.caCert());
    struct Case {
        bool imap;
        int postAction;
    } cases[] = {{true, 1}, {true, 2}, {false, 2}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 post %2").arg(QLatin1String(c.imap ? "imaps" : "pop3s")).arg(c.postAction)
                         .toStdString());
        const DovecotPeer::User who = dovecot.user(n++);
        for (int i = 1; i <= 3; ++i)
            ASSERT_FALSE(dovecot.seed(who.name, QStringLiteral("INBOX"), bigMail(i)).isEmpty());
        // Greeting, handshake and log-in take a few KB: 64000 bytes end
        // inside the second mail.
        PeerProcess link = cutter(dovecot.host(), c.imap ? dovecot.imapsPort() : dovecot.pop3sPort(),
                                  {QStringLiteral("--cut-after"), QStringLiteral("64000")});
        ASSERT_TRUE(link.ok()) << link.error().toStdString();
        QTemporaryDir files;
        RecordingMailListener listener;
        QStringList subjects;
        bool confirmed = false;
        {
            auto client = makeClient(c.imap, listener, dovecot.host(), link.port(), true, who, c.postAction, 3, files);
            int r;
            while ((r = client->nextMail(0)) == 2) subjects << client->mail().headers[MailHeaderSubject];
            EXPECT_EQ(r, 1) << all(listener);
            confirmed = client->finishSession();
        }
        EXPECT_TRUE(confirmed) << all(listener);
        EXPECT_FALSE(listener.lines.filter(QStringLiteral("Lost connection")).isEmpty()) << all(listener);
        subjects.sort();
        EXPECT_EQ(subjects, (QStringList{QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m3")}));
        const QJsonArray left = inbox(dovecot, who);
        if (c.postAction == 2) {
            EXPECT_EQ(left.size(), 0);
        } else {
            EXPECT_EQ(left.size(), 3);
            for (const QJsonValue& m : left) EXPECT_TRUE(flagged(m, "\\Seen")) << subjectOf(m).toStdString();
        }
    }
}

// A certificate the client does not trust fails each attempt in its
// handshake, at once and for the same reason every time.
TEST(GetMailSessions, UntrustedCertificateFailsEveryAttemptAtOnce) {
    DovecotPeer dovecot;  // its own CA, not trusted here
    ASSERT_TRUE(dovecot.ok()) << dovecot.error().toStdString();
    for (const bool imap : {true, false}) {
        SCOPED_TRACE(imap ? "imaps" : "pop3s");
        QTemporaryDir files;
        RecordingMailListener listener;
        QElapsedTimer clock;
        clock.start();
        int r;
        {
            auto client = makeClient(imap, listener, dovecot.host(), imap ? dovecot.imapsPort() : dovecot.pop3sPort(),
                                     true, dovecot.user(0), 0, 3, files, 4000);
            r = client->nextMail(0);
        }
        EXPECT_EQ(r, 0);
        EXPECT_LT(clock.elapsed(), 4000) << all(listener);
        const QStringList failures = listener.lines.filter(QStringLiteral("0 FAIL: "));
        ASSERT_EQ(failures.size(), 3) << all(listener);
        EXPECT_TRUE(failures[0].contains(QLatin1String("certificate"))) << all(listener);
        for (const QString& f : failures) EXPECT_EQ(f, failures[0]);
    }
}

QByteArray plainMail(int i) {
    return "Date: Wed, 6 Mar 2024 10:00:00 +0000\r\nFrom: c@example.org\r\nTo: b@example.org\r\nSubject: plain " +
           QByteArray::number(i) + "\r\n\r\nhello\r\n";
}

// "plain 1" to "plain N" into the user's INBOX.
bool seedPlainMails(DovecotPeer& dovecot, const DovecotPeer::User& who, int count) {
    for (int i = 1; i <= count; ++i)
        if (dovecot.seed(who.name, QStringLiteral("INBOX"), plainMail(i)).isEmpty()) return false;
    return true;
}

// The settings of a "GetEmails" that deletes every mail it reads from who's INBOX.
XMLNode deletingRun(DovecotPeer& dovecot, const DovecotPeer::User& who, bool imap) {
    const QString attributes =
        QStringLiteral("server='%1' port='%2' ssl='0' protocol='%3' postAction='2' getUnseenOnly='0' "
                       "nMaxRetry='1' login='%4' password='%5'")
            .arg(dovecot.plainHost())
            .arg(imap ? dovecot.imapPort() : dovecot.pop3Port())
            .arg(QLatin1String(imap ? "imap" : "pop3"), who.name.toHtmlEscaped(), who.password.toHtmlEscaped());
    return XMLNode::parseString(QStringLiteral("<GetEmails %1/>").arg(attributes));
}

struct GraphRun {
    RunResult result;
    int rows = 0;
};

// The example graph against host:port; rows counted in its CSV output.
GraphRun runGraph(const QTemporaryDir& dir, const GetEmailsGraph& graph, const QStringList& options = {},
                  const QString& attachments = QString()) {
    GraphRun run;
    const QString path = graph.write(dir.path());
    if (path.isEmpty()) return run;
    const QString out = dir.filePath(QStringLiteral("out.csv"));
    const QString attachmentFolder = attachments.isEmpty() ? dir.filePath(QStringLiteral("att")) : attachments;
    const QStringList args{QStringLiteral("run"),
                           path,
                           QStringLiteral("--out"),
                           QStringLiteral("mails=") + out,
                           QStringLiteral("--var"),
                           QStringLiteral("IMAGES=") + dir.filePath(QStringLiteral("img")),
                           QStringLiteral("--var"),
                           QStringLiteral("ATTACHMENTS=") + attachmentFolder};
    run.result = quorvane_test::runQuorvane(args + options, {}, dir.path());
    QFile csv(out);
    if (csv.open(QIODevice::ReadOnly)) run.rows = csv.readAll().count(",b@example.org,");
    return run;
}

// The link drops when the client sends the command that makes the
// deletions final: the mails stay on the server, and the run ends in error
// saying how many and why.
TEST(GetEmailsSessionEnd, LostClosingStepEndsTheRunInError) {
    DovecotPeer dovecot;
    ASSERT_TRUE(dovecot.ok()) << dovecot.error().toStdString();
    struct Case {
        const char* protocol;
        const char* dropAt;
        const char* why;
    } cases[] = {
        {"pop3", "QUIT", "the server did not confirm QUIT"},
        {"imap", "EXPUNGE", "the server did not confirm EXPUNGE"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dropAt);
        const DovecotPeer::User who = dovecot.user(n++);
        ASSERT_TRUE(seedPlainMails(dovecot, who, 2));
        const bool imap = QLatin1String(c.protocol) == QLatin1String("imap");
        PeerProcess link = cutter(dovecot.plainHost(), imap ? dovecot.imapPort() : dovecot.pop3Port(),
                                  {QStringLiteral("--drop-at"), QLatin1String(c.dropAt)});
        ASSERT_TRUE(link.ok()) << link.error().toStdString();
        QTemporaryDir dir;
        const GraphRun run =
            runGraph(dir, GetEmailsGraph{dovecot.plainHost(), link.port(), QLatin1String(c.protocol), who.name,
                                         who.password, 2});
        EXPECT_EQ(run.result.code, 1) << run.result.err.toStdString();
        EXPECT_EQ(run.rows, 2);
        EXPECT_TRUE(run.result.err.contains(QStringLiteral("2 mails may still be on the server: ")))
            << run.result.err.toStdString();
        EXPECT_TRUE(run.result.err.contains(QLatin1String(c.why))) << run.result.err.toStdString();
        const QJsonArray left = inbox(dovecot, who);
        EXPECT_EQ(left.size(), 2);
        if (imap) {
            for (const QJsonValue& m : left) EXPECT_TRUE(flagged(m, "\\Deleted"));
        }
    }
}

// A mail whose attachment cannot be saved stops the run; the mail read
// before it keeps its post-action, and the log says so.
TEST(GetEmailsSessionEnd, UnsavableMailKeepsThePostActionOfThoseBefore) {
    DovecotPeer dovecot;
    ASSERT_TRUE(dovecot.ok()) << dovecot.error().toStdString();
    struct Case {
        const char* protocol;
        int postAction;
        const char* done;
    } cases[] = {
        {"imap", 1, "of the 1 mails read before, 1 are flagged \\Seen"},
        {"imap", 2, "of the 1 mails read before, 1 are deleted"},
        {"pop3", 2, "of the 1 mails read before, 1 are deleted"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 post %2").arg(QLatin1String(c.protocol)).arg(c.postAction).toStdString());
        const DovecotPeer::User who = dovecot.user(n++);
        // Read highest first: the plain mail, then the one with the file.
        ASSERT_FALSE(dovecot.seed(who.name, QStringLiteral("INBOX"), kAttachmentMail).isEmpty());
        ASSERT_FALSE(dovecot.seed(who.name, QStringLiteral("INBOX"), plainMail(1)).isEmpty());
        const bool imap = QLatin1String(c.protocol) == QLatin1String("imap");
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("file")));  // where the attachment folder's parent should be
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        const GetEmailsGraph graph{dovecot.plainHost(), imap ? dovecot.imapPort() : dovecot.pop3Port(),
                                   QLatin1String(c.protocol), who.name, who.password, c.postAction};
        const GraphRun run = runGraph(dir, graph, {}, dir.filePath(QStringLiteral("file/sub")));
        const std::string log = run.result.err.toStdString();
        EXPECT_EQ(run.result.code, 1) << log;
        EXPECT_EQ(run.rows, 1) << log;
        EXPECT_TRUE(run.result.err.contains(QLatin1String(c.done))) << log;
        EXPECT_FALSE(run.result.err.contains(QLatin1String(" may "))) << log;
        const QJsonArray left = inbox(dovecot, who);
        ASSERT_EQ(left.size(), c.postAction == 2 ? 1 : 2) << log;
        for (const QJsonValue& m : left) {
            // (dovecot's POP3 flags \Seen whatever it sent.)
            if (imap) {
                EXPECT_EQ(flagged(m, "\\Seen"), subjectOf(m) == QLatin1String("plain 1")) << subjectOf(m).toStdString();
            }
            EXPECT_FALSE(flagged(m, "\\Deleted")) << subjectOf(m).toStdString();
        }
    }
}

// A clean run logs no error: at --log-level 1 it prints nothing; the
// expected end of the mails and IMAP's goodbye, or its loss, are information.
TEST(GetEmailsSessionEnd, CleanRunLogsNoError) {
    DovecotPeer dovecot;
    ASSERT_TRUE(dovecot.ok()) << dovecot.error().toStdString();
    int n = 0;
    for (const bool imap : {true, false}) {
        SCOPED_TRACE(imap ? "imap" : "pop3");
        const DovecotPeer::User who = dovecot.user(n++);
        ASSERT_TRUE(seedPlainMails(dovecot, who, 2));
        const GetEmailsGraph graph{dovecot.plainHost(), imap ? dovecot.imapPort() : dovecot.pop3Port(),
                                   QLatin1String(imap ? "imap" : "pop3"), who.name, who.password, 1};
        QTemporaryDir quiet;
        const GraphRun errors = runGraph(quiet, graph, {QStringLiteral("--log-level"), QStringLiteral("1")});
        EXPECT_EQ(errors.result.code, 0) << errors.result.err.toStdString();
        EXPECT_EQ(errors.rows, 2);
        EXPECT_EQ(errors.result.err, QString());
        EXPECT_EQ(errors.result.out, QString());
        QTemporaryDir full;
        const GraphRun information = runGraph(full, graph);
        EXPECT_EQ(information.result.code, 0) << information.result.err.toStdString();
        EXPECT_TRUE(information.result.err.contains(QLatin1String("No more indices!")))
            << information.result.err.toStdString();
        if (imap) {
            EXPECT_TRUE(information.result.err.contains(QLatin1String("BYE! Logging out")))
                << information.result.err.toStdString();
        }
    }
    // A link lost during LOGOUT, after the server confirmed EXPUNGE, costs
    // nothing: no error either.
    const DovecotPeer::User who = dovecot.user(n++);
    ASSERT_TRUE(seedPlainMails(dovecot, who, 2));
    PeerProcess link = cutter(dovecot.plainHost(), dovecot.imapPort(), {QStringLiteral("--drop-at"), QStringLiteral("LOGOUT")});
    ASSERT_TRUE(link.ok()) << link.error().toStdString();
    QTemporaryDir dropped;
    const GraphRun run = runGraph(dropped, GetEmailsGraph{dovecot.plainHost(), link.port(), QStringLiteral("imap"),
                                                          who.name, who.password, 2},
                                  {QStringLiteral("--log-level"), QStringLiteral("1")});
    EXPECT_EQ(run.result.code, 0) << run.result.err.toStdString();
    EXPECT_EQ(run.rows, 2);
    EXPECT_EQ(run.result.err.toStdString(), "");
    EXPECT_EQ(inbox(dovecot, who).size(), 0);
}

// A run stopped from outside after its second row (the host could not
// write it, say) drops the session: no EXPUNGE and no QUIT, so the mails of
// both rows are still on the server, and the mail of the row not handed on
// carries no flag (its flags wait for the step after its row).
TEST(GetEmailsSessionEnd, StopFromOutsideDeletesNothing) {
    DovecotPeer dovecot;
    ASSERT_TRUE(dovecot.ok()) << dovecot.error().toStdString();
    struct Case {
        bool imap;
        const char* stopped;
    } cases[] = {
        {true, "the run was stopped: 1 mails flagged \\Deleted"},
        // Two rows handed out, one taken: as with IMAP's flag, the second
        // mail's DELE waits until its row is out.
        {false, "the run was stopped: 1 mails marked for deletion"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.imap ? "imap" : "pop3");
        const DovecotPeer::User who = dovecot.user(n++);
        ASSERT_TRUE(seedPlainMails(dovecot, who, 3));
        QTemporaryDir dir;
        quorvane_test::RunContext ctx;
        ctx.gp.dataDir = dir.path();
        ActionGetEmails action(deletingRun(dovecot, who, c.imap), &ctx.gp);
        ASSERT_FALSE(action.prepareRun());
        ActionItem::StepFunction step = action.setComputeStep();
        for (int row = 0; row < 2; ++row) {
            ASSERT_FALSE(step(&action)) << ctx.log.all().toStdString();
            ASSERT_TRUE(action.takeRowReady(0));
        }
        ctx.gp.runState = GlobalParameters::Stopping;
        action.wakeAll();
        action.close();
        const QJsonArray left = inbox(dovecot, who);
        EXPECT_EQ(left.size(), 3) << ctx.log.all().toStdString();
        EXPECT_EQ(ctx.log.levelOf(QLatin1String(c.stopped)), 1) << ctx.log.all().toStdString();
        if (c.imap) {
            for (const QJsonValue& m : left) {
                // Read highest first: "plain 2" is the second row's mail.
                if (subjectOf(m) == QLatin1String("plain 3")) continue;
                EXPECT_FALSE(flagged(m, "\\Deleted")) << subjectOf(m).toStdString();
                EXPECT_FALSE(flagged(m, "\\Seen")) << subjectOf(m).toStdString();
            }
        }
    }
}

// An action driven in process with the output behind `pinIO`: steps to the
// end of the run; the number of rows.
int runToEnd(ActionGetEmails& action) {
    if (action.prepareRun()) return -1;
    ActionItem::StepFunction step = action.setComputeStep();
    int rows = 0;
    for (int i = 0; i < 100; ++i) {
        const bool done = step(&action);
        rows += action.takeRowReady(0);
        if (done) return rows;
    }
    return -1;
}

// The rows of a run are put on disk once, before the command that removes
// their mails for good; when they cannot be, nothing is removed and the
// run ends in error.
TEST(GetEmailsSessionEnd, RowsPutOnDiskBeforeTheRemovalOrNothingRemoved) {
    struct Output : PinIO {
        OneRow* nextRow(ActionItem*, int) override { return nullptr; }
        bool syncOutputs(ActionItem*) override {
            ++syncs;
            return syncs > failures;
        }
        int syncs = 0;
        int failures = 0;
    };
    DovecotPeer dovecot;
    ASSERT_TRUE(dovecot.ok()) << dovecot.error().toStdString();
    struct Case {
        bool imap;
        bool synced;
        const char* why;  // of the mails left
    } cases[] = {
        {true, true, nullptr},
        {false, true, nullptr},
        {true, false, "2 mails may still be on the server: the rows of their mails could not be put on disk, so "
                      "EXPUNGE was not sent"},
        {false, false, "2 mails may still be on the server: the rows of their mails could not be put on disk, so "
                       "QUIT was not sent"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(QLatin1String(c.imap ? "imap" : "pop3"),
                                                 QLatin1String(c.synced ? "synced" : "sync fails"))
                         .toStdString());
        const DovecotPeer::User who = dovecot.user(n++);
        ASSERT_TRUE(seedPlainMails(dovecot, who, 2));
        QTemporaryDir dir;
        quorvane_test::RunContext ctx;
        ctx.gp.dataDir = dir.path();
        ActionGetEmails action(deletingRun(dovecot, who, c.imap), &ctx.gp);
        Output output;
        output.failures = c.synced ? 0 : 1;
        action.pinIO = &output;
        EXPECT_EQ(runToEnd(action), 2) << ctx.log.all().toStdString();
        EXPECT_EQ(output.syncs, 1);
        EXPECT_EQ(bool(action.hasError), !c.synced) << ctx.log.all().toStdString();
        const QJsonArray left = inbox(dovecot, who);
        EXPECT_EQ(left.size(), c.synced ? 0 : 2) << ctx.log.all().toStdString();
        if (c.why) {
            EXPECT_EQ(ctx.log.levelOf(QLatin1String(c.why)), 1) << ctx.log.all().toStdString();
        }
    }
}

// The subjects of the rows of a CSV table of the example graph.
QSet<QString> subjectsIn(const QString& path) {
    QFile f(path);
    QSet<QString> subjects;
    if (!f.open(QIODevice::ReadOnly)) return subjects;
    static const QRegularExpression subject(QStringLiteral(",(plain \\d+),"));
    const QString text = QString::fromUtf8(f.readAll());
    for (auto it = subject.globalMatch(text); it.hasNext();) subjects.insert(it.next().captured(1));
    return subjects;
}

// The runner is killed (SIGKILL) while it reads and flags mails; one more
// whole run of the same command later, every mail is flagged or gone, and
// each has its row in a visible file of the output folder: the first run's
// rows too, whose mails the second run no longer reads.
TEST(GetEmailsKilled, EveryMailTakenHasItsRowInAVisibleFileAfterARerun) {
    DovecotPeer dovecot;
    ASSERT_TRUE(dovecot.ok()) << dovecot.error().toStdString();
    constexpr int kMails = 600;
    constexpr int kRowsBeforeTheKill = 20;
    int n = 0;
    for (const int postAction : {1, 2}) {
        SCOPED_TRACE(QStringLiteral("post-action %1").arg(postAction).toStdString());
        const DovecotPeer::User who = dovecot.user(n++);
        ASSERT_TRUE(seedPlainMails(dovecot, who, kMails));
        QTemporaryDir dir;
        GetEmailsGraph graph{dovecot.plainHost(), dovecot.imapPort(), QStringLiteral("imap"), who.name, who.password,
                             postAction};
        graph.unseenOnly = true;
        const QString path = graph.write(dir.path());
        ASSERT_FALSE(path.isEmpty());
        const QString out = dir.filePath(QStringLiteral("out.csv"));
        const QStringList args{QStringLiteral("run"), path, QStringLiteral("--out"), QStringLiteral("mails=") + out,
                               QStringLiteral("--var"), QStringLiteral("IMAGES=") + dir.filePath(QStringLiteral("i")),
                               QStringLiteral("--var"), QStringLiteral("ATTACHMENTS=") + dir.filePath(QStringLiteral("a"))};

        QProcess first;
        first.setWorkingDirectory(dir.path());
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start(quorvane_test::quorvaneProgram(), args);
        ASSERT_TRUE(first.waitForStarted());
        const qint64 pid = first.processId();
        const QString part = dir.filePath(QStringLiteral(".out.csv.%1.part").arg(pid));
        QElapsedTimer clock;
        clock.start();
        while (subjectsIn(part).size() < kRowsBeforeTheKill && first.state() == QProcess::Running &&
               clock.elapsed() < 60000)
            QThread::msleep(1);
        ASSERT_EQ(first.state(), QProcess::Running) << "the run ended before it could be killed";
        ::kill(pid_t(pid), SIGKILL);
        ASSERT_TRUE(first.waitForFinished(10000));
        const QSet<QString> firstRows = subjectsIn(part);
        ASSERT_LT(firstRows.size(), kMails);

        // What the killed run left on the server has its row in its file.
        QSet<QString> marked;
        for (const QJsonValue& m : inbox(dovecot, who))
            if (flagged(m, postAction == 1 ? "\\Seen" : "\\Deleted")) marked.insert(subjectOf(m));
        EXPECT_FALSE(marked.isEmpty());
        EXPECT_TRUE(firstRows.contains(marked)) << "flagged without a row";

        const RunResult second = quorvane_test::runQuorvane(args, {}, dir.path());
        ASSERT_EQ(second.code, 0) << second.err.toStdString();
        const QString moved = dir.filePath(QStringLiteral("out.unfinished-%1.csv").arg(pid));
        EXPECT_TRUE(second.err.contains(QStringLiteral("are now in '%1'").arg(moved))) << second.err.toStdString();
        EXPECT_EQ(subjectsIn(moved), firstRows);
        QSet<QString> visible;
        for (const QString& file : QDir(dir.path()).entryList({QStringLiteral("*.csv")}, QDir::Files))
            visible += subjectsIn(dir.filePath(file));
        EXPECT_EQ(visible.size(), kMails);
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden), QStringList());
        const QJsonArray left = inbox(dovecot, who);
        if (postAction == 2) {
            EXPECT_EQ(left.size(), 0);
        } else {
            EXPECT_EQ(left.size(), kMails);
            for (const QJsonValue& m : left) EXPECT_TRUE(flagged(m, "\\Seen")) << subjectOf(m).toStdString();
        }
    }
}

}  // namespace
