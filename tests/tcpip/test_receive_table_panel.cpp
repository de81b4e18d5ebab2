// The "TcpIPReceiveTable" panel, driven through its widgets.
#include "ActionReceiveTable.h"
#include "GlobalParameters.h"
#include "Interface_ActionReceiveTable.h"

#include "../support/QtTestApp.h"
#include "../webservices/PanelTestSupport.h"

#include <QCheckBox>
#include <QTabWidget>

// Builds actions from XML elements, opens the panel on them, edits widgets found by object name,
// and compares the action's fields and the notifications counted with what is expected. An edit is
// a function that takes the panel, so a table can hold it next to its expected result. A host or
// Notifications object is created before the action and handed to nobody: it takes effect by
// existing. Values reach the action at once through a widget's handler or later through
// commitDisplayedProperties, and both ways are tested.
QUORVANE_TEST_APP(QApplication);

using namespace panel_test;
using A = ActionReceiveTable;
using Panel = Interface_ActionReceiveTable;

namespace {

// Typed, without leaving the field: these line edits store every change.
Edit type(const char* name, const QString& text) {
    // setText replaces the whole text and emits textChanged, but neither textEdited nor
    // editingFinished, so only a handler that follows every change sees it. The closure keeps the
    // name as a bare pointer, which must outlive it; string literals do.
    return [=](QWidget* p) { child<QLineEdit>(p, name)->setText(text); };
}

// No attributes, so the action starts from its own defaults.
const QString kDefaults = QStringLiteral("<TcpIPReceiveTable/>");
// The three time-outs differ from one another, so a spin box tied to the wrong field shows up. The
// settings also agree: three connections with the limit off, and 3500 lies above the 2000 floor.
const QString kEdited = QStringLiteral(
    "<TcpIPReceiveTable port='4100' nBuffer='12' minNumberOfConnection='3' readTimeOut='1500' "
    "connectionTimeOut='2500' moreConnectionTimeOut='3500' debug='1' limitToOne='0'/>");

// Counts invalidations apart from the notifications that RecordingHost already records.
struct InvalidationHost : quorvane_test::RecordingHost {
    int invalidated = 0;
    void invalidate(ActionItem*) override { ++invalidated; }
};

TEST(ReceiveTablePanel, OpeningAndClosingWritesNothing) {
    // The third element would change if filling the form ran the handlers, since checking "only
    // one connection" sets the minimum to 1. The fourth sits exactly on the 2000 floor, so there
    // is nothing to raise.
    for (const QString& element :
         {kDefaults, kEdited,
          // Settings that contradict each other are shown as they are.
          QStringLiteral("<TcpIPReceiveTable limitToOne='1' minNumberOfConnection='4'/>"),
          QStringLiteral("<TcpIPReceiveTable limitToOne='0' moreConnectionTimeOut='2000'/>"),
          QStringLiteral("<TcpIPReceiveTable limitToOne='1' moreConnectionTimeOut='0'/>")}) {
        SCOPED_TRACE(element.toStdString());
        checkOpenCloseWritesNothing<A, Panel>(element);
    }
}

TEST(ReceiveTablePanel, ShowsTheSettingsOnTheForm) {
    Notifications n;
    auto action = makeAction<A>(kEdited);
    Panel panel(nullptr, action.get());
    n.watch(&panel);
    EXPECT_EQ(panel.windowTitle(), "Interface_ActionReceiveTable");
    auto* tabs = child<QTabWidget>(&panel, "tabWidget");
    // Fatal on failure, because the lines below ask for tabs 0 and 1.
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "Standard Parameters");
    EXPECT_EQ(tabs->tabText(1), "Connection Parameters");
    EXPECT_EQ(child<QLineEdit>(&panel, "lePort")->text(), "4100");
    EXPECT_EQ(child<QLineEdit>(&panel, "leNBuffers")->text(), "12");
    EXPECT_EQ(child<QLineEdit>(&panel, "leMinConnection")->text(), "3");
    EXPECT_TRUE(child<QCheckBox>(&panel, "cbDebugMode")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(&panel, "cbLimitToOne")->isChecked());
    EXPECT_EQ(child<QCheckBox>(&panel, "cbLimitToOne")->text(), "Allow only one connection");
    // The two time-outs that start at 500 cannot be switched off on the form; the wait for more
    // connections goes down to 0.
    const struct {
        const char* box;
        int min, value;
    } spins[] = {{"sbTimeOutRead", 500, 1500}, {"sbTimeOutConnect", 500, 2500}, {"sbNewConnectionTimeOut", 0, 3500}};
    for (const auto& s : spins) {
        SCOPED_TRACE(s.box);
        auto* box = child<QSpinBox>(&panel, s.box);
        EXPECT_EQ(box->minimum(), s.min);
        EXPECT_EQ(box->maximum(), 600000);
        EXPECT_EQ(box->singleStep(), 500);
        EXPECT_EQ(box->value(), s.value);
    }
    // Filling the form must not count as an edit.
    EXPECT_EQ(n.total(), 0);
    screenshot(&panel, QStringLiteral("Interface_ActionReceiveTable"));
    // Only the current tab's page is visible, so the second picture needs the switch first.
    tabs->setCurrentIndex(1);
    screenshot(&panel, QStringLiteral("Interface_ActionReceiveTable_connection"));
}

