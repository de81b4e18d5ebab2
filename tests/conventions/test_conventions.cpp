// The conventions every remote action follows, exercised through the
// test-only TestRequest action.
#include "MainUI.h"
#include "RowFeeder.h"
#include "SecretStore.h"
#include "TestRequestAction.h"
#include "ActionSettings.h"
#include "ParallelGroup.h"
#include "../support/RunContext.h"
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QMutex>
#include <QThread>
#include <climits>
#include <gtest/gtest.h>
#include <thread>

namespace {

using quorvane_test::RunContext;

// The attributes are pasted into the element as they stand, so a caller has to escape them itself,
// as in testCol='a&amp;b'.
XMLNode element(const QString& attributes) {
    return XMLNode::parseString(QStringLiteral("<TestRequest %1/>").arg(attributes));
}

QString saved(ActionItem& a) {
    WideOStream out;
    a.save(out, QStringLiteral("TestRequest"));
    return out.str();
}

}  // namespace

// An action built from an empty node holds nothing but defaults, and since save leaves those out,
// the element shrinks to its name and version.
TEST(Settings, DefaultsSaveOnlyTheHead) {
    TestRequestAction a(XMLNode::emptyNode(), nullptr);
    EXPECT_EQ(a.recipientCol, QStringLiteral("recipient"));
    EXPECT_EQ(a.nMaxRetry, 3);
    EXPECT_EQ(a.wait, 1);
    EXPECT_TRUE(a.writeAllRows);
    EXPECT_EQ(saved(a), QStringLiteral("<TestRequest version='2.08'/>\n"));
}

TEST(Settings, OnlyDifferingValuesAreWrittenAndReadBack) {
    // Defaults spelled out in the document are dropped as well: save compares values and does not
    // remember which attributes were present.
    TestRequestAction a(element(QStringLiteral("recipientCol='recipient' nMaxRetry='3'")), nullptr);
    EXPECT_EQ(saved(a), QStringLiteral("<TestRequest version='2.08'/>\n"));

    TestRequestAction b(element(QStringLiteral(
        "recipientCol='Recipient' nMaxRetry='-2' noAbort='1' writeAllRows='0' maxTroughput='0.5' testCol='a&amp;b'")), nullptr);
    QString text = saved(b);
    // The attributes come out in the order of the settings table, not in that of the input:
    // maxTroughput moves ahead of writeAllRows. The negative retry count is kept as it is, and the
    // ampersand is escaped again.
    EXPECT_EQ(text, QStringLiteral("<TestRequest version='2.08' recipientCol='Recipient' nMaxRetry='-2' noAbort='1' "
                                   "maxTroughput='0.5' writeAllRows='0' testCol='a&amp;b'/>\n"));
    // Saving what was read from a saved text must give the same text, so repeated opening and
    // saving changes nothing.
    TestRequestAction c(XMLNode::parseString(text), nullptr);
    EXPECT_EQ(saved(c), text);
}

TEST(Settings, SecretsAreStoredProtectedAndReadInEitherForm) {
    // The document may hold the password in clear, but the saved text must not. Reading that text
    // back has to reveal the same value, which covers both accepted forms.
    TestRequestAction clear(element(QStringLiteral("password='s3cret'")), nullptr);
    EXPECT_EQ(clear.password.value(), QStringLiteral("s3cret"));
    QString text = saved(clear);
    EXPECT_FALSE(text.contains(QStringLiteral("s3cret"))) << text.toStdString();
    TestRequestAction again(XMLNode::parseString(text), nullptr);
    EXPECT_EQ(again.password.value(), QStringLiteral("s3cret"));
}

TEST(Throttle, IntervalFromRequestsPerMinute) {
    // The interval is 60000 divided by the rate, with the fraction cut off: 7 per minute gives
    // 8571 ms and 120000 per minute gives 0. Zero and negative rates mean no throttle, and a tiny
    // rate, whose interval would overflow an int, is held at INT_MAX.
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
    // Rows a and c are sent; row b is published as SKIPPED without a request, so the count stays
    // at 2.
    EXPECT_EQ(act.requestsMade, 2);
    EXPECT_EQ(act.hasError, 0);

    RowFeeder offline({"recipient"});
    offline.add({"x"});
    // The flag is set after the first action has finished, so it affects the second one alone.
    // That action must still publish its row, but without calling request.
    run.gp.noRemoteWork = 1;
    TestRequestAction quiet(XMLNode::emptyNode(), &run.gp);
    quiet.prepareRun();
    offline.run(&quiet);
    ASSERT_EQ(offline.out.size(), 1u);
    EXPECT_EQ(offline.out[0].mid(0, 2), QStringList({"x", "SKIPPED"}));
    EXPECT_EQ(quiet.requestsMade, 0);
}

