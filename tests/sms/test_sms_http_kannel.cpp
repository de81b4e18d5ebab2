// SendSMSHttp with protocol 0 through a real Kannel gateway (smsbox and
// bearerbox in front of the npm SMPP server, tests/peers/kannel_peer.py):
// rows sent by the action in-process and by `quorvane run` reach the SMSC
// with their text, sender, recipient and message class, and a wrong
// password is refused and retried as the settings say.
//
// The action sends the text as percent-encoded UTF-8 and names no charset.
// What a user of this gateway (Kannel 1.4.5) then gets:
//   - no urlOption: the gateway reads the text as UTF-8 and sends it in the
//     GSM alphabet. Its characters arrive right, those of the extension
//     table ("€", "{", "~", ...) too; any other character arrives as "?".
//   - urlOption "charset=UTF-8&coding=2": the text goes as UCS-2, and every
//     character arrives right (Cyrillic, CJK and "€" alike).
//   - urlOption "coding=2" alone: the gateway takes the UTF-8 bytes as
//     UCS-2 as they are, and the text arrives garbled.
// A recipient "+4179..." reaches the SMSC as "4179..." with the
// international type of number (1), one without "+" with the national type
// (2), as does a numeric sender; an alphanumeric sender has type 5. An
// accepted message is answered with "202 Accepted", a wrong password with
// "403 Forbidden".
#include "Gsm0338.h"
#include "SecretStore.h"
#include "SmsHttpTestSupport.h"

#include "../peers/KannelPeer.h"
#include "../peers/KannelSuite.h"
#include "../support/QtTestApp.h"
#include "../support/QuorvaneRun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

using namespace sms_http_test;
using quorvane_test::KannelPeer;
using quorvane_test::KannelSubmit;

