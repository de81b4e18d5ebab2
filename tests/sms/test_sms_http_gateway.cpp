// SendSMSHttp against the stand-in gateway: the request bytes of each kind of
// gateway, and how replies are judged.
#include "SmsHttpTestSupport.h"
#include "../support/QtTestApp.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <gtest/gtest.h>

using namespace sms_http_test;

namespace {

// Sends rows over a local TCP connection and looks at both ends of it: the raw bytes the gateway
// received, and the status and log lines the action makes of the scripted reply. Each case has its
// own context, gateway and action, so no failure state carries over. Most failure tests use
// nMaxRetry='0' with has2Pins='1', which gives one attempt and still publishes the row. No icon is
// drawn, so a core application is enough.
QUORVANE_TEST_APP(QCoreApplication);

// The space, the ampersand and the non-ASCII letter all change when encoded for a URL. The tests
// also search the log for this unencoded form, which must not appear there.
const QString kPassword = QStringLiteral("pa ss&wörd");

struct RequestCase {
    const char* label;
    const char* settings;
    QStringList columns;
    QStringList row;
    QByteArray expected;
    int warnings;  // WARNING lines expected in the log
};

}  // namespace

TEST(SmsHttpRequest, BytesOfEachGatewayKind) {
    const QStringList plain = {"smsTo", "smsText"};
    // The text mixes characters that would break a query string with ones that need care: & and =
    // must be escaped, the euro sign becomes the three UTF-8 bytes E2 82 AC, and ~ stays as it is.
    const QStringList row = {"+49 170 1234567", "Hi & 20€ = ok~"};
    // A space is sent as %20, not as +, and a real plus sign as %2B.
    const QByteArray to = "%2B49%20170%201234567";
    const QByteArray text = "Hi%20%26%2020%E2%82%AC%20%3D%20ok~";
    const QByteArray head = " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // The digit opening each label is the protocol. Basic authorisation encodes "me:p:w" as
    // bWU6cDp3, and an empty log-in and password still leave ":", which is Og==. With a class per
    // row, the column's 1 wins over globalClass 2. The two warnings come from a missing sender
    // column and a missing class column; from='' asks for no sender and so adds none.
    const RequestCase cases[] = {
        {"1: password only", "protocol='1' login='nobody' password='pa ss&amp;wörd'", plain, row,
         "GET /sendsms?password=pa%20ss%26w%C3%B6rd&phone=" + to + "&text=" + text + head, 0},
        {"1: no log-in", "hasLogin='0' password='x'", plain, row, "GET /sendsms?phone=" + to + "&text=" + text + head,
         0},
        {"2: Basic authorisation of log-in:password", "protocol='2' login='me' password='p:w'", plain, row,
         "GET /send.html?smstype=sms&smsto=" + to + "&smsbody=" + text +
             " HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic bWU6cDp3\r\n\r\n",
         0},
        {"2: empty log-in and password still authorise", "protocol='2'", plain, row,
         "GET /send.html?smstype=sms&smsto=" + to + "&smsbody=" + text +
             " HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic Og==\r\n\r\n",
         0},
        {"2: no log-in", "protocol='2' hasLogin='0' login='me'", plain, row,
         "GET /send.html?smstype=sms&smsto=" + to + "&smsbody=" + text + head, 0},
        {"0: log-in, class for all, URL options as typed, sender",
         "protocol='0' login='tester' password='pa ss&amp;wörd' globalClass='0' urlOption='dlr-mask=31&amp;coding=2'",
         {"smsTo", "smsText", "smsFrom"}, {"+49 170 1234567", "Hi & 20€ = ok~", "Quorvane Ltd"},
         "GET /cgi-bin/sendsms?username=tester&password=pa%20ss%26w%C3%B6rd&mclass=0&dlr-mask=31&coding=2&to=" + to +
             "&text=" + text + "&from=Quorvane%20Ltd" + head,
         0},
        {"0: a class per row, after the text; the sender column missing", "protocol='0' hasLogin='0' variableClass='1' globalClass='2'",
         {"smsTo", "smsText", "smsClass:int"}, {"+49 170 1234567", "Hi & 20€ = ok~", "1"},
         "GET /cgi-bin/sendsms?to=" + to + "&text=" + text + "&mclass=1" + head, 1},
        {"0: the class column missing: no class at all", "protocol='0' hasLogin='0' variableClass='1' from=''", plain,
         row, "GET /cgi-bin/sendsms?to=" + to + "&text=" + text + head, 1},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.label);
        RunContext run;
        Gateway gateway(QStringLiteral("202"));
        ASSERT_TRUE(gateway.ok()) << gateway.error().toStdString();
        RowFeeder feed(c.columns);
        feed.add(c.row);
        // The settings hold a non-ASCII letter, so they are decoded as UTF-8 and not as Latin-1
        // like the plain ones elsewhere.
        ActionSendSMS action(element(at(gateway.port(), QString::fromUtf8(c.settings))), &run.gp);
        feed.runToEnd(&action);
        ASSERT_EQ(feed.out.size(), 1u) << run.log.all().toStdString();
        EXPECT_EQ(feed.out[0].last(), QStringLiteral("OK"));
        const auto requests = gateway.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].bytes, c.expected);
        EXPECT_EQ(run.log.count(QStringLiteral("WARNING")), c.warnings) << run.log.all().toStdString();
        // hasWarning is a flag and not a counter.
        EXPECT_EQ(action.hasWarning, c.warnings ? 1 : 0);
        EXPECT_FALSE(run.log.all().contains(kPassword));
    }
}

