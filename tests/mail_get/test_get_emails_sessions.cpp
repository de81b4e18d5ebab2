// How a mail session ends, against dovecot, through `quorvane run`: the log
// of a clean run.
#include "GetEmailsGraph.h"
#include "../peers/DovecotPeer.h"
#include "../support/QtTestApp.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QUORVANE_TEST_APP(QCoreApplication);

using quorvane_test::DovecotPeer;
using quorvane_test::GetEmailsGraph;
using quorvane_test::RunResult;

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
    const QStringList args{path,
                           QStringLiteral("--out"),
                           QStringLiteral("mails=") + out,
                           QStringLiteral("--var"),
                           QStringLiteral("IMAGES=") + dir.filePath(QStringLiteral("img")),
                           QStringLiteral("--var"),
                           QStringLiteral("ATTACHMENTS=") + attachmentFolder};
    run.result = quorvane_test::runQuorvane(dir.path(), args + options);
    QFile csv(out);
    if (csv.open(QIODevice::ReadOnly)) run.rows = csv.readAll().count(",b@example.org,");
    return run;
}

// A clean run logs no error: at --log-level 1 it prints nothing; the
// expected end of the mails and IMAP's goodbye are information.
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
}

}  // namespace
