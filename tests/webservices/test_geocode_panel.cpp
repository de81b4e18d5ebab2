// The "Geocode" panel and the Google terms dialog, driven through their
// widgets; and the panel opened and closed by `quorvane edit`.
#include "ActionGeocode.h"
#include "Interface_ActionGeocode.h"
#include "Interface_GoogleWarning.h"
#include "PanelTestSupport.h"

#include "../support/QtTestApp.h"

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBrowser>

// Drives the Geocode settings panel and the terms dialog through child widgets looked up by object
// name, and checks what the action then holds and which notifications were sent. A test usually
// builds an action from an XML element, opens a panel on it, acts on a widget and compares.
// Notifications keeps two counts apart, changed and modified, and is attached with watch() once
// the panel exists. A ModalCloser has to be alive before a step that opens the terms dialog, since
// a modal dialog blocks the test until it is closed. The last test starts the real runner on a
// graph file instead.
QUORVANE_TEST_APP(QApplication);

using namespace panel_test;
using A = ActionGeocode;
using Panel = Interface_ActionGeocode;

namespace {

// No attributes, so the action keeps its built-in defaults: forward, server 0, all rows.
const QString kDefaults = QStringLiteral("<Geocode/>");
// In range and away from every default; server 2 opens no terms dialog.
const QString kEdited = QStringLiteral(
    "<Geocode key='client-7' secret='c2VjcmV0' forward='0' server='2' prefix='Shops' address='street' "
    "latitude='lat' longitude='lon' maxTroughput='12.5' nMaxRetry='7' wait='20' connectionTimeOut='800' "
    "geocodeAllRows='0' testCol='tc' testValue='tv'/>");

TEST(GeocodePanel, OpeningAndClosingWritesNothing) {
    // The third element opens the panel directly on a Google service. The terms dialog belongs to
    // a switch made by the user, so loading such a setting must not bring it up.
    for (const QString& element : {kDefaults, kEdited, QStringLiteral("<Geocode server='1'/>")}) {
        SCOPED_TRACE(element.toStdString());
        ModalCloser closer;
        checkOpenCloseWritesNothing<A, Panel>(element);
        EXPECT_TRUE(closer.titles.empty());
    }
}

// Each widget is compared with a value from kEdited that differs from the default, so a widget
// that was never filled cannot pass by chance.
TEST(GeocodePanel, ShowsTheSettings) {
    Notifications n;
    n.host.pixels = 9;
    auto action = makeAction<A>(kEdited);
    Panel panel(nullptr, action.get());
    EXPECT_EQ(panel.windowTitle(), "Interface_ActionGeocode");
    EXPECT_EQ(panel.minimumWidth(), 490);
    EXPECT_EQ(child<QTabWidget>(&panel, "tabWidget")->currentIndex(), 0);
    // forward='0' is index 1, both in the task box and in the page stack below it; the two must
    // move together.
    EXPECT_EQ(child<QComboBox>(&panel, "cmbTask")->currentIndex(), 1);
    EXPECT_EQ(child<QStackedWidget>(&panel, "stackedWidget")->currentIndex(), 1);
    EXPECT_EQ(child<QComboBox>(&panel, "cmbTask")->styleSheet(), "QComboBox QAbstractItemView { min-width: 333px;}");
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbLatitude")->text(), "lat");
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbLongitude")->text(), "lon");
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbAddress")->text(), "street");
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbTestVar")->text(), "tc");
    EXPECT_TRUE(child<QAbstractButton>(&panel, "rbWriteSelectedRows")->isChecked());
    EXPECT_EQ(child<QLineEdit>(&panel, "lePrefix")->text(), "Shops");
    EXPECT_EQ(child<QLineEdit>(&panel, "leEqualValue")->text(), "tv");
    EXPECT_EQ(child<QDoubleSpinBox>(&panel, "dsbMaxTroughput")->value(), 12.5);
    for (const char* secret : {"leKey", "lePrivate"}) {
        SCOPED_TRACE(secret);
        // Both the key and the private secret have to be masked on screen, while text() still
        // returns the real value.
        EXPECT_EQ(child<QLineEdit>(&panel, secret)->echoMode(), QLineEdit::Password);
    }
    EXPECT_EQ(child<QLineEdit>(&panel, "leKey")->text(), "client-7");
    EXPECT_EQ(child<QLineEdit>(&panel, "lePrivate")->text(), "c2VjcmV0");
    // Filling the widgets from the action must not count as an edit.
    EXPECT_EQ(n.total(), 0);
}

TEST(GeocodePanel, EachServiceShowsItsWidgets) {
    // Label text for both Google services. Its "download" target is what the label's linkActivated
    // signal carries in the link test further down.
    const QString link = QStringLiteral(
        "<html><a href=\"download\"><span style=\"text-decoration: underline; color:#0000ff;\">Google Terms<br>of "
        "Service</span></a>");
    const struct {
        int server;
        const char* keyLabel;
        bool privateShown;
        QString poweredBy;
        const char* logo;
    } cases[] = {
        {0, "API key:", false, QStringLiteral("Geocoding powered by:"), ":/EmailSMS/geocodefarm.png"},
        {1, "API key:", false, link, ":/EmailSMS/googlemaps.png"},
        {2, "Client ID:", true, link, ":/EmailSMS/googlemaps.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        Notifications n;
        ModalCloser closer;
        auto action = makeAction<A>(QStringLiteral("<Geocode server='%1'/>").arg(c.server));
        Panel panel(nullptr, action.get());
        // Child widgets report isVisible() as false while their window is hidden, so the panel
        // must be shown before the private-key widgets are checked.
        panel.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(child<QLabel>(&panel, "labelKey")->text(), c.keyLabel);
        EXPECT_EQ(child<QLabel>(&panel, "labelPrivate")->isVisible(), c.privateShown);
        EXPECT_EQ(child<QLineEdit>(&panel, "lePrivate")->isVisible(), c.privateShown);
        EXPECT_EQ(child<QLabel>(&panel, "labelPoweredBy")->text(), c.poweredBy);
        // Without this check a missing resource would pass, because two null images compare equal.
        // The pixmaps are compared as QImage since QPixmap has no comparison of its own.
        ASSERT_FALSE(QPixmap(c.logo).isNull());
        EXPECT_EQ(child<QLabel>(&panel, "labelSever")->pixmap(Qt::ReturnByValue).toImage(), QPixmap(c.logo).toImage());
        EXPECT_TRUE(closer.titles.empty());
        EXPECT_EQ(n.total(), 0);
    }
}

using Rule = HandlerRule<A>;
TEST(GeocodePanel, EachHandlerWritesItsSettingOnceOnAChange) {
    // Leaving server 0 opens the modal terms dialog, so this gesture carries its own ModalCloser,
    // which lives just as long as the combo box change.
    const auto toServer = [](int i) {
        return [i](QWidget* p) {
            ModalCloser closer;
            comboTo("cmbServer", i)(p);
        };
    };
    // A rule holds its name, the gesture, a getter for the setting, the expected value, the kind
    // of notification and a last number that is 1 for the four buttons that pick a column. Keys
    // and connection numbers report Modified; columns, prefix, test value, row choice, task and
    // server report Changed. A new handler needs a target value that differs from the default, or
    // the gesture changes nothing and its rule cannot hold.
    const std::vector<Rule> rules = {
        {"pbAddress", click("pbAddress"), [](const A& a) { return QVariant(a.address); }, "chosenColumn", Changed, 1},
        {"pbLatitude", click("pbLatitude"), [](const A& a) { return QVariant(a.latitude); }, "chosenColumn", Changed, 1},
        {"pbLongitude", click("pbLongitude"), [](const A& a) { return QVariant(a.longitude); }, "chosenColumn", Changed, 1},
        {"pbTestVar", click("pbTestVar"), [](const A& a) { return QVariant(a.testCol); }, "chosenColumn", Changed, 1},
        {"dsbMaxTroughput", spinTo("dsbMaxTroughput", 3.25), [](const A& a) { return QVariant(a.maxTroughput); }, 3.25, Modified, 0},
        {"sbNMaxRetry", spinTo("sbNMaxRetry", 9), [](const A& a) { return QVariant(a.nMaxRetry); }, 9, Modified, 0},
        {"sbWaitBeforeReConnection", spinTo("sbWaitBeforeReConnection", 30), [](const A& a) { return QVariant(a.wait); }, 30, Modified, 0},
        {"sbTimeOut", spinTo("sbTimeOut", 900), [](const A& a) { return QVariant(a.connectionTimeOut); }, 900, Modified, 0},
        {"leKey trimmed", typeAndLeave("leKey", " k1 "), [](const A& a) { return QVariant(a.key.value()); }, "k1", Modified, 0},
        {"lePrivate trimmed", typeAndLeave("lePrivate", " s-_ "), [](const A& a) { return QVariant(a.secret.value()); }, "s-_", Modified, 0},
        {"lePrefix trimmed", typeAndLeave("lePrefix", " Shops "), [](const A& a) { return QVariant(a.prefix); }, "Shops", Changed, 0},
        {"leEqualValue trimmed", typeAndLeave("leEqualValue", " yes "), [](const A& a) { return QVariant(a.testValue); }, "yes", Changed, 0},
        {"rbWriteSelectedRows", click("rbWriteSelectedRows"), [](const A& a) { return QVariant(a.writeAllRows); }, false, Changed, 0},
        {"cmbTask reverse", comboTo("cmbTask", 1), [](const A& a) { return QVariant(a.forward); }, false, Changed, 0},
        {"cmbServer", toServer(2), [](const A& a) { return QVariant(a.server); }, 2, Changed, 0},
    };
    checkRules<A, Panel>(kDefaults, rules);
    // These go back to default values, so they start from kEdited, where each of the three is set
    // otherwise. On kDefaults they would be no change at all.
    const std::vector<Rule> back = {
        {"rbWriteAllRows", click("rbWriteAllRows"), [](const A& a) { return QVariant(a.writeAllRows); }, true, Changed, 0},
        {"cmbTask forward", comboTo("cmbTask", 0), [](const A& a) { return QVariant(a.forward); }, true, Changed, 0},
        {"cmbServer back to 0", toServer(0), [](const A& a) { return QVariant(a.server); }, 0, Changed, 0},
    };
    checkRules<A, Panel>(kEdited, back);
}

// The six cases are all the moves between the three services. The dialog appears when the old
// server is 0 and the new one is not; switching between the Google services or returning to 0
// shows none.
TEST(GeocodePanel, OnlyLeavingGeocodeFarmShowsTheTerms) {
    const struct {
        int from, to, dialogs;
    } cases[] = {{0, 1, 1}, {0, 2, 1}, {1, 2, 0}, {2, 1, 0}, {1, 0, 0}, {2, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 -> %2").arg(c.from).arg(c.to).toStdString());
        Notifications n;
        auto action = makeAction<A>(QStringLiteral("<Geocode server='%1'/>").arg(c.from));
        Panel panel(nullptr, action.get());
        n.watch(&panel);
        ModalCloser closer;
        comboTo("cmbServer", c.to)(&panel);
        EXPECT_EQ(int(closer.titles.size()), c.dialogs);
        for (const QString& t : closer.titles) EXPECT_EQ(t, "Google Warning about Licensing Terms");
        // The dialog informs and does not ask: closing it leaves the new server in place, and it
        // adds nothing to the single changed notification.
        EXPECT_EQ(action->server, c.to);
        EXPECT_EQ(child<QLabel>(&panel, "labelKey")->text(), c.to == 2 ? "Client ID:" : "API key:");
        EXPECT_EQ(n.changed, 1);
        EXPECT_EQ(n.host.modified, 0);
    }
}

TEST(GeocodePanel, TheTermsLinkOpensTheDialogAndWritesNothing) {
    Notifications n;
    auto action = makeAction<A>(QStringLiteral("<Geocode server='1'/>"));
    Panel panel(nullptr, action.get());
    n.watch(&panel);
    ModalCloser closer;
    // Emits the label's signal by name, as a click on the link would. The call runs directly in
    // this thread, so the dialog has been opened and closed when it returns.
    QMetaObject::invokeMethod(child<QLabel>(&panel, "labelPoweredBy"), "linkActivated", Q_ARG(QString, "download"));
    ASSERT_EQ(closer.titles.size(), 1u);
    EXPECT_EQ(n.total(), 0);
    // Closed by its OK button, the dialog is gone with its parent's call.
    EXPECT_TRUE(panel.findChildren<Interface_GoogleWarning*>().isEmpty());
}

TEST(GoogleWarning, ShowsTheTermsReadOnly) {
    // The dialog text comes from the ":/EmailSMS/" resources, so they are loaded before the dialog
    // is built.
    loadPluginResources();
    Interface_GoogleWarning dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Google Warning about Licensing Terms");
    EXPECT_EQ(dialog.size(), QSize(633, 431));
    auto* text = child<QTextBrowser>(&dialog, "text");
    QFile terms(QStringLiteral(":/EmailSMS/google_warning.html"));
    ASSERT_TRUE(terms.open(QIODevice::ReadOnly));
    // The expected text goes through a second browser, so both sides have had the same conversion
    // from HTML to plain text; the raw file would differ by its markup.
    QTextBrowser expected;
    expected.setHtml(QString::fromUtf8(terms.readAll()));
    // Keeps an empty resource from passing as two equal empty texts.
    EXPECT_FALSE(expected.toPlainText().isEmpty());
    EXPECT_EQ(text->toPlainText(), expected.toPlainText());
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_FALSE(text->isUndoRedoEnabled());
    EXPECT_TRUE(text->openExternalLinks());
    EXPECT_EQ(text->textInteractionFlags(),
              Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    dialog.show();
    child<QPushButton>(&dialog, "pbOK")->click();
    EXPECT_FALSE(dialog.isVisible());
}

// A prefix is replaced only if it is the default of the other task. Switching to reverse turns
// Geocoding1 into RevGeocoding1 and switching back reverses that, while "Shops" is the user's own
// and stays. "Geocoding1" on a reverse action is already right for the forward task and stays too.
TEST(GeocodePanel, TheTaskTakesADefaultPrefixAlong) {
    const struct {
        const char* element;
        int task;
        const char* prefix;
    } cases[] = {
        {"<Geocode/>", 1, "RevGeocoding1"},
        {"<Geocode prefix='Shops'/>", 1, "Shops"},
        {"<Geocode forward='0' prefix='RevGeocoding1'/>", 0, "Geocoding1"},
        {"<Geocode forward='0' prefix='Geocoding1'/>", 0, "Geocoding1"},
        {"<Geocode forward='0' prefix='Shops'/>", 0, "Shops"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        Notifications n;
        auto action = makeAction<A>(c.element);
        Panel panel(nullptr, action.get());
        n.watch(&panel);
        comboTo("cmbTask", c.task)(&panel);
        EXPECT_EQ(action->forward, c.task == 0);
        EXPECT_EQ(action->prefix, c.prefix);
        EXPECT_EQ(child<QLineEdit>(&panel, "lePrefix")->text(), c.prefix);
        EXPECT_EQ(child<QStackedWidget>(&panel, "stackedWidget")->currentIndex(), c.task);
        // Task and prefix may both change, yet this is one user action and gives one notification.
        EXPECT_EQ(n.changed, 1);
        EXPECT_EQ(n.host.modified, 0);
    }
}

// Out-of-range settings are clamped for display as the panel opens, but the action keeps its own
// values until a commit. Here wait goes from 3 to 5, nMaxRetry from 150 to 99 and
// connectionTimeOut from 100 to 500.
TEST(GeocodePanel, CommitStoresTypedAndClampedValuesOnce) {
    Notifications n;
    auto action = makeAction<A>("<Geocode wait='3' nMaxRetry='150' connectionTimeOut='100' maxTroughput='-2'/>");
    Panel panel(nullptr, action.get());
    n.watch(&panel);
    EXPECT_EQ(child<QSpinBox>(&panel, "sbWaitBeforeReConnection")->value(), 5);
    EXPECT_EQ(action->wait, 3);
    EXPECT_EQ(n.total(), 0);
    // The text is typed without Enter or leaving the field, so no edit has been reported yet. The
    // commit must pick it up itself, or the last entry would be lost on closing.
    typeWithoutConfirming(child<QDoubleSpinBox>(&panel, "dsbMaxTroughput"), "60");
    panel.commitDisplayedProperties();
    EXPECT_EQ(action->wait, 5);
    EXPECT_EQ(action->nMaxRetry, 99);
    EXPECT_EQ(action->connectionTimeOut, 500);
    EXPECT_EQ(action->maxTroughput, 60);
    // One notification for each of the four settings that differed. The second commit finds
    // nothing left to store, so the total stays at 4.
    EXPECT_EQ(n.host.modified, 4);
    EXPECT_EQ(n.changed, 0);
    panel.commitDisplayedProperties();
    EXPECT_EQ(n.total(), 4);
}

// With confirm set to false the column chooser is opened but gives no choice. The saved form of
// the action before and after is compared as well, so a change in a setting not listed here would
// show too.
TEST(GeocodePanel, ACancelledChooserChangesNothing) {
    Notifications n;
    n.host.confirm = false;
    auto action = makeAction<A>(asSaved<A>(kEdited));
    const QString before = saved(*action);
    Panel panel(nullptr, action.get());
    n.watch(&panel);
    // pbTestVar has to come last: lastCurrent holds the column offered by the latest chooser call,
    // which is then "tc".
    for (const char* button : {"pbAddress", "pbLatitude", "pbLongitude", "pbTestVar"}) click(button)(&panel);
    EXPECT_EQ(n.host.chooserCalls, 4);
    EXPECT_EQ(n.host.lastPin, 0);
    EXPECT_EQ(n.host.lastCurrent, "tc");
    EXPECT_EQ(action->address, "street");
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbTestVar")->text(), "tc");
    // Choosing what is shown already changes nothing either.
    click("rbWriteSelectedRows")(&panel);
    comboTo("cmbTask", 1)(&panel);
    // "Shops " is trimmed to the prefix already stored, so nothing is written.
    typeAndLeave("lePrefix", "Shops ")(&panel);
    EXPECT_EQ(n.total(), 0);
    EXPECT_EQ(saved(*action).toStdString(), before.toStdString());
}

TEST(GeocodePanel, Screenshots) {
    Notifications n;
    auto action = makeAction<A>(kEdited);
    // Created through the action's own factory, and the cast confirms its type. It has no parent,
    // so the unique_ptr owns it; declared after the action, it is destroyed first and never
    // outlives the action it was made from.
    std::unique_ptr<UpdateClassWidget> panel(action->createInterface(nullptr));
    ASSERT_NE(dynamic_cast<Panel*>(panel.get()), nullptr);
    screenshot(panel.get(), "Interface_ActionGeocode");
    child<QTabWidget>(panel.get(), "tabWidget")->setCurrentIndex(1);
    screenshot(panel.get(), "Interface_ActionGeocode_advanced");
    auto farm = makeAction<A>(kDefaults);
    std::unique_ptr<UpdateClassWidget> farmPanel(farm->createInterface(nullptr));
    screenshot(farmPanel.get(), "Interface_ActionGeocode_farm");
    Interface_GoogleWarning dialog(nullptr);
    screenshot(&dialog, "Interface_GoogleWarning");
    EXPECT_EQ(n.total(), 0);
}

// The runner under LeakSanitizer: the offscreen platform's start leaves
// objects unreachable at exit (Qt's exit order), which are not ours.
QProcessEnvironment runnerEnvironment(const QTemporaryDir& dir) {
    // Starts from the inherited environment and adds to the sanitizer options instead of replacing
    // them, so settings made for the whole test run also hold in the child process.
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    QByteArray rules = "leak:QGuiApplicationPrivate::createPlatformIntegration\n";
    QStringList kept;
    for (const QString& o : e.value(QStringLiteral("LSAN_OPTIONS")).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (o.startsWith(QLatin1String("suppressions="))) {
            // Skips the 13 characters of "suppressions=". The rules of an inherited file are
            // copied into the new one and its option is dropped, leaving a single suppressions
            // entry: "a=1:suppressions=/x" keeps a=1 and takes over the text of /x. A file that
            // cannot be opened is passed over.
            QFile f(o.mid(13));
            // The added line break keeps the last inherited rule apart from the next one if that
            // file does not end with a newline.
            if (f.open(QIODevice::ReadOnly)) rules.prepend(f.readAll() + "\n");
        } else {
            kept << o;
        }
    }
    // The file lies in the caller's temporary directory, which must exist for as long as the
    // runner does. It is closed, and so fully written, when this function returns, before the
    // process starts.
    QFile supp(dir.filePath(QStringLiteral("lsan.supp")));
    if (supp.open(QIODevice::WriteOnly)) supp.write(rules);
    // A suppression matches a function name in the allocation stack. The slower unwinder walks the
    // whole stack, so the frame named in the rule is found.
    kept << QStringLiteral("suppressions=") + supp.fileName() << QStringLiteral("fast_unwind_on_malloc=0");
    e.insert(QStringLiteral("LSAN_OPTIONS"), kept.join(QLatin1Char(':')));
    const QString asan = e.value(QStringLiteral("ASAN_OPTIONS"));
    // Options are separated by ":", which is added only if something stands before it.
    e.insert(QStringLiteral("ASAN_OPTIONS"), asan + (asan.isEmpty() ? "" : ":") + "fast_unwind_on_malloc=0");
    return e;
}

// The graph mixes quote styles, has a double space before latitude and an escaped "&". Reading it
// and writing it back through an XML writer would normalise these, so equal bytes show that the
// file was not rewritten.
TEST(GeocodePanel, EditClosingTheRunnerLeavesTheGraphAsItWas) {
    QTemporaryDir dir;
    const QByteArray graph =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Graph>\n"
        "  <Geocode node='geo' forward='0' server='1' prefix=\"R &amp; D\"  latitude='lat' wait='20'/>\n"
        "  <GTranslate node='tr' source='fr'/>\n"
        "  <Link from='geo' to='tr'/>\n"
        "</Graph>\n";
    const QString path = dir.filePath(QStringLiteral("g.xml"));
    {
        // The inner block closes the file, so its content is on disk before the runner opens it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(graph);
    }
    // Both nodes are opened on the same file in turn, so a change left by the first round would
    // show in the second as well.
    for (const char* node : {"geo", "tr"}) {
        SCOPED_TRACE(node);
        QProcess p;
        p.setProcessEnvironment(runnerEnvironment(dir));
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(QUORVANE_RUNNER),
                {QStringLiteral("edit"), path, QString::fromLatin1(node), QStringLiteral("--close-after"), QStringLiteral("50")});
        // Ends the test if the runner has not finished within a minute; the exit code below means
        // something only once the process has ended.
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll().toStdString(), graph.toStdString());
    }
}

}  // namespace
