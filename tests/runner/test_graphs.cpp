// The runner's contracts with the actions, each on a small graph of test
// actions run in-process: lock-step hand-over, close on every end, errors,
// exceptions, several output pins, long texts through the copies, and
// parallel instances.
#include "ActionItem.h"
#include "GraphRunner.h"
#include "MainUI.h"
#include "PluginRegistry.h"
#include "QtTestApp.h"
#include "TestStepAction.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include "../support/FileSizeLimit.h"
#include "../support/ScratchFolder.h"
#include <mutex>
#include <thread>

// The tests share one fixture: a scratch folder receives the graph and its CSV tables, a
// GraphRunner loads the graph, takes its input and output pins, and runs it to an end. The outcome
// is then judged by the returned status, the tables written, the recorded log and the journal that
// TestStepAction keeps. That journal is static and so outlives a run: SetUp clears it, and tests
// that count its lines over several cases clear it again before each case. Runs that must be
// stopped get the request from a second thread, because the call that runs the graph blocks.
QUORVANE_TEST_APP(QCoreApplication);

namespace {

// Log lines can arrive from several threads at once, so the mutex guards the list while a graph
// runs.
class LogRecorder : public MainUIBackend {
public:
    void addLog(int, const QString& text) override {
        std::lock_guard<std::mutex> l(m);
        // The context belongs to the calling thread and has to be read here, at the moment of
        // logging. It puts the node's name in front, as in "bad| ERROR: test failure at row 2.",
        // which lets a test tell whose error it was.
        lines << MainUI::threadLogContext() + QLatin1String("| ") + text;
    }
    QString all() {
        std::lock_guard<std::mutex> l(m);
        return lines.join(QLatin1Char('\n'));
    }
    std::mutex m;
    QStringList lines;
};

class Graph : public ::testing::Test, protected quorvane_test::ScratchFolder {
protected:
    PluginRegistry registry;
    LogRecorder log;

    void SetUp() override {
        registry.addPrototype(new TestStepAction(XMLNode::emptyNode(), nullptr));
        MainUI::setBackend(&log);
        TestStepAction::clearJournal();
    }
    // The recorder is a member of the fixture and is destroyed after this, so the global backend
    // pointer must be withdrawn first.
    void TearDown() override { MainUI::setBackend(nullptr); }

    static GraphRunner::PinRef pin(const QString& spec, const QString& file) {
        GraphRunner::PinRef r;
        // "p:1" gives action "p" and pin 1; a plain "p" gives pin 0.
        r.action = spec.section(QLatin1Char(':'), 0, 0);
        r.pin = spec.contains(QLatin1Char(':')) ? spec.section(QLatin1Char(':'), 1).toInt() : 0;
        r.file = file;
        return r;
    }
    // Loads the graph, feeds "node[:pin]" -> file name, writes outputs
    // likewise; `during` runs on another thread while the graph runs.
    int run(GraphRunner& runner, const QByteArray& graph, const QList<QPair<QString, QString>>& in,
            const QList<QPair<QString, QString>>& out, std::function<void()> during = {}) {
        write("g.xml", graph);
        // EXPECT rather than ASSERT, since a function that returns a value cannot use ASSERT. A
        // failed load is therefore reported and the run is still attempted.
        EXPECT_TRUE(runner.load(path("g.xml"))) << runner.error().toStdString();
        for (const auto& i : in) EXPECT_TRUE(runner.addInput(pin(i.first, path(i.second)))) << runner.error().toStdString();
        for (const auto& o : out) EXPECT_TRUE(runner.addOutput(pin(o.first, path(o.second)))) << runner.error().toStdString();
        // Started before the blocking run and joined before returning, because `during` may refer
        // to the caller's locals. It has to end by itself, or the join would hang.
        std::thread side;
        if (during) side = std::thread(during);
        int status = runner.run();
        if (side.joinable()) side.join();
        return status;
    }
    static int count(const QStringList& journal, const QString& line) { return journal.count(line); }
    // Waits until the journal holds `line` n times.
    static bool waitForJournal(const QString& line, int n = 1) {
        QElapsedTimer t;
        t.start();
        // Bounded at ten seconds, so a line that does not come ends the wait with false instead of
        // blocking the join in run(). More than n lines also count as reached.
        while (t.elapsed() < 10000) {
            if (TestStepAction::journal().count(line) >= n) return true;
            QThread::msleep(5);
        }
        return false;
    }
    static QByteArray rows(int n, const QByteArray& header = "name,d:int") {
        QByteArray t = header + "\n";
        // The second column cycles through 0, 2, 4, 1, 3, so neighbouring rows carry different
        // values. Tests that name it in delayCol use it to give neighbouring rows different
        // delays.
        for (int i = 0; i < n; ++i) t += "r" + QByteArray::number(i) + "," + QByteArray::number((i * 7) % 5) + "\n";
        return t;
    }
};

}  // namespace

