// "InfoOnIP" cells where a CSV cannot tell them apart: the empty text of a
// field, a name or an answer that is there but empty, against the missing
// cell of a field that is not there. Inside the web-service namespace.
#include "ActionGetInfoOnIP.h"
#include "WhoisToolSetting.h"
#include "../conventions/RowFeeder.h"
#include "../peers/RecordingStandIn.h"
#include "../support/QtTestApp.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

QUORVANE_TEST_APP(QCoreApplication);

namespace {

std::vector<QStringList> runAction(const QString& element, const QStringList& addresses) {
    GlobalParameters gp;
    gp.runState = GlobalParameters::Running;
    ActionGetInfoOnIP a(XMLNode::parseString(element), &gp);
    RowFeeder feed({"address"});
    for (const QString& s : addresses) feed.add({s});
    EXPECT_TRUE(feed.runToEnd(&a));
    return feed.out;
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
    const QString silent = dir.filePath(QStringLiteral("silent.sh"));
    {
        QFile f(silent);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nexit 0\n");
    }
    QFile::setPermissions(silent, QFile::ReadOwner | QFile::ExeOwner);
    WhoisToolSetting::write(silent);
    rows = runAction(QStringLiteral("<InfoOnIP job='2'/>"), {"a.test", "-h"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0][1].isNull());
    EXPECT_TRUE(rows[0][1].isEmpty());
    EXPECT_TRUE(rows[1][1].isNull());  // an option never reaches the tool
    qunsetenv("XDG_CONFIG_HOME");
}

}  // namespace
