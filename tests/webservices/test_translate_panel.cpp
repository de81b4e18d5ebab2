// The "GTranslate" panel, driven through its widgets.
#include "ActionTranslate.h"
#include "Interface_ActionTranslate.h"
#include "PanelTestSupport.h"

#include "../support/QtTestApp.h"

#include <QLabel>
#include <QTabWidget>

QUORVANE_TEST_APP(QApplication);

using namespace panel_test;
using A = ActionTranslate;
using Panel = Interface_ActionTranslate;

namespace {

// No attribute is given, so an action made from this runs on the defaults of its settings.
const QString kDefaults = QStringLiteral("<GTranslate/>");
// The key holds %HOME% so that a test can see the panel show it unexpanded, 'my' is a language
// whose label has parentheses of its own, and geocodeAllRows='0' is what makes rbWriteSelectedRows
// the checked button.
const QString kEdited = QStringLiteral(
    "<GTranslate key='k%HOME%' prefix='T_' text='body' source='my' destination='zh-CN' maxTroughput='0.25' "
    "nMaxRetry='1' wait='60' connectionTimeOut='9000' geocodeAllRows='0' testCol='tc' testValue='tv'/>");

TEST(TranslatePanel, OpeningAndClosingWritesNothing) {
    // The third element holds two codes the choosers do not know. They then show AUTO and
    // Afrikaans (af), and that stopgap display must not find its way into the settings.
    for (const QString& element :
         {kDefaults, kEdited, QStringLiteral("<GTranslate source='xx' destination='yy'/>")}) {
        SCOPED_TRACE(element.toStdString());
        checkOpenCloseWritesNothing<A, Panel>(element);
    }
}

TEST(TranslatePanel, ShowsTheSettings) {
    Notifications n;
    auto action = makeAction<A>(kEdited);
    // The panel keeps a pointer to the action, so it is declared after it: locals are destroyed in
    // reverse order and the panel goes first.
    Panel panel(nullptr, action.get());
    EXPECT_EQ(panel.windowTitle(), "Interface_ActionTranslate");
    EXPECT_EQ(panel.objectName(), "Interface_ActionTranslate");
    EXPECT_EQ(panel.minimumWidth(), 480);
    EXPECT_EQ(child<QTabWidget>(&panel, "tabWidget")->currentIndex(), 0);
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbText")->text(), "body");
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbTestVar")->text(), "tc");
    for (const char* b : {"pbText", "pbTestVar"})
        EXPECT_EQ(child<QWidget>(&panel, b)->styleSheet(), "QPushButton  { background-color: #FFFFFF; }") << b;
    EXPECT_EQ(child<QComboBox>(&panel, "cmbSource")->currentText(), "Myanmar (Burmese) (my)");
    EXPECT_EQ(child<QComboBox>(&panel, "cmbDestination")->currentText(), "Chinese Simplified (zh-CN)");
    // Password mode hides the characters on the screen only; text() still returns the real string,
    // which lets the next line check it.
    EXPECT_EQ(child<QLineEdit>(&panel, "leKey")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QLineEdit>(&panel, "leKey")->text(), "k%HOME%");
    EXPECT_EQ(child<QDoubleSpinBox>(&panel, "dsbMaxTroughput")->decimals(), 2);
    // 0.25 has an exact binary form and fits in two decimals, so a plain equality is enough here.
    EXPECT_EQ(child<QDoubleSpinBox>(&panel, "dsbMaxTroughput")->value(), 0.25);
    EXPECT_TRUE(child<QAbstractButton>(&panel, "rbWriteSelectedRows")->isChecked());
    const QSize logo = child<QLabel>(&panel, "labelSever")->maximumSize();
    EXPECT_LE(logo.width(), 200);
    EXPECT_LE(logo.height(), 80);
    EXPECT_EQ(n.total(), 0);
}

// Both choosers: what they open with and what a choice stores, codes with
// a hyphen and a name with parentheses of its own included.
TEST(TranslatePanel, TheLanguageChoosersStoreTheCode) {
    const struct {
        const char* combo;
        const char* stored;  // the setting when the panel opens
        const char* shown;
        const char* choose;  // item text, or null
        const char* after;
    } cases[] = {
        {"cmbSource", "AUTO", "AUTO", nullptr, "AUTO"},
        {"cmbSource", "AUTO", "AUTO", "Myanmar (Burmese) (my)", "my"},
        {"cmbSource", "zh-TW", "Chinese Traditional (zh-TW)", "AUTO", "AUTO"},
        {"cmbSource", "xx", "AUTO", nullptr, "xx"},
        {"cmbDestination", "en", "English (en)", "Chinese Simplified (zh-CN)", "zh-CN"},
        {"cmbDestination", "my", "Myanmar (Burmese) (my)", "Zulu (zu)", "zu"},
        {"cmbDestination", "yy", "Afrikaans (af)", nullptr, "yy"},
        {"cmbDestination", "yy", "Afrikaans (af)", "French (fr)", "fr"},
    };
    // Rows with an unknown code check both sides: 'yy' shows Afrikaans (af) and stays 'yy' while
    // nothing is chosen, then becomes 'fr' once French is picked.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.combo) + " " + c.stored);
        Notifications n;
        const bool source = QLatin1String(c.combo) == QLatin1String("cmbSource");
        auto action = makeAction<A>(QStringLiteral("<GTranslate %1='%2'/>")
                                        .arg(source ? "source" : "destination", c.stored));
        Panel panel(nullptr, action.get());
        n.watch(&panel);
        auto* combo = child<QComboBox>(&panel, c.combo);
        // The source chooser has one entry more than the destination one; in the table above AUTO
        // is shown and chosen for cmbSource alone.
        EXPECT_EQ(combo->count(), source ? 92 : 91);
        EXPECT_EQ(combo->currentText(), c.shown);
        if (c.choose) {
            // findText gives -1 for an unknown label, and setCurrentIndex(-1) would deselect
            // instead of choosing, hence the assertion. The chosen item must also differ from the
            // one shown, because setting the same index again emits no signal.
            const int i = combo->findText(QString::fromUtf8(c.choose));
            ASSERT_GE(i, 0);
            combo->setCurrentIndex(i);
        }
        EXPECT_EQ(source ? action->source : action->destination, c.after);
        // A choice counts as one change and not as a host modification; a row without a choice
        // must stay silent.
        EXPECT_EQ(n.changed, c.choose ? 1 : 0);
        EXPECT_EQ(n.host.modified, 0);
    }
}