TEST_F(Graph, AProducerStepsOnlyAfterEveryConsumerAskedAndAHeldRowStaysValid) {
    // c holds each row across a step before publishing it; p must not make
    // its next row (which would overwrite the one c holds) before c asked.
    GraphRunner runner(&registry);
    write("in.csv", rows(30));
    ASSERT_EQ(run(runner, "<Graph><TestStep node='p'/><TestStep node='c' hold='1'/><TestStep node='d'/>"
                          "<Link from='p' to='c'/><Link from='p' to='d'/></Graph>",
                  {{"p", "in.csv"}}, {{"c", "c.csv"}, {"d", "d.csv"}}),
              0) << log.all().toStdString();
    int published = 0, asksC = 0, asksD = 0;
    for (const QString& e : TestStepAction::journal()) {
        if (e == QLatin1String("c:ask")) ++asksC;
        if (e == QLatin1String("d:ask")) ++asksD;
        if (e == QLatin1String("p:publish")) ++published;
        // A consumer asks once to get a row and again when it is done with it. After p has
        // published 1 row, its next ask must therefore find at least 2 asks from both c and d. The
        // first ask of p is skipped, as nothing has been handed over yet.
        if (e == QLatin1String("p:ask") && published > 0) {
            EXPECT_GT(asksC, published) << "p stepped before c was done with row " << published;
            EXPECT_GT(asksD, published) << "p stepped before d was done with row " << published;
        }
    }
    EXPECT_EQ(published, 30);
    QList<QByteArray> lines = read("c.csv").split('\n');
    // The header, 30 rows, and the empty piece after the last line end.
    ASSERT_EQ(lines.size(), 32);
    for (int i = 0; i < 30; ++i)
        EXPECT_TRUE(lines[i + 1].startsWith("r" + QByteArray::number(i) + "," + QByteArray::number((i * 7) % 5) + ","))
            << lines[i + 1].toStdString();
}

