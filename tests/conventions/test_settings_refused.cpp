// What the host does for every action when a graph is read: settings that
// cannot mean what they say stop the run before any step, and text from a
// server reaches the log only as tagged lines without raw control characters.
#include "SecretStore.h"
#include "../peers/PeerProcess.h"
#include "../support/QtTestApp.h"
#include "../support/QuorvaneRun.h"
#include "../support/ScratchFolder.h"
#include <QTemporaryDir>
#include <gtest/gtest.h>

QUORVANE_TEST_APP(QCoreApplication);

namespace {

using quorvane_test::runQuorvane;

class SettingsRefused : public ::testing::Test, protected quorvane_test::ScratchFolder {};

// A protected form made under another user's key.
QString foreignSecret() {
    QTemporaryDir theirs;
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(theirs.path()));
    const QString form = SecretStore::protect(QStringLiteral("their password"));
    qputenv("XDG_CONFIG_HOME", saved);
    return form;
}

TEST_F(SettingsRefused, NumbersPortsVariablesAndSecretsAreCheckedBeforeAnyStep) {
    const QString foreign = foreignSecret();
    ASSERT_TRUE(SecretStore::isProtected(foreign));
    QTemporaryDir mine;
    const QString myConfig = QStringLiteral("XDG_CONFIG_HOME=") + mine.path();
    write("in.csv", "emailTo,smsTo,smsText\na@example.org,+41790000000,hi\n");
    const struct {
        QString element;
        QStringList vars;
        int code;
        QString said;  // in standard error; empty: the run goes through
    } cases[] = {
        {"<SendEmail node='m' port='103239'/>", {}, 2,
         "node 'm': the setting 'port' is '103239', not a port number from 1 to 65535"},
        {"<SendEmail node='m' port='abc'/>", {}, 2, "node 'm': the setting 'port' is 'abc', not a whole number"},
        // port is not expanded: a variable does not make it a number.
        {"<SendEmail node='m' port='${PORT}'/>", {"PORT=25"}, 2, "the setting 'port' is '${PORT}', not a whole number"},
        {"<GetEmails node='g' port='0'/>", {}, 2, "node 'g': the setting 'port' is '0', not a port number"},
        {"<NaiveIPServer node='w' supervisorPort='-1'/>", {}, 2, "the setting 'supervisorPort' is '-1'"},
        {"<SendSMSHttp node='s' maxTroughput='fast'/>", {}, 2, "the setting 'maxTroughput' is 'fast', not a number"},
        {"<SendSMSsmpp node='s' nMaxRetry='2x'/>", {}, 2, "the setting 'nMaxRetry' is '2x', not a whole number"},
        {"<SendEmail node='m' password='${SMTP_PASSWORD}'/>", {}, 2,
         "node 'm': the setting 'password' names the variable 'SMTP_PASSWORD', which is not given"},
        {"<SendEmail node='m'><Attach file='a.txt'/><Attach file='${DOCS}/b.txt'/></SendEmail>", {}, 2,
         "node 'm': the setting 'file (attachment 2)' names the variable 'DOCS'"},
        {"<GetEmails node='g' imageFolder='${DIR}/images'/>", {"OTHER=1"}, 2,
         "node 'g': the setting 'imageFolder' names the variable 'DIR'"},
        // Text settings read as whole numbers once expanded.
        {"<TcpIPReceiveTable node='r' minNumberOfConnection='two'/>", {}, 2,
         "node 'r': the setting 'minNumberOfConnection' is 'two', not a whole number"},
        {"<TcpIPReceiveTable node='r' nBuffer='${N}'/>", {"N=many"}, 2,
         "node 'r': the setting 'nBuffer' is '${N}', which gives 'many', not a whole number"},
        {"<NaiveIPServer node='w' port='${P}'/>", {"P=70000"}, 2,
         "node 'w': the setting 'port' is '${P}', which gives '70000', not a port number from 1 to 65535"},
        {"<SendEmail node='m' password='" + foreign + "'/>", {}, 2,
         "node 'm': the setting 'password' holds a protected value that cannot be read here"},
        {"<SendSMSHttp node='s' password='" + foreign + "'/>", {}, 2,
         "node 's': the setting 'password' holds a protected value that cannot be read here"},
        // Sound settings: the run goes on (no remote work, so nothing is sent).
        {"<SendEmail node='m' port=' 2525 ' password='${SMTP_PASSWORD}'/>", {"SMTP_PASSWORD=x"}, 0, {}},
        {"<SendSMSHttp node='s' port='65535' maxTroughput='1.5e1'/>", {}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element.toStdString());
        write("g.xml", "<Graph>" + c.element.toUtf8() + "</Graph>");
        const QString node = c.element.section(QLatin1String("node='"), 1).section(QLatin1Char('\''), 0, 0);
        QStringList args = {"run", path("g.xml"), "--no-remote", "--out", node + "=" + path("out.csv")};
        if (c.element.startsWith(QLatin1String("<Send"))) args << "--in" << node + "=" + path("in.csv");
        for (const QString& v : c.vars) args << "--var" << v;
        QFile::remove(path("out.csv"));
        const auto r = runQuorvane(args, {myConfig});
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        if (c.code == 2) {
            EXPECT_TRUE(r.err.contains(c.said)) << r.err.toStdString();
            EXPECT_FALSE(QFile::exists(path("out.csv")));  // no step ran
        }
    }
    // The secret's message says what to do, by whether the action expands it.
    write("g.xml", "<Graph><SendEmail node='m' password='" + foreign.toUtf8() + "'/></Graph>");
    auto r = runQuorvane({"run", path("g.xml"), "--no-remote"}, {myConfig});
    EXPECT_TRUE(r.err.contains("type it again with 'quorvane edit', or write it as ${NAME}")) << r.err.toStdString();
    write("g.xml", "<Graph><SendSMSHttp node='s' password='" + foreign.toUtf8() + "'/></Graph>");
    r = runQuorvane({"run", path("g.xml"), "--no-remote"}, {myConfig});
    EXPECT_TRUE(r.err.contains("type it again with 'quorvane edit'")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("${NAME}")) << r.err.toStdString();

}

TEST_F(SettingsRefused, AServersReplyInTheLogIsTaggedLinesWithoutControlCharacters) {
    // A gateway that refuses with a reply whose lines end in CR LF and that
    // carries an ESC and a line made up to look like the runner's own.
    write("reply.txt", "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nX-Paint: \x1b[2J\r\n\r\n"
                       "[other] ERROR: forged\r\n");
    quorvane_test::PeerProcess peer("http_peer.py", {"reply-close", "--reply-file", path("reply.txt")});
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    write("in.csv", "smsTo,smsText\n+41790000000,hi\n");
    write("g.xml", QStringLiteral("<Graph><SendSMSHttp node='sms' server='127.0.0.1' port='%1' hasLogin='0' "
                                  "nMaxRetry='0' has2Pins='1'/></Graph>")
                       .arg(peer.port())
                       .toUtf8());
    const auto r = runQuorvane({"run", path("g.xml"), "--in", "sms=" + path("in.csv"), "--out", "sms=" + path("out.csv")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("[sms] WARNING: HTTP Error: HTTP/1.1 400 Bad Request\n[sms] Content-Type: text/plain\n"))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("[sms] X-Paint: \\x1b[2J\n")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("[sms] [other] ERROR: forged")) << r.err.toStdString();
    for (const QString& line : r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        EXPECT_TRUE(line.startsWith(QLatin1String("[sms]"))) << line.toStdString();
        for (QChar ch : line) EXPECT_GE(ch.unicode(), 0x20) << line.toStdString();
    }
}

}  // namespace
