// "SendSMSsmpp" driven row by row as the host does, against the npm SMPP
// server scripted per test.
#include "ActionSendSMSsmpp.h"
#include "SecretStore.h"
#include "SmsActionHarness.h"

#include "../support/QtTestApp.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

using namespace sms_test;

namespace {

// Drives the action over a few rows held in memory and judges each run from the cells added to the
// published rows, the log and error state, and the records kept by the SMPP server. A SendRun is
// built from an attribute string; rows go in with add(), go() runs them to the end, and results
// are read after that. Server records accumulate for the life of an SmppPeer, so a count covers
// every run made against it. The settings test at the end needs no server and checks what the
// action writes to XML and reads back.
QUORVANE_TEST_APP(QCoreApplication);

// Cells passed to add() follow this order, so in a published row the identifier is cell 2 and the
// status cell 3. Tests that need a sender, class or selection column pass their own list.
const QStringList kColumns = {"smsTo", "smsText"};

// Settings for a server on loopback with short pauses.
QString serverAt(quint16 port, const QString& more = QString()) {
    // The port fills %1 first, then `more` fills %2, so `more` must arrive with its own
    // placeholders already filled. wait='1' keeps each retry pause near one second.
    return QStringLiteral("server='127.0.0.1' port='%1' readTimeOut='3000' wait='1' %2").arg(port).arg(more);
}

// The fields of a submit_sm up to data_coding, read from its bytes (the
// server turns times into dates and reads classed codings its own way).
struct RawSubmit {
    QByteArray source, destination, validity, shortMessage;
    int sourceNpi = -1, destTon = -1, destNpi = -1, priority = -1, registeredDelivery = -1, dataCoding = -1;
};

RawSubmit parseSubmit(const QJsonObject& record) {
    const QByteArray b = QByteArray::fromHex(record.value("raw").toString().toLatin1());
    RawSubmit r;
    int p = 16;
    auto cstr = [&] {
        const int end = b.indexOf('\0', p);
        const QByteArray s = b.mid(p, end - p);
        p = end < 0 ? b.size() : end + 1;
        return s;
    };
    auto u8 = [&] { return p < b.size() ? int(quint8(b.at(p++))) : -1; };
    cstr();  // service_type
    u8();
    r.sourceNpi = u8();
    r.source = cstr();
    r.destTon = u8();
    r.destNpi = u8();
    r.destination = cstr();
    u8();  // esm_class
    u8();  // protocol_id
    r.priority = u8();
    cstr();  // schedule_delivery_time
    r.validity = cstr();
    r.registeredDelivery = u8();
    u8();  // replace_if_present_flag
    r.dataCoding = u8();
    u8();  // sm_default_msg_id
    const int length = u8();
    r.shortMessage = b.mid(p, qMax(0, length));
    return r;
}

// The action adds two cells to each row.
struct SendRun : quorvane_test::ActionRun<ActionSendSMSsmpp> {
    SendRun(const QString& attributes, const QStringList& columns = kColumns)
        : ActionRun(element("SendSMSsmpp", attributes), columns, 2) {}
};

}  // namespace