using Rule = HandlerRule<A>;
TEST(TranslatePanel, EachHandlerWritesItsSettingOnceOnAChange) {
    // Calls the slot by its name, past the combo box, so the handler runs even when the index
    // would not change. The captures are copies because the returned edit runs after this lambda
    // has ended.
    const auto again = [](const char* slot, int index) -> Edit {
        return [=](QWidget* p) { QMetaObject::invokeMethod(p, slot, Q_ARG(int, index)); };
    };
    // Each row pairs an edit with the getter of the setting it must reach, the value expected
    // there and the kind of notification. The spin boxes and the key expect Modified, the other
    // rows Changed. 99 retries and a wait of 5 are the limits that the commit test below clamps
    // to.
    const std::vector<Rule> rules = {
        {"pbText", click("pbText"), [](const A& a) { return QVariant(a.text); }, "chosenColumn", Changed, 1},
        {"pbTestVar", click("pbTestVar"), [](const A& a) { return QVariant(a.testCol); }, "chosenColumn", Changed, 1},
        {"dsbMaxTroughput", spinTo("dsbMaxTroughput", 3.25), [](const A& a) { return QVariant(a.maxTroughput); }, 3.25, Modified, 0},
        {"sbNMaxRetry", spinTo("sbNMaxRetry", 99), [](const A& a) { return QVariant(a.nMaxRetry); }, 99, Modified, 0},
        {"sbWaitBeforeReConnection", spinTo("sbWaitBeforeReConnection", 5), [](const A& a) { return QVariant(a.wait); }, 5, Modified, 0},
        {"sbTimeOut", spinTo("sbTimeOut", 500), [](const A& a) { return QVariant(a.connectionTimeOut); }, 500, Modified, 0},
        {"leKey trimmed", typeAndLeave("leKey", " abc "), [](const A& a) { return QVariant(a.key.value()); }, "abc", Modified, 0},
        {"lePrefix trimmed", typeAndLeave("lePrefix", " P_ "), [](const A& a) { return QVariant(a.prefix); }, "P_", Changed, 0},
        {"leEqualValue trimmed", typeAndLeave("leEqualValue", "yes "), [](const A& a) { return QVariant(a.testValue); }, "yes", Changed, 0},
        {"rbWriteSelectedRows", click("rbWriteSelectedRows"), [](const A& a) { return QVariant(a.writeAllRows); }, false, Changed, 0},
        // The language handlers announce each call, also for the code already stored.
        {"cmbSource", again("on_cmbSource_currentIndexChanged", 25), [](const A& a) { return QVariant(a.source); }, "fr", Changed, 1},
        {"cmbDestination", again("on_cmbDestination_currentIndexChanged", 13), [](const A& a) { return QVariant(a.destination); }, "zh-CN", Changed, 1},
    };
    checkRules<A, Panel>(kDefaults, rules);
    // This starts from kEdited because rbWriteAllRows must be unchecked first: clicking a radio
    // button that is already checked toggles nothing.
    const std::vector<Rule> back = {
        {"rbWriteAllRows", click("rbWriteAllRows"), [](const A& a) { return QVariant(a.writeAllRows); }, true, Changed, 0},
    };
    checkRules<A, Panel>(kEdited, back);
}