TEST(SmsHttpRequest, HostLineCarriesTheServerAsTyped) {
    RunContext run;
    Gateway gateway;
    ASSERT_TRUE(gateway.ok()) << gateway.error().toStdString();
    RowFeeder feed({"smsTo", "smsText"});
    feed.add({"1", "a"});
    // The padded address still reaches the local gateway, but the Host line must repeat the
    // setting instead of a normalised 127.0.0.1.
    ActionSendSMS action(element(QStringLiteral("server='127.000.000.001' port='%1'").arg(gateway.port())), &run.gp);
    feed.runToEnd(&action);
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 1u) << run.log.all().toStdString();
    EXPECT_TRUE(requests[0].bytes.endsWith(" HTTP/1.0\r\nHost: 127.000.000.001\r\n\r\n"));
}

namespace {
struct ReplyCase {
    const char* replies;
    const char* status;
    const char* logged;  // a warning the attempt logs; empty: none
};
}  // namespace

TEST(SmsHttpReply, EveryTwoHundredIsSuccessOtherRepliesFail) {
    // 300 is the first code above the accepted range. A reply too short to judge and a closed
    // connection share one message, while silence runs into the read timeout and is reported as a
    // TCP/IP error.
    const ReplyCase cases[] = {
        {"200", "OK", ""},
        {"202", "OK", ""},  // what a real cgi-bin gateway answers for an accepted message
        {"204", "OK", ""},
        {"split", "OK", ""},    // "HTTP/1.0 2" first, "00 OK" later
        {"open200", "OK", ""},  // the rest of the reply is not awaited
        {"401", "CONNECTION ERROR", "WARNING: HTTP Error: HTTP/1.0 401 Unauthorized\r\n"},
        {"300", "CONNECTION ERROR", "WARNING: HTTP Error: HTTP/1.0 300 Status"},
        {"short", "CONNECTION ERROR", "WARNING: HTTP Error: response too short or no response"},
        {"close", "CONNECTION ERROR", "WARNING: HTTP Error: response too short or no response"},
        {"silence", "CONNECTION ERROR", "WARNING: TCP/IP Read Error: "},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.replies);
        RunContext run;
        Gateway gateway(QString::fromLatin1(c.replies));
        ASSERT_TRUE(gateway.ok()) << gateway.error().toStdString();
        RowFeeder feed({"smsTo", "smsText"});
        feed.add({"+1", "a"});
        ActionSendSMS action(
            element(at(gateway.port(), QStringLiteral("nMaxRetry='0' has2Pins='1' connectionTimeOut='1500' "
                                                      "password='pa ss&amp;wörd'"))),
            &run.gp);
        QElapsedTimer clock;
        clock.start();
        feed.runToEnd(&action);
        ASSERT_EQ(feed.out.size(), 1u) << run.log.all().toStdString();
        EXPECT_EQ(feed.out[0].last(), QString::fromLatin1(c.status)) << run.log.all().toStdString();
        EXPECT_EQ(gateway.requests().size(), 1u);
        // The limit of 1400 ms lies below the 1500 ms timeout, so a reply on a connection left
        // open cannot pass by waiting for the timeout. Only silence gets that time on top, 2900 ms
        // in all.
        EXPECT_LT(clock.elapsed(), 1400 + (QByteArray(c.replies) == "silence" ? 1500 : 0));
        if (*c.logged) {
            ASSERT_GE(run.log.texts.size(), 1);
            // The attempt's own warning comes first in the log, before any message about giving
            // up. Only its start is compared, because socket errors end in varying text.
            EXPECT_TRUE(run.log.texts[0].startsWith(QString::fromLatin1(c.logged))) << run.log.all().toStdString();
            EXPECT_EQ(run.log.levels[0], 2);
        } else {
            EXPECT_EQ(run.log.texts.size(), 0) << run.log.all().toStdString();
        }
        EXPECT_FALSE(run.log.all().contains(kPassword));
        EXPECT_EQ(run.gp.runState.load(), int(GlobalParameters::Running));
    }
}