TEST(SendSMSsmpp, SendsEachRowWithTheSettingsAddressesAndClass) {
    SmppPeer peer;
    ASSERT_PEER(peer);
    // The NPI settings are positions in a list, not the values sent: bNPI='2' goes out as 3 and
    // fromNPI='9' as 18. encoding='1' selects UCS-2, so even the plain "Hi" is sent with a UCS-2
    // data coding.
    SendRun run(serverAt(peer.port(),
                     "login='user' password='pw' bTON='3' bNPI='2' fromNPI='9' toTON='0' toNPI='0' variableFrom='1' "
                     "variableClass='1' encoding='1' validityDays='7' highPriority='1'"),
            {"smsFrom", "smsTo", "smsText", "smsClass"});
    run.add({"4179000", "4178001", "Hi", "2"});
    run.add({"4179001", "4178002", QString::fromUtf8("Ω"), "7"});
    run.add({"4179002", "4178003", "third", "abc"});
    run.go();
    EXPECT_EQ(run.action->hasError, 0) << run.ctx.log.all().toStdString();
    EXPECT_EQ(run.feed.outColumns, QStringList({"smsFrom", "smsTo", "smsText", "smsClass", "SMSC_SMS_ID",
                                                "SMSC_SMS_STATUS"}));
    EXPECT_EQ(run.added(), QList<QStringList>({{"msg-1", "OK"}, {"msg-2", "OK"}, {"msg-3", "OK"}}));

    const QList<QJsonObject> binds = peer.records("bind_transmitter");
    ASSERT_EQ(binds.size(), 1);  // one connection for the run
    const QJsonObject bind = binds[0].value("fields").toObject();
    EXPECT_EQ(bind.value("addr_ton").toInt(), 3);
    EXPECT_EQ(bind.value("addr_npi").toInt(), 3);  // index 2
    // No systemType is set above, so this is the default.
    EXPECT_EQ(bind.value("system_type").toString(), "SMPP");
    const QList<QJsonObject> submits = peer.records("submit_sm");
    ASSERT_EQ(submits.size(), 3);
    struct Expected {
        const char* from;
        const char* to;
        int dataCoding;
    };
    // Class 2 from the row keeps UCS-2 (0x18 + class); 7 and a text that is
    // no number send no class.
    const Expected expected[] = {{"4179000", "4178001", 0x1A}, {"4179001", "4178002", 8}, {"4179002", "4178003", 8}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const RawSubmit f = parseSubmit(submits[i]);
        EXPECT_EQ(f.source, expected[i].from);
        EXPECT_EQ(f.sourceNpi, 18);  // index 9
        EXPECT_EQ(f.destination, expected[i].to);
        EXPECT_EQ(f.destTon, 0);
        EXPECT_EQ(f.destNpi, 0);
        EXPECT_EQ(f.dataCoding, expected[i].dataCoding);
        EXPECT_EQ(f.priority, 1);
        // No attribute above sets this; in SMPP, 2 asks for a receipt when delivery fails.
        EXPECT_EQ(f.registeredDelivery, 2);
        // A relative SMPP time: 00 years, 00 months, 07 days, then zeros for hours, minutes,
        // seconds, tenths and offset, and R for relative.
        EXPECT_EQ(f.validity, QByteArray("000007000000000R"));
    }
}

