// "SMSQuery" driven row by row as the host does, against the npm SMPP
// server scripted per test.
#include "ActionCheckSMS.h"
#include "SecretStore.h"
#include "SmsActionHarness.h"

#include "../support/QtTestApp.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

using namespace sms_test;

namespace {

// Feeds rows to ActionCheckSMS and checks both ends: the cells added to the rows and the requests
// the scripted SMPP peer recorded. serverAt() builds the connection settings, QueryRun puts them
// into an element and drives the action, and peer.records() returns what arrived for one SMPP
// command. A peer has to be running before its QueryRun is built, because its port is part of the
// settings. Rows are added first and go() then runs them, after which the cells, the log and
// hasError are read.
QUORVANE_TEST_APP(QCoreApplication);

// `more` is pasted in as further XML attributes, so it must be written as name='value' pairs.
QString serverAt(quint16 port, const QString& more = QString()) {
    return QStringLiteral("server='127.0.0.1' port='%1' readTimeOut='3000' wait='1' %2").arg(port).arg(more);
}

// The action adds three cells to each row.
struct QueryRun : quorvane_test::ActionRun<ActionCheckSMS> {
    // The default column has the name that smsID has by default, so a test needs no smsID setting
    // unless it wants the column to be missing.
    QueryRun(const QString& attributes, const QStringList& columns = {"SMSC_SMS_ID"})
        : ActionRun(element("SMSQuery", attributes), columns, 3) {}
};

}  // namespace

TEST(SMSQuery, StatesAsNamesAndAsIntegersAndTheDateCut) {
    struct Case {
        int state;
        const char* name;  // null: the missing cell
    };
    // States 0 and 12 have no name here: as text they give a null cell, while as integers they
    // still come out as "0" and "12".
    const Case cases[] = {{2, "DELIVERED"}, {5, "UNDELIVERABLE"}, {8, "REJECTED"}, {0, nullptr}, {12, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        // A final date of 16 characters comes out cut to its first 12.
        SmppPeer peer({"--query-state", QString::number(c.state), "--query-error", "7", "--final-date", "261227181000004+"});
        ASSERT_PEER(peer);
        // Both modes run against the same peer, which is why two query_sm records are expected
        // after the loop.
        for (bool asText : {true, false}) {
            SCOPED_TRACE(asText ? "text" : "integer");
            QueryRun run(serverAt(peer.port(), QStringLiteral("stateIsText='%1'").arg(asText ? 1 : 0)));
            run.add({"msg-1"});
            run.go();
            ASSERT_EQ(run.feed.out.size(), 1u) << run.ctx.log.all().toStdString();
            EXPECT_EQ(run.feed.outColumns, QStringList({"SMSC_SMS_ID", "SMS_FINAL_DATE", "SMS_STATE", "SMS_ERROR_CODE"}));
            // added() leaves out the input columns, so index 0 is the date, 1 the state and 2 the
            // error code.
            const QStringList cells = run.added()[0];
            // "261227181000004+" loses its last four characters, "004+".
            EXPECT_EQ(cells[0], "261227181000");
            if (!asText) EXPECT_EQ(cells[1], QString::number(c.state));
            else if (c.name) EXPECT_EQ(cells[1], QString::fromLatin1(c.name));
            else EXPECT_TRUE(cells[1].isNull()) << cells[1].toStdString();
            EXPECT_EQ(cells[2], "7");
        }
        const QList<QJsonObject> queries = peer.records("query_sm");
        ASSERT_EQ(queries.size(), 2);
        const QJsonObject f = queries[0].value("fields").toObject();
        EXPECT_EQ(f.value("message_id").toString(), "msg-1");
        EXPECT_EQ(f.value("source_addr_ton").toInt(), 5);
        EXPECT_EQ(f.value("source_addr_npi").toInt(), 0);
    }
}

// A refusal of the query counts as the result of that row, not as a failure of the run: hasError
// stays 0, the row gets its failure cells and the next row is still queried.
TEST(SMSQuery, ARefusedQueryOrABadIdentifierFailsOnlyItsRow) {
    // 0x67: query_sm request failed; 0x0C: the server does not know the id.
    for (const char* status : {"103", "12"}) {
        SCOPED_TRACE(status);
        SmppPeer peer({"--query-status", status});
        ASSERT_PEER(peer);
        QueryRun run(serverAt(peer.port()));
        run.add({"msg-1"});
        run.add({"msg-2"});
        run.go();
        EXPECT_EQ(run.action->hasError, 0) << run.ctx.log.all().toStdString();
        EXPECT_EQ(run.added(), QList<QStringList>({{"", "QUERY REQUEST FAILED", "-1"}, {"", "QUERY REQUEST FAILED", "-1"}}));
        // One bind for two queries shows that the connection is kept after a refusal.
        EXPECT_EQ(peer.records("bind_transmitter").size(), 1);
        EXPECT_EQ(peer.records("query_sm").size(), 2);
    }
}

// Six rows, of which one reaches the server. A null, empty or "ERROR: ..." identifier gives a null
// state; an identifier or sender that is too long gives the failure text instead. None of them
// stops the run or keeps the last row from being answered.
TEST(SMSQuery, RowsWithoutAUsableIdentifierAreNotQueried) {
    SmppPeer peer;
    ASSERT_PEER(peer);
    // With variableFrom='1' the sender is taken from the smsFrom column, as the source_addr check
    // at the end confirms.
    QueryRun run(serverAt(peer.port(), "variableFrom='1'"), {"SMSC_SMS_ID", "smsFrom"});
    run.add({QString(), "4179000"});
    run.add({"", "4179000"});
    run.add({"ERROR: Invalid Dest Addr", "4179000"});
    // SMPP counts the terminating null in its field sizes: message_id has 65 octets and
    // source_addr 21, so 64 and 20 characters fit. The values here and in the next row are one
    // character too long.
    run.add({QString(65, QLatin1Char('m')), "4179000"});  // longer than SMPP's message_id
    run.add({"msg-1", QString(21, QLatin1Char('1'))});       // a sender SMPP cannot carry
    run.add({"msg-2", "4179000"});
    run.go();
    EXPECT_EQ(run.action->hasError, 0) << run.ctx.log.all().toStdString();
    const QList<QStringList> cells = run.added();
    ASSERT_EQ(cells.size(), 6);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cells[i][0], "");
        EXPECT_TRUE(cells[i][1].isNull());
        EXPECT_EQ(cells[i][2], "-1");
    }
    EXPECT_EQ(cells[3], QStringList({"", "QUERY REQUEST FAILED", "-1"}));
    EXPECT_EQ(cells[4], QStringList({"", "QUERY REQUEST FAILED", "-1"}));
    EXPECT_EQ(cells[5], QStringList({"261227181000", "DELIVERED", "0"}));
    const QList<QJsonObject> queries = peer.records("query_sm");
    ASSERT_EQ(queries.size(), 1);
    EXPECT_EQ(queries[0].value("fields").toObject().value("message_id").toString(), "msg-2");
    EXPECT_EQ(queries[0].value("fields").toObject().value("source_addr").toString(), "4179000");
}

