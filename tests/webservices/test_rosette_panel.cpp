// The "Rosette" panel, driven through its widgets.
#include "ActionRosette.h"
#include "Interface_ActionRosette.h"
#include "PanelTestSupport.h"

#include "../support/QtTestApp.h"

#include <QLabel>
#include <QTabWidget>

// Checks that the Rosette panel and its action agree in both directions. A test builds an action
// from an XML element, opens a panel on it, finds widgets by object name, and compares what they
// show or what an edit stores in the action's fields. A Notifications object counts the reports
// along the way, so a test can also tell that a value was stored without a needless or repeated
// report. Two kinds of report are kept apart: the numeric settings and the key count as modified,
// while columns, prefix, test value, row choice, job and language count as changed.
QUORVANE_TEST_APP(QApplication);

using namespace panel_test;
using A = ActionRosette;
using Panel = Interface_ActionRosette;

namespace {

const QString kDefaults = QStringLiteral("<Rosette/>");
// Holds values that differ from the defaults, so that edits back to a default are real changes.
// The attribute processAllRows='0' shows up as writeAllRows false in the action.
const QString kEdited = QStringLiteral(
    "<Rosette id='doc' key='k-9' prefix='R_' text='body' source='fas' job='2' maxTroughput='30' nMaxRetry='1' "
    "wait='60' connectionTimeOut='9000' processAllRows='0' testCol='tc' testValue='tv'/>");

TEST(RosettePanel, OpeningAndClosingWritesNothing) {
    // The third element has a language code the chooser does not know. The panel then shows AUTO,
    // and closing it must not write AUTO over the stored code.
    for (const QString& element : {kDefaults, kEdited, QStringLiteral("<Rosette source='xyz' job='3'/>")}) {
        SCOPED_TRACE(element.toStdString());
        checkOpenCloseWritesNothing<A, Panel>(element);
    }
}

TEST(RosettePanel, ShowsTheSettings) {
    Notifications n;
    auto action = makeAction<A>(kEdited);
    Panel panel(nullptr, action.get());
    EXPECT_EQ(panel.windowTitle(), "Interface_ActionRosette");
    EXPECT_EQ(child<QTabWidget>(&panel, "tabWidget")->currentIndex(), 0);
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbDocID")->text(), "doc");
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbText")->text(), "body");
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbTestVar")->text(), "tc");
    for (const char* b : {"pbDocID", "pbText", "pbTestVar"})
        EXPECT_EQ(child<QWidget>(&panel, b)->styleSheet(), "QPushButton  { background-color: #FFFFFF; }") << b;
    EXPECT_EQ(child<QComboBox>(&panel, "cmbJob")->currentText(), "Entity Extraction");
    EXPECT_EQ(child<QComboBox>(&panel, "cmbSource")->currentText(), "Persian: Dari & Farsi (fas)");
    // The key is masked on screen, yet text() still returns it in the clear, which is what the
    // next check reads.
    EXPECT_EQ(child<QLineEdit>(&panel, "leKey")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QLineEdit>(&panel, "leKey")->text(), "k-9");
    EXPECT_EQ(child<QLineEdit>(&panel, "lePrefix")->text(), "R_");
    EXPECT_TRUE(child<QAbstractButton>(&panel, "rbWriteSelectedRows")->isChecked());
    // A label whose image could not be loaded has a null pixmap.
    EXPECT_FALSE(child<QLabel>(&panel, "labelSever")->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(n.total(), 0);
}

// The language chooser: what it opens with, and what a choice stores.
TEST(RosettePanel, TheLanguageChooserStoresTheCode) {
    const struct {
        const char* source;
        const char* shown;
        int choose;  // -1: no choice
        const char* stored;
    } cases[] = {
        {"AUTO", "AUTO", -1, "AUTO"},
        {"fas", "Persian: Dari & Farsi (fas)", 2, "zho"},
        {"eng", "English (eng)", 0, "AUTO"},
        // Unknown: AUTO shown, the stored code kept until a choice.
        {"xyz", "AUTO", -1, "xyz"},
        {"xyz", "AUTO", 17, "urd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        Notifications n;
        auto action = makeAction<A>(QStringLiteral("<Rosette source='%1'/>").arg(c.source));
        Panel panel(nullptr, action.get());
        n.watch(&panel);
        auto* combo = child<QComboBox>(&panel, "cmbSource");
        // AUTO plus 17 languages, so the valid indexes run from 0 to 17 and the last case picks
        // the final entry.
        EXPECT_EQ(combo->count(), 18);
        EXPECT_EQ(combo->itemText(0), "AUTO");
        EXPECT_EQ(combo->currentText(), c.shown);
        // The combo box signals only when its index really changes. Each choice in the table
        // therefore differs from the entry shown at the start, and exactly one report is expected.
        if (c.choose >= 0) combo->setCurrentIndex(c.choose);
        EXPECT_EQ(action->source, c.stored);
        EXPECT_EQ(n.changed, c.choose >= 0 ? 1 : 0);
        EXPECT_EQ(n.host.modified, 0);
    }
}

using Rule = HandlerRule<A>;
TEST(RosettePanel, EachHandlerWritesItsSettingOnceOnAChange) {
    // The language handler announces each call, also for the code already stored.
    const Edit sourceAgain = [](QWidget* p) {
        // The slot is called directly because selecting the index already shown would emit no
        // signal. Index 4 stands for "eng". The call finds the slot by name and argument type at
        // run time, so renaming it breaks this test without a compile error.
        QMetaObject::invokeMethod(p, "on_cmbSource_currentIndexChanged", Q_ARG(int, 4));
    };
    const std::vector<Rule> rules = {
        {"pbDocID", click("pbDocID"), [](const A& a) { return QVariant(a.id); }, "chosenColumn", Changed, 1},
        {"pbText", click("pbText"), [](const A& a) { return QVariant(a.text); }, "chosenColumn", Changed, 1},
        {"pbTestVar", click("pbTestVar"), [](const A& a) { return QVariant(a.testCol); }, "chosenColumn", Changed, 1},
        {"dsbMaxTroughput", spinTo("dsbMaxTroughput", 3.25), [](const A& a) { return QVariant(a.maxTroughput); }, 3.25, Modified, 0},
        {"sbNMaxRetry", spinTo("sbNMaxRetry", 0), [](const A& a) { return QVariant(a.nMaxRetry); }, 0, Modified, 0},
        {"sbWaitBeforeReConnection", spinTo("sbWaitBeforeReConnection", 999), [](const A& a) { return QVariant(a.wait); }, 999, Modified, 0},
        {"sbTimeOut", spinTo("sbTimeOut", 60000), [](const A& a) { return QVariant(a.connectionTimeOut); }, 60000, Modified, 0},
        {"leKey trimmed", typeAndLeave("leKey", "  abc "), [](const A& a) { return QVariant(a.key.value()); }, "abc", Modified, 0},
        {"lePrefix trimmed", typeAndLeave("lePrefix", " P_ "), [](const A& a) { return QVariant(a.prefix); }, "P_", Changed, 0},
        {"leEqualValue trimmed", typeAndLeave("leEqualValue", " yes"), [](const A& a) { return QVariant(a.testValue); }, "yes", Changed, 0},
        {"rbWriteSelectedRows", click("rbWriteSelectedRows"), [](const A& a) { return QVariant(a.writeAllRows); }, false, Changed, 0},
        {"cmbJob entities", comboTo("cmbJob", 2), [](const A& a) { return QVariant(a.job); }, 2, Changed, 0},
        {"cmbSource", sourceAgain, [](const A& a) { return QVariant(a.source); }, "eng", Changed, 1},
    };
    checkRules<A, Panel>(kDefaults, rules);
    // These edits set values that kDefaults already has, so from there they would change nothing.
    // They start from kEdited, which has selected rows, job 2 and "fas".
    const std::vector<Rule> back = {
        {"rbWriteAllRows", click("rbWriteAllRows"), [](const A& a) { return QVariant(a.writeAllRows); }, true, Changed, 0},
        {"cmbJob sentiment", comboTo("cmbJob", 0), [](const A& a) { return QVariant(a.job); }, 0, Changed, 0},
        {"cmbSource AUTO", comboTo("cmbSource", 0), [](const A& a) { return QVariant(a.source); }, "AUTO", Changed, 0},
    };
    checkRules<A, Panel>(kEdited, back);
}

TEST(RosettePanel, ChoosingTheJobChangesTheOutputColumns) {
    Notifications n;
    auto action = makeAction<A>(kDefaults);
    Panel panel(nullptr, action.get());
    n.watch(&panel);
    const QString before = saved(*action);
    comboTo("cmbJob", 2)(&panel);
    EXPECT_EQ(action->job, 2);
    EXPECT_TRUE(saved(*action).contains("job='2'"));
    EXPECT_NE(saved(*action), before);
    EXPECT_EQ(n.changed, 1);
    // An emptied chooser reports index -1, which writes nothing.
    child<QComboBox>(&panel, "cmbSource")->clear();
    // Clearing makes both combo boxes report index -1. If a handler took that as a choice, the job
    // or the language would be overwritten; the total of 1 is still the report for job 2.
    child<QComboBox>(&panel, "cmbJob")->clear();
    EXPECT_EQ(action->source, "AUTO");
    EXPECT_EQ(action->job, 2);
    EXPECT_EQ(n.total(), 1);
}

// Covers two ways in which the panel and the action can differ before a commit: text typed but not
// confirmed (3 becomes 42) and stored values outside a spin box's range (-4 becomes 0, 70000
// becomes 60000). Each is reported once, which makes three.
TEST(RosettePanel, CommitStoresTypedAndClampedValuesOnce) {
    Notifications n;
    auto action = makeAction<A>("<Rosette wait='3' nMaxRetry='-4' connectionTimeOut='70000'/>");
    Panel panel(nullptr, action.get());
    n.watch(&panel);
    typeWithoutConfirming(child<QSpinBox>(&panel, "sbWaitBeforeReConnection"), "42");
    panel.commitDisplayedProperties();
    EXPECT_EQ(action->wait, 42);
    EXPECT_EQ(action->nMaxRetry, 0);
    EXPECT_EQ(action->connectionTimeOut, 60000);
    EXPECT_EQ(n.host.modified, 3);
    // The action now matches the widgets, so a second commit finds nothing to store and the total
    // stays at 3.
    panel.commitDisplayedProperties();
    EXPECT_EQ(n.total(), 3);
}

TEST(RosettePanel, Screenshots) {
    Notifications n;
    auto action = makeAction<A>(kEdited);
    // Goes through createInterface() instead of the constructor, to check that the action makes
    // the right kind of panel. The panel has no parent that would delete it, so the test owns it.
    std::unique_ptr<UpdateClassWidget> panel(action->createInterface(nullptr));
    ASSERT_NE(dynamic_cast<Panel*>(panel.get()), nullptr);
    screenshot(panel.get(), "Interface_ActionRosette");
    child<QTabWidget>(panel.get(), "tabWidget")->setCurrentIndex(1);
    screenshot(panel.get(), "Interface_ActionRosette_advanced");
    // Showing the panel and switching its tab must not count as an edit.
    EXPECT_EQ(n.total(), 0);
}

}  // namespace