TEST_F(Graph, EveryEndClosesTheActionAndKeepsWhatWasPublished) {
    struct Case {
        const char* settings;
        bool stop;
        int status;
        int rowsKept;
        const char* logged;
    };
    // A failure at row 3 comes before that row is published, so 2 rows remain; a failed prepare
    // leaves none.
    const Case cases[] = {
        {"", false, 0, 5, nullptr},
        {"failAt='3'", false, 1, 2, "t| ERROR: test failure at row 3."},
        {"failPrepare='1'", false, 1, 0, "t| ERROR: the action could not prepare its run."},
        {"throwAt='3'", false, 1, 2, "t| ERROR: the action failed: test exception at row 3"},
        {"waitSeconds='60'", true, 1, 0, nullptr},
    };
    write("in.csv", rows(5));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        TestStepAction::clearJournal();
        log.lines.clear();
        GraphRunner runner(&registry);
        QElapsedTimer t;
        t.start();
        int status = run(runner, QByteArray("<Graph><TestStep node='t' ") + c.settings + "/></Graph>", {{"t", "in.csv"}},
                         {{"t", "out.csv"}}, [&] {
                             // Waiting for "t:got" makes sure the action has taken its row, so the
                             // stop does not arrive before it has begun.
                             if (!c.stop || !waitForJournal("t:got")) return;
                             QThread::msleep(100);  // into its wait
                             runner.requestStop();
                         });
        EXPECT_EQ(status, c.status) << log.all().toStdString();
        // Far below the 60 seconds of the waiting case, so it passes only if the stop cuts the
        // wait short.
        EXPECT_LT(t.elapsed(), 10000);
        EXPECT_GE(count(TestStepAction::journal(), "t:close"), 1);
        if (c.logged) {
            EXPECT_TRUE(log.all().contains(QLatin1String(c.logged))) << log.all().toStdString();
        }
        QByteArray out = read("out.csv");
        // With no row kept, the content of the output is left unchecked. Otherwise the line ends
        // are the rows plus the header's.
        if (c.rowsKept) {
            EXPECT_EQ(out.count('\n'), c.rowsKept + 1) << out.toStdString();
            EXPECT_TRUE(out.startsWith("name,d:int,SETUP,INSTANCE\nr0,")) << out.toStdString();
        }
        // Hidden is included so that a leftover partial file whose name starts with a dot is found
        // too.
        EXPECT_TRUE(QDir(dir.path()).entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty());
    }
}

TEST_F(Graph, AnErrorInOneActionStopsTheOthers) {
    GraphRunner runner(&registry);
    write("in.csv", rows(3));
    write("in2.csv", rows(3));
    QElapsedTimer t;
    t.start();
    // Left alone, "slow" would wait 60 seconds; ending within ten shows that the error in "bad"
    // reached it, though no link joins the two.
    int status = run(runner, "<Graph><TestStep node='bad' setupMs='300' failAt='2'/><TestStep node='slow' waitSeconds='60'/></Graph>",
                     {{"bad", "in.csv"}, {"slow", "in2.csv"}}, {{"bad", "bad.csv"}, {"slow", "slow.csv"}});
    EXPECT_EQ(status, 1);
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_GE(count(TestStepAction::journal(), "slow:close"), 1);
    EXPECT_TRUE(log.all().contains("bad| ERROR: test failure at row 2.")) << log.all().toStdString();
}

TEST_F(Graph, PublishedOnTheLastStepTwoPinsAndAHeaderWithoutRows) {
    GraphRunner runner(&registry);
    write("in.csv", rows(4));
    ASSERT_EQ(run(runner,
                  "<Graph><TestStep node='p' bothPins='1' lastRow='1'/><TestStep node='q'/><TestStep node='none' publish='0'/>"
                  "<Link from='p' fromPin='1' to='q'/><Link from='q' to='none'/></Graph>",
                  {{"p", "in.csv"}}, {{"p:0", "p0.csv"}, {"q", "q.csv"}, {"none", "none.csv"}}),
              0) << log.all().toStdString();
    QList<QByteArray> p0 = read("p0.csv").split('\n');
    // The header, 4 rows, the END row and the empty piece after the last line end, which puts END
    // at index 5.
    ASSERT_EQ(p0.size(), 7);
    EXPECT_EQ(p0[5], "END,,END,END");  // published by the step that returned true
    QList<QByteArray> q = read("q.csv").split('\n');
    ASSERT_EQ(q.size(), 4);  // the rows of pin 1: every other row
    EXPECT_TRUE(q[1].startsWith("r1,")) << q[1].toStdString();
    EXPECT_TRUE(q[2].startsWith("r3,")) << q[2].toStdString();
    // Each of p, q and none adds its own SETUP and INSTANCE columns, and the header passes down
    // the chain even though "none" publishes no row.
    EXPECT_EQ(read("none.csv"), "name,d:int,SETUP,INSTANCE,SETUP,INSTANCE,SETUP,INSTANCE\n");
}

