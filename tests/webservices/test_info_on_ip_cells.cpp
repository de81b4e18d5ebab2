// "InfoOnIP" cells where a CSV cannot tell them apart: the empty text of a
// field, a name or an answer that is there but empty, against the missing
// cell of a field that is not there; and a stop in the middle of a whois
// run, which the runner would follow by ending the child itself. Inside the
// web-service namespace.
#include "ActionGetInfoOnIP.h"
#include "WhoisToolSetting.h"
#include "../conventions/RowFeeder.h"
#include "../peers/RecordingStandIn.h"
#include "../support/QtTestApp.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>
#include <thread>

QUORVANE_TEST_APP(QCoreApplication);

namespace {

std::vector<QStringList> runAction(const QString& element, const QStringList& addresses,
                                   GlobalParameters* given = nullptr) {
    GlobalParameters own;
    GlobalParameters& gp = given ? *given : own;
    gp.runState = GlobalParameters::Running;
    ActionGetInfoOnIP a(XMLNode::parseString(element), &gp);
    RowFeeder feed({"address"});
    for (const QString& s : addresses) feed.add({s});
    EXPECT_TRUE(feed.runToEnd(&a));
    return feed.out;
}

// An executable script in `dir`.
QString script(const QTemporaryDir& dir, const QString& name, const QByteArray& body) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return QString();
    f.write("#!/bin/sh\n" + body);
    f.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
    return path;
}

TEST(InfoOnIPCells, EmptyTextsAreNotMissingCells) {
    ASSERT_TRUE(quorvane_test::insideWebServiceNamespace()) << quorvane_test::kNamespaceHint;
    quorvane_test::RecordingStandIn services(QStringLiteral("ws_standin.py"));
    ASSERT_TRUE(services.ok()) << services.error().toStdString();

    // A reverse look-up without a name is the empty text.
    std::vector<QStringList> rows = runAction(QStringLiteral("<InfoOnIP/>"), {"192.0.2.99", "192.0.2.10"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0][1].isNull());
    EXPECT_TRUE(rows[0][1].isEmpty());
    EXPECT_EQ(rows[1][1], QStringLiteral("host-a.test"));

    // An empty field is the empty text; fields the body lacks are missing.
    rows = runAction(QStringLiteral("<InfoOnIP job='1' package='3' key='k play=two-fields'/>"), {"192.0.2.10"});
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 10);
    for (int i = 3; i < 10; ++i) EXPECT_TRUE(rows[0][i].isNull()) << i;
    rows = runAction(QStringLiteral("<InfoOnIP job='1' package='1' key='k play=empty-second'/>"), {"192.0.2.10"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0][2].isNull());
    EXPECT_TRUE(rows[0][2].isEmpty());
    EXPECT_FALSE(rows[0][3].isNull());

    // A tool that answers nothing gives the empty text; one that cannot run, the missing cell.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    const QString silent = script(dir, QStringLiteral("silent.sh"), "exit 0\n");
    ASSERT_FALSE(silent.isEmpty());
    WhoisToolSetting::write(silent);
    rows = runAction(QStringLiteral("<InfoOnIP job='2'/>"), {"a.test", "-h"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0][1].isNull());
    EXPECT_TRUE(rows[0][1].isEmpty());
    EXPECT_TRUE(rows[1][1].isNull());  // an option never reaches the tool
    qunsetenv("XDG_CONFIG_HOME");
}

TEST(InfoOnIPCells, AStopEndsTheWhoisChildWithinASlice) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    WhoisToolSetting::write(script(dir, QStringLiteral("slow.sh"), "echo $$ > " + pidFile.toUtf8() + "\nexec sleep 100\n"));
    GlobalParameters gp;
    std::thread stopper([&gp, &pidFile] {
        QElapsedTimer t;
        t.start();
        while (!QFile::exists(pidFile) && t.elapsed() < 10000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gp.runState = GlobalParameters::Stopping;
    });
    QElapsedTimer t;
    t.start();
    const std::vector<QStringList> rows = runAction(QStringLiteral("<InfoOnIP job='2'/>"), {"a.test", "b.test"}, &gp);
    const qint64 ms = t.elapsed();
    stopper.join();
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_TRUE(rows.empty());  // the stopped row is not published as an answer
    EXPECT_LT(ms, 2000);
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const int child = f.readAll().trimmed().toInt();
    ASSERT_GT(child, 0);
    EXPECT_NE(::kill(child, 0), 0);  // killed and reaped, not left running
}

}  // namespace
