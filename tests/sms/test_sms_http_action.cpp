// The SendSMSHttp action around its requests: settings, retries and
// give-up, the interruptible pause, the throttle, row selection and no
// remote work, run in-process against the stand-in gateway.
#include "SmsHttpTestSupport.h"
#include "../support/QtTestApp.h"
#include "HostLookup.h"
#include <QGuiApplication>
#include <QPixmap>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <netdb.h>
#include <thread>

using namespace sms_http_test;

namespace {

// Drives ActionSendSMS with rows from a RowFeeder and judges it by what comes out: the published
// rows, the requests the Gateway received, and the log and run state in a RunContext. The Gateway
// answers from a comma-separated script, so a test can choose the outcome of successive attempts.
// The action holds a pointer to the context's parameters, so the context is declared first and
// outlives it. The host resolver is shared by the whole process, so tests that replace it put it
// back.
QUORVANE_TEST_APP(QGuiApplication);  // the icon is a pixmap

// Returns the whole element as text, so a comparison covers attribute order and omitted defaults
// as well as the values.
QString saved(ActionItem& a) {
    WideOStream out;
    a.save(out, QStringLiteral("SendSMSHttp"));
    return out.str();
}

// Fails every look-up as an unknown name, so a test needs no network and any look-up that does
// happen shows as an error.
int noSuchHost(const char*, const char*, const struct addrinfo*, struct addrinfo**) { return EAI_NONAME; }

}  // namespace

// ---------------------------------------------------------------- settings

TEST(SmsHttpSettings, DefaultsAndTheSaveOrder) {
    ActionSendSMS a(XMLNode::emptyNode(), nullptr);
    EXPECT_EQ(a.protocol, 1);
    EXPECT_EQ(a.to, QStringLiteral("smsTo"));
    // The held index is one above the class in the XML, which leaves 0 for no class set.
    EXPECT_EQ(a.globalClass, 0);
    EXPECT_EQ(a.port, 9090);
    EXPECT_EQ(a.nMaxRetry, 5);
    EXPECT_EQ(a.wait, 10);
    EXPECT_EQ(a.connectionTimeOut, 5000);
    EXPECT_TRUE(a.hasLogin);
    EXPECT_TRUE(a.writeAllRows);
    EXPECT_FALSE(a.noAbort);
    // Attributes that equal their default are left out, so untouched settings save as the version
    // alone.
    EXPECT_EQ(saved(a), QStringLiteral("<SendSMSHttp version='2.08'/>\n"));

    // Read in any order; written in the save order, port before urlOption.
    const QString full = QStringLiteral(
        "<SendSMSHttp version='2.08' protocol='0' from='F' to='smsto' class='C' text='T' has2Pins='1' "
        "variableClass='1' globalClass='0' server='gw.example' port='13013' urlOption='a=1&amp;b=2' "
        "maxTroughput='7.5' nMaxRetry='-1' wait='3' connectionTimeOut='250' hasLogin='0' login='me' "
        "writeAllRows='0' testCol='pick' testValue='yes'/>\n");
    // The same settings as above with the attributes in another order. The recipient 'smsto'
    // differs from the default 'smsTo' only in case and must still be saved, so the comparison
    // with the default is case-sensitive.
    ActionSendSMS b(XMLNode::parseString(
                        QStringLiteral("<SendSMSHttp testValue='yes' testCol='pick' writeAllRows='0' login='me' "
                                       "hasLogin='0' connectionTimeOut='250' wait='3' nMaxRetry='-1' "
                                       "maxTroughput='7.5' port='13013' urlOption='a=1&amp;b=2' server='gw.example' "
                                       "globalClass='0' variableClass='1' has2Pins='1' text='T' class='C' to='smsto' "
                                       "from='F' protocol='0'/>")),
                    nullptr);
    EXPECT_EQ(b.globalClass, 1);  // class 0, held as the list index
    // The attribute has2Pins is what sets noAbort: after the retries are used up, the run goes on
    // instead of stopping.
    EXPECT_TRUE(b.noAbort);
    EXPECT_EQ(saved(b), full);
    // Loading what was saved and saving it again must change nothing.
    ActionSendSMS c(XMLNode::parseString(full), nullptr);
    EXPECT_EQ(saved(c), full);

    // Class 3 is held as index 4 and written back as 3; the recipient equals its default and so
    // vanishes from the output.
    ActionSendSMS d(element(QStringLiteral("globalClass='3' to='smsTo'")), nullptr);
    EXPECT_EQ(d.globalClass, 4);
    EXPECT_EQ(saved(d), QStringLiteral("<SendSMSHttp version='2.08' globalClass='3'/>\n"));
}