// Both refusals end the run alike: no row comes out, hasError is 1 and no query is sent. They
// differ in the logged text and in whether a bind reached the peer.
TEST(SMSQuery, ABindRefusedStopsTheRunWithoutShowingThePassword) {
    // Refused by the server, or by the client before anything is sent: the
    // text tells which.
    struct Case {
        const char* name;
        QStringList peerArgs;
        // "pw1456789" has 9 characters, one more than the 8 allowed, so the client gives up before
        // it binds.
        const char* password;
        const char* logged;
        int binds;
    };
    const Case cases[] = {
        {"by the server", {"--bind-status", "14"}, "pw1", "SMSQuery ERROR: Invalid Password", 1},
        {"too long for SMPP", {}, "pw1456789", "SMSQuery ERROR: the password is longer than SMPP 3.4 allows (8 characters)",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmppPeer peer(c.peerArgs);
        ASSERT_PEER(peer);
        QueryRun run(serverAt(peer.port(), QStringLiteral("login='user' password='%1'").arg(c.password)));
        run.add({"msg-1"});
        run.go();
        EXPECT_TRUE(run.feed.out.empty());
        EXPECT_EQ(run.action->hasError, 1);
        EXPECT_EQ(run.ctx.log.levelOf(c.logged), 1) << run.ctx.log.all().toStdString();
        // The whole log is searched, not just the error line, so a password in some other message
        // fails the test too.
        EXPECT_FALSE(run.ctx.log.all().contains(c.password));
        EXPECT_EQ(peer.records("bind_transmitter").size(), c.binds);
        EXPECT_EQ(peer.records("query_sm").size(), 0);
    }
}

// With nMaxRetry='1' the first failure for message 1 leaves one attempt and the second uses it up,
// which makes two connection errors. Rows 2 and 3 are then marked without another one, so the
// count stays at 2 for three rows.
TEST(SMSQuery, AnUnreachableServerInContinueModeMarksEveryRowOnce) {
    for (bool asText : {true, false}) {
        SCOPED_TRACE(asText ? "text" : "integer");
        // serverAt() is not used because it sets wait='1'; with wait='0' there is no pause between
        // the attempts.
        QueryRun run(QStringLiteral("server='127.0.0.1' port='%1' nMaxRetry='1' wait='0' noAbort='1' stateIsText='%2'")
                         .arg(closedPort())
                         .arg(asText ? 1 : 0));
        run.add({"msg-1"});
        run.add({"msg-2"});
        run.add({"msg-3"});
        run.go();
        EXPECT_EQ(run.action->hasError, 0);
        EXPECT_EQ(run.ctx.log.count("SMSQuery ERROR: Could not connect to SMPP server"), 2);
        EXPECT_EQ(run.ctx.log.count("WARNING: Querying message 1 failed (still 1 attempt(s) before aborting)"), 1);
        EXPECT_EQ(run.ctx.log.levelOf("WARNING: Querying message 1 (SMSid 'msg-1' failed).\nReturning NULL status"), 1);
        const QList<QStringList> cells = run.added();
        ASSERT_EQ(cells.size(), 3);
        for (const QStringList& c : cells) {
            // The date is null here, unlike the empty date of a refused or skipped query. The
            // unknown state is null as text but "-1" as an integer.
            EXPECT_TRUE(c[0].isNull());
            if (asText) EXPECT_TRUE(c[1].isNull());
            else EXPECT_EQ(c[1], "-1");
            EXPECT_EQ(c[2], "-1");
        }
    }
}

TEST(SMSQuery, AStopEndsAQueryTheSmscNeverAnswers) {
    SmppPeer peer({"--silent-on-query", "1"});
    ASSERT_PEER(peer);
    QueryRun run(QStringLiteral("server='127.0.0.1' port='%1' readTimeOut='20000'").arg(peer.port()));
    run.add({"msg-1"});
    QElapsedTimer sinceStop;
    std::thread stopper([&] {
        QThread::msleep(500);
        sinceStop.start();
        run.ctx.gp.runState = GlobalParameters::Stopping;
        run.action->wakeAll();
    });
    run.go();
    stopper.join();
    EXPECT_LT(sinceStop.elapsed(), 1000);
    EXPECT_TRUE(run.feed.out.empty());
    EXPECT_EQ(run.action->hasError, 0);
    EXPECT_FALSE(run.ctx.log.all().contains("Read Error")) << run.ctx.log.all().toStdString();
    EXPECT_EQ(peer.records("query_sm").size(), 1);
}

TEST(SMSQuery, NoRemoteWorkAndAMissingIdentifierColumn) {
    {
        SCOPED_TRACE("no remote work");
        // The .invalid domain is reserved and does not resolve, so a clean result shows that no
        // server was needed.
        QueryRun run("server='no-such-host.invalid'");
        // Has to be set before go(), which is when the rows are processed.
        run.ctx.gp.noRemoteWork = 1;
        run.add({"msg-1"});
        run.add({"msg-2"});
        run.go();
        EXPECT_EQ(run.action->hasError, 0);
        ASSERT_EQ(run.feed.out.size(), 2u);
        for (const QStringList& c : run.added()) {
            // A null QString compares equal to "", so the isNull() check below is needed to show
            // that the cell is empty and not null.
            EXPECT_EQ(c[0], "");
            EXPECT_FALSE(c[0].isNull());
            EXPECT_TRUE(c[1].isNull());
            EXPECT_EQ(c[2], "-1");
        }
    }
    {
        SCOPED_TRACE("missing column");
        // The only input column is "id", so the default smsID finds no match. The run fails and
        // the row is not passed on.
        QueryRun run("server='no-such-host.invalid'", {"id"});
        run.add({"msg-1"});
        run.go();
        EXPECT_TRUE(run.feed.out.empty());
        EXPECT_EQ(run.ctx.log.levelOf("ERROR: no SMSC SMS ID ?\n"), 1);
        EXPECT_EQ(run.action->hasError, 1);
    }
}

TEST(SMSQuery, SettingsSaveOnlyWhatDiffersAndKeepThePasswordProtected) {
    // An empty node leaves every setting at its default, so saving it writes the version and
    // nothing else.
    ActionCheckSMS defaults(XMLNode::emptyNode(), nullptr);
    EXPECT_EQ(defaults.smsID, QStringLiteral("SMSC_SMS_ID"));
    EXPECT_TRUE(defaults.stateIsText);
    EXPECT_EQ(defaults.nMaxRetry, 5);
    EXPECT_EQ(defaults.actionKind, 1);
    EXPECT_EQ(defaults.actionSubKind, 0);
    EXPECT_EQ(defaults.getTags(), QStringList({"Uncommon"}));
    EXPECT_EQ(saved(defaults), QStringLiteral("<SMSQuery version='2.08'/>\n"));

    // port='2775' is given too, yet the expected text goes straight from stateIsText to wait.
    ActionCheckSMS changed(element("SMSQuery", "smsID='smsc_sms_id' stateIsText='0' port='2775' wait='3' "
                                               "login='user' password='s3cret'"),
                           nullptr);
    const QString text = saved(changed);
    // The comparison stops at the opening quote of the password, because what follows is its
    // protected form.
    EXPECT_TRUE(text.startsWith("<SMSQuery version='2.08' smsID='smsc_sms_id' stateIsText='0' wait='3' "
                                "login='user' password='"))
        << text.toStdString();
    EXPECT_FALSE(text.contains("s3cret"));
    EXPECT_TRUE(SecretStore::isProtected(attribute(text, "password")));
    ActionCheckSMS back(XMLNode::parseString(text), nullptr);
    EXPECT_EQ(back.password.value(), QStringLiteral("s3cret"));
    // Loading and saving again must give the same text, protected password included.
    EXPECT_EQ(saved(back), text);
}
