// The whois tool download with Debian's curl, linked as the application's
// ../curl/curl, from the stand-in under the download host's name; and the
// user setting it stores.
#include "WhoisToolDownload.h"
#include "WhoisToolSetting.h"
#include "../peers/RecordingStandIn.h"
#include "../support/QtTestApp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

QUORVANE_TEST_APP(QCoreApplication);

namespace {

using quorvane_test::RecordingStandIn;

class WhoisDownload : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no download is tried
        // outside the prepared namespace.
        ASSERT_TRUE(quorvane_test::insideWebServiceNamespace()) << quorvane_test::kNamespaceHint;
        ASSERT_TRUE(dir.isValid());
        // Must come before the first use of WhoisToolSetting, so that the tests read and write
        // below the temporary folder and not in the user's own configuration.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("app/bin"))));
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("app/curl"))));
        ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/curl"), dir.filePath(QStringLiteral("app/curl/curl"))));
        services.reset(new RecordingStandIn(QStringLiteral("ws_standin.py")));
        ASSERT_TRUE(services->ok()) << services->error().toStdString();
    }
    void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }

    QString appFolder() const { return dir.filePath(QStringLiteral("app/bin")); }
    QString tool() const { return dir.filePath(QStringLiteral("app/bin/plugin/whois.exe")); }
    // The marker text tells a missing file from an empty one when the bytes are compared.
    QByteArray toolBytes() const {
        QFile f(tool());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir;
    std::unique_ptr<RecordingStandIn> services;
};

TEST_F(WhoisDownload, SettingRoundTripsUnderXdgConfigHome) {
    EXPECT_EQ(WhoisToolSetting::read(), QString());
    // The spaces at both ends and inside the path must survive the round trip: the setting is
    // stored untrimmed.
    WhoisToolSetting::write(QStringLiteral(" /opt/whois tool "));
    EXPECT_EQ(WhoisToolSetting::read(), QStringLiteral(" /opt/whois tool "));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("config/Vexo/Quorvane.conf"))));
}

TEST_F(WhoisDownload, SuccessStoresAnExecutableTool) {
    EXPECT_EQ(WhoisToolDownload::curlProgram(appFolder()), dir.filePath(QStringLiteral("app/curl/curl")));
    const WhoisToolDownload::Result r = WhoisToolDownload::run(appFolder());
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.message, QStringLiteral("SUCCESS: whois.exe application is now set.\n"));
    EXPECT_EQ(r.toolPath, tool());
    EXPECT_EQ(WhoisToolSetting::read(), tool());
    EXPECT_TRUE(toolBytes().startsWith("#!/bin/sh\n"));
    EXPECT_TRUE(QFileInfo(tool()).permissions() & QFileDevice::ExeOwner);
    // Only the tool is left in the folder: no temporary file.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("app/bin/plugin"))).entryList(QDir::Files),
              QStringList{QStringLiteral("whois.exe")});
    // One request is enough for a download, and its recorded sni shows that TLS was started with
    // the host's name.
    ASSERT_EQ(services->requests().size(), 1);
    EXPECT_EQ(services->requests()[0][QStringLiteral("sni")].toString(), QStringLiteral("download.vexo.com"));
    EXPECT_EQ(services->requests()[0][QStringLiteral("path")].toString(), QStringLiteral("/ThirdParty/whois.exe"));
}

TEST_F(WhoisDownload, FailuresKeepTheOldToolAndTheSetting) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("app/bin/plugin"))));
    {
        // The inner block closes the file, which flushes the old bytes before the first case reads
        // them back.
        QFile old(tool());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old tool");
    }
    WhoisToolSetting::write(QStringLiteral("/old/whois"));
    // The stalled transfer gets 2000 ms to finish instead of 60000, so the test sees the time
    // limit act without a long wait.
    struct Case { const char* label; QByteArray control; int finishMs; } cases[] = {
        {"NotFound", "404 host=download.vexo.com\n", 60000},
        {"Stall", "stall host=download.vexo.com\n", 2000},
        {"CertificateWithoutTheName", "wrong-name host=download.vexo.com\n", 60000},
    };
    // The cases share one folder and one setting, so each relies on the previous one having left
    // the old tool and the old path in place.
    for (const Case& c : cases) {
        ASSERT_TRUE(services->setControl(c.control));
        const WhoisToolDownload::Result r = WhoisToolDownload::run(appFolder(), 30000, c.finishMs);
        EXPECT_FALSE(r.ok) << c.label;
        EXPECT_EQ(r.message, QStringLiteral("ERROR: cannot download \"whois.exe\" using curl.\n")) << c.label;
        EXPECT_EQ(toolBytes(), QByteArray("old tool")) << c.label;
        EXPECT_EQ(WhoisToolSetting::read(), QStringLiteral("/old/whois")) << c.label;
        // A failed transfer must not leave a partial or temporary file beside the old tool.
        EXPECT_EQ(QDir(dir.filePath(QStringLiteral("app/bin/plugin"))).entryList(QDir::Files),
                  QStringList{QStringLiteral("whois.exe")}) << c.label;
    }
}

TEST_F(WhoisDownload, NoCurlAtAllIsAFailure) {
    // This folder is never created, so there is no ../curl/curl next to it, and the PATH set below
    // leads to no curl either.
    const QString empty = dir.filePath(QStringLiteral("nowhere/bin"));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("nowhere"))));
    const WhoisToolDownload::Result r = WhoisToolDownload::run(empty);
    // Restored before the expectations, because PATH belongs to the whole process and later tests
    // need it.
    qputenv("PATH", path);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(WhoisToolSetting::read(), QString());
}

}  // namespace