namespace {

QUORVANE_TEST_APP(QCoreApplication);

// How the text of a submit_sm is compared with the text of the row.
enum class Arrives {
    Gsm,       // data coding 0 or 0xF0 + class: GSM septets, one per byte
    Ucs2,      // data coding 8 or 0x18 + class: UTF-16 big-endian
    Utf8Bytes  // the row's UTF-8 bytes as they are, whatever the coding says
};

::testing::AssertionResult arrivedAs(const KannelSubmit& sm, Arrives how, const QString& expected) {
    QByteArray want;
    switch (how) {
    case Arrives::Gsm: want = gsm0338Encode(expected); break;
    case Arrives::Ucs2:
        for (QChar c : expected) want += char(c.unicode() >> 8), want += char(c.unicode() & 0xFF);
        break;
    case Arrives::Utf8Bytes: want = expected.toUtf8(); break;
    }
    if (sm.shortMessage == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "short_message " << sm.shortMessage.toHex().constData() << ", expected "
                                         << want.toHex().constData();
}

// One gateway for the test program.
class KannelSendSms : public quorvane_test::KannelSuite {
protected:
    // The settings of a protocol 0 action pointed at the gateway, with its
    // sendsms user and `password` (the right one when empty).
    static QString settings(const QString& more, const QString& password = QString()) {
        return QStringLiteral("protocol='0' server='127.0.0.1' port='%1' login='%2' password='%3' %4")
            .arg(kannel->port())
            .arg(kannel->user(), password.isEmpty() ? kannel->password() : password, more);
    }

    // Sends one message with the right password and waits for it: the gateway
    // hands messages to the SMSC in order over its one connection, so once
    // this one has arrived, any message sent before it would be there too.
    static void flush(const QString& destination) {
        RunContext run;
        RowFeeder feed({"smsTo", "smsText", "smsFrom"});
        feed.add({destination, "after", "Quorvane"});
        ActionSendSMS action(element(settings(QString())), &run.gp);
        feed.runToEnd(&action);
        ASSERT_EQ(feed.out.size(), 1u) << run.log.all().toStdString();
        EXPECT_EQ(feed.out[0].last(), QStringLiteral("OK"));
        KannelSubmit sm;
        ASSERT_TRUE(kannel->waitForSubmit(destination, 15000, &sm)) << "the message after never arrived";
    }
};

const QString kGsmText =
    QStringLiteral("Hello @\u00a3$\u00a5 \u00e8\u00e9\u00f9\u00ec\u00f2 \u00c6\u00d8\u00c5 \u00df \u00c4\u00d6\u00dc\u00e4\u00f6\u00fc");
const QString kExtensionTable = QStringLiteral("5 \u20ac {a} [b] ~^|\\");
const QString kBeyondGsm = QStringLiteral("\u041f\u0440\u0438\u0432\u0435\u0442 \u20ac \u65e5\u672c");

TEST_F(KannelSendSms, RowsArriveWithTextSenderRecipientAndClass) {
    struct Row {
        QString to, text, from, messageClass;
        QString destination;  // as it reaches the SMSC
        quint8 destinationTon, sourceTon, dataCoding;  // types of number: 1 international, 2 national, 5 alphanumeric
        QString arriving;
    };
    // Data codings: 0xF0 + class for GSM texts with a message class.
    const std::vector<Row> rows = {
        {"41794000001", kGsmText, "Quorvane", "0", "41794000001", 2, 5, 0xF0, kGsmText},
        {"+41794000002", kExtensionTable, "12345", "1", "41794000002", 1, 2, 0xF1, kExtensionTable},
        {"41794000003", QStringLiteral("a&b=c+d%e #1?\nline 2 / \"x\""), "Quorvane", "3", "41794000003", 2, 5, 0xF3,
         QStringLiteral("a&b=c+d%e #1?\nline 2 / \"x\"")},
        // Without a charset or coding option a character outside the GSM alphabet is lost.
        {"41794000004", kBeyondGsm, "Sender 4", "2", "41794000004", 2, 5, 0xF2,
         QStringLiteral("?????? \u20ac ??")},
    };
    RunContext run;
    RowFeeder feed({"smsTo", "smsText", "smsFrom", "smsClass"});
    for (const Row& r : rows) feed.add({r.to, r.text, r.from, r.messageClass});
    ActionSendSMS action(element(settings(QStringLiteral("variableClass='1'"))), &run.gp);
    feed.runToEnd(&action);
    EXPECT_EQ(action.hasError, 0);
    EXPECT_EQ(action.hasWarning, 0);
    EXPECT_EQ(run.log.texts.size(), 0) << run.log.all().toStdString();
    ASSERT_EQ(feed.out.size(), rows.size());

    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.destination.toStdString());
        EXPECT_EQ(feed.out[i], QStringList({r.to, r.text, r.from, r.messageClass, "OK"}));
        KannelSubmit sm;
        ASSERT_TRUE(kannel->waitForSubmit(r.destination, 15000, &sm)) << "nothing reached the SMSC";
        EXPECT_EQ(sm.source, r.from.toUtf8());
        EXPECT_EQ(sm.sourceTon, r.sourceTon);
        EXPECT_EQ(sm.destinationTon, r.destinationTon);
        EXPECT_EQ(sm.dataCoding, r.dataCoding);
        EXPECT_TRUE(arrivedAs(sm, Arrives::Gsm, r.arriving));
    }
    // The gateway's "202 Accepted" counts as sent: no row went out twice.
    for (const Row& r : rows) EXPECT_EQ(kannel->submitsTo(r.destination).size(), 1) << r.destination.toStdString();
}

struct Option {
    const char* name;
    const char* settings;  // urlOption and class
    const char* to;
    QString text;
    quint8 dataCoding;
    Arrives arrives;
    QString arriving;
};
void PrintTo(const Option& c, std::ostream* os) { *os << c.name; }

class KannelUrlOption : public KannelSendSms, public ::testing::WithParamInterface<Option> {};

// Data codings: 0x00 GSM, 0x08 UCS-2, 0x18 + class UCS-2 with a class.
INSTANTIATE_TEST_SUITE_P(Texts, KannelUrlOption,
    ::testing::Values(
        Option{"NoneKeepsGsmAndTheEuro", "", "41795000001", kBeyondGsm, 0x00, Arrives::Gsm, QStringLiteral("?????? \u20ac ??")},
        Option{"CharsetAndUcs2", "urlOption='charset=UTF-8&amp;coding=2'", "41795000002", kBeyondGsm, 0x08, Arrives::Ucs2,
               kBeyondGsm},
        Option{"CharsetAndUcs2WithFixedClass", "urlOption='charset=UTF-8&amp;coding=2' globalClass='0'", "41795000003", kBeyondGsm,
               0x18, Arrives::Ucs2, kBeyondGsm},
        Option{"Ucs2AloneGarblesTheText", "urlOption='coding=2'", "41795000004", QStringLiteral("5 \u20ac"), 0x08,
               Arrives::Utf8Bytes, QStringLiteral("5 \u20ac")}),
    [](const ::testing::TestParamInfo<Option>& info) { return std::string(info.param.name); });

