// The property panels of "SendSMSsmpp" and "SMSQuery", driven through their
// widgets: each handler's rule (written once, only on a change), the
// constructor's filling, the commit of values still being edited.
#include "ActionCheckSMS.h"
#include "ActionSendSMSsmpp.h"
#include "Interface_ActionCheckSMS.h"
#include "Interface_ActionSendSMSsmpp.h"
#include "WideOStream.h"
#include "XMLNode.h"

#include "../support/QtTestApp.h"
#include "../support/PanelHarness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <functional>
#include <memory>

// Builds actions from XML elements, opens their panels on them and edits through the real widgets,
// then reads the action's fields and the marks counted by a RecordingHost. The rule tables hold
// one edit per handler and go through checkRules; the longer tests follow a whole sequence of
// edits on one panel. The panels are never handed the host, so each test that reads its counts
// declares it first, and it outlives the panels. The values a panel shows may differ from those in
// the action until commitDisplayedProperties is called.
QUORVANE_TEST_APP(QApplication);

using namespace quorvane_test;

namespace {

// No attributes, so the action's own defaults apply. The tests below rely on several of them:
// column smsTo, system type SMPP, splitting 3 and an interval of 50.
const QString kSmppDefaults = QStringLiteral("<SendSMSsmpp/>");
// In range and away from every default.
const QString kSmppEdited = QStringLiteral(
    "<SendSMSsmpp from='f' fromText='+41' to='t' class='c' text='x' variableClass='1' variableFrom='1' "
    "highPriority='1' allowReplace='1' nullTerminate='0' registeredDelivery='1' splitStrategy='4' globalClass='3' "
    "validityDays='2' validityHours='5' server='smsc' port='2000' intervalDisconnect='7' readTimeOut='700' "
    "writeTimeOut='800' login='me' password='pw' systemType='ST' bTON='2' bNPI='3' fromTON='4' fromNPI='5' "
    "toTON='6' toNPI='9' encoding='2' nMaxRetry='7' wait='20' maxTroughput='12.5' writeAllRows='0' "
    "testCol='tc' testValue='tv' noAbort='1'/>");

// The edited element matters as much as the empty one: filling widgets with values other than
// their initial ones can fire change signals, and none of these may reach the action as an edit.
TEST(SmppPanel, OpeningAndClosingWritesNothing) {
    for (const QString& element : {kSmppDefaults, kSmppEdited}) {
        SCOPED_TRACE(element.toStdString());
        checkOpenCloseWritesNothing<ActionSendSMSsmpp, Interface_ActionSendSMSsmpp>(element);
    }
}

// Reads each widget after construction, with no edit in between, so a wrong text or state here
// comes from the filling and not from a handler.
TEST(SmppPanel, ShowsTheSettings) {
    RecordingHost host;
    // Fixes the measure the host reports, so that the popup width checked below does not depend on
    // the fonts of the machine.
    host.pixels = 9;
    auto action = makeAction<ActionSendSMSsmpp>(kSmppEdited);
    // The panel works on a raw pointer to the action. Declared after it, the panel is destroyed
    // first and never outlives the object it edits.
    Interface_ActionSendSMSsmpp panel(nullptr, action.get());
    EXPECT_EQ(panel.windowTitle(), "Interface_ActionSendSMSsmpp");
    EXPECT_EQ(child<QTabWidget>(&panel, "tabWidget")->currentIndex(), 0);
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbMClass")->text(), "c");
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbTestVar")->text(), "tc");
    // The pair of buttons maps to one flag: noAbort='1' checks rbSecondPin, and rbAbort stands for
    // 0. In the same way writeAllRows='0' checks rbWriteSelectedRows.
    EXPECT_TRUE(child<QAbstractButton>(&panel, "rbSecondPin")->isChecked());
    EXPECT_TRUE(child<QAbstractButton>(&panel, "rbWriteSelectedRows")->isChecked());
    // The setting is the position in the list, not the code sent on the wire: toNPI='9' picks the
    // item labelled 0x12, which is 18. Reordering the items would change the meaning of stored
    // settings.
    EXPECT_EQ(child<QComboBox>(&panel, "cmbDestinationNPI")->currentText(), "NPI_WAPCLIENT (0x12)");
    // 297 is 33 times the 9 set in host.pixels.
    EXPECT_EQ(child<QComboBox>(&panel, "cmbMessageSplitting")->styleSheet(),
              "QComboBox QAbstractItemView { min-width: 297px;}");
    EXPECT_EQ(child<QDoubleSpinBox>(&panel, "dsbMaxTroughput")->value(), 12.5);
    // The echo mode hides the characters on screen only; text() still returns the real password,
    // as the next check shows.
    EXPECT_EQ(child<QLineEdit>(&panel, "lePassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QLineEdit>(&panel, "lePassword")->text(), "pw");
    // The sender field and the class list stay editable whichever source is chosen.
    EXPECT_TRUE(child<QLineEdit>(&panel, "leFrom")->isEnabled());
    // Both variableFrom and variableClass are 1 in this element, so columns supply the sender and
    // the class, the case in which the fixed values are not in use.
    EXPECT_TRUE(child<QComboBox>(&panel, "cmbMClass")->isEnabled());

    // An element that carries unicodeEncoding and no encoding attribute must still select the
    // Unicode item, or graphs saved in that form would show the wrong coding.
    auto legacy = makeAction<ActionSendSMSsmpp>("<SendSMSsmpp unicodeEncoding='1'/>");
    Interface_ActionSendSMSsmpp legacyPanel(nullptr, legacy.get());
    // The 70 follows from the 140 bytes of one SMS at two bytes per UTF-16 unit.
    EXPECT_EQ(child<QComboBox>(&legacyPanel, "cmbDataCoding")->currentText(), "Unicode (UTF-16) (1 SMS=70 characters)");
    // Covers both panels: neither the filling nor the reading of unicodeEncoding marks the
    // document.
    EXPECT_EQ(host.modified, 0);
}

using SmppRule = HandlerRule<ActionSendSMSsmpp>;
// Each edit must start from a value other than its target, or the handler would rightly write
// nothing. That is why the rules are split over two starting elements.
TEST(SmppPanel, EachHandlerWritesItsSettingOnceOnAChange) {
    using A = ActionSendSMSsmpp;
    // A rule holds a label, the edit, a getter for the setting, the value expected after the first
    // edit, and the marks the same edit adds when repeated. The repeat gives 0 where the handler
    // compares with the stored value, and 1 for the column buttons, since a confirmed chooser
    // marks the document even when it returns the same column.
    const std::vector<SmppRule> rules = {
        {"pbFrom", click("pbFrom"), [](const A& a) { return QVariant(a.from); }, "chosenColumn", 1},
        {"pbTo", click("pbTo"), [](const A& a) { return QVariant(a.to); }, "chosenColumn", 1},
        {"pbText", click("pbText"), [](const A& a) { return QVariant(a.text); }, "chosenColumn", 1},
        {"pbMClass", click("pbMClass"), [](const A& a) { return QVariant(a.classCol); }, "chosenColumn", 1},
        {"pbTestVar", click("pbTestVar"), [](const A& a) { return QVariant(a.testCol); }, "chosenColumn", 1},
        {"cmbMClass", comboTo("cmbMClass", 0), [](const A& a) { return QVariant(a.globalClass); }, 0, 0},
        {"rbMClass", click("rbMClass"), [](const A& a) { return QVariant(a.variableClass); }, true, 0},
        {"sbPort", spinTo("sbPort", 4000), [](const A& a) { return QVariant(a.port); }, 4000, 0},
        {"dsbMaxTroughput", spinTo("dsbMaxTroughput", 3.25), [](const A& a) { return QVariant(a.maxTroughput); }, 3.25, 0},
        {"sbNMaxRetry", spinTo("sbNMaxRetry", 9), [](const A& a) { return QVariant(a.nMaxRetry); }, 9, 0},
        {"sbWaitBeforeReConnection", spinTo("sbWaitBeforeReConnection", 30), [](const A& a) { return QVariant(a.wait); }, 30, 0},
        {"sbTimeOutRead", spinTo("sbTimeOutRead", 900), [](const A& a) { return QVariant(a.readTimeOut); }, 900, 0},
        {"sbTimeOutWrite", spinTo("sbTimeOutWrite", 901), [](const A& a) { return QVariant(a.writeTimeOut); }, 901, 0},
        {"rbSecondPin", click("rbSecondPin"), [](const A& a) { return QVariant(a.noAbort); }, true, 0},
        {"leServer", typeAndLeave("leServer", " smsc "), [](const A& a) { return QVariant(a.server); }, " smsc ", 0},
        {"leLogin", typeAndLeave("leLogin", "u"), [](const A& a) { return QVariant(a.login); }, "u", 0},
        {"lePassword", typeAndLeave("lePassword", "s3"), [](const A& a) { return QVariant(a.password.value()); }, "s3", 0},
        {"leSystemType", typeAndLeave("leSystemType", "X"), [](const A& a) { return QVariant(a.systemType); }, "X", 0},
        {"rbFrom", click("rbFrom"), [](const A& a) { return QVariant(a.variableFrom); }, true, 0},
        {"leFrom", typeAndLeave("leFrom", "Shop"), [](const A& a) { return QVariant(a.fromText); }, "Shop", 0},
        // A check box toggles on each click: the repeat is a change back.
        {"cbHighPriority", click("cbHighPriority"), [](const A& a) { return QVariant(a.highPriority); }, true, 1},
        {"cbReplace", click("cbReplace"), [](const A& a) { return QVariant(a.allowReplace); }, true, 1},
        {"cbNullTerminate", click("cbNullTerminate"), [](const A& a) { return QVariant(a.nullTerminate); }, false, 1},
        {"cmbRegisteredDelivery", comboTo("cmbRegisteredDelivery", 0), [](const A& a) { return QVariant(a.registeredDelivery); }, 0, 0},
        {"cmbDataCoding", comboTo("cmbDataCoding", 2), [](const A& a) { return QVariant(a.encoding); }, 2, 0},
        {"cmbMessageSplitting UDHI", comboTo("cmbMessageSplitting", 0), [](const A& a) { return QVariant(a.splitStrategy); }, 0, 0},
        {"cmbBindTON", comboTo("cmbBindTON", 6), [](const A& a) { return QVariant(a.bTON); }, 6, 0},
        {"cmbBindNPI", comboTo("cmbBindNPI", 0), [](const A& a) { return QVariant(a.bNPI); }, 0, 0},
        {"cmbSourceTON ALPHANUMERIC", comboTo("cmbSourceTON", 5), [](const A& a) { return QVariant(a.fromTON); }, 5, 0},
        {"cmbSourceNPI DATA", comboTo("cmbSourceNPI", 2), [](const A& a) { return QVariant(a.fromNPI); }, 2, 0},
        {"cmbDestinationTON", comboTo("cmbDestinationTON", 3), [](const A& a) { return QVariant(a.toTON); }, 3, 0},
        {"cmbDestinationNPI", comboTo("cmbDestinationNPI", 8), [](const A& a) { return QVariant(a.toNPI); }, 8, 0},
        {"sbValidityDays", spinTo("sbValidityDays", 30), [](const A& a) { return QVariant(a.validityDays); }, 30, 0},
        {"sbValidityHours", spinTo("sbValidityHours", 23), [](const A& a) { return QVariant(a.validityHours); }, 23, 0},
        // The row-selection buttons mark the document on every click.
        {"rbWriteSelectedRows", click("rbWriteSelectedRows"), [](const A& a) { return QVariant(a.writeAllRows); }, false, 1},
        {"leEqualValue", type("leEqualValue", "yes"), [](const A& a) { return QVariant(a.testValue); }, "yes", 0},
    };
    // From the defaults, rbFrom, rbMClass and rbSecondPin are still unchecked, so clicking them is
    // a real change.
    checkRules<A, Interface_ActionSendSMSsmpp>(kSmppDefaults, rules);
    // The other button of each pair, from the edited settings.
    const std::vector<SmppRule> back = {
        {"rbMClassAll", click("rbMClassAll"), [](const A& a) { return QVariant(a.variableClass); }, false, 0},
        {"rbAbort", click("rbAbort"), [](const A& a) { return QVariant(a.noAbort); }, false, 0},
        {"rbFromAll", click("rbFromAll"), [](const A& a) { return QVariant(a.variableFrom); }, false, 0},
        {"rbWriteAllRows", click("rbWriteAllRows"), [](const A& a) { return QVariant(a.writeAllRows); }, true, 1},
        {"cmbMessageSplitting", comboTo("cmbMessageSplitting", 3), [](const A& a) { return QVariant(a.splitStrategy); }, 3, 0},
    };
    // These targets are the defaults themselves, so they can only be tested from the edited
    // element: splitting goes from 4 to 3 here, while from the defaults 3 to 3 would be no change.
    checkRules<A, Interface_ActionSendSMSsmpp>(kSmppEdited, back);
}

// The counterpart of the rule tables: edits whose result equals the stored value, a cancelled
// choice and an unfinished text.
TEST(SmppPanel, EditsThatChangeNothingMarkNothing) {
    RecordingHost host;
    auto action = makeAction<ActionSendSMSsmpp>(kSmppDefaults);
    Interface_ActionSendSMSsmpp panel(nullptr, action.get());
    // This click and the next two hit buttons that are already checked by default.
    click("rbFromAll")(&panel);
    click("rbMClassAll")(&panel);
    click("rbAbort")(&panel);
    // Leaving the field does end the edit, but the text equals the default system type, so the
    // handler finds nothing to store.
    typeAndLeave("leSystemType", "SMPP")(&panel);
    comboTo("cmbMessageSplitting", 3)(&panel);
    EXPECT_EQ(host.modified, 0);
    // A cancelled chooser leaves setting and button as they were.
    host.confirm = false;
    // With confirm set to false the host answers as if the user had cancelled. The chooser is
    // still called, once, for pin 0 and with the present column as its starting choice.
    click("pbTo")(&panel);
    EXPECT_EQ(host.chooserCalls, 1);
    EXPECT_EQ(host.lastPin, 0);
    EXPECT_EQ(host.lastCurrent, "smsTo");
    EXPECT_EQ(action->to, "smsTo");
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbTo")->text(), "smsTo");
    EXPECT_EQ(host.modified, 0);
    // Line edits wait for the end of the edit; the test value follows each keystroke.
    type("leServer", "a")(&panel);
    // The text is in the widget but the field has not been left, so the action still holds the
    // empty default.
    EXPECT_EQ(action->server, "");
    type("leEqualValue", "a")(&panel);
    EXPECT_EQ(action->testValue, "a");
    // No rule in the table above sets this value, and the edits of this test must leave it at its
    // default too.
    EXPECT_EQ(action->intervalDisconnect, 50);
}


// Clamping happens in the widgets, so opening a panel on such an element makes display and action
// differ. Only the commit brings them together.
TEST(SmppPanel, CommitStoresTypedAndClampedValuesOnce) {
    RecordingHost host;
    // Out of every range: each is shown clamped and committed so, once.
    auto action = makeAction<ActionSendSMSsmpp>(
        "<SendSMSsmpp wait='2' readTimeOut='100' validityDays='45' nMaxRetry='150' port='-3' maxTroughput='1.239' "
        "splitStrategy='5' bTON='-1'/>");
    Interface_ActionSendSMSsmpp panel(nullptr, action.get());
    // The spin box cannot show less than 5, yet the action keeps 2: opening alone must not change
    // a stored setting.
    EXPECT_EQ(action->wait, 2);
    EXPECT_EQ(host.modified, 0);
    // The typed text has not been confirmed, so no handler has stored it yet; the commit has to
    // pick it up, as when a panel is closed in the middle of an edit.
    typeWithoutConfirming(child<QSpinBox>(&panel, "sbTimeOutWrite"), "1234");
    typeWithoutConfirming(child<QSpinBox>(&panel, "sbValidityHours"), "99");  // beyond 23: not acceptable
    panel.commitDisplayedProperties();
    // From here to the port, each value is the nearest end of its range: 2 becomes 5, 100 becomes
    // 500, 45 becomes 30, 150 becomes 99 and -3 becomes 0.
    EXPECT_EQ(action->wait, 5);
    EXPECT_EQ(action->readTimeOut, 500);
    EXPECT_EQ(action->validityDays, 30);
    EXPECT_EQ(action->nMaxRetry, 99);
    EXPECT_EQ(action->port, 0);
    // The spin box keeps two decimals, so 1.239 is rounded to 1.24 and counts as a change.
    EXPECT_DOUBLE_EQ(action->maxTroughput, 1.24);
    EXPECT_EQ(action->writeTimeOut, 1234);
    // Unlike a value that comes from the element, unacceptable typed text is not clamped to 23;
    // the previous 0 stays.
    EXPECT_EQ(action->validityHours, 0);
    // A list setting outside its list shows no item and keeps its value.
    EXPECT_EQ(child<QComboBox>(&panel, "cmbMessageSplitting")->currentIndex(), -1);
    // The commit must not take the index -1 of an empty selection for a choice, or it would
    // overwrite the 5.
    EXPECT_EQ(action->splitStrategy, 5);
    EXPECT_EQ(action->bTON, -1);
    const int marks = host.modified;
    // One mark for each value changed: wait, readTimeOut, validityDays, nMaxRetry, port,
    // maxTroughput and writeTimeOut. The hours and the two list settings add none.
    EXPECT_EQ(marks, 7);
    // Display and action now agree, so a second commit finds no difference and adds no mark.
    panel.commitDisplayedProperties();
    EXPECT_EQ(host.modified, marks);
}

// Serves the open and close test, the rules for the opposite buttons, which need noAbort and
// variableFrom at 1, and the screenshot.
const QString kCheckEdited = QStringLiteral(
    "<SMSQuery smsID='id' from='f' fromText='+1' stateIsText='0' variableFrom='1' server='s' port='99' "
    "readTimeOut='600' writeTimeOut='700' login='l' password='p' nMaxRetry='2' wait='6' noAbort='1'/>");

TEST(CheckSmsPanel, OpeningAndClosingWritesNothing) {
    for (const QString& element : {QStringLiteral("<SMSQuery/>"), kCheckEdited}) {
        SCOPED_TRACE(element.toStdString());
        checkOpenCloseWritesNothing<ActionCheckSMS, Interface_ActionCheckSMS>(element);
    }
}

TEST(CheckSmsPanel, EachHandlerWritesItsSettingOnceOnAChange) {
    using A = ActionCheckSMS;
    using Rule = HandlerRule<A>;
    // Same layout as the SMPP rules. cbMessageStateIsText is on by default, so the first click
    // gives false and the repeat turns it on again, which is one more mark.
    const std::vector<Rule> rules = {
        {"pbFrom", click("pbFrom"), [](const A& a) { return QVariant(a.from); }, "chosenColumn", 1},
        {"pbSMSID", click("pbSMSID"), [](const A& a) { return QVariant(a.smsID); }, "chosenColumn", 1},
        {"sbPort", spinTo("sbPort", 1), [](const A& a) { return QVariant(a.port); }, 1, 0},
        {"sbNMaxRetry", spinTo("sbNMaxRetry", 0), [](const A& a) { return QVariant(a.nMaxRetry); }, 0, 0},
        {"sbWaitBeforeReConnection", spinTo("sbWaitBeforeReConnection", 999), [](const A& a) { return QVariant(a.wait); }, 999, 0},
        {"sbTimeOutRead", spinTo("sbTimeOutRead", 60000), [](const A& a) { return QVariant(a.readTimeOut); }, 60000, 0},
        {"sbTimeOutWrite", spinTo("sbTimeOutWrite", 500), [](const A& a) { return QVariant(a.writeTimeOut); }, 500, 0},
        {"cbMessageStateIsText", click("cbMessageStateIsText"), [](const A& a) { return QVariant(a.stateIsText); }, false, 1},
        {"rbSecondPin", click("rbSecondPin"), [](const A& a) { return QVariant(a.noAbort); }, true, 0},
        {"leServer", typeAndLeave("leServer", " s "), [](const A& a) { return QVariant(a.server); }, " s ", 0},
        {"leLogin", typeAndLeave("leLogin", "l"), [](const A& a) { return QVariant(a.login); }, "l", 0},
        {"lePassword", typeAndLeave("lePassword", "p"), [](const A& a) { return QVariant(a.password.value()); }, "p", 0},
        {"rbFrom", click("rbFrom"), [](const A& a) { return QVariant(a.variableFrom); }, true, 0},
        {"leFrom", typeAndLeave("leFrom", "x"), [](const A& a) { return QVariant(a.fromText); }, "x", 0},
    };
    checkRules<A, Interface_ActionCheckSMS>(QStringLiteral("<SMSQuery/>"), rules);
    const std::vector<Rule> back = {
        {"rbAbort", click("rbAbort"), [](const A& a) { return QVariant(a.noAbort); }, false, 0},
        {"rbFromAll", click("rbFromAll"), [](const A& a) { return QVariant(a.variableFrom); }, false, 0},
    };
    // rbAbort and rbFromAll are already checked in an empty element, so they need this one to have
    // something to change.
    checkRules<A, Interface_ActionCheckSMS>(kCheckEdited, back);
}

// One host counts through the whole test, so the order of steps matters: each total includes the
// marks before it.
TEST(CheckSmsPanel, FormAndCommit) {
    RecordingHost host;
    auto action = makeAction<ActionCheckSMS>("<SMSQuery wait='3' nMaxRetry='150' writeTimeOut='70000'/>");
    Interface_ActionCheckSMS panel(nullptr, action.get());
    auto* login = child<QAbstractButton>(&panel, "cbRequiresLogin");
    EXPECT_TRUE(login->isChecked());
    // Checked but disabled: the box tells the user that a login is needed and offers no choice.
    EXPECT_FALSE(login->isEnabled());
    EXPECT_EQ(child<QLineEdit>(&panel, "lePassword")->echoMode(), QLineEdit::Password);
    // Choosing the sender column does not switch the sender's source.
    host.confirm = true;
    host.chosen = "sender";
    click("pbFrom")(&panel);
    EXPECT_FALSE(action->variableFrom);
    EXPECT_EQ(host.modified, 1);
    // Choosing a column stores that column only; the out-of-range wait is still as loaded,
    // although the panel shows it clamped.
    EXPECT_EQ(action->wait, 3);
    typeWithoutConfirming(child<QSpinBox>(&panel, "sbPort"), "8080");
    panel.commitDisplayedProperties();
    EXPECT_EQ(action->wait, 5);
    EXPECT_EQ(action->nMaxRetry, 99);
    EXPECT_EQ(action->writeTimeOut, 60000);
    EXPECT_EQ(action->port, 8080);
    // The chosen column gave 1, and the commit adds 4: wait, nMaxRetry, writeTimeOut and port.
    EXPECT_EQ(host.modified, 5);
    panel.commitDisplayedProperties();
    EXPECT_EQ(host.modified, 5);
}

// Goes through createInterface, as opposed to the other tests, which construct the panels
// directly.
TEST(SmsPanels, Screenshots) {
    RecordingHost host;
    auto smpp = makeAction<ActionSendSMSsmpp>(kSmppEdited);
    // The caller owns the returned panel. It is declared after its action and so is destroyed
    // before it.
    std::unique_ptr<UpdateClassWidget> a(smpp->createInterface(nullptr));
    // The factory returns the base type, so the cast proves that the action makes its own panel; a
    // null result fails here too and ends the test before it is used.
    ASSERT_NE(dynamic_cast<Interface_ActionSendSMSsmpp*>(a.get()), nullptr);
    screenshot(a.get(), "Interface_ActionSendSMSsmpp");
    auto* tabs = child<QTabWidget>(a.get(), "tabWidget");
    // A picture shows the current tab only, so the second one needs its own.
    tabs->setCurrentIndex(1);
    a->resize(630, 700);
    screenshot(a.get(), "Interface_ActionSendSMSsmpp_connection");
    auto query = makeAction<ActionCheckSMS>(kCheckEdited);
    std::unique_ptr<UpdateClassWidget> b(query->createInterface(nullptr));
    ASSERT_NE(dynamic_cast<Interface_ActionCheckSMS*>(b.get()), nullptr);
    screenshot(b.get(), "Interface_ActionCheckSMS");
    // Switching tabs, resizing and taking pictures are not edits.
    EXPECT_EQ(host.modified, 0);
}

}  // namespace
