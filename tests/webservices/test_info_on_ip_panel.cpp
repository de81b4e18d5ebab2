// The "InfoOnIP" panel driven through its widgets: the action's settings,
// the user's whois tool setting (in a temporary config folder) and the
// download of a whois tool by a stand-in curl beside the test program.
#include "ActionGetInfoOnIP.h"
#include "Interface_GetInfoOnIP.h"
#include "PanelTestSupport.h"
#include "WhoisToolSetting.h"

#include "../peers/PeerProcess.h"

#include "../support/QtTestApp.h"

#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>

// Builds the panel on an action parsed from a short XML element, works its widgets by object name
// and then checks three places where an effect can land: the action's fields, the notifications
// counted in a Notifications object, and the whois tool path, which belongs to the user and not to
// the action. The fixture points the configuration folder elsewhere before a test body runs, so
// that path can be written freely. Dialogs would block the test, so a DialogAnswers object must be
// alive before the step that opens one. For the download, StandInCurl supplies the program and the
// result it is to give.
QUORVANE_TEST_APP(QApplication);

using namespace panel_test;
using A = ActionGetInfoOnIP;
using Panel = Interface_GetInfoOnIP;

namespace {

const QString kDefaults = QStringLiteral("<InfoOnIP/>");
// Used where a handler has to return to a default: job='1', package='3' and geocodeAllRows='0'
// leave something to change when the rules below go back to 0, 0 and true.
const QString kEdited = QStringLiteral(
    "<InfoOnIP address='ip' job='1' prefix='Where' key='k-42' package='3' maxTroughput='12.5' nMaxRetry='7' "
    "wait='20' connectionTimeOut='800' geocodeAllRows='0' testCol='tc' testValue='tv'/>");

// Every test writes the user settings into a folder of its own.
class InfoOnIPPanel : public ::testing::Test {
protected:
    // The folder is checked before its path is used: an empty XDG_CONFIG_HOME counts as unset, and
    // the settings would then go to the user's real configuration. A failed assertion here also
    // keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    }
    // Runs before the config member is destroyed, so the variable does not outlive the folder it
    // names.
    void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }
    QTemporaryDir config;
};

// Answers every modal dialog while it lives: a file chooser is cancelled
// after its title and filters are noted, a message box keeps its text.
class DialogAnswers {
public:
    // A modal dialog runs its own event loop on this thread, and the timer keeps ticking inside
    // that loop. That is how a dialog gets closed while the call that opened it is still waiting.
    DialogAnswers() {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            // Nothing is open yet, so the next tick, 20 ms later, looks again.
            if (!w) return;
            titles << w->windowTitle();
            if (auto* chooser = qobject_cast<QFileDialog*>(w)) filters << chooser->nameFilters();
            if (auto* box = qobject_cast<QMessageBox*>(w)) texts << box->text();
            // Closing a file chooser rejects it, so the caller sees a cancelled choice. The title,
            // filters and text have to be read before this.
            w->close();
        });
        timer.start();
    }
    QStringList titles, filters, texts;

private:
    // Declared after the lists, hence destroyed before them: no tick can append to a list that is
    // already gone.
    QTimer timer;
};

TEST_F(InfoOnIPPanel, OpeningAndClosingWritesNothing) {
    // The spaces around the path are the probe. If opening or closing the panel trimmed and stored
    // it, "/opt/whois" would come back and the comparison in the loop would fail.
    WhoisToolSetting::write(QStringLiteral(" /opt/whois "));
    for (const QString& element : {kDefaults, kEdited, QStringLiteral("<InfoOnIP job='2'/>")}) {
        SCOPED_TRACE(element.toStdString());
        checkOpenCloseWritesNothing<A, Panel>(element);
        EXPECT_EQ(WhoisToolSetting::read(), " /opt/whois ");
    }
}

