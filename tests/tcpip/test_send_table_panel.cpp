// The "TcpIPSendTable" panel, driven through its widgets.
#include "ActionSendTable.h"
#include "Interface_ActionSendTable.h"

#include "../support/QtTestApp.h"
#include "../webservices/PanelTestSupport.h"

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>

// Builds the send-table panel around an action loaded from an XML element, drives it through its
// child widgets, and checks what reaches the action, the form and the recording host. Most tests
// run the same path: makeAction parses the element, the Panel constructor fills the form, an edit
// such as click, type or spinTo changes a widget, and the action's fields and the host's counters
// are compared. Opening must store nothing, an edit stores its setting, and
// commitDisplayedProperties stores what the form still shows differently. The last test does this
// from outside, running the separate runner on a graph file and comparing its bytes.
QUORVANE_TEST_APP(QApplication);

using namespace panel_test;
using A = ActionSendTable;
using Panel = Interface_ActionSendTable;

namespace {

// Typed, without leaving the field: these line edits store every change.
Edit type(const char* name, const QString& text) {
    // setText emits textChanged but neither textEdited nor editingFinished, so the rules built on
    // this helper pass only if the setting is stored at the change itself. The lambda keeps the
    // bare name pointer, so pass a string literal.
    return [=](QWidget* p) { child<QLineEdit>(p, name)->setText(text); };
}

// No attributes at all, so every setting has the action's own default: many destinations, all rows
// and columns, compression on.
const QString kDefaults = QStringLiteral("<TcpIPSendTable/>");
// In range and away from every default, with a column list.
const QString kEdited = QStringLiteral(
    "<TcpIPSendTable oneDestination='1' server='h' port='4000' selectionCol='s' destinationCol='d' portCol='p' "
    "valueCol='v' writeTimeOut='7000' connectionTimeOut='9000' nMaxRetry='-1' wait='105' nThread='4' nBuffer='20' "
    "bufferSize='3' writeAllColumns='0' writeAllRows='0' checkNameCollision='0' algoC='1' testCol='tc' "
    "testValue='tv'><item v='b '/><item v='a'/></TcpIPSendTable>");

// A host that also answers the list chooser and counts invalidations.
struct ListHost : quorvane_test::RecordingHost {
    // Handed back only when confirm is set; a test that leaves confirm alone plays a cancelled
    // chooser.
    QStringList chosenList;
    int invalidated = 0;
    // Records the question before answering it, so a cancelled call still shows which pin and
    // which current list the panel passed.
    QStringList selectColumns(QWidget*, QuorvaneGraph*, const QStringList& current, int pin, ActionItem*,
                              bool* confirmed, PinOutMetaData*) override {
        ++chooserCalls;
        lastPin = pin;
        // Joined with a bare comma so that spaces belonging to a column name stay visible: the
        // names "b " and "a" give "b ,a".
        lastCurrent = current.join(QLatin1Char(','));
        *confirmed = confirm;
        // A cancelled chooser still returns a non-empty list. A panel that stored the result
        // without looking at confirmed would write "not chosen" and fail the comparison with the
        // saved element.
        return confirm ? chosenList : QStringList{QStringLiteral("not chosen")};
    }
    void invalidate(ActionItem*) override { ++invalidated; }
};

// The third element has 9 threads and 3 blocks. An edit to 9 threads would raise the cache to 11,
// so filling the form must not run the same logic as a user's change. The last one holds a
// time-out below the 500 its box starts at, which merely showing it must not write back.
TEST(SendTablePanel, OpeningAndClosingWritesNothing) {
    for (const QString& element :
         {kDefaults, kEdited,
          // Threads that would want a larger cache than stored: opening must not raise it.
          QStringLiteral("<TcpIPSendTable nThread='9' nBuffer='3'/>"),
          QStringLiteral("<TcpIPSendTable connectionTimeOut='100'/>")}) {
        SCOPED_TRACE(element.toStdString());
        checkOpenCloseWritesNothing<A, Panel>(element);
    }
}

TEST(SendTablePanel, ShowsTheSettingsOnTheForm) {
    Notifications n;
    auto action = makeAction<A>(kEdited);
    Panel panel(nullptr, action.get());
    // The panel can only be watched once it exists, but n, and the host inside it, is made before
    // the action, so modifications reported while the form is being filled count in total() too.
    n.watch(&panel);
    EXPECT_EQ(panel.windowTitle(), "Interface_ActionSendTable");
    auto* tabs = child<QTabWidget>(&panel, "tabWidget");
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(tabs->tabText(0), "Destination(s)");
    EXPECT_EQ(tabs->tabText(1), "Connection Parameters");
    EXPECT_EQ(tabs->tabText(2), "Advanced Parameters");
    EXPECT_EQ(child<QLineEdit>(&panel, "leServerName")->text(), "h");
    EXPECT_EQ(child<QLineEdit>(&panel, "lePort")->text(), "4000");
    EXPECT_LE(child<QLineEdit>(&panel, "lePort")->maximumWidth(), 90);
    // The list button joins the names with a comma and a space and does not trim them: "b " and
    // "a" become "b , a".
    const struct {
        const char* button;
        const char* text;
    } buttons[] = {{"pbSelectionCol", "s"}, {"pbDestinationCol", "d"},           {"pbPortCol", "p"},
                   {"pbValueCol", "v"},     {"pbColumnSelectionList", "b , a"}, {"pbTestVar", "tc"}};
    for (const auto& b : buttons) {
        EXPECT_EQ(child<QAbstractButton>(&panel, b.button)->text(), b.text) << b.button;
        // Compared as a whole string, so the two spaces after QPushButton matter.
        EXPECT_EQ(child<QWidget>(&panel, b.button)->styleSheet(), "QPushButton  { background-color: #FFFFFF; }");
    }
    for (const char* on : {"rbOneDestination", "rbProcessSelectedColumns", "rbWriteSelectedRows"})
        EXPECT_TRUE(child<QAbstractButton>(&panel, on)->isChecked()) << on;
    // cbCompress is the inverse of the stored number: algoC='1' in the element leaves the box
    // unchecked, and the default has it checked.
    for (const char* off : {"rbManyDestinations", "rbProcessAllColumns", "rbWriteAllRows", "cbCheckNameCollision",
                            "cbCompress"})
        EXPECT_FALSE(child<QAbstractButton>(&panel, off)->isChecked()) << off;
    EXPECT_EQ(child<QLineEdit>(&panel, "leEqualValue")->text(), "tv");
    // The limits here are also the clamping limits that the out-of-range test further down relies
    // on. The wait box starts at 5 and steps by 100, so its reachable values end in 05, such as
    // the 105 used here.
    const struct {
        const char* box;
        int min, max, step, value;
    } spins[] = {
        {"sbTimeOutConnection", 500, 600000, 1, 9000}, {"sbWaitBeforeReConnection", 5, 10000, 100, 105},
        {"sbNMaxRetry", -1, 99, 1, -1},                {"sbTimeOut", 500, 600000, 1, 7000},
        {"sbNThread", -1, 99, 1, 4},                   {"sbBlockSize", 1, 99, 1, 3},
        {"sbNBlock", 0, 99, 1, 20},
    };
    for (const auto& s : spins) {
        SCOPED_TRACE(s.box);
        auto* box = child<QSpinBox>(&panel, s.box);
        EXPECT_EQ(box->minimum(), s.min);
        EXPECT_EQ(box->maximum(), s.max);
        EXPECT_EQ(box->singleStep(), s.step);
        EXPECT_EQ(box->value(), s.value);
    }
    EXPECT_GE(child<QWidget>(&panel, "sbNThread")->minimumWidth(), 80);
    EXPECT_EQ(child<QLabel>(&panel, "label_3")->text(), "(use \"-1\" for default value)");
    EXPECT_EQ(n.total(), 0);

    // The defaults: many destinations, a compressed stream, all rows and columns.
    auto plain = makeAction<A>(kDefaults);
    // A second panel on its own action, open beside the first. It is not watched by n, so the last
    // total() check covers it through the host alone.
    Panel defaults(nullptr, plain.get());
    for (const char* on : {"rbManyDestinations", "rbProcessAllColumns", "rbWriteAllRows", "cbCheckNameCollision",
                           "cbCompress"})
        EXPECT_TRUE(child<QAbstractButton>(&defaults, on)->isChecked()) << on;
    EXPECT_EQ(child<QSpinBox>(&defaults, "sbTimeOutConnection")->value(), 500000);
    EXPECT_EQ(child<QSpinBox>(&defaults, "sbNThread")->value(), -1);
    EXPECT_EQ(n.total(), 0);
    // Pictures come last because they switch tabs, and the checks above expect the panel to open
    // on tab 0.
    screenshot(&panel, QStringLiteral("Interface_ActionSendTable"));
    tabs->setCurrentIndex(1);
    screenshot(&panel, QStringLiteral("Interface_ActionSendTable_connection"));
    tabs->setCurrentIndex(2);
    screenshot(&panel, QStringLiteral("Interface_ActionSendTable_advanced"));
}

// Puts two fields into the single value a rule can compare, since switching the mode must change
// both together: "1/1" is one destination with one input pin, "0/2" many destinations with two.
QVariant modeAndPins(const A& a) { return QStringLiteral("%1/%2").arg(int(a.oneDestination)).arg(a.nInputPins); }

TEST(SendTablePanel, EachHandlerWritesItsSetting) {
    // Each rule pairs one edit with a getter for the field it must reach and the value expected
    // there. The column choosers expect "chosenColumn", the answer of the support code's host. The
    // test value " x " must keep its spaces. The thread rule uses 3, which asks for only 5 blocks;
    // an edit that also raises the cache changes two settings and has its own test below.
    const std::vector<HandlerRule<A>> rules = {
        {"server", type("leServerName", "srv"), [](const A& a) { return QVariant(a.server); }, "srv", Modified, 0},
        {"port", type("lePort", "5000"), [](const A& a) { return QVariant(a.port); }, "5000", Modified, 0},
        {"selection column", click("pbSelectionCol"), [](const A& a) { return QVariant(a.selectionCol); },
         "chosenColumn", Modified, 1},
        {"destination column", click("pbDestinationCol"), [](const A& a) { return QVariant(a.destinationCol); },
         "chosenColumn", Modified, 1},
        {"port column", click("pbPortCol"), [](const A& a) { return QVariant(a.portCol); }, "chosenColumn", Modified,
         1},
        {"value column", click("pbValueCol"), [](const A& a) { return QVariant(a.valueCol); }, "chosenColumn",
         Modified, 1},
        {"test column", click("pbTestVar"), [](const A& a) { return QVariant(a.testCol); }, "chosenColumn", Modified,
         1},
        {"one destination", click("rbOneDestination"), modeAndPins, "1/1", Modified, 0},
        {"retries", spinTo("sbNMaxRetry", 7), [](const A& a) { return QVariant(a.nMaxRetry); }, 7, Modified, 0},
        {"wait", spinTo("sbWaitBeforeReConnection", 905), [](const A& a) { return QVariant(a.wait); }, 905,
         Modified, 0},
        {"connection time-out", spinTo("sbTimeOutConnection", 1500),
         [](const A& a) { return QVariant(a.connectionTimeOut); }, 1500, Modified, 0},
        {"write time-out", spinTo("sbTimeOut", 2500), [](const A& a) { return QVariant(a.writeTimeOut); }, 2500,
         Modified, 0},
        {"selected columns", click("rbProcessSelectedColumns"),
         [](const A& a) { return QVariant(a.writeAllColumns); }, false, Modified, 0},
        {"name collision", click("cbCheckNameCollision"),
         [](const A& a) { return QVariant(a.checkNameCollision); }, false, Modified, 1},
        // Unchecked stores 1; the repeat checks it again.
        {"compression", click("cbCompress"), [](const A& a) { return QVariant(a.algoC); }, 1, Modified, 1},
        {"selected rows", click("rbWriteSelectedRows"), [](const A& a) { return QVariant(a.writeAllRows); }, false,
         Modified, 1},
        {"test value", type("leEqualValue", " x "), [](const A& a) { return QVariant(a.testValue); }, " x ",
         Modified, 0},
        {"cache", spinTo("sbNBlock", 30), [](const A& a) { return QVariant(a.nBuffer); }, 30, Modified, 0},
        {"block size", spinTo("sbBlockSize", 64), [](const A& a) { return QVariant(a.bufferSize); }, 64, Modified,
         0},
        {"fewer threads", spinTo("sbNThread", 3), [](const A& a) { return QVariant(a.nThread); }, 3, Modified, 0},
    };
    // The starting element matters for radio buttons and check boxes: from the defaults, clicking
    // rbOneDestination is a real change, and clicking cbCompress unchecks it.
    checkRules<A, Panel>(kDefaults, rules);
    // The other side of each radio pair, from an element in the other mode.
    const std::vector<HandlerRule<A>> back = {
        {"many destinations", click("rbManyDestinations"), modeAndPins, "0/2", Modified, 0},
        {"all columns", click("rbProcessAllColumns"), [](const A& a) { return QVariant(a.writeAllColumns); }, true,
         Modified, 0},
        {"all rows", click("rbWriteAllRows"), [](const A& a) { return QVariant(a.writeAllRows); }, true, Modified,
         1},
        {"compression on", click("cbCompress"), [](const A& a) { return QVariant(a.algoC); }, 0, Modified, 1},
    };
    checkRules<A, Panel>(kEdited, back);
}

// The mode decides the number of input pins, so the host must hear of a switch, but clicking the
// button that is already checked must stay silent. The two real switches that follow give two
// invalidations and two modifications, and the pins are back at 2.
TEST(SendTablePanel, SwitchingModeInvalidatesOnlyOnAChange) {
    // Never passed to the action or the panel, so it has to exist before them to receive their
    // calls.
    ListHost host;
    auto action = makeAction<A>(kDefaults);
    Panel panel(nullptr, action.get());
    click("rbManyDestinations")(&panel);
    EXPECT_EQ(host.invalidated, 0);
    EXPECT_EQ(host.modified, 0);
    click("rbOneDestination")(&panel);
    click("rbManyDestinations")(&panel);
    EXPECT_EQ(host.invalidated, 2);
    EXPECT_EQ(host.modified, 2);
    EXPECT_EQ(action->nInputPins, 2);
}

// Each compression thread holds a block: more threads raise the cache to
// two blocks more than threads, fewer leave it.
TEST(SendTablePanel, MoreThreadsRaiseTheCache) {
    // The expected cache is the larger of nBuffer and threads + 2, limited to 99, the maximum of
    // sbNBlock. For 99 threads that is 101, cut to 99; for no threads and no cache it is 2.
    const struct {
        int nBuffer, threads, cache, marks;
    } cases[] = {
        {10, 9, 11, 2},  // 9 + 2 above 10: nThread and nBuffer
        {10, 8, 10, 1},  // 8 + 2 fits
        {10, 99, 99, 2}, // raised no further than the box goes
        {0, 0, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threads);
        Notifications n;
        auto action = makeAction<A>(QStringLiteral("<TcpIPSendTable nBuffer='%1'/>").arg(c.nBuffer));
        Panel panel(nullptr, action.get());
        spinTo("sbNThread", c.threads)(&panel);
        EXPECT_EQ(action->nThread, c.threads);
        EXPECT_EQ(action->nBuffer, c.cache);
        // The box must follow the raised value. If it kept the old number, the next commit would
        // write that number back over the cache.
        EXPECT_EQ(child<QSpinBox>(&panel, "sbNBlock")->value(), c.cache);
        EXPECT_EQ(n.host.modified, c.marks);
        // Lowering again keeps the cache.
        spinTo("sbNThread", -1)(&panel);
        EXPECT_EQ(action->nBuffer, c.cache);
        // Everything shown is stored by now, so the commit adds nothing: the one extra mark is the
        // change of nThread to -1.
        panel.commitDisplayedProperties();
        EXPECT_EQ(n.host.modified, c.marks + 1);
    }
}

TEST(SendTablePanel, ChoosersCancelledChangeNothing) {
    for (const char* b : {"pbSelectionCol", "pbDestinationCol", "pbPortCol", "pbValueCol", "pbTestVar",
                          "pbColumnSelectionList"}) {
        SCOPED_TRACE(b);
        ListHost host;
        auto action = makeAction<A>(kEdited);
        // Taken before the panel opens, so the final comparison covers opening as well as the
        // cancelled choice.
        const QString before = saved(*action);
        Panel panel(nullptr, action.get());
        const QString text = child<QAbstractButton>(&panel, b)->text();
        click(b)(&panel);
        // Proves that the click reached the chooser; without it, a button connected to nothing
        // would pass the checks for no change.
        EXPECT_EQ(host.chooserCalls, 1);
        EXPECT_EQ(host.modified, 0);
        EXPECT_EQ(child<QAbstractButton>(&panel, b)->text(), text);
        EXPECT_EQ(saved(*action), before);
    }
}

// The selection column, the test column and the column list are chosen from pin 0; the
// destination, port and value columns from pin 1.
TEST(SendTablePanel, ChoosersAskOnTheirPin) {
    const struct {
        const char* button;
        int pin;
    } cases[] = {{"pbSelectionCol", 0}, {"pbDestinationCol", 1}, {"pbPortCol", 1},
                 {"pbValueCol", 1},     {"pbTestVar", 0},        {"pbColumnSelectionList", 0}};
    for (const auto& c : cases) {
        ListHost host;
        // The defaults are in many-destinations mode, where both pins exist; with one destination
        // the action has a single pin.
        auto action = makeAction<A>(kDefaults);
        Panel panel(nullptr, action.get());
        click(c.button)(&panel);
        EXPECT_EQ(host.lastPin, c.pin) << c.button;
    }
}

TEST(SendTablePanel, TheListChooserStoresTheList) {
    ListHost host;
    host.confirm = true;
    host.chosenList = QStringList{QStringLiteral("c3"), QStringLiteral("c1")};
    auto action = makeAction<A>(kEdited);
    Panel panel(nullptr, action.get());
    click("pbColumnSelectionList")(&panel);
    EXPECT_EQ(host.lastCurrent, "b ,a");
    EXPECT_EQ(action->columns, host.chosenList);
    EXPECT_EQ(child<QAbstractButton>(&panel, "pbColumnSelectionList")->text(), "c3, c1");
    // Replacing the whole list counts as one modification, not one for each column.
    EXPECT_EQ(host.modified, 1);
    // The items must be saved in the chosen order, c3 before c1, not sorted.
    EXPECT_TRUE(saved(*action).contains("<item v='c3'/>\n<item v='c1'/>\n")) << saved(*action).toStdString();
}

// A stored value the form cannot show is written once, as shown.
TEST(SendTablePanel, OutOfRangeValuesAreCommittedClampedOnce) {
    const struct {
        const char* element;
        std::function<int(const A&)> setting;
        int expected;
    } cases[] = {
        {"<TcpIPSendTable bufferSize='0'/>", [](const A& a) { return a.bufferSize; }, 1},
        {"<TcpIPSendTable bufferSize='500'/>", [](const A& a) { return a.bufferSize; }, 99},
        {"<TcpIPSendTable wait='1'/>", [](const A& a) { return a.wait; }, 5},
        {"<TcpIPSendTable nMaxRetry='-9'/>", [](const A& a) { return a.nMaxRetry; }, -1},
        {"<TcpIPSendTable writeTimeOut='10'/>", [](const A& a) { return a.writeTimeOut; }, 500},
        {"<TcpIPSendTable nBuffer='200'/>", [](const A& a) { return a.nBuffer; }, 99},
    };
    // Opening shows the clamped value but leaves the stored one alone. The first commit sees the
    // difference, for example 99 in the box against a stored 500, and writes it. The second finds
    // 99 on both sides and writes nothing, so the total stays at 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        Notifications n;
        auto action = makeAction<A>(QString::fromLatin1(c.element));
        Panel panel(nullptr, action.get());
        n.watch(&panel);
        EXPECT_EQ(n.total(), 0);
        panel.commitDisplayedProperties();
        EXPECT_EQ(c.setting(*action), c.expected);
        // Exactly one modification also shows that the commit did not touch the settings left at
        // their defaults.
        EXPECT_EQ(n.host.modified, 1);
        panel.commitDisplayedProperties();
        EXPECT_EQ(n.total(), 1);
    }
}