// What the server answers, and what the run makes of it.
struct ErrorCase {
    const char* name;
    QStringList peerArgs;
    int nMaxRetry;
    bool noAbort;
    // Empty when the run ends before it publishes a row.
    QList<QStringList> cells;  // the added cells of each published row
    bool runStops;
    QStringList logged;        // texts the log must hold
    // Counts bind requests received, so a refused one is included.
    int binds;
    // Counts submits received, whether accepted, rejected or dropped; a retried row counts again.
    int submits;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class SendSMSsmppErrors : public ::testing::TestWithParam<ErrorCase> {};

// Two rows are queued in each case, so the second shows whether the run went on after the first
// one failed.
TEST_P(SendSMSsmppErrors, EachCategoryEndsAsItShould) {
    const ErrorCase& c = GetParam();
    SmppPeer peer(c.peerArgs);
    ASSERT_PEER(peer);
    SendRun run(serverAt(peer.port(), QStringLiteral("login='user' password='Secret42' nMaxRetry='%1' noAbort='%2'")
                                      .arg(c.nMaxRetry)
                                      .arg(c.noAbort ? 1 : 0)));
    run.add({"4178001", "one"});
    run.add({"4178002", "two"});
    run.go();
    const QString log = run.ctx.log.all();
    EXPECT_EQ(run.added(), c.cells) << log.toStdString();
    EXPECT_EQ(run.action->hasError != 0, c.runStops);
    // A failure that stops the run sets both hasError and the run state; one that costs just a
    // row, or is passed over with noAbort, sets neither.
    EXPECT_EQ(run.ctx.gp.runState.load() == GlobalParameters::Error, c.runStops);
    for (const QString& text : c.logged) EXPECT_TRUE(log.contains(text)) << text.toStdString() << "\n" << log.toStdString();
    // The password is an unusual word so that this search cannot match other log text.
    EXPECT_FALSE(log.contains("Secret42"));
    EXPECT_EQ(peer.records("bind_transmitter").size(), c.binds);
    EXPECT_EQ(peer.records("submit_sm").size(), c.submits);
}

INSTANTIATE_TEST_SUITE_P(
    Server, SendSMSsmppErrors,
    ::testing::Values(
        ErrorCase{"BindRefusedStopsTheRun", {"--bind-status", "14"}, 3, false, {}, true,
                  {"SendSMS ERROR: Invalid Password"}, 1, 0},
        ErrorCase{"RejectedSubmitFailsOnlyThatRow",
                  {"--submit-status", "11,0"}, 3, false,
                  {{"ERROR: Invalid Dest Addr", "ERROR"}, {"msg-1", "OK"}}, false,
                  {"WARNING: the SMSC refused message 1 (sms to '4178001'): Invalid Dest Addr (command_status "
                   "0x0000000b)"},
                  1, 2},
        // The throttling answer doubles the first pause (2 s); the drop of the
        // third submit reconnects, rebinds and pauses `wait` again (1 s).
        ErrorCase{"ThrottlingDoublesThePauseOnceAndADropRebinds",
                  {"--submit-status", "88,0", "--drop-on-submit", "3"}, 3, false,
                  {{"msg-1", "OK"}, {"msg-2", "OK"}}, false,
                  {"SendSMS ERROR: Throttling error",
                   "WARNING: sending message 1 failed (still 3 attempt(s) before aborting)...Waiting 2 seconds",
                   "SendSMS ERROR: TCP/IP socket Read Error:",
                   "WARNING: sending message 2 failed (still 3 attempt(s) before aborting)...Waiting 1 seconds"},
                  3, 4},
        ErrorCase{"RetriesUsedUpStopTheRun",
                  {"--drop-on-submit", "1"}, 0, false, {}, true, {"ERROR: sending message 1 (sms to '4178001' failed).\n"},
                  1, 1},
        ErrorCase{"RetriesUsedUpInContinueModeMarkTheRest",
                  {"--drop-on-submit", "1"}, 0, true,
                  {{"", "CONNECTION ERROR"}, {"", "CONNECTION ERROR"}}, false,
                  {"WARNING: sending message 1 (sms to '4178001' failed).\nSending remaining sms with NULL SMSC-ID"}, 1, 1}));

// What an SMSC does to a run that must end soon and send each message once.
struct SmscCase {
    const char* name;
    QStringList peerArgs;
    QList<QStringList> rows;   // recipient, text
    int stopAfterMs;           // > 0: the run is stopped this long after it began
    QList<QStringList> cells;  // the added cells of each published row
    QStringList logged;
    QStringList notLogged;
    int binds;
    QList<int> parts;          // the part number of each submit_sm's header (empty: not split)
};
void PrintTo(const SmscCase& c, std::ostream* os) { *os << c.name; }

class SendSMSsmppSmsc : public ::testing::TestWithParam<SmscCase> {};

TEST_P(SendSMSsmppSmsc, EndsSoonAndSendsEachMessageOnce) {
    const SmscCase& c = GetParam();
    SmppPeer peer(c.peerArgs);
    ASSERT_PEER(peer);
    // Long enough a read time-out that waiting it out shows.
    SendRun run(QStringLiteral("server='127.0.0.1' port='%1' readTimeOut='20000' wait='1'").arg(peer.port()));
    for (const QStringList& row : c.rows) run.add(row);
    QElapsedTimer sinceStop;
    std::thread stopper;
    if (c.stopAfterMs > 0)
        stopper = std::thread([&] {
            QThread::msleep(c.stopAfterMs);
            sinceStop.start();
            run.ctx.gp.runState = GlobalParameters::Stopping;
            run.action->wakeAll();
        });
    QElapsedTimer t;
    t.start();
    run.go();
    if (stopper.joinable()) {
        stopper.join();
        EXPECT_LT(sinceStop.elapsed(), 1000);
    }
    EXPECT_LT(t.elapsed(), 8000);
    const QString log = run.ctx.log.all();
    EXPECT_EQ(run.added(), c.cells) << log.toStdString();
    EXPECT_EQ(run.action->hasError, 0) << log.toStdString();
    for (const QString& text : c.logged) EXPECT_TRUE(log.contains(text)) << text.toStdString() << "\n" << log.toStdString();
    for (const QString& text : c.notLogged) EXPECT_FALSE(log.contains(text)) << log.toStdString();
    EXPECT_EQ(peer.records("bind_transmitter").size(), c.binds);
    const QList<QJsonObject> submits = peer.records("submit_sm");
    for (const QJsonObject& s : submits) EXPECT_FALSE(parseSubmit(s).destination.isEmpty());
    if (!c.parts.isEmpty()) {
        ASSERT_EQ(submits.size(), c.parts.size());
        const QByteArray first = parseSubmit(submits[0]).shortMessage;
        for (int i = 0; i < submits.size(); ++i) {
            SCOPED_TRACE(i);
            const QByteArray udh = parseSubmit(submits[i]).shortMessage.left(6);
            EXPECT_EQ(udh.left(5), first.left(5));  // the same reference and count
            EXPECT_EQ(int(udh.at(5)), c.parts[i]);
        }
    }
}

const QString kLongText(200, QLatin1Char('a'));

INSTANTIATE_TEST_SUITE_P(
    Smsc, SendSMSsmppSmsc,
    ::testing::Values(
        // Row 2 is never answered; the stop ends the wait, not the time-out.
        SmscCase{"SilenceThenStop", {"--silent-on-submit", "2"}, {{"4178001", "one"}, {"4178002", "two"}}, 1500,
                 {{"msg-1", "OK"}}, {}, {"Read Error", "failed"}, 1, {}},
        // The same with an SMSC that checks the link every 30 ms meanwhile.
        SmscCase{"ChatterThenStop", {"--silent-on-submit", "2", "--chatter-ms", "30"},
                 {{"4178001", "one"}, {"4178002", "two"}}, 1500, {{"msg-1", "OK"}}, {}, {"Read Error", "failed"}, 1, {}},
        // The session the SMSC ends is answered at once; the row goes again on a new one.
        SmscCase{"ServerUnbind", {"--unbind-on-submit", "1"}, {{"4178001", "one"}}, 0, {{"msg-1", "OK"}},
                 {"SendSMS ERROR: The SMSC ended the session (unbind)"}, {"Read Error"}, 2, {}},
        // Part 1 is accepted, the link drops on part 2: only part 2 goes again.
        SmscCase{"LinkCutBetweenParts", {"--drop-on-submit", "2"}, {{"4178001", kLongText}}, 0, {{"msg-2", "OK"}},
                 {"SendSMS ERROR: TCP/IP socket Read Error:"}, {}, 2, {1, 2, 2}},
        SmscCase{"NoNumber", {}, {{"", "one"}, {" ", "two"}, {"4178003", "three"}}, 0,
                 {{"ERROR: no destination number", "ERROR"}, {"ERROR: no destination number", "ERROR"},
                  {"msg-1", "OK"}},
                 {"WARNING: message 1 was not sent: the row has no destination number",
                  "WARNING: message 2 was not sent: the row has no destination number"},
                 {}, 1, {}}),
    [](const ::testing::TestParamInfo<SmscCase>& info) { return std::string(info.param.name); });

TEST(SendSMSsmpp, AClosedPortIsRetriedAndAnUnknownHostStopsAtOnce) {
    struct Case {
        const char* name;
        QString where;
        QString logged;
        // How many times the run announces another attempt: with nMaxRetry='1' the closed port
        // gets one, the unresolved name none.
        int retryWarnings;
    };
    // Names under .invalid are reserved and never resolve, so the second case does not depend on
    // the network.
    const Case cases[] = {
        {"closed port", QStringLiteral("server='127.0.0.1' port='%1'").arg(closedPort()),
         "SendSMS ERROR: Could not connect to SMPP server", 1},
        {"unknown host", "server='no-such-host.invalid'", "SendSMS ERROR: Could not resolve host name", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SendRun run(c.where + " nMaxRetry='1' wait='0'");
        run.add({"4178001", "one"});
        run.go();
        const QString log = run.ctx.log.all();
        EXPECT_TRUE(run.feed.out.empty());
        EXPECT_EQ(run.action->hasError, 1);
        EXPECT_TRUE(log.contains(c.logged)) << log.toStdString();
        EXPECT_EQ(run.ctx.log.count("attempt(s) before aborting"), c.retryWarnings) << log.toStdString();
    }
}

// The closed port makes the first connection fail, which puts the run into its 30 second pause
// with retries left.
TEST(SendSMSsmpp, WakeAllEndsARetryPause) {
    SendRun run(QStringLiteral("server='127.0.0.1' port='%1' wait='30'").arg(closedPort()));
    run.add({"4178001", "one"});
    // go() blocks the test's own thread, so the stop has to come from another. The lambda uses
    // locals by reference and must be joined before they go out of scope.
    std::thread stopper([&] {
        QThread::msleep(300);
        // The state is set before the wake-up, so that the woken action finds the stop request
        // instead of trying again.
        run.ctx.gp.runState = GlobalParameters::Stopping;
        run.action->wakeAll();
    });
    QElapsedTimer t;
    t.start();
    run.go();
    stopper.join();
    // Far below the 30 second pause, so passing means the pause was cut short.
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_TRUE(run.feed.out.empty());
    // A requested stop is not an error, though the unsent row is not published.
    EXPECT_EQ(run.action->hasError, 0);
}

TEST(SendSMSsmpp, LongTextsBySplitStrategy) {
    // 200 characters exceed the 160 that one SMS holds in the GSM alphabet.
    const QString longText(200, QLatin1Char('a'));
    {
        SCOPED_TRACE("skipped");
        SmppPeer peer;
        ASSERT_PEER(peer);
        SendRun run(serverAt(peer.port(), "splitStrategy='1'"));
        run.add({"4178001", longText});
        run.add({"4178002", "short"});
        run.go();
        EXPECT_EQ(run.added(), QList<QStringList>({{"", "SKIPPED"}, {"msg-1", "OK"}}));
        // added() shows an empty string here, so the null is checked on the published cell itself.
        EXPECT_TRUE(run.feed.out[0][2].isNull());  // no identifier: the missing cell
        // The long text was held back before sending; the one submit is the short row.
        EXPECT_EQ(peer.records("submit_sm").size(), 1);
    }
    {
        SCOPED_TRACE("stops");
        SmppPeer peer;
        ASSERT_PEER(peer);
        SendRun run(serverAt(peer.port(), "splitStrategy='0'"));
        run.add({"4178001", longText});
        run.go();
        EXPECT_TRUE(run.feed.out.empty());
        EXPECT_EQ(run.action->hasError, 1);
        EXPECT_EQ(run.ctx.log.levelOf("ERROR: sending message 1 (sms to '4178001' failed) because the message is too "
                                      "long (more than 1 SMS).\n"),
                  1);
    }
}

// SMPP address fields hold 20 characters and a closing zero. The 21-character numbers are one over
// the limit, and the 20-character one in the last row must still pass.
TEST(SendSMSsmpp, RowFieldsSmppCannotCarryFailOnlyTheirRow) {
    SmppPeer peer;
    ASSERT_PEER(peer);
    SendRun run(serverAt(peer.port(), "variableFrom='1'"), {"smsFrom", "smsTo", "smsText"});
    run.add({"4179000", QString(21, QLatin1Char('1')), "too long a recipient"});
    // The zero is added as a QChar because inside a literal it would end the string. Sent as it
    // is, it would cut the recipient to "4178".
    run.add({"4179000", QStringLiteral("4178") + QChar(0) + "1", "zero byte"});
    run.add({QString(21, QLatin1Char('2')), "4178001", "too long a sender"});
    run.add({"4179000", QString(20, QLatin1Char('3')), "longest recipient"});
    run.go();
    EXPECT_EQ(run.action->hasError, 0) << run.ctx.log.all().toStdString();
    EXPECT_EQ(run.added(),
              QList<QStringList>(
                  {{"ERROR: the destination address is longer than SMPP 3.4 allows (20 characters)", "ERROR"},
                   {"ERROR: the destination address holds a zero byte, which SMPP 3.4 cannot carry", "ERROR"},
                   {"ERROR: the source address is longer than SMPP 3.4 allows (20 characters)", "ERROR"},
                   {"msg-1", "OK"}}));
    // The faulty rows did not cost the connection, so the good row went out on the same bind.
    EXPECT_EQ(peer.records("bind_transmitter").size(), 1);
}

// The four scenes share one server, and the count at the end proves that just one row of them all
// was submitted.
TEST(SendSMSsmpp, NoRemoteWorkAndRowSelection) {
    SmppPeer peer;
    ASSERT_PEER(peer);
    {
        SCOPED_TRACE("no remote work");
        SendRun run(serverAt(peer.port()));
        // Rows are still published with both added columns, but nothing is sent.
        run.ctx.gp.noRemoteWork = 1;
        run.add({"4178001", "one"});
        run.add({"4178002", "two"});
        run.go();
        EXPECT_EQ(run.added(), QList<QStringList>({{"", "SKIPPED"}, {"", "SKIPPED"}}));
        EXPECT_EQ(run.feed.outColumns.mid(2), QStringList({"SMSC_SMS_ID", "SMSC_SMS_STATUS"}));
    }
    {
        SCOPED_TRACE("selection");
        SendRun run(serverAt(peer.port(), "writeAllRows='0' testCol='pick' testValue='yes'"),
                {"smsTo", "smsText", "pick"});
        run.add({"4178001", "one", "no"});
        run.add({"4178002", "two", "yes"});
        // The comparison with testValue is case-sensitive, so "Yes" is skipped.
        run.add({"4178003", "three", "Yes"});
        run.go();
        EXPECT_EQ(run.added(), QList<QStringList>({{"", "SKIPPED"}, {"msg-1", "OK"}, {"", "SKIPPED"}}));
    }
    {
        SCOPED_TRACE("missing test column");
        SendRun run(serverAt(peer.port(), "writeAllRows='0' testCol='pick'"));
        run.add({"4178001", "one"});
        run.go();
        EXPECT_TRUE(run.feed.out.empty());
        EXPECT_EQ(run.ctx.log.levelOf("\nERROR SendSMSSMPP: cannot find column 'pick' to test\n"), 1);
    }
    {
        SCOPED_TRACE("missing recipient column");
        SendRun run(serverAt(peer.port()), {"number", "smsText"});
        run.add({"4178001", "one"});
        run.go();
        EXPECT_TRUE(run.feed.out.empty());
        EXPECT_EQ(run.ctx.log.levelOf("ERROR: no recipient?\n"), 1);
    }
    // Covers all the scenes above: the single submit is the row picked by "yes".
    const QList<QJsonObject> submits = peer.records("submit_sm");
    ASSERT_EQ(submits.size(), 1);
    EXPECT_EQ(submits[0].value("fields").toObject().value("destination_addr").toString(), "4178002");
}

TEST(SendSMSsmpp, SettingsSaveOnlyWhatDiffersAndKeepThePasswordProtected) {
    // An empty node leaves each setting at its default, and a default is not written, so the saved
    // element carries just its version.
    ActionSendSMSsmpp defaults(XMLNode::emptyNode(), nullptr);
    EXPECT_EQ(defaults.nMaxRetry, 5);
    EXPECT_EQ(defaults.wait, 10);
    EXPECT_EQ(defaults.splitStrategy, 3);
    EXPECT_EQ(saved(defaults), QStringLiteral("<SendSMSsmpp version='2.08'/>\n"));

    // systemType and to are given their default values and so vanish on saving, while the others
    // stay. They are written in the action's own order, not in the order given here.
    ActionSendSMSsmpp five(element("SendSMSsmpp", "bTON='3' bNPI='2' fromNPI='0' toNPI='0' validityDays='7' "
                                                  "systemType='SMPP' to='smsTo'"),
                           nullptr);
    const QString text = saved(five);
    EXPECT_EQ(text, QStringLiteral("<SendSMSsmpp version='2.08' validityDays='7' bTON='3' bNPI='2' fromNPI='0' "
                                   "toNPI='0'/>\n"));
    ActionSendSMSsmpp back(XMLNode::parseString(text), nullptr);
    EXPECT_EQ(saved(back), text);
    // The list position is what is stored, not the 3 sent in the bind, so saving and loading again
    // does not shift it.
    EXPECT_EQ(back.bNPI, 2);

    // An older document's unicodeEncoding becomes encoding 1 and is not written back.
    ActionSendSMSsmpp older(element("SendSMSsmpp", "unicodeEncoding='1'"), nullptr);
    EXPECT_EQ(older.encoding, 1);
    EXPECT_EQ(saved(older), QStringLiteral("<SendSMSsmpp version='2.08' encoding='1'/>\n"));

    ActionSendSMSsmpp secret(element("SendSMSsmpp", "login='user' password='s3cret'"), nullptr);
    const QString withSecret = saved(secret);
    EXPECT_FALSE(withSecret.contains("s3cret")) << withSecret.toStdString();
    EXPECT_TRUE(SecretStore::isProtected(attribute(withSecret, "password")));
    // Loading the protected text must give the original password back, or a saved document could
    // no longer log in.
    ActionSendSMSsmpp reopened(XMLNode::parseString(withSecret), nullptr);
    EXPECT_EQ(reopened.password.value(), QStringLiteral("s3cret"));
    EXPECT_EQ(reopened.login, QStringLiteral("user"));
}
