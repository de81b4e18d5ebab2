// The "WebReply" panel driven through its widgets.
#include "ActionWebReply.h"
#include "Interface_ActionWebReply.h"

#include "../support/QtTestApp.h"
#include "../webservices/PanelTestSupport.h"

#include <QTabWidget>

QUORVANE_TEST_APP(QApplication);

using namespace panel_test;
using A = ActionWebReply;
using Panel = Interface_ActionWebReply;

namespace {

const QString kDefaults = QStringLiteral("<WebReply/>");
// Each rule that starts from this element needs a value it can change: protocol 0, encoding 1 and
// writeAllRows 0 are the opposites of what the `back` rules below set. The blanks around testValue
// show whether the panel trims it.
const QString kEdited = QStringLiteral(
    "<WebReply protocol='0' textEncoding='1' socket='sock' data='body' mimeType='text/csv' status='Sent' "
    "writeAllRows='0' testCol='tc' testValue=' tv '/>");

// Returns an edit that runs later, on whichever panel it is given. The text is copied into it but
// `name` is only a pointer, so pass a string literal. In Qt, setText emits textChanged but neither
// textEdited nor editingFinished, so a setting expected after this edit has to be written without
// those two.
Edit typeInto(const char* name, const QString& text) {
    return [=](QWidget* p) { child<QLineEdit>(p, name)->setText(text); };
}
// Sets the text without choosing an item from the list, which works only while the combo box is
// editable.
Edit mimeTo(const QString& text) {
    return [=](QWidget* p) { child<QComboBox>(p, "cmbMimeType")->setEditText(text); };
}

TEST(WebReplyPanel, OpeningAndClosingWritesNothing) {
    for (const QString& element : {kDefaults, kEdited, QStringLiteral("<WebReply mimeType='text/html'/>")}) {
        SCOPED_TRACE(element.toStdString());
        checkOpenCloseWritesNothing<A, Panel>(element);
    }
}

TEST(WebReplyPanel, ShowsTheSettings) {
    Notifications n;
    auto action = makeAction<A>(kEdited);
    // The panel works on the raw action pointer, so it is declared after the action and destroyed
    // before it.
    Panel panel(nullptr, action.get());
    EXPECT_EQ(panel.windowTitle(), "Interface_ActionWebReply");
    EXPECT_EQ(panel.size(), QSize(598, 349));
    EXPECT_EQ(panel.minimumWidth(), 370);
    EXPECT_EQ(child<QTabWidget>(&panel, "tabWidget")->currentIndex(), 0);
    for (const char* button : {"pbSocket", "pbData", "pbTestVar"}) {
        SCOPED_TRACE(button);
        EXPECT_EQ(child<QPushButton>(&panel, button)->styleSheet(), "QPushButton  { background-color: #FFFFFF; }");
    }
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbSocket")->text(), "sock");
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbData")->text(), "body");
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbTestVar")->text(), "tc");
    EXPECT_EQ(child<QComboBox>(&panel, "cmbProtocol")->currentText(), "Raw TCP/IP Socket");
    EXPECT_EQ(child<QComboBox>(&panel, "cmbEncoding")->currentText(), "Latin1");
    auto* mime = child<QComboBox>(&panel, "cmbMimeType");
    EXPECT_TRUE(mime->isEditable());
    EXPECT_EQ(mime->count(), 5);
    EXPECT_EQ(mime->currentText(), "text/csv");
    EXPECT_TRUE(child<QAbstractButton>(&panel, "rbWriteSelectedRows")->isChecked());
    EXPECT_EQ(child<QLineEdit>(&panel, "leEqualValue")->text(), " tv ");
    EXPECT_EQ(child<QLineEdit>(&panel, "leStatusName")->text(), "Sent");
    // watch() was not called here, so `changed` stays 0 and this total counts only the host's
    // modified marks.
    EXPECT_EQ(n.total(), 0);
}

using Rule = HandlerRule<A>;
// The last number of a rule is what the same edit adds when made again. For pbSocket the first
// click gives modified = 1 and the second brings the total to 1 + 1 = 2; for leStatusName the
// total stays at 1 + 0 = 1, and that one is a Changed notice.
TEST(WebReplyPanel, EachHandlerWritesItsSettingOnceOnAChange) {
    // Column choices and radio clicks are written on every use; texts as typed.
    const std::vector<Rule> rules = {
        {"pbSocket", click("pbSocket"), [](const A& a) { return QVariant(a.socket); }, "chosenColumn", Modified, 1},
        {"pbData", click("pbData"), [](const A& a) { return QVariant(a.data); }, "chosenColumn", Modified, 1},
        {"pbTestVar", click("pbTestVar"), [](const A& a) { return QVariant(a.testCol); }, "chosenColumn", Modified, 1},
        {"cmbProtocol", comboTo("cmbProtocol", 0), [](const A& a) { return QVariant(a.protocol); }, 0, Modified, 0},
        {"cmbEncoding", comboTo("cmbEncoding", 1), [](const A& a) { return QVariant(a.textEncoding); }, 1, Modified, 0},
        {"cmbMimeType item", comboTo("cmbMimeType", 1), [](const A& a) { return QVariant(a.mimeType); }, "text/html", Modified, 0},
        {"cmbMimeType typed", mimeTo("text/csv"), [](const A& a) { return QVariant(a.mimeType); }, "text/csv", Modified, 0},
        {"rbWriteSelectedRows", click("rbWriteSelectedRows"), [](const A& a) { return QVariant(a.writeAllRows); }, false, Modified, 1},
        {"leEqualValue untrimmed", typeInto("leEqualValue", " yes "), [](const A& a) { return QVariant(a.testValue); }, " yes ", Modified, 0},
        {"leStatusName", typeInto("leStatusName", "Reply"), [](const A& a) { return QVariant(a.status); }, "Reply", Changed, 0},
    };
    checkRules<A, Panel>(kDefaults, rules);
    // These edits set the values a default action already has, so from kDefaults the first edit
    // would leave the saved text as it was and fail the check. Starting from kEdited makes each of
    // them a real change.
    const std::vector<Rule> back = {
        {"rbWriteAllRows", click("rbWriteAllRows"), [](const A& a) { return QVariant(a.writeAllRows); }, true, Modified, 1},
        {"cmbProtocol back to 1", comboTo("cmbProtocol", 1), [](const A& a) { return QVariant(a.protocol); }, 1, Modified, 0},
        {"cmbEncoding back to 0", comboTo("cmbEncoding", 0), [](const A& a) { return QVariant(a.textEncoding); }, 0, Modified, 0},
    };
    checkRules<A, Panel>(kEdited, back);
}

TEST(WebReplyPanel, ACancelledChooserChangesNothing) {
    Notifications n;
    // The host's chooser now answers as cancelled, whereas checkRules sets confirm to true and
    // supplies "chosenColumn".
    n.host.confirm = false;
    auto action = makeAction<A>(asSaved<A>(kEdited));
    const QString before = saved(*action);
    Panel panel(nullptr, action.get());
    n.watch(&panel);
    for (const char* button : {"pbSocket", "pbData", "pbTestVar"}) click(button)(&panel);
    EXPECT_EQ(n.host.chooserCalls, 3);
    EXPECT_EQ(n.host.lastPin, 0);
    // The host keeps only the latest call, so this is what pbTestVar, the last button clicked,
    // passed as the current column; the order of the loop matters.
    EXPECT_EQ(n.host.lastCurrent, "tc");
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbSocket")->text(), "sock");
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbData")->text(), "body");
    EXPECT_EQ(n.total(), 0);
    EXPECT_EQ(saved(*action).toStdString(), before.toStdString());
}

TEST(WebReplyPanel, CommitPassesTheShownTextsOnce) {
    Notifications n;
    auto action = makeAction<A>(kDefaults);
    Panel panel(nullptr, action.get());
    n.watch(&panel);
    // Texts set while the panel filled itself are taken by the commit.
    auto* status = child<QLineEdit>(&panel, "leStatusName");
    // With signals blocked the line edit cannot tell the panel of the new text, so the action
    // still holds the old status and only the commit can bring it over. Without the block the edit
    // itself would notify and the commit would have nothing left to do.
    status->blockSignals(true);
    status->setText("Late");
    status->blockSignals(false);
    panel.commitDisplayedProperties();
    EXPECT_EQ(action->status, "Late");
    // The status counts as a Changed notice, not a Modified one, just as in its handler rule.
    EXPECT_EQ(n.changed, 1);
    EXPECT_EQ(n.host.modified, 0);
    // The shown text now equals the stored one, so a second commit must add nothing to the total
    // of 1.
    panel.commitDisplayedProperties();
    EXPECT_EQ(n.total(), 1);
}

TEST(WebReplyPanel, Screenshots) {
    Notifications n;
    auto action = makeAction<A>(kEdited);
    // Goes through the action's own factory instead of the Panel constructor, so the cast below
    // proves that the action opens this class of panel.
    std::unique_ptr<UpdateClassWidget> panel(action->createInterface(nullptr));
    ASSERT_NE(dynamic_cast<Panel*>(panel.get()), nullptr);
    screenshot(panel.get(), "Interface_ActionWebReply");
    // Turning to the second tab for the next picture must not count as an edit, which the final
    // total checks.
    child<QTabWidget>(panel.get(), "tabWidget")->setCurrentIndex(1);
    screenshot(panel.get(), "Interface_ActionWebReply_advanced");
    EXPECT_EQ(n.total(), 0);
}

}  // namespace