TEST_F(Graph, LongTextsKeepEveryUnitThroughEveryCopy) {
    // Lengths around the sizes where a text cell's header grows a byte.
    const int lengths[] = {0, 1, 125, 126, 127, 16254, 16255, 16256, 70000};
    QByteArray table = "name\n";
    // The last character takes two bytes in UTF-8 but is one UTF-16 unit, so each text has exactly
    // n units and a cut at its end would show. The empty text is written as a quoted pair, to keep
    // its row from being a blank line.
    for (int n : lengths) table += (n ? QByteArray(n - 1, 'x') + "\xC3\xA9" : QByteArray("\"\"")) + "\n";
    write("in.csv", table);
    const char* graphs[] = {
        "<Graph><TestStep node='p'/><TestStep node='c'/><Link from='p' to='c'/></Graph>",
        "<Graph><TestStep node='p' parallel='1'/><TestStep node='c'/><Link from='p' to='c'/></Graph>",
    };
    for (const char* g : graphs) {
        SCOPED_TRACE(g);
        GraphRunner runner(&registry);
        runner.context.defaultThreadCount = 3;
        ASSERT_EQ(run(runner, g, {{"p", "in.csv"}}, {{"c", "out.csv"}}), 0) << log.all().toStdString();
        QList<QByteArray> out = read("out.csv").split('\n');
        ASSERT_EQ(out.size(), int(std::size(lengths)) + 2);
        for (size_t i = 0; i < std::size(lengths); ++i) {
            QByteArray cell = out[int(i) + 1].split(',')[0];
            EXPECT_EQ(cell, table.split('\n')[int(i) + 1]) << "length " << lengths[i];
        }
    }
}

TEST_F(Graph, ClonesShareTheRowsAndTheirOutputKeepsTheInputOrder) {
    GraphRunner runner(&registry);
    runner.context.defaultThreadCount = 4;
    write("in.csv", rows(200));
    ASSERT_EQ(run(runner,
                  "<Graph><TestStep node='w' parallel='1' setupMs='50' delayCol='d'/><TestStep node='c'/>"
                  "<Link from='w' to='c'/></Graph>",
                  {{"w", "in.csv"}}, {{"c", "out.csv"}}),
              0) << log.all().toStdString();
    EXPECT_EQ(runner.instanceCount("w"), 4);
    EXPECT_EQ(runner.instanceCount("c"), 1);  // cannot run in parallel
    QList<QByteArray> lines = read("out.csv").split('\n');
    ASSERT_EQ(lines.size(), 202);
    int byClones = 0;
    for (int i = 0; i < 200; ++i) {
        QList<QByteArray> cells = lines[i + 1].split(',');
        ASSERT_EQ(cells.size(), 6) << lines[i + 1].toStdString();
        EXPECT_EQ(cells[0], "r" + QByteArray::number(i));             // each row once, in input order
        // Column 2 is the SETUP cell of w. It is the same in every row, whichever instance handled
        // it, so the clones work with the set-up made from the first row.
        EXPECT_EQ(cells[2], "2 columns; first r0") << cells[2].toStdString();
        byClones += cells[3] == "clone";
    }
    // How many rows fall to clones depends on thread timing, so only their taking part is
    // required.
    EXPECT_GT(byClones, 0);
    EXPECT_GE(count(TestStepAction::journal(), "w:close"), 4);
}