// A rule compares a single value, so the flag and the pin count are joined into one: debug on with
// one input pin gives "1/1", off with none gives "0/0".
QVariant debugAndPins(const A& a) { return QStringLiteral("%1/%2").arg(int(a.debug)).arg(a.nInputPins); }

TEST(ReceiveTablePanel, EachHandlerWritesItsSetting) {
    // The port and the debug mode are expected to report Changed, the other settings Modified.
    // Text fields are entered with blanks around the number to show that the trimmed text is
    // stored: " 4200 " becomes "4200".
    const std::vector<HandlerRule<A>> rules = {
        {"port, trimmed", type("lePort", " 4200 "), [](const A& a) { return QVariant(a.port); }, "4200", Changed, 0},
        {"buffers, trimmed", type("leNBuffers", "7 "), [](const A& a) { return QVariant(a.nBuffer); }, "7",
         Modified, 0},
        {"minimum", type("leMinConnection", "1 "), [](const A& a) { return QVariant(a.minNumberOfConnection); },
         "1", Modified, 0},
        {"debug mode", click("cbDebugMode"), debugAndPins, "1/1", Changed, 1},
        {"read time-out", spinTo("sbTimeOutRead", 1000), [](const A& a) { return QVariant(a.readTimeOut); }, 1000,
         Modified, 0},
        {"connection time-out", spinTo("sbTimeOutConnect", 1000),
         [](const A& a) { return QVariant(a.connectionTimeOut); }, 1000, Modified, 0},
        // One connection only: no floor.
        {"more connections", spinTo("sbNewConnectionTimeOut", 500),
         [](const A& a) { return QVariant(a.moreConnectionTimeOut); }, 500, Modified, 0},
    };
    // The minimum starts at 2 so that entering 1 is a real change.
    checkRules<A, Panel>(QStringLiteral("<TcpIPReceiveTable minNumberOfConnection='2'/>"), rules);
    // A click toggles, so the starting element decides the direction: here debug goes from 1 to 0
    // and the limit from 0 to 1.
    const std::vector<HandlerRule<A>> back = {
        {"debug mode off", click("cbDebugMode"), debugAndPins, "0/0", Changed, 1},
        {"limit to one", click("cbLimitToOne"), [](const A& a) { return QVariant(a.limitToOne); }, true, Modified,
         1},
    };
    checkRules<A, Panel>(QStringLiteral("<TcpIPReceiveTable debug='1' limitToOne='0'/>"), back);
}