TEST(Step, NoRemoteWorkComesBeforeOrAfterTheSetUp) {
    // A sending action publishes placeholders without looking anything up; a
    // query runs its set-up first, so a missing column still stops the run.
    struct Case {
        int style;
        int published;
        int runState;
    };
    // The input has no 'recipient' column. Style 0 never looks it up and publishes both rows with
    // the run state still at 2; style 4 fails in its set-up, publishes nothing and leaves the
    // state at 5.
    for (const Case& c : {Case{0, 2, 2}, Case{4, 0, 5}}) {
        SCOPED_TRACE(c.style);
        RunContext run;
        run.gp.noRemoteWork = 1;
        RowFeeder feed({"other"});
        feed.add({"a"});
        feed.add({"b"});
        TestRequestAction act(element(QStringLiteral("style='%1'").arg(c.style)), &run.gp);
        act.prepareRun();
        feed.run(&act);
        EXPECT_EQ(int(feed.out.size()), c.published);
        EXPECT_EQ(run.gp.runState.load(), c.runState);
        EXPECT_EQ(act.requestsMade, 0);
    }
}

TEST(Step, MissingColumnsStopTheRun) {
    RunContext run;
    RowFeeder feed({"other"});
    feed.add({"a"});
    // With an empty node recipientCol keeps its default, 'recipient', which the input lacks, so
    // the first-row set-up ends the run.
    TestRequestAction act(XMLNode::emptyNode(), &run.gp);
    act.prepareRun();
    feed.run(&act);
    EXPECT_EQ(run.gp.runState.load(), 5);
    EXPECT_EQ(act.hasError, 1);
    EXPECT_TRUE(run.log.all().contains(QStringLiteral("ERROR: column 'recipient' not found.")));

    RunContext run2;
    RowFeeder feed2({"recipient"});
    feed2.add({"a"});
    // Here the recipient column exists and the test column does not, so it is the row selection
    // that fails. Its message comes from the rule set of the style, with the column name filled
    // in, and must be the first log entry, at level 1.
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
    // Two scripted failures and the success make 3 attempts. The default of 3 retries is still
    // whole when the first warning is written, which is why it speaks of 3 attempts left.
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
    // A negative count allows the first request but no retry. As noAbort is off, the run ends
    // there: bob's row is not published and eve's is never requested.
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
    // One retry means two requests for row b. After that the action has given up for good, so c
    // and d get the same status although their own failure column is 0.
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
    // The state is changed before wakeAll, so that the step, once woken, finds the run stopping
    // and does not take up the next attempt. The pause would otherwise last 30 seconds, far beyond
    // the limit checked below.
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
    // A stop is not a failure: the row stays unpublished and the action closes, but the error flag
    // must not be set.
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
    // These permits are there before the pause begins. The pause must ignore them and last its
    // full second; the limit of 900 ms leaves room for timer inaccuracy.
    probe.wakeAll();
    QElapsedTimer t;
    t.start();
    probe.pause(1);
    EXPECT_GE(t.elapsed(), 900);
    // The next run starts without the old permits.
    probe.prepareRun();
    // The release comes about 100 ms into a pause of 20 seconds, so ending in less than 5 seconds
    // shows that a permit given during the wait does cut it short.
    std::thread waker([&] { QThread::msleep(100); probe.wakeAll(); });
    t.restart();
    probe.pause(20);
    waker.join();
    EXPECT_LT(t.elapsed(), 5000);
}

// ---------------------------------------------------------------- secrets on save