TEST_F(Graph, AFailedMasterSetUpOrAStopEndsEveryClone) {
    // The rows cut short are named: the master's first row, or the first
    // row of each of the four instances.
    struct Case {
        const char* settings;
        bool stop;
        const char* missing;
    };
    const Case cases[] = {
        {"failAt='1'", false, "w| WARNING: rows 1 of 'w' were not finished: the run ended in an error"},
        {"waitSeconds='60'", true, "w| WARNING: rows 1, 2, 3, 4 of 'w' were not finished: the run was stopped"},
    };
    write("in.csv", rows(50));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        TestStepAction::clearJournal();
        GraphRunner runner(&registry);
        runner.context.defaultThreadCount = 4;
        QElapsedTimer t;
        t.start();
        int status = run(runner, QByteArray("<Graph><TestStep node='w' parallel='1' ") + c.settings + "/></Graph>",
                         {{"w", "in.csv"}}, {{"w", "out.csv"}}, [&] {
                             if (!c.stop || !waitForJournal("w:got", 4)) return;
                             QThread::msleep(100);  // every instance into its wait
                             runner.requestStop();
                         });
        EXPECT_EQ(status, 1);
        EXPECT_LT(t.elapsed(), 10000);
        EXPECT_GE(count(TestStepAction::journal(), "w:close"), 4);
        EXPECT_EQ(log.all().count(QLatin1String(c.missing)), 1) << log.all().toStdString();
        log.lines.clear();
    }
}

TEST_F(Graph, AParallelActionEndingInErrorKeepsWhatItPublishedInOrder) {
    GraphRunner runner(&registry);
    runner.context.defaultThreadCount = 3;
    write("in.csv", rows(100));
    EXPECT_EQ(run(runner, "<Graph><TestStep node='w' parallel='1' delayCol='d' failAt='20'/></Graph>", {{"w", "in.csv"}},
                  {{"w", "out.csv"}}),
              1);
    QList<QByteArray> lines = read("out.csv").split('\n');
    // Only a lower bound, as other instances may have got further than row 20 when the error ended
    // the run.
    ASSERT_GE(lines.size(), 21);  // the header, the 19 rows before the failing one, and the last line end
    int last = -1;
    for (int i = 1; i + 1 < lines.size(); ++i) {
        int n = lines[i].split(',')[0].mid(1).toInt();
        // Numbers must rise but may skip: "r7" is read as 7, and a gap is accepted while a repeat
        // or a step back is not. Starting from -1 lets r0 pass.
        EXPECT_GT(n, last) << lines[i].toStdString();
        last = n;
    }
}

// On several threads the rows are written by the runner's own thread: a
// write that fails there ends the run once, the file keeps the whole rows
// before it, in order, and every row done but not written is named, from
// the first one missing in the file on.
TEST_F(Graph, AParallelOutputThatFailsKeepsWholeRowsAndNamesTheLostOnes) {
    GraphRunner runner(&registry);
    runner.context.defaultThreadCount = 3;
    write("in.csv", rows(200));
    int status = 0;
    {
        const quorvane_test::FileSizeLimit limit(600);  // some twenty rows
        ASSERT_TRUE(limit.ok());
        status = run(runner, "<Graph><TestStep node='w' parallel='1' delayCol='d'/></Graph>", {{"w", "in.csv"}},
                     {{"w", "out.csv"}});
    }
    EXPECT_EQ(status, 1);
    const QString all = log.all();
    EXPECT_EQ(all.count(QStringLiteral("w| ERROR: output of 'w': cannot write '%1': File too large").arg(path("out.csv"))), 1)
        << all.toStdString();
    const QByteArray text = read("out.csv");
    ASSERT_TRUE(text.endsWith('\n'));
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_GE(lines.size(), 3);
    int written = 0;
    for (int i = 1; i + 1 < lines.size(); ++i, ++written)
        EXPECT_EQ(lines[i].split(',').value(0), "r" + QByteArray::number(i - 1)) << lines[i].toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("w| WARNING: rows %1").arg(written + 1))) << all.toStdString();
    EXPECT_TRUE(all.contains(QLatin1String(" of 'w' were done but are not in its output, which could not be written")))
        << all.toStdString();
}
