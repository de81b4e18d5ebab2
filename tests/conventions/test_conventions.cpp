// The conventions every remote action follows, exercised through the
// test-only TestRequest action.
#include "MainUI.h"
#include "RowFeeder.h"
#include "SecretStore.h"
#include "TestRequestAction.h"
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <climits>
#include <gtest/gtest.h>
#include <thread>

namespace {

class LogRecorder : public MainUIBackend {
public:
    void addLog(int level, const QString& text) override {
        QMutexLocker l(&m);
        levels << level;
        texts << text;
    }
    QString all() {
        QMutexLocker l(&m);
        return texts.join(QLatin1Char('\n'));
    }
    QMutex m;
    QList<int> levels;
    QStringList texts;
};

XMLNode element(const QString& attributes) {
    return XMLNode::parseString(QStringLiteral("<TestRequest %1/>").arg(attributes));
}

QString saved(ActionItem& a) {
    WideOStream out;
    a.save(out, QStringLiteral("TestRequest"));
    return out.str();
}

struct RunContext {
    GlobalParameters gp;
    LogRecorder log;
    RunContext() {
        gp.runState = GlobalParameters::Running;
        MainUI::setBackend(&log);
    }
    ~RunContext() { MainUI::setBackend(nullptr); }
};

}  // namespace

TEST(Settings, DefaultsSaveOnlyTheHead) {
    TestRequestAction a(XMLNode::emptyNode(), nullptr);
    EXPECT_EQ(a.recipientCol, QStringLiteral("recipient"));
    EXPECT_EQ(a.nMaxRetry, 3);
    EXPECT_EQ(a.wait, 1);
    EXPECT_TRUE(a.writeAllRows);
    EXPECT_EQ(saved(a), QStringLiteral("<TestRequest version='2.08'/>\n"));
}

TEST(Settings, OnlyDifferingValuesAreWrittenAndReadBack) {
    TestRequestAction a(element(QStringLiteral("recipientCol='recipient' nMaxRetry='3'")), nullptr);
    EXPECT_EQ(saved(a), QStringLiteral("<TestRequest version='2.08'/>\n"));

    TestRequestAction b(element(QStringLiteral(
        "recipientCol='Recipient' nMaxRetry='-2' noAbort='1' writeAllRows='0' maxTroughput='0.5' testCol='a&amp;b'")), nullptr);
    QString text = saved(b);
    EXPECT_EQ(text, QStringLiteral("<TestRequest version='2.08' recipientCol='Recipient' nMaxRetry='-2' noAbort='1' "
                                   "maxTroughput='0.5' writeAllRows='0' testCol='a&amp;b'/>\n"));
    TestRequestAction c(XMLNode::parseString(text), nullptr);
    EXPECT_EQ(saved(c), text);
}

TEST(Settings, SecretsAreStoredProtectedAndReadInEitherForm) {
    TestRequestAction clear(element(QStringLiteral("password='s3cret'")), nullptr);
    EXPECT_EQ(clear.password, QStringLiteral("s3cret"));
    QString text = saved(clear);
    EXPECT_FALSE(text.contains(QStringLiteral("s3cret"))) << text.toStdString();
    TestRequestAction again(XMLNode::parseString(text), nullptr);
    EXPECT_EQ(again.password, QStringLiteral("s3cret"));
}