namespace {
// Points the per-user key at a folder of the test's own for its lifetime.
struct ConfigFolder {
    QTemporaryDir dir;
    // Members are initialized in the order of their declaration and before the constructor body,
    // so the old value is taken before use() overwrites the variable. hadOne keeps an unset
    // variable apart from an empty one. Nested folders are destroyed in reverse order, so each
    // puts back what it found.
    QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    bool hadOne = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    ConfigFolder() { use(); }
    ~ConfigFolder() {
        if (hadOne) qputenv("XDG_CONFIG_HOME", saved);
        else qunsetenv("XDG_CONFIG_HOME");
    }
    void use() const { qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path())); }
    // The key file's place taken by a folder: no key can be read or made.
    void breakKey() const { QDir().mkpath(dir.path() + QStringLiteral("/Vexo/quorvane-secret.key")); }
};

// Returns the value as the parser sees it, with escapes resolved, which allows a direct comparison
// with the stored form. A missing attribute gives an empty string, the same as an empty one.
QString attribute(const QString& element, const QString& name) {
    XMLNode n = XMLNode::parseString(element);
    const char16_t* v = n.getAttribute(reinterpret_cast<const char16_t*>(name.utf16()), nullptr);
    return v ? QString::fromUtf16(v) : QString();
}
}  // namespace

TEST(Secrets, AFormThatCannotBeReadHereIsWrittenBackUnchanged) {
    RunContext log;  // records the log
    ConfigFolder theirs;
    const QString foreign = SecretStore::protect(QStringLiteral("their password"));
    ASSERT_TRUE(SecretStore::isProtected(foreign));
    // Creating the second folder redirects the key lookup. The text was protected under the key of
    // the first folder, so from here on it can be recognized as protected but not opened.
    ConfigFolder mine;
    TestRequestAction a(element(QStringLiteral("password='%1'").arg(foreign)), nullptr);
    // The value reads as empty while the original text is kept beside it. Saving the empty value
    // instead would destroy a password that its owner can still open elsewhere.
    EXPECT_TRUE(a.password.value().isEmpty());
    EXPECT_FALSE(a.password.isReadable());
    EXPECT_EQ(attribute(saved(a), QStringLiteral("password")), foreign);
    // Opened and saved once more, still the same.
    TestRequestAction b(XMLNode::parseString(saved(a)), nullptr);
    EXPECT_EQ(attribute(saved(b), QStringLiteral("password")), foreign);
    // A new value typed in replaces it.
    b.password = QStringLiteral("mine");
    const QString replaced = attribute(saved(b), QStringLiteral("password"));
    EXPECT_NE(replaced, foreign);
    EXPECT_EQ(SecretStore::reveal(replaced), QStringLiteral("mine"));
    // A readable form is written back as it was read, not sealed anew.
    TestRequestAction c(element(QStringLiteral("password='%1'").arg(replaced)), nullptr);
    EXPECT_EQ(c.password.value(), QStringLiteral("mine"));
    EXPECT_EQ(attribute(saved(c), QStringLiteral("password")), replaced);
}