TEST(SendTablePanel, TheCommitTakesTextNotYetConfirmed) {
    Notifications n;
    auto action = makeAction<A>(QStringLiteral("<TcpIPSendTable nBuffer='5' nThread='2'/>"));
    Panel panel(nullptr, action.get());
    // The typed text is still pending in both boxes when the commit starts, so the commit itself
    // has to take it over and then apply the cache rule: 6 threads need 8 blocks, more than the 5
    // stored.
    typeWithoutConfirming(child<QSpinBox>(&panel, "sbNThread"), QStringLiteral("6"));
    typeWithoutConfirming(child<QSpinBox>(&panel, "sbBlockSize"), QStringLiteral("12"));
    panel.commitDisplayedProperties();
    EXPECT_EQ(action->nThread, 6);
    EXPECT_EQ(action->nBuffer, 8);
    EXPECT_EQ(action->bufferSize, 12);
    // nThread, nBuffer and bufferSize, one mark each. Committing the cache box with its old 5
    // after the raise would undo it.
    EXPECT_EQ(n.host.modified, 3);
}

TEST(SendTablePanel, CreatedByTheAction) {
    quorvane_test::RecordingHost host;
    auto action = makeAction<A>(kEdited);
    // Created without a parent, so the test owns the widget. Declared after the action, it is
    // destroyed first, while the action it edits still exists.
    std::unique_ptr<UpdateClassWidget> panel(action->createInterface(nullptr));
    ASSERT_NE(dynamic_cast<Panel*>(panel.get()), nullptr);
    EXPECT_EQ(host.modified, 0);
}