TEST(Throttle, IntervalFromRequestsPerMinute) {
    struct { double perMinute; int ms; } cases[] = {
        {0, 0}, {-3, 0}, {0.5, 120000}, {7, 60000 / 7}, {60000, 1}, {120000, 0}, {1e-9, INT_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(RemoteAction::throttleIntervalFor(c.perMinute), c.ms) << c.perMinute;
}

TEST(Step, SelectionNoRemoteAndStatus) {
    RunContext run;
    RowFeeder feed({"recipient", "pick"});
    feed.add({"a", "yes"});
    feed.add({"b", "YES"});
    feed.add({"c", "yes"});
    TestRequestAction act(element(QStringLiteral("writeAllRows='0' testCol='pick' testValue='yes'")), &run.gp);
    act.prepareRun();
    feed.run(&act);
    ASSERT_EQ(feed.out.size(), 3u);
    EXPECT_EQ(feed.outColumns, QStringList({"recipient", "pick", "TEST_STATUS", "TEST_ATTEMPTS"}));
    EXPECT_EQ(feed.out[0], QStringList({"a", "yes", "OK", "1"}));
    EXPECT_EQ(feed.out[1].mid(0, 3), QStringList({"b", "YES", "SKIPPED"}));  // letter case counts
    EXPECT_EQ(feed.out[2], QStringList({"c", "yes", "OK", "1"}));
    EXPECT_EQ(act.requestsMade, 2);
    EXPECT_EQ(act.hasError, 0);

    RowFeeder offline({"recipient"});
    offline.add({"x"});
    run.gp.noRemoteWork = 1;
    TestRequestAction quiet(XMLNode::emptyNode(), &run.gp);
    quiet.prepareRun();
    offline.run(&quiet);
    ASSERT_EQ(offline.out.size(), 1u);
    EXPECT_EQ(offline.out[0].mid(0, 2), QStringList({"x", "SKIPPED"}));
    EXPECT_EQ(quiet.requestsMade, 0);
}

TEST(Step, MissingColumnsStopTheRun) {
    RunContext run;
    RowFeeder feed({"other"});
    feed.add({"a"});
    TestRequestAction act(XMLNode::emptyNode(), &run.gp);
    act.prepareRun();
    feed.run(&act);
    EXPECT_EQ(run.gp.runState.load(), 5);
    EXPECT_EQ(act.hasError, 1);
    EXPECT_TRUE(run.log.all().contains(QStringLiteral("ERROR: column 'recipient' not found.")));

    RunContext run2;
    RowFeeder feed2({"recipient"});
    feed2.add({"a"});
    TestRequestAction sel(element(QStringLiteral("writeAllRows='0' testCol='nope'")), &run2.gp);
    sel.prepareRun();
    feed2.run(&sel);
    EXPECT_EQ(run2.gp.runState.load(), 5);
    EXPECT_TRUE(run2.log.all().contains(QStringLiteral("\nERROR TestRequest: cannot find column 'nope' to test\n")));
    EXPECT_EQ(run2.log.levels.value(0), 1);
}

TEST(Retry, TransientFailuresAreRetriedThenSucceed) {
    RunContext run;
    RowFeeder feed({"recipient", "fail:int"});
    feed.add({"a", "2"});
    TestRequestAction act(element(QStringLiteral("failCol='fail' wait='0'")), &run.gp);
    act.prepareRun();
    feed.run(&act);
    ASSERT_EQ(feed.out.size(), 1u);
    EXPECT_EQ(feed.out[0].mid(2), QStringList({"OK", "3"}));
    EXPECT_EQ(act.hasWarning, 1);
    EXPECT_TRUE(run.log.all().contains(QStringLiteral(
        "WARNING: test request 1 failed (still 3 attempt(s) before aborting)...Waiting 0 seconds")));
}

TEST(Retry, NegativeRetriesGiveUpAtOnceInStopMode) {
    RunContext run;
    RowFeeder feed({"recipient", "fail:int"});
    feed.add({"bob", "1"});
    feed.add({"eve", "0"});
    TestRequestAction act(element(QStringLiteral("failCol='fail' nMaxRetry='-1' wait='0'")), &run.gp);
    act.prepareRun();
    feed.run(&act);
    EXPECT_TRUE(feed.out.empty());
    EXPECT_EQ(act.requestsMade, 1);
    EXPECT_EQ(run.gp.runState.load(), 5);
    EXPECT_EQ(act.hasError, 1);
    EXPECT_GE(act.closeCalls, 1);
    EXPECT_TRUE(run.log.all().contains(QStringLiteral("ERROR: test request 1 (to 'bob') failed.\n")));
}

TEST(Retry, ContinueModeMarksTheRestWithoutRequests) {
    RunContext run;
    RowFeeder feed({"recipient", "fail:int"});
    feed.add({"a", "0"});
    feed.add({"b", "5"});
    feed.add({"c", "0"});
    feed.add({"d", "0"});
    TestRequestAction act(element(QStringLiteral("failCol='fail' nMaxRetry='1' wait='0' noAbort='1'")), &run.gp);
    act.prepareRun();
    feed.run(&act);
    ASSERT_EQ(feed.out.size(), 4u);
    EXPECT_EQ(feed.out[0][2], QStringLiteral("OK"));
    for (int i = 1; i < 4; ++i) EXPECT_EQ(feed.out[size_t(i)][2], QStringLiteral("CONNECTION ERROR")) << i;
    EXPECT_EQ(act.requestsMade, 1 + 2);  // row a once, row b twice, nothing after
    EXPECT_EQ(run.gp.runState.load(), 2);
    EXPECT_TRUE(run.log.all().contains(QStringLiteral("WARNING: test request 2 (to 'b') failed.")));
}

TEST(Wait, WakeAllEndsARetryPauseAtOnce) {
    RunContext run;
    RowFeeder feed({"recipient", "fail:int"});
    feed.add({"a", "1"});
    TestRequestAction act(element(QStringLiteral("failCol='fail' wait='30'")), &run.gp);
    act.prepareRun();
    std::thread stopper([&] {
        QThread::msleep(200);
        run.gp.runState = GlobalParameters::Stopping;
        act.wakeAll();
    });
    QElapsedTimer t;
    t.start();
    feed.run(&act);
    stopper.join();
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_TRUE(feed.out.empty());
    EXPECT_GE(act.closeCalls, 1);
    EXPECT_EQ(act.hasError, 0);
}

namespace {
// Exposes the protected wait for the test below.
class WaitProbe : public TestRequestAction {
public:
    using TestRequestAction::TestRequestAction;
    void pause(int s) { interruptibleWait(s); }
};
}  // namespace

TEST(Wait, PermitsReleasedBeforeAPauseDoNotShortenIt) {
    WaitProbe probe(XMLNode::emptyNode(), nullptr);
    probe.prepareRun();
    probe.wakeAll();
    QElapsedTimer t;
    t.start();
    probe.pause(1);
    EXPECT_GE(t.elapsed(), 900);
    // The next run starts without the old permits.
    probe.prepareRun();
    std::thread waker([&] { QThread::msleep(100); probe.wakeAll(); });
    t.restart();
    probe.pause(20);
    waker.join();
    EXPECT_LT(t.elapsed(), 5000);
}