TEST_P(KannelUrlOption, DecidesHowTheTextArrives) {
    const Option& c = GetParam();
    const QString to = QString::fromLatin1(c.to);
    RunContext run;
    RowFeeder feed({"smsTo", "smsText", "smsFrom"});
    feed.add({to, c.text, "Quorvane"});
    ActionSendSMS action(element(settings(QString::fromLatin1(c.settings))), &run.gp);
    feed.runToEnd(&action);
    ASSERT_EQ(feed.out.size(), 1u) << run.log.all().toStdString();
    EXPECT_EQ(feed.out[0].last(), QStringLiteral("OK"));
    KannelSubmit sm;
    ASSERT_TRUE(kannel->waitForSubmit(to, 15000, &sm)) << "nothing reached the SMSC";
    EXPECT_EQ(sm.dataCoding, c.dataCoding);
    EXPECT_TRUE(arrivedAs(sm, c.arrives, c.arriving));
}

TEST_F(KannelSendSms, WrongPasswordIsRefusedAndRetriedAsTheSettingsSay) {
    struct Case {
        const char* label;
        const char* settings;
        QStringList recipients;
        int refusals;            // attempts, each answered "403 Forbidden"
        QStringList retryParts;  // the "still N" of each retry warning
        QStringList statuses;    // of the rows; empty: none published (stop mode)
    };
    const Case cases[] = {
        {"continue mode", "nMaxRetry='2' wait='1' has2Pins='1'", {"41796000001", "41796000002"}, 3,
         {"still 2", "still 1"}, {"CONNECTION ERROR", "CONNECTION ERROR"}},
        {"stop mode", "nMaxRetry='0'", {"+41796000003", "41796000004"}, 1, {}, {}},
    };
    const QString wrong = QStringLiteral("not-") + kannel->password();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RunContext run;
        RowFeeder feed({"smsTo", "smsText", "smsFrom"});
        for (const QString& to : c.recipients) feed.add({to, "refused", "Quorvane"});
        ActionSendSMS action(element(settings(QString::fromLatin1(c.settings), wrong)), &run.gp);
        feed.runToEnd(&action);

        EXPECT_EQ(run.log.count(QStringLiteral("WARNING: HTTP Error: HTTP/1.0 403 Forbidden")), c.refusals)
            << run.log.all().toStdString();
        EXPECT_EQ(run.log.count(QStringLiteral("Waiting 1 seconds before attempting again...")), c.retryParts.size());
        for (const QString& part : c.retryParts) EXPECT_EQ(run.log.count(part), 1) << part.toStdString();
        EXPECT_FALSE(run.log.all().contains(wrong));
        EXPECT_FALSE(run.log.all().contains(kannel->password()));
        if (c.statuses.isEmpty()) {
            EXPECT_TRUE(feed.out.empty());
            EXPECT_EQ(action.hasError, 1);
            EXPECT_EQ(run.gp.runState.load(), int(GlobalParameters::Error));
            EXPECT_EQ(run.log.texts.last(),
                      QStringLiteral("ERROR: sending message 1 (sms to '%1' failed).\n").arg(c.recipients[0]));
        } else {
            QStringList statuses;
            for (const QStringList& r : feed.out) statuses << r.last();
            EXPECT_EQ(statuses, c.statuses);
            EXPECT_EQ(action.hasError, 0);
        }
    }
    flush(QStringLiteral("41796000009"));
    for (const Case& c : cases)
        for (QString to : c.recipients)
            EXPECT_TRUE(kannel->submitsTo(to.remove(QLatin1Char('+'))).isEmpty()) << to.toStdString();
}

// ---------------------------------------------------------------- through the runner

using quorvane_test::RunResult;