// Each toggle has to invalidate, off as well as on: two clicks give two calls and bring the input
// pins back to 0.
TEST(ReceiveTablePanel, TheDebugModeInvalidatesTheAction) {
    InvalidationHost host;
    auto action = makeAction<A>(kDefaults);
    Panel panel(nullptr, action.get());
    click("cbDebugMode")(&panel);
    click("cbDebugMode")(&panel);
    EXPECT_EQ(host.invalidated, 2);
    EXPECT_EQ(action->nInputPins, 0);
}

// The minimum number of connections and "only one connection" follow each other.
TEST(ReceiveTablePanel, TheMinimumAndTheLimitToOneGoTogether) {
    // Every case starts with the limit on and a minimum of 5. Text that resolves to more than one
    // turns the limit off: "${N}" is looked up as 3. Text that gives no number, such as "abc" or
    // the undefined "${M}", leaves it on, as does 1.
    const struct {
        const char* what;
        const char* typed;
        bool limitAfter;
    } cases[] = {
        {"several", "3", false},
        {"a variable of several", "${N}", false},
        {"blanks around", " 12 ", false},
        {"not a number", "abc", true},
        {"one", "1", true},
        {"an unknown variable", "${M}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Notifications n;
        // Declared before the action, which receives its address, so that it is destroyed after
        // it.
        GlobalParameters context;
        context.variables.insert(QStringLiteral("N"), QStringLiteral("3"));
        loadPluginResources();
        A action(XMLNode::parseString(QStringLiteral("<TcpIPReceiveTable limitToOne='1' minNumberOfConnection='5'/>")),
                 &context);
        Panel panel(nullptr, &action);
        type("leMinConnection", QString::fromLatin1(c.typed))(&panel);
        // The text is stored as typed apart from the blanks: "${N}" stays a variable and is not
        // replaced by 3.
        EXPECT_EQ(action.minNumberOfConnection, QString::fromLatin1(c.typed).trimmed());
        EXPECT_EQ(action.limitToOne, c.limitAfter);
        EXPECT_EQ(child<QCheckBox>(&panel, "cbLimitToOne")->isChecked(), c.limitAfter);
        // Typing "3" changes the minimum and the limit, yet counts as one modification: the check
        // box that follows must not report a second one.
        EXPECT_EQ(n.host.modified, 1);
    }
}

// The link from the check box to the minimum works in one direction only. Checking overwrites 4
// with 1 in both the action and the form; the old 4 is not brought back by unchecking.
TEST(ReceiveTablePanel, CheckingLimitToOneSetsTheMinimumToOne) {
    Notifications n;
    auto action = makeAction<A>(QStringLiteral("<TcpIPReceiveTable limitToOne='0' minNumberOfConnection='4'/>"));
    Panel panel(nullptr, action.get());
    click("cbLimitToOne")(&panel);
    EXPECT_TRUE(action->limitToOne);
    EXPECT_EQ(action->minNumberOfConnection, "1");
    EXPECT_EQ(child<QLineEdit>(&panel, "leMinConnection")->text(), "1");
    // Unchecking keeps the minimum.
    click("cbLimitToOne")(&panel);
    EXPECT_FALSE(action->limitToOne);
    EXPECT_EQ(action->minNumberOfConnection, "1");
}

// Several connections allowed, one enough: a later sender gets at least 2 s.
TEST(ReceiveTablePanel, TheWaitForMoreConnectionsHasAFloor) {
    // The floor needs both conditions. With the limit off and the default minimum, 500 and 0 are
    // stored as 2000 while 2500 passes. A minimum of 3 or the limit switched on lets 500 through.
    const struct {
        const char* element;
        int entered, stored;
    } cases[] = {
        {"<TcpIPReceiveTable limitToOne='0' moreConnectionTimeOut='5000'/>", 500, 2000},
        {"<TcpIPReceiveTable limitToOne='0' moreConnectionTimeOut='5000'/>", 0, 2000},
        {"<TcpIPReceiveTable limitToOne='0' moreConnectionTimeOut='5000'/>", 2500, 2500},
        {"<TcpIPReceiveTable limitToOne='0' minNumberOfConnection='3' moreConnectionTimeOut='5000'/>", 500, 500},
        {"<TcpIPReceiveTable limitToOne='1' moreConnectionTimeOut='5000'/>", 500, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.element) + " " + std::to_string(c.entered));
        Notifications n;
        auto action = makeAction<A>(QString::fromLatin1(c.element));
        Panel panel(nullptr, action.get());
        spinTo("sbNewConnectionTimeOut", c.entered)(&panel);
        EXPECT_EQ(action->moreConnectionTimeOut, c.stored);
        // The box keeps showing what was entered, so form and action may differ here: 500 on the
        // form, 2000 in the action.
        EXPECT_EQ(child<QSpinBox>(&panel, "sbNewConnectionTimeOut")->value(), c.entered);
        EXPECT_EQ(n.host.modified, 1);
        // The commit has to apply the same floor before it compares. Comparing the displayed 500
        // with the stored 2000 directly would report a change that nobody made.
        panel.commitDisplayedProperties();
        EXPECT_EQ(n.host.modified, 1);
    }
}