TEST(Secrets, WithoutAUsableKeyTheSaveFailsNamingTheSetting) {
    ConfigFolder good;
    // Protected while the good folder is in effect, so the third case starts from a form that was
    // readable when the action was built.
    const QString stored = SecretStore::protect(QStringLiteral("kept"));
    struct Case {
        const char* label;
        QString attributes;
        QString written;  // the attribute the save must write; empty: none
    };
    const Case cases[] = {
        {"clear value of an older document", QStringLiteral("password='s3cret'"), QString()},
        {"value typed in", QString(), QString()},
        {"protected form read before", QStringLiteral("password='%1'").arg(stored), stored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RunContext run;
        // The action has to be read with the working key; the broken folder is created after it,
        // so the key fails between reading and saving.
        good.use();
        TestRequestAction a(element(c.attributes), nullptr);
        // The case without attributes assigns the password in code, as an editor would, so there
        // is no stored form that save could fall back on.
        if (c.attributes.isEmpty()) a.password = QStringLiteral("s3cret");
        ConfigFolder broken;
        broken.breakKey();
        const QString text = saved(a);
        // Whatever else happens, the clear value must not reach the saved text when it cannot be
        // protected; the setting is left out instead.
        EXPECT_FALSE(text.contains(QStringLiteral("s3cret"))) << text.toStdString();
        EXPECT_EQ(attribute(text, QStringLiteral("password")), c.written) << text.toStdString();
        const bool failed = c.written.isEmpty();
        // Compared with failed in both directions: the message must appear when nothing could be
        // written and must be absent when the stored form is written back.
        EXPECT_EQ(run.log.all().contains(
                      QStringLiteral("ERROR: TestRequest: the setting 'password' cannot be protected")),
                  failed)
            << run.log.all().toStdString();
        if (failed) {
            EXPECT_EQ(run.log.levels.value(run.log.levels.size() - 1), 1);
        }
    }
}

// ---------------------------------------------------------------- how elements end

TEST(Settings, ElementsEndAsEachActionAsks) {
    struct Case {
        const char* label;
        // The lambdas in the table capture nothing, so they convert to plain function pointers.
        void (*write)(WideOStream&);
        const char* text;
    };
    const Case cases[] = {
        {"line break", [](WideOStream& o) { ActionSettings::endElement(o); }, "<A/>\n"},
        {"no line break", [](WideOStream& o) { ActionSettings::endElement(o, ActionSettings::NoLineBreak); }, "<A/>"},
        {"children",
         [](WideOStream& o) {
             ActionSettings::beginChildren(o);
             o << "<Attach/>\n";
             ActionSettings::endElementAfterChildren(o, QStringLiteral("A"));
         },
         "<A>\n<Attach/>\n</A>\n"},
        {"children on one line",
         [](WideOStream& o) {
             ActionSettings::beginChildren(o, ActionSettings::NoLineBreak);
             o << "<c/>";
             ActionSettings::endElementAfterChildren(o, QStringLiteral("A"));
         },
         "<A><c/></A>\n"},
    };
    for (const Case& c : cases) {
        WideOStream out;
        // The start tag is left open on purpose: the function under test has to close it, with
        // "/>" for an element without children or with ">" before the first child.
        out << "<A";
        c.write(out);
        EXPECT_EQ(out.str(), QString::fromLatin1(c.text)) << c.label;
    }
}

// ---------------------------------------------------------------- throttle

TEST(Throttle, CompletedRequestsAreSpacedSkippedRowsAreNot) {
    RunContext run;
    RowFeeder feed({"recipient", "pick"});
    // Three of the five rows are selected, so there are two gaps of 100 ms between requests. The
    // two skipped rows lie between the first and second request and must add no pause of their
    // own.
    for (const char* pick : {"y", "n", "n", "y", "y"}) feed.add({"a", pick});
    // 600 per minute: 100 ms between two completed requests.
    TestRequestAction act(element(QStringLiteral("maxTroughput='600' writeAllRows='0' testCol='pick' testValue='y'")),
                          &run.gp);
    act.prepareRun();
    QElapsedTimer t;
    t.start();
    feed.run(&act);
    const qint64 took = t.elapsed();
    ASSERT_EQ(feed.out.size(), 5u);
    EXPECT_EQ(act.requestsMade, 3);
    // Two gaps make 200 ms; the limit is a little lower to allow for timer rounding.
    EXPECT_GE(took, 190);  // three requests start at least 100 ms apart
    EXPECT_LT(took, 2000);
}

TEST(Throttle, AStopEndsTheThrottlePause) {
    RunContext run;
    RowFeeder feed({"recipient"});
    feed.add({"a"});
    feed.add({"b"});
    feed.add({"c"});
    // 0.01 per minute: 100 minutes between requests.
    TestRequestAction act(element(QStringLiteral("maxTroughput='0.01'")), &run.gp);
    act.prepareRun();
    // The first request goes out at once and the pause follows it, so after 200 ms the action is
    // waiting to send row b. The stop has to end that wait, and b must not be requested
    // afterwards.
    std::thread stopper([&] {
        QThread::msleep(200);
        run.gp.runState = GlobalParameters::Stopping;
        act.wakeAll();
    });
    QElapsedTimer t;
    t.start();
    feed.run(&act);
    stopper.join();
    EXPECT_LT(t.elapsed(), 1500);
    EXPECT_EQ(act.requestsMade, 1);
    ASSERT_EQ(feed.out.size(), 1u);  // the row before the pause
    EXPECT_GE(act.closeCalls, 1);
}

// ---------------------------------------------------------------- the retry schemes

TEST(Retry, SmppSchemeStopsOnAFatalErrorAndClosesOnGivingUp) {
    struct Case {
        const char* label;
        int style;
        const char* settings;
        QStringList fails;
        QStringList statuses;  // of the published rows
        int requests;
        int closeCalls;  // including the one at the end of the input
        int runState;
    };
    // In the cases that go on, row 1 takes one request, row 2 takes two and row 3 none, which
    // makes 3. The SMPP scheme also closes when it gives up, hence 2 closes against 1 for the
    // sending style. The fatal row ends the run after one request, whatever retries are left, and
    // the recovering row needs 2 failures plus 1 success.
    const Case cases[] = {
        {"smpp, fatal", 1, "", {"-2", "0"}, {}, 1, 1, 5},
        {"smpp, give-up and go on", 1, "nMaxRetry='1' noAbort='1'", {"0", "9", "0"},
         {"OK", "CONNECTION ERROR", "CONNECTION ERROR"}, 3, 2, 2},
        {"sending, give-up and go on", 0, "nMaxRetry='1' noAbort='1'", {"0", "9", "0"},
         {"OK", "CONNECTION ERROR", "CONNECTION ERROR"}, 3, 1, 2},
        {"smpp, give-up and stop", 1, "nMaxRetry='0'", {"9"}, {}, 1, 1, 5},
        {"smpp, recovers", 1, "nMaxRetry='2'", {"2"}, {"OK"}, 3, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RunContext run;
        RowFeeder feed({"recipient", "fail:int"});
        for (const QString& f : c.fails) feed.add({"r", f});
        TestRequestAction act(
            element(QStringLiteral("style='%1' failCol='fail' wait='0' %2").arg(c.style).arg(QLatin1String(c.settings))),
            &run.gp);
        act.prepareRun();
        feed.run(&act);
        QStringList statuses;
        for (const QStringList& row : feed.out) statuses << row[2];
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(act.requestsMade, c.requests);
        EXPECT_EQ(act.closeCalls, c.closeCalls);
        EXPECT_EQ(run.gp.runState.load(), c.runState);
        // The error flag and the run state have to agree: giving up in continue mode leaves the
        // flag clear.
        EXPECT_EQ(act.hasError != 0, c.runState == 5);
    }
}

// ---------------------------------------------------------------- web-service variation

TEST(WebService, ExhaustedRowsRepeatTheCellsAndMessagesNameTheInput) {
    RunContext run;
    RowFeeder feed({"recipient", "fail:int"});
    feed.add({"a", "0"});
    feed.add({"b", "5"});
    feed.add({"c", "0"});
    // noAbort is not given, yet the run goes on after row b, because prepareRun forces continue
    // mode for this style.
    TestRequestAction act(element(QStringLiteral("style='2' failCol='fail' nMaxRetry='1' wait='0'")), &run.gp);
    act.prepareRun();
    feed.run(&act);
    ASSERT_EQ(feed.out.size(), 3u);
    EXPECT_EQ(feed.out[0].mid(2), QStringList({"OK", "1"}));
    EXPECT_EQ(feed.out[1].mid(2), QStringList({"HTTP ERROR", "2"}));
    EXPECT_EQ(feed.out[2], QStringList({"c", "0", "HTTP ERROR", "2"}));  // the exhausted row's cells
    // One request for row a and two for row b; row c repeats b's cells without being sent.
    EXPECT_EQ(act.requestsMade, 3);
    EXPECT_EQ(run.gp.runState.load(), 2);
    EXPECT_TRUE(run.log.all().contains(QStringLiteral(
        "WARNING: test request 2 ('b') failed (still 1 attempt(s) before aborting)...Waiting 0 seconds")));
    // This looks for a whole log entry, not a part of one, because the retry warning begins with
    // the same words. The assertion has to come before the index is used below, as -1 would lie
    // outside the list.
    const int failed = run.log.texts.indexOf(QStringLiteral("WARNING: test request 2 ('b') failed.\n"));
    ASSERT_GE(failed, 0) << run.log.all().toStdString();
    EXPECT_EQ(run.log.levels[failed], 1);
}

TEST(WebService, RowFilterCountsSkippedAndEmptyRows) {
    struct Case {
        const char* label;
        const char* settings;
        bool noRemote;
        QStringList statuses;
        int requests;
    };
    // In the first case "Y" does not match 'y' and is skipped, the empty recipient is selected but
    // not sent, and the third row is sent twice. In the second case nothing is sent, and the empty
    // row still reports EMPTY TEXT: emptiness is tested ahead of the no-remote rule.
    const Case cases[] = {
        {"selection", "geocodeAllRows='0' writeAllRows='0' testCol='pick' testValue='y'", false,
         {"SKIPPED", "EMPTY TEXT", "HTTP ERROR"}, 2},
        {"no remote work", "", true, {"SKIPPED", "EMPTY TEXT", "SKIPPED"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RunContext run;
        run.gp.noRemoteWork = c.noRemote;
        RowFeeder feed({"recipient", "pick", "fail:int"});
        feed.add({"a", "Y", "0"});
        feed.add({"", "y", "0"});
        feed.add({"c", "y", "1"});
        TestRequestAction act(
            element(QStringLiteral("style='2' failCol='fail' nMaxRetry='1' wait='0' %1").arg(QLatin1String(c.settings))),
            &run.gp);
        act.prepareRun();
        feed.run(&act);
        QStringList statuses;
        for (const QStringList& row : feed.out) statuses << row[3];
        // The third row is the one that fails: skipped and empty rows count in its number.
        if (c.requests) statuses.last() = run.log.all().contains(QStringLiteral("test request 3 ('c')"))
                                              ? QStringLiteral("HTTP ERROR") : QStringLiteral("wrong number");
        // With requests made, the last entry does not show the published cell: the row recovers on
        // its second attempt, and HTTP ERROR was put in above if the log named it as request 3.
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(act.requestsMade, c.requests);
    }
}

TEST(WebService, MissingTestColumnStopsWithBothLines) {
    RunContext run;
    RowFeeder feed({"recipient"});
    feed.add({"a"});
    TestRequestAction act(element(QStringLiteral("style='2' writeAllRows='0' testCol='nope'")), &run.gp);
    act.prepareRun();
    feed.run(&act);
    EXPECT_TRUE(feed.out.empty());
    EXPECT_EQ(run.gp.runState.load(), 5);
    // The column lookup writes its general message first and the rule set adds the one of this
    // style. The whole list is compared, so an additional line or a changed order fails the test.
    EXPECT_EQ(run.log.texts, QStringList({"ERROR: column 'nope' not found.", "ERROR: no test column 'nope'?\n"}));
    EXPECT_EQ(run.log.levels, QList<int>({1, 1}));
}

TEST(WebService, SeveralOutputRowsPerInputRow) {
    RunContext run;
    RowFeeder feed({"recipient", "results:int"});
    feed.add({"a", "2"});
    feed.add({"b", "0"});  // no result: no output row, and the step goes on in the same call
    feed.add({"c", "1"});
    TestRequestAction act(element(QStringLiteral("style='2' resultsCol='results'")), &run.gp);
    act.prepareRun();
    // The first call publishes a's result 1, the second its result 2, the third passes over b and
    // publishes c, and the fourth meets the end of the input.
    const int calls = feed.run(&act);
    ASSERT_EQ(feed.out.size(), 3u);
    EXPECT_EQ(feed.out[0], QStringList({"a", "2", "OK", "1"}));
    EXPECT_EQ(feed.out[1], QStringList({"a", "2", "OK", "2"}));
    EXPECT_EQ(feed.out[2], QStringList({"c", "1", "OK", "1"}));
    EXPECT_EQ(calls, 4);
    // Row b is requested like the others; having no results affects its output, not its request.
    EXPECT_EQ(act.requestsMade, 3);
}

TEST(WebService, AClonePicksUpTheMastersSetUpAndAStopEndsItsWait) {
    RunContext run;
    ParallelGroup group;
    TestRequestAction master(element(QStringLiteral("style='2'")), &run.gp);
    // The clone's own column setting would fail: it must take the master's index over.
    TestRequestAction clone(element(QStringLiteral("style='2' recipientCol='nope'")), &run.gp);
    group.master = &master;
    master.parallelGroup = clone.parallelGroup = &group;
    RowFeeder masterRows({"recipient"}), cloneRows({"recipient"});
    masterRows.add({"a"});
    cloneRows.add({"b"});
    // Both are prepared before the clone's thread starts, so that no reset can take place while
    // one of them is already running.
    master.prepareRun();
    clone.prepareRun();
    std::thread cloneThread([&] { cloneRows.run(&clone); });
    QThread::msleep(100);
    EXPECT_TRUE(cloneRows.out.empty());  // still waiting for the master
    // Only now does the master process a row and finish its set-up, which lets the waiting clone
    // go on and the join below return.
    masterRows.run(&master);
    cloneThread.join();
    ASSERT_EQ(cloneRows.out.size(), 1u);
    // The clone never matched its own 'nope' column, so these columns and the right recipient show
    // that it works with the master's results.
    EXPECT_EQ(cloneRows.outColumns, QStringList({"recipient", "TEST_STATUS", "TEST_ATTEMPTS"}));
    EXPECT_EQ(cloneRows.out[0], QStringList({"b", "OK", "1"}));
    EXPECT_EQ(clone.hasError, 0);

    // No master ever comes: a stop ends the clone's wait.
    ParallelGroup lonely;
    TestRequestAction other(element(QStringLiteral("style='2'")), &run.gp);
    TestRequestAction waiting(element(QStringLiteral("style='2'")), &run.gp);
    // This master is never run, so nothing announces a finished set-up. The stop has to reach the
    // clone through its own wakeAll.
    lonely.master = &other;
    waiting.parallelGroup = &lonely;
    RowFeeder rows({"recipient"});
    rows.add({"x"});
    waiting.prepareRun();
    std::thread stopper([&] {
        QThread::msleep(200);
        run.gp.runState = GlobalParameters::Stopping;
        waiting.wakeAll();
    });
    QElapsedTimer t;
    t.start();
    rows.run(&waiting);
    stopper.join();
    EXPECT_LT(t.elapsed(), 1500);
    EXPECT_TRUE(rows.out.empty());
}

// ---------------------------------------------------------------- an action with its own retry scheme

TEST(OwnRetries, ConnectionRenewedEveryIntervalAndFirstRowsTestedBeforeSetUp) {
    RunContext run;
    RowFeeder feed({"recipient", "pick"});
    // The two unselected rows come first to show that they neither trigger the set-up nor count
    // towards the renewal interval.
    for (const char* pick : {"n", "n", "y", "y", "y", "y", "y"}) feed.add({"r", pick});
    TestRequestAction act(
        element(QStringLiteral("style='3' intervalDisconnect='2' writeAllRows='0' testCol='pick' testValue='y'")), &run.gp);
    act.prepareRun();
    feed.run(&act);
    QStringList statuses;
    for (const QStringList& row : feed.out) statuses << row[2];
    EXPECT_EQ(statuses, QStringList({"SKIPPED", "SKIPPED", "OK", "OK", "OK", "OK", "OK"}));
    // Connected at the set-up on the first row that matched, then before the
    // 2nd and the 4th row sent after it.
    EXPECT_EQ(act.connects, 3);
}

TEST(OwnRetries, ASecondFailureMarksTheRowOrEndsTheRun) {
    struct Case {
        const char* label;
        bool noAbort;
        QStringList statuses;
        int runState;
    };
    // Row b would fail five times, but this style makes just two attempts and ignores nMaxRetry.
    // With noAbort the row is marked ERROR and c is still sent; without it b is not published and
    // the run ends.
    const Case cases[] = {
        {"continue", true, {"OK", "ERROR", "OK"}, 2},
        {"stop", false, {"OK"}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RunContext run;
        RowFeeder feed({"recipient", "fail:int"});
        feed.add({"a", "1"});  // fails once: sent again on a new connection
        feed.add({"b", "5"});
        feed.add({"c", "0"});
        TestRequestAction act(
            element(QStringLiteral("style='3' failCol='fail' noAbort='%1'").arg(c.noAbort ? 1 : 0)), &run.gp);
        act.prepareRun();
        feed.run(&act);
        QStringList statuses;
        for (const QStringList& row : feed.out) statuses << row[2];
        EXPECT_EQ(statuses, c.statuses);
        // Row a failed once and got through on the new connection, so its count is 2 in both
        // cases: a change of connection does not restart the count.
        EXPECT_EQ(feed.out[0][3], QStringLiteral("2"));
        EXPECT_EQ(run.gp.runState.load(), c.runState);
        if (!c.noAbort) {
            EXPECT_TRUE(run.log.all().contains(QStringLiteral("ERROR: test request 1 (to 'b') failed.\n")));
        }
    }
}