// The runner under LeakSanitizer: the offscreen platform's start leaves
// objects unreachable at exit (Qt's exit order), which are not ours.
QProcessEnvironment runnerEnvironment(const QTemporaryDir& dir) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    QByteArray rules = "leak:QGuiApplicationPrivate::createPlatformIntegration\n";
    QStringList kept;
    // An existing suppressions file is merged rather than replaced, because only one suppressions
    // option takes effect. Its rules are copied into the new file and the other options are
    // carried over as they are.
    for (const QString& o : e.value(QStringLiteral("LSAN_OPTIONS")).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (o.startsWith(QLatin1String("suppressions="))) {
            // 13 is the length of "suppressions=", which leaves the path.
            QFile f(o.mid(13));
            // The added newline keeps the last rule of a file without a final line break from
            // running into the next rule.
            if (f.open(QIODevice::ReadOnly)) rules.prepend(f.readAll() + "\n");
        } else {
            kept << o;
        }
    }
    // The file is closed, and so flushed, when supp goes out of scope at the return, before the
    // runner is started. It lives in dir, which therefore has to outlast the process.
    QFile supp(dir.filePath(QStringLiteral("lsan.supp")));
    if (supp.open(QIODevice::WriteOnly)) supp.write(rules);
    // A suppression matches by function name anywhere in the allocation stack. The slow unwinder
    // gets through libraries built without frame pointers, where the fast one can stop before
    // reaching the named function.
    kept << QStringLiteral("suppressions=") + supp.fileName() << QStringLiteral("fast_unwind_on_malloc=0");
    e.insert(QStringLiteral("LSAN_OPTIONS"), kept.join(QLatin1Char(':')));
    const QString asan = e.value(QStringLiteral("ASAN_OPTIONS"));
    // Appended at the end so that it overrides an earlier setting of the same flag; the colon is
    // left out when there is nothing to separate from.
    e.insert(QStringLiteral("ASAN_OPTIONS"), asan + (asan.isEmpty() ? "" : ":") + "fast_unwind_on_malloc=0");
    return e;
}