RunResult runGraph(const QTemporaryDir& dir, const QStringList& args) {
    return quorvane_test::runQuorvane(QStringList{QStringLiteral("run")} + args, {}, dir.path(), 90000);
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A graph of one SendSMSHttp action named "sms"; the password is stored in
// its protected form, as the panel saves it.
QByteArray graph(const KannelPeer& kannel, const QString& password, const QString& more) {
    bool ok = false;
    const QString stored = SecretStore::protect(password, &ok);
    EXPECT_TRUE(ok);
    return QStringLiteral(
               "<Graph>\n"
               "  <SendSMSHttp node='sms' protocol='0' variableClass='1' server='127.0.0.1' port='%1' login='%2' "
               "password='%3' %4/>\n"
               "</Graph>\n")
        .arg(kannel.port())
        .arg(kannel.user(), stored, more)
        .toUtf8();
}

TEST_F(KannelSendSms, QuorvaneRunSendsTheRowsOfACsvTable) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("in.csv")), out = dir.filePath(QStringLiteral("out.csv"));
    const QString graphFile = dir.filePath(QStringLiteral("g.xml"));
    // The class column holds numbers: the action reads its cells as text.
    const QByteArray table = QStringLiteral(
                                 "smsTo,smsText,smsFrom,smsClass:int\n"
                                 "+41797000001,\"Price: 5 \u20ac, {ok}\",Quorvane,1\n"
                                 "41797000002,\"two\nlines \u00e9\u00e8\",12345,0\n")
                                 .toUtf8();
    ASSERT_TRUE(writeFile(in, table));
    ASSERT_TRUE(writeFile(graphFile, graph(*kannel, kannel->password(), QString())));

    const RunResult r = runGraph(dir, {graphFile, "--in", "sms=" + in, "--out", "sms=" + out});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(kannel->password()));
    EXPECT_EQ(readFile(out), QStringLiteral("smsTo,smsText,smsFrom,smsClass:int,SEND_SMS_STATUS\n"
                                            "+41797000001,\"Price: 5 \u20ac, {ok}\",Quorvane,1,OK\n"
                                            "41797000002,\"two\nlines \u00e9\u00e8\",12345,0,OK\n")
                                 .toUtf8());

    struct Arrival {
        const char* destination;
        QString text;
        const char* source;
        quint8 destinationTon, dataCoding;
    };
    const Arrival arrivals[] = {
        {"41797000001", QStringLiteral("Price: 5 \u20ac, {ok}"), "Quorvane", 1, 0xF1},
        {"41797000002", QStringLiteral("two\nlines \u00e9\u00e8"), "12345", 2, 0xF0},
    };
    for (const Arrival& a : arrivals) {
        SCOPED_TRACE(a.destination);
        KannelSubmit sm;
        ASSERT_TRUE(kannel->waitForSubmit(QString::fromLatin1(a.destination), 15000, &sm));
        EXPECT_EQ(sm.source, QByteArray(a.source));
        EXPECT_EQ(sm.destinationTon, a.destinationTon);
        EXPECT_EQ(sm.dataCoding, a.dataCoding);
        EXPECT_TRUE(arrivedAs(sm, Arrives::Gsm, a.text));
        EXPECT_EQ(kannel->submitsTo(QString::fromLatin1(a.destination)).size(), 1);
    }

    // A wrong password: refused on every attempt, then the run ends in error.
    const QString wrong = QStringLiteral("not-") + kannel->password();
    ASSERT_TRUE(writeFile(in, "smsTo,smsText,smsFrom,smsClass\n41797000003,refused,Quorvane,1\n"));
    ASSERT_TRUE(writeFile(graphFile, graph(*kannel, wrong, QStringLiteral("nMaxRetry='1' wait='0'"))));
    const RunResult refused = runGraph(dir, {graphFile, "--in", "sms=" + in, "--out", "sms=" + out});
    EXPECT_EQ(refused.code, 1) << refused.err.toStdString();
    EXPECT_EQ(refused.err.count(QStringLiteral("[sms] WARNING: HTTP Error: HTTP/1.0 403 Forbidden")), 2)
        << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(QStringLiteral("[sms] ERROR: sending message 1 (sms to '41797000003' failed).")))
        << refused.err.toStdString();
    EXPECT_FALSE(refused.err.contains(wrong));
    EXPECT_FALSE(readFile(graphFile).contains(wrong.toUtf8()));
    EXPECT_FALSE(readFile(out).contains("41797000003"));
    flush(QStringLiteral("41797000009"));
    EXPECT_TRUE(kannel->submitsTo(QStringLiteral("41797000003")).isEmpty());
}

}  // namespace