TEST_F(InfoOnIPPanel, ShowsTheSettings) {
    Notifications n;
    // Set before the panel is built, as the popup width is checked against it: the expected 252px
    // is 28 times these 9 pixels.
    n.host.pixels = 9;
    WhoisToolSetting::write(QStringLiteral("/opt/whois"));
    auto action = makeAction<A>(kEdited);
    Panel panel(nullptr, action.get());
    EXPECT_EQ(panel.windowTitle(), "Interface_GetInfoOnIP");
    EXPECT_EQ(panel.size(), QSize(500, 239));
    EXPECT_EQ(child<QTabWidget>(&panel, "tabWidget")->currentIndex(), 0);
    EXPECT_EQ(child<QComboBox>(&panel, "cmbJob")->currentIndex(), 1);
    // The setting is a list index, so package='3' has to select the entry whose text is compared
    // here.
    EXPECT_EQ(child<QComboBox>(&panel, "cmbPackage")->currentText(), "WS10 (WS9+ISP+Domain)");
    EXPECT_EQ(child<QComboBox>(&panel, "cmbPackage")->styleSheet(), "QComboBox QAbstractItemView { min-width: 252px;}");
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbAddress")->text(), "ip");
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbTestVar")->text(), "tc");
    // The attribute geocodeAllRows='0' is held in the field writeAllRows, and false there checks
    // the button for the selected rows.
    EXPECT_TRUE(child<QAbstractButton>(&panel, "rbWriteSelectedRows")->isChecked());
    EXPECT_EQ(child<QLineEdit>(&panel, "lePrefix")->text(), "Where");
    EXPECT_EQ(child<QLineEdit>(&panel, "leEqualValue")->text(), "tv");
    EXPECT_EQ(child<QLineEdit>(&panel, "leWhoisTool")->text(), "/opt/whois");
    EXPECT_EQ(child<QDoubleSpinBox>(&panel, "dsbMaxTroughput")->value(), 12.5);
    EXPECT_EQ(child<QSpinBox>(&panel, "sbTimeOut")->value(), 800);
    EXPECT_EQ(child<QLineEdit>(&panel, "leKey")->text(), "k-42");
    EXPECT_EQ(child<QLineEdit>(&panel, "leKey")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(n.total(), 0);
}

// Runs all nine pairs of an opening job and a chosen job, so a page is checked both as the one
// shown at opening and as the one reached by a change. The page names do not follow the job
// numbers: job 0 has "page_3", job 1 "page" and job 2 "page_2".
TEST_F(InfoOnIPPanel, EachJobShowsItsLabelAndPage) {
    const struct {
        int job;
        const char* label;
        const char* page;
    } cases[] = {{2, "URL or IP Address:", "page_2"}, {1, "IP Address:", "page"}, {0, "IP Address:", "page_3"}};
    for (const auto& opened : cases) {
        for (const auto& chosen : cases) {
            SCOPED_TRACE(QStringLiteral("%1 -> %2").arg(opened.job).arg(chosen.job).toStdString());
            // Made anew for each pair, so the counts below start at zero.
            Notifications n;
            auto action = makeAction<A>(QStringLiteral("<InfoOnIP job='%1'/>").arg(opened.job));
            Panel panel(nullptr, action.get());
            n.watch(&panel);
            auto* pages = child<QStackedWidget>(&panel, "stackedWidget");
            EXPECT_EQ(pages->currentWidget()->objectName(), opened.page);
            comboTo("cmbJob", chosen.job)(&panel);
            EXPECT_EQ(action->job, chosen.job);
            EXPECT_EQ(child<QLabel>(&panel, "lblAdress")->text(), chosen.label);
            EXPECT_EQ(pages->currentWidget()->objectName(), chosen.page);
            // Choosing the job already shown must stay silent. For 2 -> 2 the count is 0, for 2 ->
            // 1 it is 1.
            EXPECT_EQ(n.changed, opened.job == chosen.job ? 0 : 1);
            EXPECT_EQ(n.host.modified, 0);
        }
    }
}

using Rule = HandlerRule<A>;
// Each row holds a label, the step on the widget, a reader for the field, the value expected
// afterwards, the kind of notification and a last figure that is 1 just for the two buttons that
// open the column chooser. The connection settings and the key expect Modified, the other rows
// Changed. A new handler needs a row whose value differs from the one in the starting element, or
// there is no change to see.
TEST_F(InfoOnIPPanel, EachHandlerWritesItsSettingOnceOnAChange) {
    const std::vector<Rule> rules = {
        {"pbAddress", click("pbAddress"), [](const A& a) { return QVariant(a.address); }, "chosenColumn", Changed, 1},
        {"pbTestVar", click("pbTestVar"), [](const A& a) { return QVariant(a.testCol); }, "chosenColumn", Changed, 1},
        {"dsbMaxTroughput", spinTo("dsbMaxTroughput", 3.25), [](const A& a) { return QVariant(a.maxTroughput); }, 3.25, Modified, 0},
        {"sbNMaxRetry", spinTo("sbNMaxRetry", 9), [](const A& a) { return QVariant(a.nMaxRetry); }, 9, Modified, 0},
        {"sbWaitBeforeReConnection", spinTo("sbWaitBeforeReConnection", 30), [](const A& a) { return QVariant(a.wait); }, 30, Modified, 0},
        {"sbTimeOut", spinTo("sbTimeOut", 900), [](const A& a) { return QVariant(a.connectionTimeOut); }, 900, Modified, 0},
        {"leKey trimmed", typeAndLeave("leKey", " k1 "), [](const A& a) { return QVariant(a.key.value()); }, "k1", Modified, 0},
        {"lePrefix trimmed", typeAndLeave("lePrefix", " Where "), [](const A& a) { return QVariant(a.prefix); }, "Where", Changed, 0},
        {"leEqualValue trimmed", typeAndLeave("leEqualValue", " yes "), [](const A& a) { return QVariant(a.testValue); }, "yes", Changed, 0},
        {"rbWriteSelectedRows", click("rbWriteSelectedRows"), [](const A& a) { return QVariant(a.writeAllRows); }, false, Changed, 0},
        {"cmbJob", comboTo("cmbJob", 2), [](const A& a) { return QVariant(a.job); }, 2, Changed, 0},
        {"cmbPackage", comboTo("cmbPackage", 2), [](const A& a) { return QVariant(a.package); }, 2, Changed, 0},
    };
    checkRules<A, Panel>(kDefaults, rules);
    const std::vector<Rule> back = {
        {"rbWriteAllRows", click("rbWriteAllRows"), [](const A& a) { return QVariant(a.writeAllRows); }, true, Changed, 0},
        {"cmbJob back to 0", comboTo("cmbJob", 0), [](const A& a) { return QVariant(a.job); }, 0, Changed, 0},
        {"cmbPackage back to 0", comboTo("cmbPackage", 0), [](const A& a) { return QVariant(a.package); }, 0, Changed, 0},
    };
    // These rows start from the edited element because the default one already holds 0, 0 and
    // true, where the same steps would change nothing.
    checkRules<A, Panel>(kEdited, back);
}

// The spin boxes limit what they show, while the action keeps what was loaded until the commit. So
// wait goes from 3 to 5, nMaxRetry from 150 to 99 and connectionTimeOut from 100 to 500.
TEST_F(InfoOnIPPanel, CommitStoresTypedAndClampedValuesOnce) {
    Notifications n;
    auto action = makeAction<A>("<InfoOnIP wait='3' nMaxRetry='150' connectionTimeOut='100' maxTroughput='-2'/>");
    Panel panel(nullptr, action.get());
    n.watch(&panel);
    EXPECT_EQ(child<QSpinBox>(&panel, "sbWaitBeforeReConnection")->value(), 5);
    EXPECT_EQ(action->wait, 3);
    EXPECT_EQ(n.total(), 0);
    // The text is left unconfirmed, so the commit itself has to pick up the 60 in place of the
    // loaded -2.
    typeWithoutConfirming(child<QDoubleSpinBox>(&panel, "dsbMaxTroughput"), "60");
    panel.commitDisplayedProperties();
    EXPECT_EQ(action->wait, 5);
    EXPECT_EQ(action->nMaxRetry, 99);
    EXPECT_EQ(action->connectionTimeOut, 500);
    EXPECT_EQ(action->maxTroughput, 60);
    // One for each of the four fields that the commit changed.
    EXPECT_EQ(n.host.modified, 4);
    EXPECT_EQ(n.changed, 0);
    // Shown and stored values now agree, so a second commit must leave the total at 4.
    panel.commitDisplayedProperties();
    EXPECT_EQ(n.total(), 4);
}

TEST_F(InfoOnIPPanel, TheWhoisToolIsTheUsersSettingNotTheGraphs) {
    Notifications n;
    auto action = makeAction<A>(asSaved<A>(kEdited));
    const QString before = saved(*action);
    Panel panel(nullptr, action.get());
    n.watch(&panel);
    // The surrounding spaces are kept here, unlike in the key and the prefix, which are trimmed.
    typeAndLeave("leWhoisTool", "  /opt/my whois  ")(&panel);
    EXPECT_EQ(WhoisToolSetting::read(), "  /opt/my whois  ");
    // Written on every call, also by the commit, as shown.
    WhoisToolSetting::write(QStringLiteral("/elsewhere"));
    // The panel still shows the typed path, so the commit has to put it back over "/elsewhere".
    panel.commitDisplayedProperties();
    EXPECT_EQ(WhoisToolSetting::read(), "  /opt/my whois  ");
    EXPECT_EQ(n.total(), 0);
    // The action's saved text is compared as a whole, so a tool path that slipped into any
    // attribute would show.
    EXPECT_EQ(saved(*action).toStdString(), before.toStdString());
}

TEST_F(InfoOnIPPanel, ACancelledChooserChangesNothing) {
    Notifications n;
    // Makes the host's column chooser end without a choice.
    n.host.confirm = false;
    WhoisToolSetting::write(QStringLiteral("/opt/whois"));
    auto action = makeAction<A>(asSaved<A>(kEdited));
    const QString before = saved(*action);
    Panel panel(nullptr, action.get());
    n.watch(&panel);
    for (const char* button : {"pbAddress", "pbTestVar"}) click(button)(&panel);
    EXPECT_EQ(n.host.chooserCalls, 2);
    EXPECT_EQ(n.host.lastPin, 0);
    // The test column's button was clicked last, so its value is the one the chooser was offered.
    EXPECT_EQ(n.host.lastCurrent, "tc");
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbAddress")->text(), "ip");
    {
        DialogAnswers answers;
        // Returns only after the dialog has been closed, so the lists can be read on the next
        // line.
        click("pbBrowse")(&panel);
        EXPECT_EQ(answers.titles, QStringList{"Select Whois Tool"});
        // Every file is offered: a tool here has no ".exe" ending.
        EXPECT_EQ(answers.filters, QStringList{"All files (*)"});
    }
    EXPECT_EQ(child<QLineEdit>(&panel, "leWhoisTool")->text(), "/opt/whois");
    EXPECT_EQ(WhoisToolSetting::read(), "/opt/whois");
    // Choosing what is shown already changes nothing either.
    click("rbWriteSelectedRows")(&panel);
    comboTo("cmbJob", 1)(&panel);
    comboTo("cmbPackage", 3)(&panel);
    // Trimming turns "Where " into the stored "Where", so this counts as no change. The key on the
    // next line works the same way.
    typeAndLeave("lePrefix", "Where ")(&panel);
    typeAndLeave("leKey", " k-42")(&panel);
    EXPECT_EQ(n.total(), 0);
    EXPECT_EQ(saved(*action).toStdString(), before.toStdString());
}

// A curl that notes its arguments and then behaves as the test says, put
// where the panel looks first: the application folder + "/../curl/curl".
class StandInCurl {
public:
    StandInCurl() : folder(QCoreApplication::applicationDirPath() + QStringLiteral("/../curl")) {
        QDir().mkpath(folder);
        QFile script(program());
        // The chain stops at the first failure, so ok is true only for a script that was opened,
        // written and made executable. The script stores one argument per line, takes the word
        // after -o as the output path and then acts by STANDIN_MODE. In "untrusted" mode it hands
        // over to the system's curl and redirects only the connection, so the certificate is still
        // checked against the requested name.
        ok = script.open(QIODevice::WriteOnly) &&
             script.write("#!/bin/sh\n"
                          "printf '%s\\n' \"$@\" > \"$STANDIN_ARGS\"\n"
                          "out=; prev=\n"
                          "for a in \"$@\"; do [ \"$prev\" = -o ] && out=$a; prev=$a; done\n"
                          "case \"$STANDIN_MODE\" in\n"
                          "  written) printf '#!/bin/sh\\necho whois\\n' > \"$out\"; exit 0;;\n"
                          "  empty) : > \"$out\"; exit 0;;\n"
                          "  fail22) printf 'partial' > \"$out\"; exit 22;;\n"
                          "  untrusted) exec /usr/bin/curl --connect-to \"download.vexo.com:443:127.0.0.1:$STANDIN_PORT\" \"$@\";;\n"
                          "esac\n") > 0 &&
             script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("STANDIN_ARGS", QFile::encodeName(args.filePath(QStringLiteral("args"))));
    }
    // Files go before their folders because rmdir removes only an empty folder. Deleting whois.exe
    // here also gives the next case an empty tool folder.
    ~StandInCurl() {
        QFile::remove(program());
        QDir().rmdir(folder);
        QFile::remove(toolFolder() + QStringLiteral("/whois.exe"));
        QDir().rmdir(toolFolder());
        qunsetenv("STANDIN_ARGS");
        qunsetenv("STANDIN_MODE");
    }
    QString program() const { return folder + QStringLiteral("/curl"); }
    static QString toolFolder() {
        return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/plugin"));
    }
    // Gives an empty list if the script never ran. Skipping empty parts drops the piece after the
    // final newline.
    QStringList arguments() const {
        QFile f(args.filePath(QStringLiteral("args")));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    bool ok = false;

private:
    QString folder;
    QTemporaryDir args;
};

// One test for all cases: they share the stand-in's place beside the program.
TEST_F(InfoOnIPPanel, TheDownloadSaysSuccessOnlyForAWrittenFile) {
    const QString tool = StandInCurl::toolFolder() + QStringLiteral("/whois.exe");
    // "untrusted": the system's curl against a server whose certificate no CA
    // here signed, which would answer with a body.
    quorvane_test::TestCertificates certs;
    ASSERT_TRUE(certs.ok) << certs.error.toStdString();
    quorvane_test::PeerProcess peer("http_peer.py",
                                    {"tls-reply-close", "--cert", certs.serverCert, "--key", certs.serverKey});
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    // Reaches the script through the environment that the panel's child process inherits.
    qputenv("STANDIN_PORT", QByteArray::number(peer.port()));
    // Exit code 22 with a partial file is what curl's --fail gives for an HTTP error. "empty"
    // exits with 0 but leaves no bytes, so the exit code alone cannot decide success.
    const struct {
        const char* mode;
        bool ok;
    } cases[] = {{"fail22", false}, {"empty", false}, {"untrusted", false}, {"written", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        StandInCurl curl;
        ASSERT_TRUE(curl.ok);
        qputenv("STANDIN_MODE", c.mode);
        // A known old path makes it visible whether a failed download left the setting alone.
        WhoisToolSetting::write(QStringLiteral("/old/whois"));
        Notifications n;
        auto action = makeAction<A>(asSaved<A>(QStringLiteral("<InfoOnIP job='2'/>")));
        const QString before = saved(*action);
        Panel panel(nullptr, action.get());
        n.watch(&panel);
        DialogAnswers answers;
        // Emits the label's link signal directly instead of clicking at a position in the text.
        // The call lasts until the message box has been closed.
        QMetaObject::invokeMethod(child<QLabel>(&panel, "labelDownload"), "linkActivated", Q_ARG(QString, "download"));
        EXPECT_EQ(answers.titles, QStringList{"Quorvane Info on IP"});
        const QStringList args = curl.arguments();
        // "=https" limits curl to that one protocol, and --globoff keeps brackets and braces in
        // the address from being expanded.
        for (const char* expected : {"--fail", "--proto", "=https", "--globoff", "-o"}) EXPECT_TRUE(args.contains(expected)) << expected;
        EXPECT_TRUE(args.last().endsWith("/ThirdParty/whois.exe"));
        // Lists whatever is left behind: the "partial" bytes of the fail22 case must be gone.
        const QStringList files = QDir(StandInCurl::toolFolder()).entryList(QDir::Files);
        if (c.ok) {
            EXPECT_EQ(answers.texts, QStringList{"SUCCESS: whois.exe application is now set.\n"});
            EXPECT_EQ(child<QLineEdit>(&panel, "leWhoisTool")->text(), tool);
            EXPECT_EQ(WhoisToolSetting::read(), tool);
            EXPECT_EQ(files, QStringList{"whois.exe"});
            // The script creates the file by plain redirection, which sets no execute bit, so the
            // panel has to add it.
            EXPECT_TRUE(QFileInfo(tool).isExecutable());
        } else {
            EXPECT_EQ(answers.texts, QStringList{"ERROR: cannot download \"whois.exe\" using curl.\n"});
            EXPECT_EQ(child<QLineEdit>(&panel, "leWhoisTool")->text(), "/old/whois");
            EXPECT_EQ(WhoisToolSetting::read(), "/old/whois");
            EXPECT_TRUE(files.isEmpty()) << files.join(' ').toStdString();
        }
        EXPECT_EQ(n.total(), 0);
        EXPECT_EQ(saved(*action).toStdString(), before.toStdString());
    }
    qunsetenv("STANDIN_PORT");
}

TEST_F(InfoOnIPPanel, Screenshots) {
    Notifications n;
    for (int job : {0, 1, 2}) {
        // Declared before the panel, so the action outlives the widget that works on it.
        auto action = makeAction<A>(QStringLiteral("<InfoOnIP job='%1'/>").arg(job));
        std::unique_ptr<UpdateClassWidget> panel(action->createInterface(nullptr));
        ASSERT_NE(dynamic_cast<Panel*>(panel.get()), nullptr);
        screenshot(panel.get(), QStringLiteral("Interface_GetInfoOnIP_job%1").arg(job));
        if (job == 2) {
            child<QTabWidget>(panel.get(), "tabWidget")->setCurrentIndex(1);
            screenshot(panel.get(), "Interface_GetInfoOnIP_advanced");
        }
    }
    EXPECT_EQ(n.total(), 0);
}

}  // namespace