TEST(SmsHttpReply, StatusCodeIsTheNumberAtOffsetNine) {
    // "HTTP/1.0 " is nine characters long, so the number is read from there. Blanks and a sign
    // before it are accepted, text without digits gives 0, and a number too large stops at
    // 1000000000.
    struct {
        QByteArray reply;
        int code;
    } cases[] = {
        {"HTTP/1.0 200 OK", 200}, {"HTTP/1.1 202 Accepted", 202}, {"HTTP/1.0    401 x", 401},
        {"HTTP/1.0 +200", 200},   {"HTTP/1.0 -5", -5},            {"HTTP/1.0 OK", 0},
        {"HTTP/1.0 ", 0},         {"HTTP/1.0 20", 20},            {"HTTP/1.0 99999999999999", 1000000000},
    };
    for (const auto& c : cases) EXPECT_EQ(HttpGatewayRequest::statusCode(c.reply), c.code) << c.reply.constData();
}

TEST(SmsHttpReply, NoListenerIsAConnectError) {
    // Listening without a port number lets the system pick a free one; once the probe is closed,
    // nobody listens there and connecting fails.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    RunContext run;
    RowFeeder feed({"smsTo", "smsText"});
    feed.add({"+1", "a"});
    feed.add({"+2", "b"});
    ActionSendSMS action(element(at(port, QStringLiteral("nMaxRetry='0' has2Pins='1'"))), &run.gp);
    feed.runToEnd(&action);
    ASSERT_EQ(feed.out.size(), 2u);
    EXPECT_EQ(feed.out[0].last(), QStringLiteral("CONNECTION ERROR"));
    EXPECT_EQ(feed.out[1].last(), QStringLiteral("CONNECTION ERROR"));
    // Two lines for two rows: the connect error and the give-up warning both belong to the first
    // row, so the second was marked without another connection attempt.
    ASSERT_EQ(run.log.texts.size(), 2) << run.log.all().toStdString();
    EXPECT_TRUE(run.log.texts[0].startsWith(QStringLiteral("WARNING: TCP/IP Connect Error: "))) << run.log.all().toStdString();
    EXPECT_EQ(run.log.texts[1],
              QStringLiteral("WARNING: sending message 1 (sms to '+1' failed).\nSending remaining sms with status=ERROR.\n"));
}

TEST(SmsHttpRequest, AnUnknownProtocolStopsTheRunBeforeSending) {
    // The numbers just outside the protocols 0 to 2 that the request test covers.
    for (const char* protocol : {"3", "-1"}) {
        SCOPED_TRACE(protocol);
        RunContext run;
        Gateway gateway;
        ASSERT_TRUE(gateway.ok()) << gateway.error().toStdString();
        RowFeeder feed({"smsTo", "smsText"});
        feed.add({"+1", "a"});
        feed.add({"+2", "b"});
        ActionSendSMS action(element(at(gateway.port(), QStringLiteral("protocol='%1'").arg(protocol))), &run.gp);
        feed.runToEnd(&action);
        // Neither row is published, so this is a set-up failure that ends the run, not a failed
        // message.
        EXPECT_TRUE(feed.out.empty());
        EXPECT_TRUE(gateway.requests().empty());
        EXPECT_EQ(action.hasError, 1);
        EXPECT_EQ(run.gp.runState.load(), int(GlobalParameters::Error));
        ASSERT_EQ(run.log.levels.size(), 1);
        EXPECT_EQ(run.log.levels[0], 1);
        // The one error line has to name the number that was set.
        EXPECT_TRUE(run.log.texts[0].contains(QStringLiteral("protocol %1").arg(protocol)));
    }
}
