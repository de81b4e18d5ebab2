// The property panel of "SendSMSHttp", driven through its widgets: each
// handler's rule, what the kind of gateway shows, hides and relabels, the
// port it resets, and the commit of values still being edited.
#include "ActionSendSMS.h"
#include "Interface_ActionSendSMS.h"

#include "../support/PanelHarness.h"
#include "../support/QtTestApp.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>

// Opens the panel on an action built from XML, works its widgets by object name, and checks the
// action's fields and the number of times the document was marked as modified, which RecordingHost
// counts. Helpers such as comboTo(), click() and typeAndLeave() return a function that takes the
// panel, so they serve both in rule tables and in direct calls. Combo boxes, buttons and confirmed
// edits write to the action at once; text still being typed waits for commitDisplayedProperties().
// Opening a panel must mark nothing, so most tests start from a count of 0.
QUORVANE_TEST_APP(QApplication);

using namespace quorvane_test;

namespace {

using A = ActionSendSMS;
using Panel = Interface_ActionSendSMS;
using Rule = HandlerRule<A>;

const QString kDefaults = QStringLiteral("<SendSMSHttp/>");
// In range and away from every default.
const QString kEdited = QStringLiteral(
    "<SendSMSHttp protocol='0' from='f' to='t' class='c' text='x' has2Pins='1' variableClass='1' globalClass='2' "
    "server='gw' port='2000' urlOption='a=b' maxTroughput='12.5' nMaxRetry='7' wait='20' connectionTimeOut='700' "
    "hasLogin='0' login='me' password='pw' writeAllRows='0' testCol='tc' testValue='tv'/>");

// Port 1234 is neither 13013 nor 9090, the ports that choosing a protocol sets, so an unwanted
// reset would show.
QString withProtocol(int protocol) { return QStringLiteral("<SendSMSHttp protocol='%1' port='1234'/>").arg(protocol); }

TEST(HttpSmsPanel, OpeningAndClosingWritesNothing) {
    // Protocol 7 is not in the list, so the panel opens with no item selected and must still leave
    // the stored value alone.
    for (const QString& element : {kDefaults, kEdited, withProtocol(0), withProtocol(2), withProtocol(7)}) {
        SCOPED_TRACE(element.toStdString());
        checkOpenCloseWritesNothing<A, Panel>(element);
    }
    // Filling the protocol list does not reset the stored port.
    RecordingHost host;
    // Choosing protocol 0 by hand sets port 13013. That 1234 survives shows that the constructor
    // does not go through that rule.
    auto action = makeAction<A>(withProtocol(0));
    Panel panel(nullptr, action.get());
    EXPECT_EQ(action->port, 1234);
    EXPECT_EQ(child<QSpinBox>(&panel, "sbPort")->value(), 1234);
}

// Uses settings that differ from the defaults, so a widget the panel forgot to fill would show the
// wrong value.
TEST(HttpSmsPanel, ShowsTheSettings) {
    RecordingHost host;
    auto action = makeAction<A>(kEdited);
    Panel panel(nullptr, action.get());
    EXPECT_EQ(panel.windowTitle(), "Interface_ActionSendSMS");
    EXPECT_EQ(child<QTabWidget>(&panel, "tabWidget")->currentIndex(), 0);
    EXPECT_EQ(child<QComboBox>(&panel, "cmbProtocol")->currentText(), "Connection through Kannel");
    // The trailing space belongs to the item's text and has to match.
    EXPECT_EQ(child<QComboBox>(&panel, "cmbMClass")->currentText(), "2 - to SIM ");
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbMClass")->text(), "c");
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbFrom")->text(), "f");
    EXPECT_TRUE(child<QAbstractButton>(&panel, "rbMClass")->isChecked());
    // The attribute is has2Pins, but the field behind this button is noAbort.
    EXPECT_TRUE(child<QAbstractButton>(&panel, "rbSecondPin")->isChecked());
    EXPECT_TRUE(child<QAbstractButton>(&panel, "rbWriteSelectedRows")->isChecked());
    EXPECT_FALSE(child<QAbstractButton>(&panel, "cbRequiresLogin")->isChecked());
    EXPECT_EQ(child<QLineEdit>(&panel, "leURLParams")->text(), "a=b");
    EXPECT_EQ(child<QLineEdit>(&panel, "lePassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QLineEdit>(&panel, "lePassword")->text(), "pw");
    EXPECT_EQ(child<QDoubleSpinBox>(&panel, "dsbMaxTroughput")->value(), 12.5);
    EXPECT_EQ(child<QLineEdit>(&panel, "leEqualValue")->text(), "tv");
    // Login fields stay editable while the server needs no login.
    EXPECT_TRUE(child<QLineEdit>(&panel, "leLogin")->isEnabled());
    EXPECT_TRUE(child<QLineEdit>(&panel, "lePassword")->isEnabled());
    const QStringList protocols = {"Connection through Kannel", "Android \"SMS Gateway\" App",
                                   "Android \"SMS Gateway Ultimate\" App"};
    auto* list = child<QComboBox>(&panel, "cmbProtocol");
    ASSERT_EQ(list->count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(list->itemText(i), protocols[i]);
    // Filling all these widgets with values other than the defaults has marked nothing.
    EXPECT_EQ(host.modified, 0);
}

// What each kind of gateway shows and what its server texts say.
struct ProtocolView {
    int protocol;
    bool kannelWidgets;  // From, the class group, the URL parameters
    bool loginName;
    const char* server;
    const char* refuses;
};
// The first three entries stand at the index of their protocol, and the test of protocol changes
// looks them up as kViews[c.to]. Keep that order and add odd values after them.
const ProtocolView kViews[] = {
    {0, true, true, "Kannel server", "If the Kannel server refuses to respond, then:"},
    {1, false, false, "Android server", "If the Android server refuses to respond, then:"},
    {2, false, true, "Android server", "If the Android server refuses to respond, then:"},
    // Outside the list: as for 1, and the list shows no item.
    {7, false, false, "Android server", "If the Android server refuses to respond, then:"},
};

void expectView(Panel& panel, const ProtocolView& v) {
    // isHidden() instead of isVisible(): the panel is not shown in these tests, so isVisible()
    // would be false for every widget, hidden by the panel or not.
    auto shown = [&](const char* name) { return !child<QWidget>(&panel, name)->isHidden(); };
    for (const char* name : {"labelFrom", "pbFrom", "groupBoxMClass", "labelURLParams", "leURLParams"})
        EXPECT_EQ(shown(name), v.kannelWidgets) << name;
    for (const char* name : {"labelLogin", "leLogin"}) EXPECT_EQ(shown(name), v.loginName) << name;
    // These stay for every kind of gateway. The password field does so even where the login name
    // is hidden.
    for (const char* name : {"labelPassword", "lePassword", "cbRequiresLogin", "pbTo", "pbText", "widget"})
        EXPECT_TRUE(shown(name)) << name;
    EXPECT_EQ(child<QLabel>(&panel, "labelServer")->text(), v.server);
    EXPECT_EQ(child<QLabel>(&panel, "labelServer2")->text(), v.refuses);
}

TEST(HttpSmsPanel, EachProtocolShowsItsWidgetsWhenOpened) {
    for (const ProtocolView& v : kViews) {
        SCOPED_TRACE(v.protocol);
        RecordingHost host;
        auto action = makeAction<A>(withProtocol(v.protocol));
        Panel panel(nullptr, action.get());
        expectView(panel, v);
        // Protocol 7 selects no item, index -1, and the check below makes sure the action still
        // holds 7.
        EXPECT_EQ(child<QComboBox>(&panel, "cmbProtocol")->currentIndex(), v.protocol < 3 ? v.protocol : -1);
        EXPECT_EQ(action->protocol, v.protocol);
    }
}

TEST(HttpSmsPanel, ChoosingAProtocolResetsThePortAndTheWidgets) {
    struct Case {
        // Going from 1 to 2 keeps the same port, 9090, so that case proves the reset just because
        // 4444 is typed in between.
        int from, to, port;
    } cases[] = {{1, 0, 13013}, {0, 1, 9090}, {1, 2, 9090}, {2, 0, 13013}, {7, 2, 9090}};
    for (const Case& c : cases) {
        // Both numbers in one: a change from 7 to 2 is traced as 72.
        SCOPED_TRACE(c.from * 10 + c.to);
        RecordingHost host;
        auto action = makeAction<A>(withProtocol(c.from));
        Panel panel(nullptr, action.get());
        // A port typed by hand is overwritten too.
        spinTo("sbPort", 4444)(&panel);
        ASSERT_EQ(host.modified, 1);
        comboTo("cmbProtocol", c.to)(&panel);
        EXPECT_EQ(action->protocol, c.to);
        EXPECT_EQ(action->port, c.port);
        EXPECT_EQ(child<QSpinBox>(&panel, "sbPort")->value(), c.port);
        // One mark for the typed port and one for the protocol. Protocol and port change together,
        // and the port's spin box must not add a mark of its own.
        EXPECT_EQ(host.modified, 2);
        expectView(panel, kViews[c.to]);
    }
    // Hidden widgets keep their values and settings.
    RecordingHost host;
    // These settings start at protocol 0, where the URL parameters, login name and From button are
    // shown; protocol 1 hides them all.
    auto action = makeAction<A>(kEdited);
    Panel panel(nullptr, action.get());
    comboTo("cmbProtocol", 1)(&panel);
    panel.commitDisplayedProperties();
    EXPECT_EQ(action->urlOption, "a=b");
    EXPECT_EQ(action->login, "me");
    EXPECT_EQ(action->from, "f");
    // The mark comes from the change of protocol. The commit finds the hidden values unchanged and
    // adds none.
    EXPECT_EQ(host.modified, 1);
}

TEST(HttpSmsPanel, EachHandlerWritesItsSettingOnceOnAChange) {
    // A rule holds a label, the act, a getter, the value expected afterwards and the number of
    // marks when the same act is repeated. That is 0 where the handler ignores an unchanged value
    // and 1 where it marks regardless, as the column buttons do, or where a second click is a real
    // change.
    const std::vector<Rule> rules = {
        {"cmbProtocol", comboTo("cmbProtocol", 2), [](const A& a) { return QVariant(a.protocol); }, 2, 0},
        {"pbFrom", click("pbFrom"), [](const A& a) { return QVariant(a.from); }, "chosenColumn", 1},
        {"pbTo", click("pbTo"), [](const A& a) { return QVariant(a.to); }, "chosenColumn", 1},
        {"pbText", click("pbText"), [](const A& a) { return QVariant(a.text); }, "chosenColumn", 1},
        // "2 - to SIM " is class 2, held as 3.
        {"cmbMClass", comboTo("cmbMClass", 3), [](const A& a) { return QVariant(a.globalClass); }, 3, 0},
        {"rbMClass", click("rbMClass"), [](const A& a) { return QVariant(a.variableClass); }, true, 0},
        {"pbMClass", click("pbMClass"), [](const A& a) { return QVariant(a.classCol); }, "chosenColumn", 1},
        {"sbPort", spinTo("sbPort", 4000), [](const A& a) { return QVariant(a.port); }, 4000, 0},
        {"dsbMaxTroughput", spinTo("dsbMaxTroughput", 3.25), [](const A& a) { return QVariant(a.maxTroughput); }, 3.25, 0},
        {"sbNMaxRetry", spinTo("sbNMaxRetry", 0), [](const A& a) { return QVariant(a.nMaxRetry); }, 0, 0},
        {"sbWaitBeforeReConnection", spinTo("sbWaitBeforeReConnection", 999), [](const A& a) { return QVariant(a.wait); }, 999, 0},
        {"sbTimeOut", spinTo("sbTimeOut", 60000), [](const A& a) { return QVariant(a.connectionTimeOut); }, 60000, 0},
        // A check box toggles on each click: the repeat is a change back.
        {"cbRequiresLogin", click("cbRequiresLogin"), [](const A& a) { return QVariant(a.hasLogin); }, false, 1},
        {"rbSecondPin", click("rbSecondPin"), [](const A& a) { return QVariant(a.noAbort); }, true, 0},
        {"leServer", typeAndLeave("leServer", " gw "), [](const A& a) { return QVariant(a.server); }, " gw ", 0},
        {"leURLParams", typeAndLeave("leURLParams", "x=1&y=2"), [](const A& a) { return QVariant(a.urlOption); }, "x=1&y=2", 0},
        {"leLogin", typeAndLeave("leLogin", "u"), [](const A& a) { return QVariant(a.login); }, "u", 0},
        {"lePassword", typeAndLeave("lePassword", "s3"), [](const A& a) { return QVariant(a.password.value()); }, "s3", 0},
        // The row-selection buttons mark the document on every click.
        {"rbWriteSelectedRows", click("rbWriteSelectedRows"), [](const A& a) { return QVariant(a.writeAllRows); }, false, 1},
        {"pbTestVar", click("pbTestVar"), [](const A& a) { return QVariant(a.testCol); }, "chosenColumn", 1},
        {"leEqualValue", type("leEqualValue", "yes"), [](const A& a) { return QVariant(a.testValue); }, "yes", 0},
    };
    // Starts from the defaults, so the value in a rule has to differ from the default or its first
    // act would change nothing.
    checkRules<A, Panel>(kDefaults, rules);
    // The other button of each pair, and the class list back to "Not Set", from the edited settings.
    const std::vector<Rule> back = {
        {"cmbMClass Not Set", comboTo("cmbMClass", 0), [](const A& a) { return QVariant(a.globalClass); }, 0, 0},
        {"rbMClassAll", click("rbMClassAll"), [](const A& a) { return QVariant(a.variableClass); }, false, 0},
        {"rbAbort", click("rbAbort"), [](const A& a) { return QVariant(a.noAbort); }, false, 0},
        {"rbWriteAllRows", click("rbWriteAllRows"), [](const A& a) { return QVariant(a.writeAllRows); }, true, 1},
        {"cbRequiresLogin on", click("cbRequiresLogin"), [](const A& a) { return QVariant(a.hasLogin); }, true, 1},
    };
    // Starts from the edited settings, because from the defaults rbMClassAll, rbAbort and "Not
    // Set" are already in force and choosing them marks nothing.
    checkRules<A, Panel>(kEdited, back);
}

// The field holds the list index and the file holds the class, one less: item 3 is written as
// globalClass='2'. Item 0 is "Not Set" and writes no attribute, so that it stays distinct from
// class 0, which is item 1.
TEST(HttpSmsPanel, TheClassListIsSavedAsTheClass) {
    struct Case {
        int item;
        const char* attribute;  // null: not written
    } cases[] = {{0, nullptr}, {1, "globalClass='0'"}, {3, "globalClass='2'"}, {4, "globalClass='3'"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        RecordingHost host;
        // The edited settings already stand at item 3, so that case changes nothing and must still
        // save '2'.
        auto action = makeAction<A>(kEdited);
        Panel panel(nullptr, action.get());
        child<QComboBox>(&panel, "cmbMClass")->setCurrentIndex(c.item);
        // Saved without a commit, so this also relies on the list writing its choice at once.
        const QString text = saved(*action);
        if (c.attribute) EXPECT_TRUE(text.contains(QLatin1String(c.attribute))) << text.toStdString();
        else EXPECT_FALSE(text.contains(QLatin1String("globalClass"))) << text.toStdString();
        // Read back, the list shows the same item.
        auto reread = makeAction<A>(text);
        Panel again(nullptr, reread.get());
        EXPECT_EQ(child<QComboBox>(&again, "cmbMClass")->currentIndex(), c.item);
    }
}

// Three ways to leave the settings alone: choosing what is already chosen, cancelling the column
// chooser, and typing without leaving the field.
TEST(HttpSmsPanel, EditsThatChangeNothingMarkNothing) {
    RecordingHost host;
    auto action = makeAction<A>(kDefaults);
    Panel panel(nullptr, action.get());
    click("rbMClassAll")(&panel);
    click("rbAbort")(&panel);
    // Leaving the field with the text it already had counts as no change.
    typeAndLeave("leServer", "")(&panel);
    comboTo("cmbMClass", 0)(&panel);
    EXPECT_EQ(host.modified, 0);
    // Makes the host's chooser end without a choice. The call is still counted, but the setting
    // and the button's text stay as they were.
    host.confirm = false;
    click("pbText")(&panel);
    EXPECT_EQ(host.chooserCalls, 1);
    EXPECT_EQ(host.lastPin, 0);
    EXPECT_EQ(host.lastCurrent, "smsText");
    EXPECT_EQ(action->text, "smsText");
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbText")->text(), "smsText");
    EXPECT_EQ(host.modified, 0);
    // Line edits wait for the end of the edit; the test value follows each keystroke.
    type("leServer", "a")(&panel);
    type("lePassword", "b")(&panel);
    // type() does not leave the field, so neither the server nor the password has reached the
    // action yet.
    EXPECT_EQ(action->server, "");
    EXPECT_EQ(action->password.value(), "");
    type("leEqualValue", "a")(&panel);
    EXPECT_EQ(action->testValue, "a");
    // The one mark belongs to the test value; the two pending line edits have added none.
    EXPECT_EQ(host.modified, 1);
    // Switching the login off leaves the login settings as they are.
    click("cbRequiresLogin")(&panel);
    EXPECT_FALSE(action->hasLogin);
    EXPECT_EQ(action->login, "");
    EXPECT_TRUE(child<QLineEdit>(&panel, "leLogin")->isEnabled());
}

// Follows values that differ from the stored ones in two ways, clamped on opening or typed but not
// confirmed, up to the commit that writes them.
TEST(HttpSmsPanel, CommitStoresTypedAndClampedValuesOnce) {
    RecordingHost host;
    // Out of every range: each is shown clamped and committed so, once.
    auto action = makeAction<A>(
        "<SendSMSHttp wait='2' connectionTimeOut='100000' nMaxRetry='150' port='70000' maxTroughput='1.239' "
        "globalClass='9' protocol='1'/>");
    Panel panel(nullptr, action.get());
    // The spin boxes already show clamped values, but the action keeps what was loaded until the
    // commit.
    EXPECT_EQ(host.modified, 0);
    // Leaves the number as unconfirmed text in the spin box, so the commit has to read what was
    // typed and not the last confirmed value.
    typeWithoutConfirming(child<QSpinBox>(&panel, "sbPort"), "8080");
    type("leServer", "gw")(&panel);
    type("leURLParams", "u=1")(&panel);
    type("leLogin", "me")(&panel);
    type("lePassword", "pw")(&panel);
    ASSERT_EQ(host.modified, 0);
    panel.commitDisplayedProperties();
    EXPECT_EQ(action->port, 8080);
    // 1.239 is rounded to the two decimals of the spin box.
    EXPECT_DOUBLE_EQ(action->maxTroughput, 1.24);
    // Upper limits cut 150 to 99 and the timeout of 100000 to 60000; a lower limit raises the wait
    // of 2 to 5.
    EXPECT_EQ(action->nMaxRetry, 99);
    EXPECT_EQ(action->wait, 5);
    EXPECT_EQ(action->connectionTimeOut, 60000);
    EXPECT_EQ(action->server, "gw");
    EXPECT_EQ(action->urlOption, "u=1");
    EXPECT_EQ(action->login, "me");
    EXPECT_EQ(action->password.value(), "pw");
    // A class outside the list shows no item and keeps its value.
    EXPECT_EQ(child<QComboBox>(&panel, "cmbMClass")->currentIndex(), -1);
    // Class 9 is held as 10, one more than in the file. With no item selected, the commit must not
    // write the index -1 over it.
    EXPECT_EQ(action->globalClass, 10);
    // One mark for each setting that changed: port, throughput, retries, wait, timeout, server,
    // URL parameters, login and password. The class is not among them.
    EXPECT_EQ(host.modified, 9);
    // Action and widgets now agree, so a second commit has nothing to write.
    panel.commitDisplayedProperties();
    EXPECT_EQ(host.modified, 9);
}

TEST(HttpSmsPanel, Screenshots) {
    RecordingHost host;
    for (int protocol : {0, 1}) {
        auto action = makeAction<A>(protocol == 0 ? kEdited : kDefaults);
        // Built through the action's own factory, unlike the other tests. With no parent given,
        // the unique_ptr is what deletes the panel.
        std::unique_ptr<UpdateClassWidget> panel(action->createInterface(nullptr));
        // The factory returns the base type, so this checks that it really made this panel.
        ASSERT_NE(dynamic_cast<Panel*>(panel.get()), nullptr);
        const QString name = QStringLiteral("Interface_ActionSendSMS_%1").arg(protocol == 0 ? "kannel" : "android");
        panel->resize(600, 330);
        screenshot(panel.get(), name);
        // The second tab is pictured at a larger size, so each protocol yields two images.
        child<QTabWidget>(panel.get(), "tabWidget")->setCurrentIndex(1);
        panel->resize(760, 560);
        screenshot(panel.get(), name + "_connection");
    }
    // Neither resizing nor changing tabs may count as an edit.
    EXPECT_EQ(host.modified, 0);
}

}  // namespace
