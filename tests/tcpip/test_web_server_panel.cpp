// The "NaiveIPServer" panel driven through its widgets.
#include "ActionWebServer.h"
#include "Interface_ActionWebServer.h"

#include "../support/QtTestApp.h"
#include "../webservices/PanelTestSupport.h"

#include <QCheckBox>
#include <QTabWidget>

QUORVANE_TEST_APP(QApplication);

using namespace panel_test;
using A = ActionWebServer;
using Panel = Interface_ActionWebServer;

namespace {

const QString kDefaults = QStringLiteral("<NaiveIPServer/>");
const QString kEdited = QStringLiteral(
    "<NaiveIPServer port='7001' protocol='2' hasSupervisor='0' supervisorPort='6800' bufferSize='12' "
    "superVisorPassword='s3cret'/>");

Edit typeInto(const char* name, const QString& text) {
    return [=](QWidget* p) { child<QLineEdit>(p, name)->setText(text); };
}

TEST(WebServerPanel, OpeningAndClosingWritesNothing) {
    // The third element takes the upper ends: protocol 3 is the last of four entries and 1000 is
    // the largest buffer size the spin box accepts.
    for (const QString& element : {kDefaults, kEdited, QStringLiteral("<NaiveIPServer protocol='3' bufferSize='1000'/>")}) {
        SCOPED_TRACE(element.toStdString());
        checkOpenCloseWritesNothing<A, Panel>(element);
    }
}

TEST(WebServerPanel, ShowsTheSettings) {
    Notifications n;
    // The popup width expected below depends on this number: 315px is 35 times 9.
    n.host.pixels = 9;
    auto action = makeAction<A>(kEdited);
    Panel panel(nullptr, action.get());
    EXPECT_EQ(panel.windowTitle(), "Interface_ActionWebServer");
    EXPECT_GE(panel.minimumWidth(), 400);
    auto* tabs = child<QTabWidget>(&panel, "tabWidget");
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(tabs->tabText(0), "Server");
    // The blank at the end belongs to the expected title.
    EXPECT_EQ(tabs->tabText(1), "Connection with Supervisor ");
    EXPECT_EQ(child<QLineEdit>(&panel, "leAcceptPort")->text(), "7001");
    auto* protocol = child<QComboBox>(&panel, "cmbProtocol");
    EXPECT_EQ(protocol->count(), 4);
    // The element's protocol='2' selects the entry at index 2 of the four; for this protocol the
    // payload type below is disabled.
    EXPECT_EQ(protocol->currentText(), "HTTP (Quorvane replies with some data and then closes the connection)");
    EXPECT_EQ(protocol->styleSheet(), "QComboBox QAbstractItemView { min-width: 315px; }");
    EXPECT_FALSE(child<QComboBox>(&panel, "cmbPayloadType")->isEnabled());
    EXPECT_EQ(child<QSpinBox>(&panel, "sbBufferSize")->value(), 12);
    EXPECT_EQ(child<QSpinBox>(&panel, "sbBufferSize")->minimum(), 1);
    EXPECT_EQ(child<QSpinBox>(&panel, "sbBufferSize")->maximum(), 1000);
    EXPECT_FALSE(child<QCheckBox>(&panel, "cbEnableSupervisor")->isChecked());
    EXPECT_EQ(child<QSpinBox>(&panel, "sbPortSupervisor")->value(), 6800);
    EXPECT_EQ(child<QLineEdit>(&panel, "lePasswordSupervisor")->text(), "s3cret");
    // The echo mode masks only what is drawn; text() still returns the password itself, as the
    // line above relies on.
    EXPECT_EQ(child<QLineEdit>(&panel, "lePasswordSupervisor")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(n.total(), 0);
}

using Rule = HandlerRule<A>;
// The port is typed with typeInto, so it must be stored on the text change alone, while the
// password goes through typeAndLeave. Typing " 5511 " again must give no second notice, since its
// trimmed form is already stored. The check box differs: two clicks bring the setting back to its
// start but still count as two notices.
TEST(WebServerPanel, EachHandlerWritesItsSettingOnceOnAChange) {
    const std::vector<Rule> rules = {
        {"leAcceptPort trimmed", typeInto("leAcceptPort", " 5511 "), [](const A& a) { return QVariant(a.port); }, "5511", Changed, 0},
        {"cmbProtocol", comboTo("cmbProtocol", 2), [](const A& a) { return QVariant(a.protocolValue); }, 2, Changed, 0},
        {"sbBufferSize", spinTo("sbBufferSize", 64), [](const A& a) { return QVariant(a.bufferSize); }, 64, Modified, 0},
        // Written on every click.
        {"cbEnableSupervisor", click("cbEnableSupervisor"), [](const A& a) { return QVariant(a.hasSupervisor); }, false, Modified, 1},
        {"sbPortSupervisor", spinTo("sbPortSupervisor", 6801), [](const A& a) { return QVariant(a.supervisorPort); }, 6801, Modified, 0},
        {"lePasswordSupervisor trimmed", typeAndLeave("lePasswordSupervisor", " pw "),
         [](const A& a) { return QVariant(a.superVisorPassword.value()); }, "pw", Modified, 0},
    };
    checkRules<A, Panel>(kDefaults, rules);
    // The same click gives the opposite result here because kEdited starts with the supervisor
    // off: false becomes true, where kDefaults went from true to false. The protocol starts from
    // 2, so choosing 0 is a change.
    const std::vector<Rule> back = {
        {"cmbProtocol back to 0", comboTo("cmbProtocol", 0), [](const A& a) { return QVariant(a.protocolValue); }, 0, Changed, 0},
        {"cbEnableSupervisor on", click("cbEnableSupervisor"), [](const A& a) { return QVariant(a.hasSupervisor); }, true, Modified, 1},
    };
    checkRules<A, Panel>(kEdited, back);
}

TEST(WebServerPanel, CommitStoresTypedAndClampedValuesOnce) {
    Notifications n;
    // Both values differ from what the panel can store: 70000 is above the largest port, and the
    // port text has blanks around it.
    auto action = makeAction<A>("<NaiveIPServer supervisorPort='70000' port=' 5511 '/>");
    Panel panel(nullptr, action.get());
    n.watch(&panel);
    // The spin box clamps 70000 to its maximum of 65535 for display, but opening the panel must
    // not write that back. The total of 0 below shows that the correction waits for the commit.
    EXPECT_EQ(child<QSpinBox>(&panel, "sbPortSupervisor")->value(), 65535);
    EXPECT_EQ(n.total(), 0);
    // Leaves 40 in the editor without confirming it, so storing it depends on the commit reading
    // the pending text.
    typeWithoutConfirming(child<QSpinBox>(&panel, "sbBufferSize"), "40");
    panel.commitDisplayedProperties();
    EXPECT_EQ(action->supervisorPort, 65535);
    EXPECT_EQ(action->bufferSize, 40);
    EXPECT_EQ(action->port, "5511");
    // The two Modified notices are for supervisorPort and bufferSize, and the one Changed notice
    // is for the trimmed port. That makes 2 + 1 = 3, and the second commit must leave it there
    // because shown and stored values now agree.
    EXPECT_EQ(n.host.modified, 2);
    EXPECT_EQ(n.changed, 1);
    panel.commitDisplayedProperties();
    EXPECT_EQ(n.total(), 3);
}

TEST(WebServerPanel, Screenshots) {
    Notifications n;
    auto action = makeAction<A>(kEdited);
    std::unique_ptr<UpdateClassWidget> panel(action->createInterface(nullptr));
    // A fatal check, since a null panel would crash the screenshot calls that follow.
    ASSERT_NE(dynamic_cast<Panel*>(panel.get()), nullptr);
    screenshot(panel.get(), "Interface_ActionWebServer");
    child<QTabWidget>(panel.get(), "tabWidget")->setCurrentIndex(1);
    screenshot(panel.get(), "Interface_ActionWebServer_supervisor");
    EXPECT_EQ(n.total(), 0);
}

}  // namespace