TEST(SendTablePanel, EditClosingTheRunnerLeavesTheGraphAsItWas) {
    QTemporaryDir dir;
    // Written to reveal unwanted edits: 9 threads with a cache of 3, which an edit would raise to
    // 11, many attributes left out, and a column list whose order is not alphabetical.
    const QByteArray graph =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Graph>\n"
        "  <TcpIPSendTable node='send' oneDestination='1' server='h' nThread='9' nBuffer='3'"
        " writeAllColumns='0'><item v='b'/><item v='a'/></TcpIPSendTable>\n"
        "  <TcpIPReceiveTable node='recv' port='4100' limitToOne='0' moreConnectionTimeOut='2500'/>\n"
        "  <Link from='recv' to='send'/>\n"
        "</Graph>\n";
    const QString path = dir.filePath(QStringLiteral("g.xml"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(graph);
    }
    // Both nodes are opened on the same file in turn, so the second run starts from whatever the
    // first one left.
    for (const char* node : {"send", "recv"}) {
        SCOPED_TRACE(node);
        QProcess p;
        p.setProcessEnvironment(runnerEnvironment(dir));
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(QUORVANE_RUNNER), {QStringLiteral("edit"), path, QString::fromLatin1(node),
                                                  QStringLiteral("--close-after"), QStringLiteral("50")});
        // Also false when the runner could not be started. On a time-out the test returns here and
        // the QProcess destructor kills the process.
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Compared byte for byte, so even a rewrite with the same meaning, such as other spacing
        // or added default attributes, fails.
        EXPECT_EQ(f.readAll().toStdString(), graph.toStdString());
    }
}

}  // namespace