TEST(TranslatePanel, EmptiedChoosersWriteNothing) {
    Notifications n;
    auto action = makeAction<A>(kEdited);
    Panel panel(nullptr, action.get());
    n.watch(&panel);
    // Clearing a filled combo box moves its index to -1 and emits the change signal. The handlers
    // must ignore that index, or an empty code would replace the stored one.
    child<QComboBox>(&panel, "cmbSource")->clear();
    child<QComboBox>(&panel, "cmbDestination")->clear();
    EXPECT_EQ(action->source, "my");
    EXPECT_EQ(action->destination, "zh-CN");
    EXPECT_EQ(n.total(), 0);
}

TEST(TranslatePanel, CommitStoresTypedAndClampedValuesOnce) {
    Notifications n;
    // The stored values do not fit the widgets: a wait of 3 is raised to 5, 100 retries drop to 99
    // and 1.239 is rounded to 1.24 by the two decimals.
    auto action = makeAction<A>("<GTranslate wait='3' nMaxRetry='100' connectionTimeOut='499' maxTroughput='1.239'/>");
    Panel panel(nullptr, action.get());
    n.watch(&panel);
    // The typed text is still pending in the editor, so the commit has to pick up 1500 by itself.
    typeWithoutConfirming(child<QSpinBox>(&panel, "sbTimeOut"), "1500");
    panel.commitDisplayedProperties();
    EXPECT_EQ(action->wait, 5);
    EXPECT_EQ(action->nMaxRetry, 99);
    EXPECT_EQ(action->connectionTimeOut, 1500);
    EXPECT_DOUBLE_EQ(action->maxTroughput, 1.24);
    // One modification for each of the four settings that differ from what is displayed.
    EXPECT_EQ(n.host.modified, 4);
    // Settings and widgets now agree, so a second commit adds nothing, and the total of 4 also
    // shows that no other kind of notification was sent.
    panel.commitDisplayedProperties();
    EXPECT_EQ(n.total(), 4);
}

TEST(TranslatePanel, Screenshots) {
    Notifications n;
    auto action = makeAction<A>(kEdited);
    // Without a parent widget nothing else deletes the panel, so the unique_ptr owns it.
    std::unique_ptr<UpdateClassWidget> panel(action->createInterface(nullptr));
    ASSERT_NE(dynamic_cast<Panel*>(panel.get()), nullptr);
    screenshot(panel.get(), "Interface_ActionTranslate");
    child<QTabWidget>(panel.get(), "tabWidget")->setCurrentIndex(1);
    screenshot(panel.get(), "Interface_ActionTranslate_advanced");
    EXPECT_EQ(n.total(), 0);
}

}  // namespace