// A stored value the form cannot show, or below the floor, is written once by the commit.
TEST(ReceiveTablePanel, OutOfRangeValuesAreCommittedClampedOnce) {
    // Time-outs are pulled to the nearest limit of their box: 100 to 500, 900000 to 600000. The
    // fourth case differs: 100 is within the box's range, which starts at 0, and it is the floor
    // that makes it 2000. The port only loses its blanks.
    const struct {
        const char* element;
        // Each lambda has its own type, so std::function lets them share a column; QVariant does
        // the same for numbers and text.
        std::function<QVariant(const A&)> setting;
        QVariant expected;
        Notice notice;
    } cases[] = {
        {"<TcpIPReceiveTable readTimeOut='100'/>", [](const A& a) { return QVariant(a.readTimeOut); }, 500,
         Modified},
        {"<TcpIPReceiveTable connectionTimeOut='900000'/>", [](const A& a) { return QVariant(a.connectionTimeOut); },
         600000, Modified},
        {"<TcpIPReceiveTable moreConnectionTimeOut='700000'/>",
         [](const A& a) { return QVariant(a.moreConnectionTimeOut); }, 600000, Modified},
        {"<TcpIPReceiveTable limitToOne='0' moreConnectionTimeOut='100'/>",
         [](const A& a) { return QVariant(a.moreConnectionTimeOut); }, 2000, Modified},
        {"<TcpIPReceiveTable port=' 4100 '/>", [](const A& a) { return QVariant(a.port); }, "4100", Changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        Notifications n;
        auto action = makeAction<A>(QString::fromLatin1(c.element));
        Panel panel(nullptr, action.get());
        n.watch(&panel);
        // Opening alone leaves the stored value untouched, even though the form already shows
        // another one.
        EXPECT_EQ(n.total(), 0);
        panel.commitDisplayedProperties();
        EXPECT_EQ(c.setting(*action), c.expected);
        EXPECT_EQ(n.host.modified, c.notice == Modified ? 1 : 0);
        EXPECT_EQ(n.changed, c.notice == Changed ? 1 : 0);
        // The first commit stored the corrected value, so the second finds no difference and the
        // total stays at 1.
        panel.commitDisplayedProperties();
        EXPECT_EQ(n.total(), 1);
    }
}

TEST(ReceiveTablePanel, CreatedByTheAction) {
    quorvane_test::RecordingHost host;
    auto action = makeAction<A>(kEdited);
    // Without a parent widget nobody else deletes the panel, so the unique_ptr owns it. Declared
    // after the action, it is destroyed first.
    std::unique_ptr<UpdateClassWidget> panel(action->createInterface(nullptr));
    ASSERT_NE(dynamic_cast<Panel*>(panel.get()), nullptr);
    EXPECT_EQ(host.modified, 0);
}

}  // namespace