TEST(SmsHttpSettings, PasswordIsSavedProtected) {
    // A password in plain text is accepted on reading; only the saved form differs.
    ActionSendSMS a(element(QStringLiteral("login='me' password='s3cret-pw'")), nullptr);
    EXPECT_EQ(a.password.value(), QStringLiteral("s3cret-pw"));
    const QString text = saved(a);
    EXPECT_TRUE(text.contains(QStringLiteral(" password='"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("s3cret-pw"))) << text.toStdString();
    // The saved form must read back to the same password, or a reloaded action could not log in.
    ActionSendSMS again(XMLNode::parseString(text), nullptr);
    EXPECT_EQ(again.password.value(), QStringLiteral("s3cret-pw"));
    // A further save gives identical text, so loading and saving alone does not alter a document.
    EXPECT_EQ(saved(again), text);
}

TEST(SmsHttpPalette, IconFromTheResources) {
    Q_INIT_RESOURCE(EmailSMS);
    ActionSendSMS a(XMLNode::emptyNode(), nullptr);
    QPixmap* icon = a.getIcon(32);
    ASSERT_NE(icon, nullptr);
    ASSERT_FALSE(icon->isNull());
    EXPECT_EQ(icon->width(), 32);
    // Asks the same action for a second size, which an icon cached from the first call would not
    // have.
    EXPECT_EQ(a.getIcon(48)->width(), 48);
}

// ---------------------------------------------------------------- retries

TEST(SmsHttpRetry, AttemptsAndPausesFromTheSettings) {
    // One run per case with a single row. The retry warnings also give the number of pauses, from
    // which the time limits below are worked out.
    struct Case {
        const char* label;
        const char* replies;
        const char* settings;
        int requests;
        QStringList retryWarnings;  // the "still N attempt(s)" parts, in order
        const char* status;         // of the one row; empty: none published (stop mode)
    };
    // nMaxRetry counts the attempts after the first. With 5, two failures log "still 5" and "still
    // 4" and the third request succeeds. With 2, three requests fail with two pauses between them.
    // A negative count behaves like 0: one request and no pause.
    const Case cases[] = {
        {"success on the third attempt", "close,401,200", "nMaxRetry='5' wait='1'", 3, {"still 5", "still 4"}, "OK"},
        {"exhausted, stop mode", "close", "nMaxRetry='2' wait='1'", 3, {"still 2", "still 1"}, ""},
        {"negative retries give up at once", "close", "nMaxRetry='-3' wait='1' has2Pins='1'", 1, {},
         "CONNECTION ERROR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RunContext run;
        Gateway gateway(QString::fromLatin1(c.replies));
        ASSERT_TRUE(gateway.ok()) << gateway.error().toStdString();
        RowFeeder feed({"smsTo", "smsText"});
        feed.add({"+4711", "hello"});
        ActionSendSMS action(element(at(gateway.port(), QString::fromLatin1(c.settings))), &run.gp);
        QElapsedTimer clock;
        clock.start();
        feed.runToEnd(&action);
        const qint64 took = clock.elapsed();
        EXPECT_EQ(int(gateway.requests().size()), c.requests);
        EXPECT_EQ(run.log.count(QStringLiteral("Waiting 1 seconds before attempting again...")),
                  c.retryWarnings.size());
        for (const QString& part : c.retryWarnings) EXPECT_EQ(run.log.count(part), 1) << part.toStdString();
        // Two pauses of one second must take between 1950 and 3500 ms: 50 ms allow for timer
        // rounding, and 1500 ms are left for the requests themselves.
        EXPECT_GE(took, 1000 * c.retryWarnings.size() - 50);
        EXPECT_LT(took, 1000 * c.retryWarnings.size() + 1500);
        // An empty status marks stop mode, where the failed row is not published and the run ends
        // in error.
        if (*c.status) {
            ASSERT_EQ(feed.out.size(), 1u) << run.log.all().toStdString();
            EXPECT_EQ(feed.out[0], QStringList({"+4711", "hello", QString::fromLatin1(c.status)}));
            // Giving up on a message in continue mode is not an error of the action.
            EXPECT_EQ(action.hasError, 0);
        } else {
            EXPECT_TRUE(feed.out.empty());
            EXPECT_EQ(action.hasError, 1);
            EXPECT_EQ(run.gp.runState.load(), int(GlobalParameters::Error));
            EXPECT_EQ(run.log.texts.last(), QStringLiteral("ERROR: sending message 1 (sms to '+4711' failed).\n"));
            EXPECT_EQ(run.log.levels.last(), 1);
        }
    }
    // The retry warning in full.
    RunContext run;
    // A wait of 0 still logs the retry warning, naming 0 seconds, and the second request follows.
    Gateway gateway(QStringLiteral("close,200"));
    ASSERT_TRUE(gateway.ok());
    RowFeeder feed({"smsTo", "smsText"});
    feed.add({"+1", "x"});
    ActionSendSMS action(element(at(gateway.port(), QStringLiteral("nMaxRetry='1' wait='0'"))), &run.gp);
    feed.runToEnd(&action);
    EXPECT_TRUE(run.log.texts.contains(QStringLiteral(
        "WARNING: sending message 1 failed (still 1 attempt(s) before aborting)...Waiting 0 seconds before attempting "
        "again...")))
        << run.log.all().toStdString();
}

TEST(SmsHttpRetry, ContinueModeMarksLaterRowsWithoutRequests) {
    RunContext run;
    Gateway gateway(QStringLiteral("close"));
    ASSERT_TRUE(gateway.ok()) << gateway.error().toStdString();
    RowFeeder feed({"smsTo", "smsText", "pick"});
    feed.add({"+1", "a", "no"});
    feed.add({"+2", "b", "no"});
    feed.add({"+3", "c", "yes"});
    feed.add({"+4", "d", "yes"});
    feed.add({"+5", "e", "no"});
    // No retries, so the first failed request already counts as giving up; has2Pins then keeps the
    // run going.
    ActionSendSMS action(element(at(gateway.port(), QStringLiteral("nMaxRetry='0' has2Pins='1' writeAllRows='0' "
                                                                   "testCol='pick' testValue='yes'"))),
                         &run.gp);
    feed.runToEnd(&action);
    ASSERT_EQ(feed.out.size(), 5u);
    QStringList statuses;
    for (const QStringList& r : feed.out) statuses << r.last();
    // Row 3 fails at the gateway, and row 4 gets the same status without a request. Row 5 is still
    // SKIPPED, so the row selection is applied before the earlier failure is considered.
    EXPECT_EQ(statuses, QStringList({"SKIPPED", "SKIPPED", "CONNECTION ERROR", "CONNECTION ERROR", "SKIPPED"}));
    EXPECT_EQ(gateway.requests().size(), 1u);
    // Skipped rows count in the message numbers.
    EXPECT_EQ(run.log.texts.last(),
              QStringLiteral("WARNING: sending message 3 (sms to '+3' failed).\nSending remaining sms with status=ERROR.\n"));
    // Level 2 is the warning level here; the same failure in stop mode is logged at level 1.
    EXPECT_EQ(run.log.levels.last(), 2);
    EXPECT_EQ(action.hasError, 0);
    EXPECT_EQ(run.gp.runState.load(), int(GlobalParameters::Running));
}

TEST(SmsHttpRetry, WakeAllEndsThePauseAndTheStep) {
    RunContext run;
    Gateway gateway(QStringLiteral("close"));
    ASSERT_TRUE(gateway.ok()) << gateway.error().toStdString();
    RowFeeder feed({"smsTo", "smsText"});
    feed.add({"+1", "a"});
    feed.add({"+2", "b"});
    ActionSendSMS action(element(at(gateway.port(), QStringLiteral("nMaxRetry='3' wait='60'"))), &run.gp);
    // Stops the run from a second thread, but only once the log shows that the pause has been
    // announced.
    std::thread stopper([&] {
        while (run.log.count(QStringLiteral("Waiting 60 seconds")) == 0) QThread::msleep(10);
        // Gives the step time to get from the log line into its wait.
        QThread::msleep(100);
        // The state is set before the wake-up, so that the woken step finds the run stopping; the
        // other way round it could look too early and see it still running.
        run.gp.runState = GlobalParameters::Stopping;
        action.wakeAll();
    });
    QElapsedTimer clock;
    clock.start();
    feed.runToEnd(&action);
    // Must come before the locals go out of scope: the thread uses them by reference, and
    // destroying an unjoined std::thread ends the program.
    stopper.join();
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(feed.out.empty());
    // The stop leaves three retries unused: waking up from the pause must not lead to another
    // attempt.
    EXPECT_EQ(gateway.requests().size(), 1u);
    EXPECT_EQ(action.hasError, 0);
    EXPECT_FALSE(run.log.all().contains(QStringLiteral("ERROR")));
}

TEST(SmsHttpRetry, AStopEndsAnAttemptThatWaitsForTheGateway) {
    RunContext run;
    Gateway gateway(QStringLiteral("silence"));
    ASSERT_TRUE(gateway.ok()) << gateway.error().toStdString();
    RowFeeder feed({"smsTo", "smsText"});
    feed.add({"+1", "a"});
    // With a timeout of 60 seconds, only the stop can end the attempt within the 5 seconds allowed
    // below.
    ActionSendSMS action(element(at(gateway.port(), QStringLiteral("nMaxRetry='0' connectionTimeOut='60000'"))),
                         &run.gp);
    // Waits until the request has arrived, so the stop falls into the wait for the reply and not
    // into connecting.
    std::thread stopper([&] {
        while (gateway.requests().empty()) QThread::msleep(20);
        run.gp.runState = GlobalParameters::Stopping;
        action.wakeAll();
    });
    QElapsedTimer clock;
    clock.start();
    feed.runToEnd(&action);
    stopper.join();
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(feed.out.empty());
    EXPECT_EQ(action.hasError, 0);  // a stop is no give-up
    EXPECT_EQ(run.log.texts.size(), 0) << run.log.all().toStdString();
}

// ---------------------------------------------------------------- throttle

TEST(SmsHttpThrottle, ThirtyPerMinuteKeepsRequestsTwoSecondsApart) {
    RunContext run;
    Gateway gateway;
    ASSERT_TRUE(gateway.ok()) << gateway.error().toStdString();
    RowFeeder feed({"smsTo", "smsText"});
    // Four rows give three gaps to measure, about 6 seconds in all.
    for (int i = 0; i < 4; ++i) feed.add({QString::number(i), "t"});
    // 30 messages per minute means 60 / 30 = 2 seconds between requests; the check below accepts
    // 1.8 to absorb jitter.
    ActionSendSMS action(element(at(gateway.port(), QStringLiteral("maxTroughput='30'"))), &run.gp);
    feed.runToEnd(&action);
    ASSERT_EQ(feed.out.size(), 4u);
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 4u);
    // Measured where the requests arrive, so a loaded machine's delivery
    // jitter counts; a throttle that lets a request through early shows gaps
    // near 0.
    for (size_t i = 1; i < requests.size(); ++i)
        EXPECT_GE(requests[i].seconds - requests[i - 1].seconds, 1.8) << "request " << i;

    // No limit: no pause at all.
    RowFeeder fast({"smsTo", "smsText"});
    for (int i = 0; i < 4; ++i) fast.add({QString::number(i), "t"});
    // Leaves the limit at its default, which means no throttling.
    ActionSendSMS unlimited(element(at(gateway.port())), &run.gp);
    QElapsedTimer clock;
    clock.start();
    fast.runToEnd(&unlimited);
    EXPECT_EQ(fast.out.size(), 4u);
    EXPECT_LT(clock.elapsed(), 4000);  // three 2-second pauses would take 6 s
}

// ---------------------------------------------------------------- selection, no remote work, set-up

TEST(SmsHttpStep, RowSelectionIsExactAndCountsSkippedRows) {
    RunContext run;
    Gateway gateway;
    ASSERT_TRUE(gateway.ok()) << gateway.error().toStdString();
    RowFeeder feed({"smsTo", "smsText", "pick"});
    feed.add({"+1", "a", "no"});  // the first row triggers the set-up, then is skipped
    feed.add({"+2", "b", "yes"});
    // Differs from the test value only in case and must be skipped.
    feed.add({"+3", "c", "YES"});
    feed.add({"+4", "d", "yes"});
    ActionSendSMS action(
        element(at(gateway.port(), QStringLiteral("writeAllRows='0' testCol='pick' testValue='yes'"))), &run.gp);
    feed.runToEnd(&action);
    // The status column is added behind the input columns, which keep their order.
    EXPECT_EQ(feed.outColumns, QStringList({"smsTo", "smsText", "pick", "SEND_SMS_STATUS"}));
    ASSERT_EQ(feed.out.size(), 4u);
    QStringList statuses;
    for (const QStringList& r : feed.out) statuses << r.last();
    EXPECT_EQ(statuses, QStringList({"SKIPPED", "OK", "SKIPPED", "OK"}));
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The plus sign arrives as %2B, and the & closes the number, so a longer one starting with the
    // same digit would not match.
    EXPECT_TRUE(requests[0].bytes.contains("phone=%2B2&"));
    EXPECT_TRUE(requests[1].bytes.contains("phone=%2B4&"));
}

TEST(SmsHttpStep, RowsWithoutANumberAreRefusedBeforeSending) {
    RunContext run;
    Gateway gateway;
    ASSERT_TRUE(gateway.ok()) << gateway.error().toStdString();
    RowFeeder feed({"smsTo", "smsText"});
    feed.add({"", "a"});
    feed.add({"  ", "b"});
    feed.add({"+3", "c"});
    ActionSendSMS action(element(at(gateway.port())), &run.gp);
    feed.runToEnd(&action);
    QStringList statuses;
    for (const QStringList& r : feed.out) statuses << r.last();
    EXPECT_EQ(statuses, QStringList({"ERROR", "ERROR", "OK"}));
    ASSERT_EQ(gateway.requests().size(), 1u);
    EXPECT_TRUE(gateway.requests()[0].bytes.contains("phone=%2B3&"));
    EXPECT_EQ(run.log.levelOf(QStringLiteral("WARNING: message 2 was not sent: the row has no destination number")), 2)
        << run.log.all().toStdString();
    EXPECT_EQ(action.hasError, 0);
}

TEST(SmsHttpStep, NoRemoteWorkSendsAndLooksUpNothing) {
    RunContext run;
    run.gp.noRemoteWork = 1;
    // The recipient column and the server name are both unusable in this test, so any set-up check
    // or look-up would leave an error in the log.
    HostLookup::setResolver(&noSuchHost);
    RowFeeder feed({"smsTo", "smsText"});
    feed.add({"+1", "a"});
    feed.add({"+2", "b"});
    ActionSendSMS action(element(QStringLiteral("server='gateway.invalid' to='absent'")), &run.gp);
    feed.runToEnd(&action);
    // Put back before the first ASSERT, since a failing ASSERT leaves the function and later tests
    // would inherit the failing resolver.
    HostLookup::setResolver(nullptr);
    ASSERT_EQ(feed.out.size(), 2u);
    EXPECT_EQ(feed.out[0], QStringList({"+1", "a", "SKIPPED"}));
    EXPECT_EQ(feed.out[1], QStringList({"+2", "b", "SKIPPED"}));
    EXPECT_EQ(run.log.texts.size(), 0) << run.log.all().toStdString();
    EXPECT_EQ(action.hasError, 0);
}

TEST(SmsHttpStep, SetUpFailuresStopTheRun) {
    struct Case {
        const char* label;
        const char* settings;
        QStringList logged;
    };
    // A missing recipient column logs two lines, the other failures one. The lists are compared
    // whole, so an additional message fails the case too.
    const Case cases[] = {
        {"no recipient column", "server='127.0.0.1' to='phone'", {"ERROR: column 'phone' not found.", "ERROR: no recipient?\n"}},
        {"no text column", "server='127.0.0.1' text='body'", {"ERROR: column 'body' not found."}},
        {"no test column", "server='127.0.0.1' writeAllRows='0' testCol='pick'", {"\nERROR SendSMShttp: cannot find column 'pick' to test\n"}},
        {"a name without address", "server='gateway.invalid'",
         {"ERROR: Could not resolve host name for server 'gateway.invalid'?\n"}},
    };
    // Stays in place for all cases and the empty run. The code up to the reset uses only EXPECT
    // checks, which do not return early.
    HostLookup::setResolver(&noSuchHost);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RunContext run;
        RowFeeder feed({"smsTo", "smsText"});
        feed.add({"+1", "a"});
        ActionSendSMS action(element(QStringLiteral("port='1' %1").arg(c.settings)), &run.gp);
        feed.runToEnd(&action);
        EXPECT_TRUE(feed.out.empty());
        EXPECT_EQ(run.log.texts, c.logged) << run.log.all().toStdString();
        for (int level : run.log.levels) EXPECT_EQ(level, 1);
        EXPECT_EQ(action.hasError, 1);
        EXPECT_EQ(run.gp.runState.load(), int(GlobalParameters::Error));
    }
    // An empty input ends without any check or look-up.
    RunContext run;
    // This input has neither the recipient nor the text column and the server has no address, so a
    // silent run shows that the set-up waits for the first row.
    RowFeeder empty({"other"});
    ActionSendSMS action(element(QStringLiteral("server='gateway.invalid'")), &run.gp);
    empty.runToEnd(&action);
    HostLookup::setResolver(nullptr);
    EXPECT_TRUE(empty.out.empty());
    EXPECT_EQ(run.log.texts.size(), 0);
    EXPECT_EQ(action.hasError, 0);
}
