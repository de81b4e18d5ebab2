// The property panel of "SendEmail", driven through its widgets: each
// handler's rule, the port that a connection type brings, the second pin's
// type list, and the commit of values still being edited.
#include "ActionSendEmails.h"
#include "Interface_ActionSendEmails.h"

#include "../support/PanelHarness.h"
#include "../support/QtTestApp.h"

#include <QApplication>
#include <QHeaderView>
#include <QTabWidget>
#include <QTableView>

// Builds an action from a SendEmail element, opens a panel on it, drives child widgets found by
// object name, and then compares three things: the action's fields, the widgets and the host's
// count of modification marks. The tests pass no host to the panel, yet its counters move, so each
// declares its own RecordingHost before the action and the panel and thereby destroys it last. Two
// elements serve most tests, one with nothing set and one with everything set, so that a click can
// be tried both where it changes a setting and where it does not. The count matters as much as the
// value, because it tells a real edit from a mere display.
QUORVANE_TEST_APP(QApplication);

using namespace quorvane_test;

namespace {

using A = ActionSendEmails;
using Panel = Interface_ActionSendEmails;
using Rule = HandlerRule<A>;

// No attribute is given, so each setting loads with its default. Tests starting here can tell a
// changed setting from an untouched one.
const QString kDefaults = QStringLiteral("<SendEmail/>");
// In range and away from every default, with two attachment definitions.
const QString kEdited = QStringLiteral(
    "<SendEmail from='f' to='t' cc='c' bcc='b' subject='s' message='m' attachmentIDs='ids' p2AttachmentIDCol='pid' "
    "p2AttachmentFileCol='pf' p2AttachmentTypeValue='image/png' p2AttachmentTypeCol='pt' p2AttachmentInlineCol='pi' "
    "p2AttachmentTypeMode='1' p2AttachmentInlineMode='2' html='0' has2Pins='1' includeAllAttachments='0' "
    "server='smtp.example' encryption='2' port='2525' maxTroughput='12.5' nMaxRetry='7' wait='20' "
    "intervalDisconnect='9' connectionTimeOut='700' hasLogin='0' login='me' password='pw' bogusSMTP='1' "
    "writeAllRows='0' testCol='tc' testValue='tv'>\n"
    "  <Attach id='logo' file=':/logo.png' type='image/png' inlineFile='1'/>\n"
    "  <Attach file='list.txt'/>\n"
    "</SendEmail>");

// Merely showing a panel must not alter the document. The third element pairs encryption 0 with
// port 2500, although choosing that type by hand brings port 25, so filling the combo box must not
// run the port rule. The last one holds an encryption and modes that no widget can show; they have
// to survive as loaded instead of being pulled to a valid choice.
TEST(SendEmailsPanel, OpeningAndClosingWritesNothing) {
    for (const QString& element :
         {kDefaults, kEdited, QStringLiteral("<SendEmail encryption='0' port='2500'/>"),
          QStringLiteral("<SendEmail encryption='7' p2AttachmentTypeMode='5' p2AttachmentInlineMode='-1'/>")}) {
        SCOPED_TRACE(element.toStdString());
        checkOpenCloseWritesNothing<A, Panel>(element);
    }
}

TEST(SendEmailsPanel, ShowsTheSettings) {
    // The count is read once, at the end of the test, so it covers both panels opened here.
    RecordingHost host;
    auto action = makeAction<A>(kEdited);
    // The panel works on the action through a plain pointer. Declared after the action, it is
    // destroyed first and never outlives what it points to.
    Panel panel(nullptr, action.get());
    EXPECT_EQ(panel.windowTitle(), "Interface_ActionSendEmails");
    auto* tabs = child<QTabWidget>(&panel, "tabWidget");
    EXPECT_EQ(tabs->currentIndex(), 0);
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i) titles << tabs->tabText(i);
    EXPECT_EQ(titles, QStringList({"EMail Contents", "Connection", "Attachm.1", "Attachm.2", "EMail Selection"}));
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbBCC")->text(), "b");
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbP2AttachmentInline")->text(), "pi");
    // The checked buttons follow from kEdited: html='0' gives rbText, includeAllAttachments='0'
    // gives rbIncludeSelected, has2Pins='1' gives rbSecondPin, type mode 1 gives rbP2UniqueType
    // and inline mode 2 gives rbP2AttachmentInlineDefined.
    EXPECT_TRUE(child<QAbstractButton>(&panel, "rbText")->isChecked());
    EXPECT_TRUE(child<QAbstractButton>(&panel, "rbIncludeSelected")->isChecked());
    EXPECT_TRUE(child<QAbstractButton>(&panel, "rbSecondPin")->isChecked());
    EXPECT_TRUE(child<QAbstractButton>(&panel, "rbP2UniqueType")->isChecked());
    EXPECT_TRUE(child<QAbstractButton>(&panel, "rbP2AttachmentInlineDefined")->isChecked());
    EXPECT_TRUE(child<QAbstractButton>(&panel, "cbBogus")->isChecked());
    EXPECT_EQ(child<QComboBox>(&panel, "cmbConnectionType")->currentText(), "STARTTLS");
    EXPECT_EQ(child<QSpinBox>(&panel, "sbPort")->value(), 2525);
    EXPECT_EQ(child<QComboBox>(&panel, "cmbP2AttachmentType")->currentText(), "image/png");
    // The echo mode changes only what is drawn; text() still returns the real characters, which is
    // why the next check can compare them with "pw".
    EXPECT_EQ(child<QLineEdit>(&panel, "lePassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QLineEdit>(&panel, "lePassword")->text(), "pw");
    // Nothing is disabled by another setting.
    EXPECT_TRUE(child<QLineEdit>(&panel, "leLogin")->isEnabled());
    EXPECT_TRUE(child<QComboBox>(&panel, "cmbP2AttachmentType")->isEnabled());
    auto* table = child<QTableView>(&panel, "tableView");
    // One row for each Attach child of kEdited, the second of which gives only a file.
    EXPECT_EQ(table->model()->rowCount(), 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(table->horizontalHeader()->sectionSize(i), Panel::kColumnWidths[i]) << i;
    EXPECT_FALSE(child<QAbstractButton>(&panel, "pbAddAttachment")->icon().isNull());
    EXPECT_FALSE(child<QAbstractButton>(&panel, "pbRemoveAttachment")->icon().isNull());

    // A mode outside its group checks none of its buttons.
    auto odd = makeAction<A>("<SendEmail p2AttachmentTypeMode='5' p2AttachmentInlineMode='-1'/>");
    Panel oddPanel(nullptr, odd.get());
    // Type mode 5 and inline mode -1 have no button. The loop covers both groups completely, so a
    // fallback to the first or the last button of a group would show up here.
    for (const char* name : {"rbP2TypeAuto", "rbP2UniqueType", "rbP2TypeDefined", "rbP2AttachmentInlineNo",
                             "rbP2AttachmentInlineYes", "rbP2AttachmentInlineDefined"})
        EXPECT_FALSE(child<QAbstractButton>(&oddPanel, name)->isChecked()) << name;
    EXPECT_EQ(host.modified, 0);
}

TEST(SendEmailsPanel, EachHandlerWritesItsSettingOnceOnAChange) {
    // A row holds a label, the edit, a reader for the setting, the value expected afterwards and
    // the number of marks when the same edit is repeated. Readers wrap their result in QVariant so
    // that text, numbers and flags fit one table. The repeat count separates handlers that compare
    // first from those that do not: spinning sbPort to 4000 twice adds nothing the second time,
    // while choosing a column again marks again.
    const std::vector<Rule> rules = {
        {"pbFrom", click("pbFrom"), [](const A& a) { return QVariant(a.from); }, "chosenColumn", 1},
        {"pbTo", click("pbTo"), [](const A& a) { return QVariant(a.to); }, "chosenColumn", 1},
        {"pbCC", click("pbCC"), [](const A& a) { return QVariant(a.cc); }, "chosenColumn", 1},
        {"pbBCC", click("pbBCC"), [](const A& a) { return QVariant(a.bcc); }, "chosenColumn", 1},
        {"pbSubject", click("pbSubject"), [](const A& a) { return QVariant(a.subject); }, "chosenColumn", 1},
        {"pbMessage", click("pbMessage"), [](const A& a) { return QVariant(a.message); }, "chosenColumn", 1},
        {"rbIncludeSelected", click("rbIncludeSelected"), [](const A& a) { return QVariant(a.includeAllAttachments); }, false, 0},
        {"pbAttachmentIDs", click("pbAttachmentIDs"), [](const A& a) { return QVariant(a.attachmentIDs); }, "chosenColumn", 1},
        {"rbText", click("rbText"), [](const A& a) { return QVariant(a.html); }, false, 0},
        {"cmbConnectionType", comboTo("cmbConnectionType", 0), [](const A& a) { return QVariant(a.encryption); }, 0, 0},
        {"sbPort", spinTo("sbPort", 4000), [](const A& a) { return QVariant(a.port); }, 4000, 0},
        {"dsbMaxTroughput", spinTo("dsbMaxTroughput", 3.25), [](const A& a) { return QVariant(a.maxTroughput); }, 3.25, 0},
        {"sbIntervalDisconnect", spinTo("sbIntervalDisconnect", 0), [](const A& a) { return QVariant(a.intervalDisconnect); }, 0, 0},
        {"sbNMaxRetry", spinTo("sbNMaxRetry", 99), [](const A& a) { return QVariant(a.nMaxRetry); }, 99, 0},
        {"sbWaitBeforeReConnection", spinTo("sbWaitBeforeReConnection", 1), [](const A& a) { return QVariant(a.wait); }, 1, 0},
        {"sbTimeOut", spinTo("sbTimeOut", 500), [](const A& a) { return QVariant(a.connectionTimeOut); }, 500, 0},
        // A check box toggles on each click: the repeat is a change back.
        {"cbRequiresLogin", click("cbRequiresLogin"), [](const A& a) { return QVariant(a.hasLogin); }, false, 1},
        {"leServer", typeAndLeave("leServer", " smtp "), [](const A& a) { return QVariant(a.server); }, " smtp ", 0},
        {"leLogin", typeAndLeave("leLogin", "u"), [](const A& a) { return QVariant(a.login); }, "u", 0},
        {"lePassword", typeAndLeave("lePassword", "s3"), [](const A& a) { return QVariant(a.password.value()); }, "s3", 0},
        {"rbSecondPin", click("rbSecondPin"), [](const A& a) { return QVariant(a.has2Pins); }, true, 0},
        // These mark the document on every click, also when nothing changed.
        {"rbWriteSelectedRows", click("rbWriteSelectedRows"), [](const A& a) { return QVariant(a.writeAllRows); }, false, 1},
        {"pbTestVar", click("pbTestVar"), [](const A& a) { return QVariant(a.testCol); }, "chosenColumn", 1},
        {"leEqualValue", type("leEqualValue", "yes"), [](const A& a) { return QVariant(a.testValue); }, "yes", 0},
        {"cmbP2AttachmentType", comboText("cmbP2AttachmentType", "text/x-own"), [](const A& a) { return QVariant(a.p2AttachmentTypeValue); }, "text/x-own", 0},
        {"rbP2UniqueType", click("rbP2UniqueType"), [](const A& a) { return QVariant(a.p2AttachmentTypeMode); }, 1, 1},
        {"rbP2TypeDefined", click("rbP2TypeDefined"), [](const A& a) { return QVariant(a.p2AttachmentTypeMode); }, 2, 1},
        {"rbP2AttachmentInlineYes", click("rbP2AttachmentInlineYes"), [](const A& a) { return QVariant(a.p2AttachmentInlineMode); }, 1, 1},
        {"rbP2AttachmentInlineDefined", click("rbP2AttachmentInlineDefined"), [](const A& a) { return QVariant(a.p2AttachmentInlineMode); }, 2, 1},
        {"cbBogus", click("cbBogus"), [](const A& a) { return QVariant(a.bogusSMTP); }, true, 1},
    };
    // The defaults must differ from each row's expected value, otherwise the first edit would be
    // no change and could not show a write. A new row whose target equals the default belongs in
    // the second table below.
    checkRules<A, Panel>(kDefaults, rules);
    // The pin 1 choosers offer the second pin's columns.
    for (const char* name : {"pbP2AttachmentID", "pbP2AttachmentFile", "pbP2AttachmentType", "pbP2AttachmentInline"}) {
        SCOPED_TRACE(name);
        RecordingHost host;
        // Makes the column chooser end with acceptance; with false, as in
        // EditsThatChangeNothingMarkNothing, the old column stays.
        host.confirm = true;
        host.chosen = "c1";
        auto action = makeAction<A>(kDefaults);
        Panel panel(nullptr, action.get());
        click(name)(&panel);
        // Pins count from zero: these four ask for the columns of pin 1, whereas pbSubject asks
        // for those of pin 0.
        EXPECT_EQ(host.lastPin, 1);
        EXPECT_EQ(host.modified, 1);
        EXPECT_EQ(child<QAbstractButton>(&panel, name)->text(), "c1");
        // Looking for the value in the saved text lets one loop serve four different fields, and
        // also shows that the choice reaches the stored element and not just the button.
        EXPECT_TRUE(saved(*action).contains("='c1'")) << saved(*action).toStdString();
    }
    // The other button of each group, from the edited settings.
    const std::vector<Rule> back = {
        {"rbIncludeAll", click("rbIncludeAll"), [](const A& a) { return QVariant(a.includeAllAttachments); }, true, 0},
        {"rbHtml", click("rbHtml"), [](const A& a) { return QVariant(a.html); }, true, 0},
        {"rbAbort", click("rbAbort"), [](const A& a) { return QVariant(a.has2Pins); }, false, 0},
        {"rbWriteAllRows", click("rbWriteAllRows"), [](const A& a) { return QVariant(a.writeAllRows); }, true, 1},
        {"rbP2TypeAuto", click("rbP2TypeAuto"), [](const A& a) { return QVariant(a.p2AttachmentTypeMode); }, 0, 1},
        {"rbP2AttachmentInlineNo", click("rbP2AttachmentInlineNo"), [](const A& a) { return QVariant(a.p2AttachmentInlineMode); }, 0, 1},
        {"cbBogus off", click("cbBogus"), [](const A& a) { return QVariant(a.bogusSMTP); }, false, 1},
        // Picking from the list changes the edit text too.
        {"cmbP2AttachmentType list", comboTo("cmbP2AttachmentType", 7), [](const A& a) { return QVariant(a.p2AttachmentTypeValue); }, "application/pdf", 0},
    };
    checkRules<A, Panel>(kEdited, back);
}

// Two kinds of handler exist. The first three buttons leave the document unmarked when their value
// is already set; the last three mark it on each click. The test pins both, so adding or dropping
// a comparison in a handler changes a number here.
TEST(SendEmailsPanel, AButtonThatAlreadyHoldsItsValueMarksOnlyWhereItAlwaysDoes) {
    struct Case {
        const char* button;
        int marks;
    } cases[] = {{"rbHtml", 0}, {"rbIncludeAll", 0}, {"rbAbort", 0}, {"rbWriteAllRows", 1}, {"rbP2TypeAuto", 1},
                 {"rbP2AttachmentInlineNo", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        RecordingHost host;
        auto action = makeAction<A>(kDefaults);
        Panel panel(nullptr, action.get());
        // Taken after the panel is open, so the comparison below isolates the click: even a button
        // that marks the document must leave the stored element identical.
        const QString before = saved(*action);
        click(c.button)(&panel);
        EXPECT_EQ(host.modified, c.marks);
        EXPECT_EQ(saved(*action), before);
    }
}

// The steps run in order on one panel, and marks is a running total. Choosing STARTTLS changes
// encryption and port together but counts once. Choosing it again adds nothing. Typing 2525 makes
// two, and picking type 0 then replaces that port with 25 and makes three. A hand-typed port is
// therefore kept only until the connection type changes.
TEST(SendEmailsPanel, TheConnectionTypeBringsItsPort) {
    struct Step {
        const char* what;
        Edit edit;
        int encryption, port, marks;
    } steps[] = {
        {"STARTTLS", comboTo("cmbConnectionType", 2), 2, 587, 1},
        {"STARTTLS again", comboTo("cmbConnectionType", 2), 2, 587, 1},
        {"port by hand", spinTo("sbPort", 2525), 2, 2525, 2},
        {"none overwrites it", comboTo("cmbConnectionType", 0), 0, 25, 3},
        {"SSL", comboTo("cmbConnectionType", 1), 1, 465, 4},
    };
    RecordingHost host;
    auto action = makeAction<A>(kDefaults);
    Panel panel(nullptr, action.get());
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.edit(&panel);
        EXPECT_EQ(action->encryption, s.encryption);
        EXPECT_EQ(action->port, s.port);
        // The spin box has to follow the rule as well. If it still showed the old port, a later
        // commit of the displayed values would write that old port back.
        EXPECT_EQ(child<QSpinBox>(&panel, "sbPort")->value(), s.port);
        EXPECT_EQ(host.modified, s.marks);
    }
}

TEST(SendEmailsPanel, EditsThatChangeNothingMarkNothing) {
    RecordingHost host;
    auto action = makeAction<A>(kEdited);
    Panel panel(nullptr, action.get());
    typeAndLeave("leServer", "smtp.example")(&panel);
    typeAndLeave("lePassword", "pw")(&panel);
    comboText("cmbP2AttachmentType", "image/png")(&panel);
    EXPECT_EQ(host.modified, 0);
    // From here the chooser is cancelled. It still opens, with pin 0 and the current column "s"
    // handed to the host, but neither the setting, the button text nor the count may move.
    host.confirm = false;
    click("pbSubject")(&panel);
    EXPECT_EQ(host.lastPin, 0);
    EXPECT_EQ(host.lastCurrent, "s");
    EXPECT_EQ(action->subject, "s");
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbSubject")->text(), "s");
    EXPECT_EQ(host.modified, 0);
    // The server waits for the end of the edit; the test value follows each keystroke.
    type("leServer", "other")(&panel);
    // Typing alone leaves the server as loaded, so the single mark counted at the end comes from
    // leEqualValue, which writes as it is typed.
    EXPECT_EQ(action->server, "smtp.example");
    type("leEqualValue", "a")(&panel);
    EXPECT_EQ(action->testValue, "a");
    EXPECT_EQ(host.modified, 1);
}

// Five loaded values lie outside what their widgets can show: wait 0 becomes 1, time-out 100000
// becomes 60000, retries 150 become 99, interval -4 becomes 0 and throughput 1.239 is rounded to
// 1.24. Opening the panel leaves them alone; only the commit takes over what is displayed.
TEST(SendEmailsPanel, CommitStoresTypedAndClampedValuesOnce) {
    RecordingHost host;
    auto action = makeAction<A>(
        "<SendEmail wait='0' connectionTimeOut='100000' nMaxRetry='150' intervalDisconnect='-4' maxTroughput='1.239'/>");
    Panel panel(nullptr, action.get());
    EXPECT_EQ(action->wait, 0);
    // Leaves the number in the editor without ending the edit, so no handler has stored it when
    // the commit runs.
    typeWithoutConfirming(child<QSpinBox>(&panel, "sbPort"), "2525");
    type("leServer", "smtp")(&panel);
    type("leLogin", "me")(&panel);
    type("lePassword", "pw")(&panel);
    auto* types = child<QComboBox>(&panel, "cmbP2AttachmentType");
    // With its signals blocked, the line edit tells nobody about the new text. The commit can get
    // "image/gif" only by reading the widget itself.
    types->lineEdit()->blockSignals(true);
    types->lineEdit()->setText("image/gif");
    types->lineEdit()->blockSignals(false);
    // Guards the count below: if one of the edits had already been stored, the marks would no
    // longer belong to the commit alone.
    ASSERT_EQ(host.modified, 0);
    panel.commitDisplayedProperties();
    EXPECT_EQ(action->port, 2525);
    EXPECT_EQ(action->wait, 1);
    EXPECT_EQ(action->connectionTimeOut, 60000);
    EXPECT_EQ(action->nMaxRetry, 99);
    EXPECT_EQ(action->intervalDisconnect, 0);
    EXPECT_DOUBLE_EQ(action->maxTroughput, 1.24);
    EXPECT_EQ(action->server, "smtp");
    EXPECT_EQ(action->login, "me");
    EXPECT_EQ(action->password.value(), "pw");
    EXPECT_EQ(action->p2AttachmentTypeValue, "image/gif");
    // One mark for each changed setting: port, server, login, password and attachment type from
    // typing, plus the five adjusted numbers.
    EXPECT_EQ(host.modified, 10);
    // Display and settings agree after the first commit, so a second one must find nothing to
    // write. This keeps repeated commits from marking the document again.
    panel.commitDisplayedProperties();
    EXPECT_EQ(host.modified, 10);
}

TEST(SendEmailsPanel, Screenshots) {
    RecordingHost host;
    auto action = makeAction<A>(kEdited);
    // The action's own factory is used here, not the constructor, and the cast below proves that
    // it yields this panel. The caller owns the result; holding it in a unique_ptr declared after
    // the action also destroys it first.
    std::unique_ptr<UpdateClassWidget> panel(action->createInterface(nullptr));
    ASSERT_NE(dynamic_cast<Panel*>(panel.get()), nullptr);
    auto* tabs = child<QTabWidget>(panel.get(), "tabWidget");
    // File name parts in tab order, indexed by the same i as the tabs. A tab added to or moved in
    // the panel needs the matching change here, since the loop runs to the tab count.
    const char* names[] = {"contents", "connection", "attachments", "pin2", "selection"};
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        // The Connection tab, index 1, is captured at 860 by 600, the others at 680 by 443.
        panel->resize(i == 1 ? 860 : 680, i == 1 ? 600 : 443);
        screenshot(panel.get(), QStringLiteral("Interface_ActionSendEmails_%1").arg(names[i]));
    }
    // Switching through all tabs and resizing are display actions and must not count as edits.
    EXPECT_EQ(host.modified, 0);
}

}  // namespace
