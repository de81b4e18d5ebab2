// The "SendEmail" action driven row by row in-process against a real SMTP
// server on loopback (tests/peers/smtp_peer.py: aiosmtpd in its three kinds,
// AUTH PLAIN, recording), and once end to end through `quorvane run`.
// Every received mail is read back by python's email package.
#include "ActionSendEmails.h"
#include "ActionSettings.h"
#include "MainUI.h"
#include "SecretStore.h"

#include "../conventions/RowFeeder.h"
#include "../peers/AssertPeer.h"
#include "../peers/PeerProcess.h"
#include "../peers/SmtpRecordingPeer.h"
#include "../peers/TrustTestCa.h"
#include "MailCheck.h"
#include "../support/QuorvaneRun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include "../support/MessageRecorder.h"
#include "../support/QtTestApp.h"

#include <functional>
#include <memory>
#include <thread>

using namespace quorvane_test;

namespace {

QUORVANE_TEST_APP(QCoreApplication);

// The account that element() puts into the settings and SmtpPeer makes the server ask for. The
// password holds a non-ASCII letter, which is two bytes in UTF-8, so a log-in passes only when
// both ends encode it alike.
const QString kUser = QStringLiteral("mailer");
const QString kPassword = QStringLiteral("s3cret-Pässword");

const TestCertificates& certificates() { return sharedTestCertificates(); }

// The log and every Qt message, with the run context of one run.
class RunLog : public MessageRecorder {
public:
    // The state is set to Running up front, so an Error found after a run was put there by that
    // run. Stop tests change it by hand, and a test that reuses an action after a failure has to
    // set it back.
    RunLog() { gp.runState = GlobalParameters::Running; }
    // Joining the records with line breaks lets one search text span several of them, as the
    // two-line warning with its "Reason:" does.
    QString all() { return recorded().join('\n'); }
    int count(const QString& text) { return all().count(text); }
    bool mentionsSecret() { return mentionsLogin(kUser, kPassword); }
    // makeAction() hands the address of this member to the action, so a RunLog has to be declared
    // before its action and outlive it.
    GlobalParameters gp;
};

// The peer of one kind with AUTH PLAIN for the test account.
struct SmtpPeer : SmtpRecordingPeer {
    // `extra` carries further command-line options such as "--fault". Empty certificate paths are
    // the defaults and are passed on to the base class as they are.
    explicit SmtpPeer(const QString& kind, const QStringList& extra = {}, const QString& cert = QString(),
                      const QString& key = QString())
        : SmtpRecordingPeer(kind, kUser, kPassword, extra, cert, key) {}
    // Reads back every recorded mail and expects each to parse without defects. The checks here do
    // not end the calling test, so the result can be shorter than mails(); a caller checks the
    // size before it indexes.
    QVector<QJsonObject> checked() const {
        QString error;
        const QVector<QJsonObject> all = checkMailFiles(mails(), &error);
        EXPECT_EQ(all.size(), mails().size()) << error.toStdString();
        for (const QJsonObject& r : all)
            EXPECT_TRUE(r.value("defects").toArray().isEmpty()) << jsonStrings(r.value("defects")).join(", ").toStdString();
        return all;
    }
};

// Settings of an action against the peer (log-in as the test user, no
// pauses, no retries), with `extra` attributes (replacing those) and children.
QString element(quint16 port, int encryption, const QString& extra = QString(), const QString& children = QString()) {
    // With "nMaxRetry" at 0 the action makes a single attempt to connect, and with "wait" at 0 it
    // does not pause, so the failure tests stay fast and their counts exact.
    const QList<QPair<QString, QString>> base = {
        {"server", "127.0.0.1"}, {"port", QString::number(port)}, {"encryption", QString::number(encryption)},
        {"login", kUser},        {"password", kPassword},         {"wait", "0"},
        {"nMaxRetry", "0"},      {"connectionTimeOut", "5000"}};
    QString attributes;
    // A default gives way when `extra` has the same name at its start or after a blank, because an
    // element may not hold an attribute twice. For example "nMaxRetry='2' password='wrong'" drops
    // both defaults and keeps the other six. The blank in the pattern keeps a longer name that
    // merely ends in "port" from matching.
    for (const auto& a : base)
        if (!extra.contains(QRegularExpression("(^|\\s)" + a.first + "=")))
            attributes += QStringLiteral(" %1='%2'").arg(a.first, a.second);
    // The arg() with several texts replaces all places in one pass, so a "%1" inside an attribute
    // or child is left alone. Nothing is escaped here; callers pass file names through
    // xmlEscaped() first.
    return QStringLiteral("<SendEmail%1 %2>%3</SendEmail>").arg(attributes, extra, children);
}

// Builds the action from XML text the way a graph would give it. A parse error is reported but
// does not stop the test, so it shows up ahead of the failures that follow from it.
std::unique_ptr<ActionSendEmails> makeAction(RunLog& run, const QString& xml) {
    QString error;
    XMLNode node = XMLNode::parseString(xml, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return std::make_unique<ActionSendEmails>(node, &run.gp);
}

// These are the column names the action looks for when its settings name none, and element() names
// none. The order is that of the cells in row() and of the rows that tests write out by hand.
const QStringList kColumns{"emailFrom", "emailTo", "emailCC", "emailBCC", "emailSubject", "emailMessage"};

// The two empty cells are Cc and Bcc. The body follows from the subject, so a test needs to tell
// its mails apart by subject alone.
QStringList row(const QString& to, const QString& subject, const QString& from = "Sender <sender@example.org>") {
    return {from, to, "", "", subject, "body of " + subject};
}

// Takes the last cell of each output row, which is EMAIL_STATUS because the action appends that
// column after the input columns. A run that ended before its first row gives an empty list.
QStringList statuses(const RowFeeder& feeder) {
    QStringList out;
    for (const QStringList& r : feeder.out) out << r.last();
    return out;
}

// The QFile is closed when the function returns, so the bytes are on disk before the caller passes
// the path on. The file lives as long as `dir` does.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

QString xmlEscaped(QString s) {
    // The ampersand goes first, or the "&" of the entities added after it would be escaped again.
    // The apostrophe matters because the tests write attributes in single quotes; a double quote
    // can stay as it is.
    return s.replace("&", "&amp;").replace("'", "&apos;").replace("<", "&lt;");
}

// A table as CSV with every field quoted; a null text is the missing cell.
QByteArray csv(const QList<QStringList>& rows) {
    QByteArray out;
    for (const QStringList& row : rows) {
        QStringList fields;
        // A null string leaves nothing between the commas, while an empty one becomes a pair of
        // quotes. Quotes inside are doubled, so a"b is written "a""b", and line breaks stay inside
        // the quotes. The loop copies each field because replace() changes it in place.
        for (QString field : row) fields << (field.isNull() ? QString() : '"' + field.replace('"', "\"\"") + '"');
        out += fields.join(',').toUtf8() + '\n';
    }
    return out;
}

// The last field of each record of a CSV text after its header, quoted
// fields spanning lines included.
QStringList lastFields(const QString& text) {
    // Cells may hold line breaks and commas, so the text is walked character by character instead
    // of being split at line ends. The header a,b followed by the record "x, y",OK gives the
    // records b and OK, and the result is OK.
    QStringList records;
    QString field;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // A doubled quote inside a quoted field stands for one quote; ++i steps over the
            // second so that it does not close the field.
            if (c == '"' && i + 1 < text.size() && text.at(i + 1) == '"') field += text.at(++i);
            else if (c == '"') quoted = false;
            else field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            // Clearing at each comma outside quotes leaves just the text after the last one when
            // the record ends.
            field.clear();
        } else if (c == '\n') {
            // A record counts when its line break is reached, so text after the final line break
            // is not returned. A carriage return outside quotes is dropped below, which makes both
            // kinds of line end work.
            records << field;
            field.clear();
        } else if (c != '\r') {
            field += c;
        }
    }
    // Drops the header record; an empty text gives an empty list.
    return records.mid(1);
}

// Pairs the "encryption" value of the settings with the name the peer knows the same transport by,
// so that both ends of a test agree.
struct Kind {
    int encryption;
    const char* peerKind;
};
// googletest finds this by name and prints the kind in failure messages instead of the raw bytes
// of the struct.
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.peerKind; }
// The order matters: the certificate test picks the two encrypted kinds as entries 1 and 2.
const Kind kKinds[] = {{SmtpPlain, "plain"}, {SmtpSsl, "tls"}, {SmtpStartTls, "starttls"}};

class EveryKind : public ::testing::TestWithParam<Kind> {};

}  // namespace

// Attachments from the settings and from pin 1 arrive byte for byte, in the
// order definitions last to first, then pin-1 rows last to first; names and
// subjects decode; Bcc goes only to the envelope; the password is never logged.
TEST_P(EveryKind, SendsEveryRowWithItsAttachments) {
    ASSERT_TRUE(certificates().ok) << certificates().error.toStdString();
    // Needed by the two encrypted kinds, whose handshake fails while the issuer of the peer's
    // certificate is not trusted. For the plain kind it makes no difference.
    TrustTestCa trust;
    RunLog run;
    SmtpPeer peer(GetParam().peerKind);
    ASSERT_PEER(*peer.process);

    QTemporaryDir files;
    // Sizes and bytes at the edges of the encoding. 57 bytes are 76 base64 characters, exactly one
    // full line; 76 bytes need 104 and so a second line. The last content ends in the sequence
    // that closes SMTP data, and the empty file must still arrive as a part.
    const QByteArray empty, b57(57, '\xff'), b76 = QByteArray(75, '\0') + '.', binary = QByteArray(3000, '\x80') + "\r\n.\r\n";
    const QString a = writeFile(files, "empty.txt", empty);
    const QString b = writeFile(files, "57.bin", b57);
    // The name needs quoting for its double quotes and encoding for its umlaut, both in one header
    // parameter.
    const QString p1 = writeFile(files, QString::fromUtf8("Über \"76\".bin"), b76);
    const QString p2 = writeFile(files, QString::fromUtf8("данные.pdf"), binary);
    // The first definition gives no type and is expected as application/octet-stream. The second
    // gives image/png for a .bin file, which shows that a stated type wins over the file name.
    const QString children = QStringLiteral("<Attach file='%1'/><Attach id='x' file='%2' type='image/png'/>")
                                 .arg(xmlEscaped(a), xmlEscaped(b));
    auto action = makeAction(run, element(peer.port(), GetParam().encryption, "", children));

    RowFeeder feeder(kColumns);
    // Pin 1 has no Type column here, yet the .pdf row is expected as application/pdf, so its type
    // has to come from the file name.
    feeder.setColumns(1, {"ID", "File"});
    feeder.addTo(1, {"p1", p1});
    feeder.addTo(1, {"p2", p2});
    // The To cell ends in two commas, whose empty entries must not become recipients. The message
    // has lines made of one and two dots, which the sender has to double on the wire, and bare
    // line feeds, which have to arrive as CRLF.
    feeder.add({"  Sender Name  <sender@example.org> ", QString::fromUtf8("Åsa Öberg <to@example.org>, second@example.org,,"),
                "cc@example.org", "hidden@example.org", QString::fromUtf8("Grüße – ✓"), "<p>Hello</p>\n.\n..\nbye"});
    feeder.add(row("other@example.org", "two"));
    ASSERT_TRUE(feeder.runToEnd(action.get()));
    EXPECT_EQ(feeder.outColumns, kColumns + QStringList{"EMAIL_STATUS"});
    EXPECT_EQ(statuses(feeder), QStringList({"OK", "OK"})) << run.all().toStdString();
    // Both rows share one connection; it is opened for the first row and kept.
    EXPECT_EQ(run.count("Connecting to server"), 1);
    EXPECT_FALSE(run.mentionsSecret());
    EXPECT_FALSE(action->hasError);

    const QStringList mails = peer.mails();
    ASSERT_EQ(mails.size(), 2);
    const QJsonObject env = peer.envelope(mails[0]);
    EXPECT_EQ(env.value("mail_from").toString(), "sender@example.org");
    // Recipients go out in the order To, Cc, Bcc. The Bcc address is part of the envelope here,
    // while the header check below expects no trace of a Bcc header.
    EXPECT_EQ(jsonStrings(env.value("rcpt_tos")),
              QStringList({"to@example.org", "second@example.org", "cc@example.org", "hidden@example.org"}));
    const QVector<QJsonObject> checked = peer.checked();
    ASSERT_EQ(checked.size(), 2);
    const QJsonObject& first = checked[0];
    EXPECT_EQ(first.value("subject").toString(), QString::fromUtf8("Grüße – ✓"));
    EXPECT_EQ(first.value("from").toArray()[0].toArray()[0].toString(), "Sender Name");
    EXPECT_EQ(first.value("to").toArray()[0].toArray()[0].toString(), QString::fromUtf8("Åsa Öberg"));
    EXPECT_EQ(first.value("to").toArray().size(), 2);
    EXPECT_FALSE(first.value("has_bcc").toBool());
    EXPECT_FALSE(QFile(mails[0]).open(QIODevice::ReadOnly) && QFile(mails[0]).readAll().contains("hidden@"));
    const QJsonArray parts = first.value("parts").toArray();
    // One body and four attachments. The body is part 0, so attachment i is found at index i + 1
    // in the loop below.
    ASSERT_EQ(parts.size(), 5);
    EXPECT_EQ(parts[0].toObject().value("content_type").toString(), "text/html");
    // The dots come back single and double as written, so the doubling done for the wire was
    // undone by the server exactly once.
    EXPECT_EQ(parts[0].toObject().value("text").toString(), "<p>Hello</p>\r\n.\r\n..\r\nbye");
    const struct {
        QString name;
        QByteArray bytes;
        const char* type;
    } expected[] = {{"57.bin", b57, "image/png"},
                    {"empty.txt", empty, "application/octet-stream"},
                    {QString::fromUtf8("данные.pdf"), binary, "application/pdf"},
                    {QString::fromUtf8("Über \"76\".bin"), b76, "application/octet-stream"}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].name.toStdString());
        const QJsonObject part = parts[i + 1].toObject();
        EXPECT_EQ(part.value("filename").toString(), expected[i].name);
        EXPECT_EQ(part.value("content_type").toString(), expected[i].type);
        EXPECT_EQ(partPayload(part), expected[i].bytes);
    }
    // The second mail carries the same four files again: the attachments belong to the run and are
    // not used up by the first mail.
    EXPECT_EQ(checked[1].value("parts").toArray().size(), 5);
}

// A wrong password uses every attempt, then stops the run or marks every row.
TEST_P(EveryKind, WrongPasswordUsesTheRetriesThenStopsOrMarks) {
    // Without a trusted issuer the encrypted kinds would already fail in the handshake, and the
    // log-in that this test counts would not be reached.
    TrustTestCa trust;
    for (bool continueMode : {false, true}) {
        SCOPED_TRACE(continueMode ? "continue" : "stop");
        RunLog run;
        SmtpPeer peer(GetParam().peerKind);
        ASSERT_PEER(*peer.process);
        // has2Pins='1' selects the continue mode, in which a failed row is marked and the run goes
        // on; with 0 the first failure stops the run. The password given here replaces the right
        // one of element().
        auto action = makeAction(run, element(peer.port(), GetParam().encryption,
                                              QStringLiteral("nMaxRetry='2' password='wrong' has2Pins='%1'")
                                                  .arg(continueMode ? 1 : 0)));
        RowFeeder feeder(kColumns);
        feeder.add(row("a@example.org", "one"));
        feeder.add(row("b@example.org", "two"));
        feeder.runToEnd(action.get());
        // One attempt and two retries make three. The count is also 3 in the continue mode with
        // its two rows, so the second row is marked without a new round of log-ins.
        EXPECT_EQ(run.count("WARNING: login failed on SMTP server '127.0.0.1'."), 3);
        EXPECT_EQ(run.count("Still 2 re-try"), 1);
        EXPECT_EQ(run.count("Still 1 re-try"), 1);
        EXPECT_TRUE(peer.mails().isEmpty());
        if (continueMode) {
            EXPECT_EQ(statuses(feeder), QStringList({"CONNECTION ERROR", "CONNECTION ERROR"}));
            EXPECT_FALSE(action->hasError);
            EXPECT_TRUE(action->hasWarning);
            // In the continue mode a failed connection is a warning of the action and leaves the
            // state of the whole run untouched.
            EXPECT_EQ(run.gp.runState, GlobalParameters::Running);
        } else {
            EXPECT_TRUE(feeder.out.empty());
            EXPECT_TRUE(action->hasError);
            EXPECT_EQ(run.gp.runState, GlobalParameters::Error);
            EXPECT_TRUE(run.all().contains("1 ERROR: could not connect to SMTP server '127.0.0.1'."));
        }
    }
}

// The peer's kind becomes the suffix of the test name, as in
// Kinds/EveryKind.SendsEveryRowWithItsAttachments/tls. googletest accepts letters, digits and
// underscores there, which a new kind's name has to respect.
INSTANTIATE_TEST_SUITE_P(Kinds, EveryKind, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.peerKind); });

TEST(SendEmailTls, UntrustedOrWrongNameCertificateFails) {
    ASSERT_TRUE(certificates().ok);
    // Each case leaves one thing wrong. In the first the issuer is not trusted. In the second the
    // CA is trusted and its own certificate is served, so the chain holds and the name is what
    // fails.
    const struct {
        const char* what;
        bool trustCa;
        bool caAsServerCert;  // trusted, but not issued to 127.0.0.1
    } cases[] = {{"untrusted issuer", false, false}, {"wrong name", true, true}};
    for (const auto& c : cases) {
        // The plain kind is left out because it has no handshake to fail.
        for (const Kind& kind : {kKinds[1], kKinds[2]}) {
            SCOPED_TRACE(std::string(c.what) + " " + kind.peerKind);
            // A pointer, so that the CA is trusted in one case and not in the other; it lasts for
            // a single pass of the inner loop.
            std::unique_ptr<TrustTestCa> trust(c.trustCa ? new TrustTestCa : nullptr);
            RunLog run;
            SmtpPeer peer(kind.peerKind, {}, c.caAsServerCert ? certificates().caCert : QString(),
                          c.caAsServerCert ? certificates().caKey : QString());
            ASSERT_PEER(*peer.process);
            // The continue mode turns the failed connection into a row status that can be read.
            // With no retries there is a single handshake, which is why its reason can be expected
            // exactly once.
            auto action = makeAction(run, element(peer.port(), kind.encryption, "has2Pins='1'"));
            RowFeeder feeder(kColumns);
            feeder.add(row("a@example.org", "one"));
            feeder.runToEnd(action.get());
            EXPECT_EQ(statuses(feeder), QStringList({"CONNECTION ERROR"}));
            EXPECT_TRUE(run.all().contains("WARNING: could not contact SMTP server"));
            // The handshake's reason once, in the action's log (no second,
            // untagged copy on the debug output).
            const QString reason = kind.encryption == SmtpStartTls ? "TLS handshake with 127.0.0.1 failed"
                                                                   : "TLS with 127.0.0.1:";
            EXPECT_EQ(run.count(reason), 1) << run.all().toStdString();
            // The match includes the number that stands before the text in the recorded entry, so
            // an entry with the bare text alone would not satisfy it.
            EXPECT_TRUE(run.all().contains("4 " + reason)) << run.all().toStdString();
            EXPECT_TRUE(peer.mails().isEmpty());
        }
    }
}

// Refusals and drops at each stage of a mail: the first row fails on both
// connections ("ERROR", the run goes on), the second goes through. No row is
// "OK" that the server did not accept.
TEST(SendEmailFaults, EachStageRetriesOnANewConnection) {
    // `times` is how often the peer plays the fault. With 2 both attempts of the first row fail
    // and the second row meets a healthy server; with 1 the second attempt of the first row
    // succeeds and both rows are "OK".
    const struct {
        const char* fault;
        int times;
        QStringList statuses;
        const char* reason;  // what each failed attempt's warning names
    } cases[] = {
        {"mail=451", 2, {"ERROR", "OK"}, "MAIL FROM: 451 scripted sender fault"},
        {"mail=550", 2, {"ERROR", "OK"}, "MAIL FROM: 550 scripted sender fault"},
        {"rcpt=450", 2, {"ERROR", "OK"}, "RCPT TO <a@example.org>: 450 scripted recipient fault"},
        {"rcpt=553", 2, {"ERROR", "OK"}, "RCPT TO <a@example.org>: 553 scripted recipient fault"},
        {"data=451", 2, {"ERROR", "OK"}, "DATA: 451 scripted data command fault"},
        {"data=554", 2, {"ERROR", "OK"}, "DATA: 554 scripted data command fault"},
        {"dot=452", 2, {"ERROR", "OK"}, "end of data: 452 scripted message fault"},
        {"dot=552", 2, {"ERROR", "OK"}, "end of data: 552 scripted message fault"},
        {"data=drop", 2, {"ERROR", "OK"}, "the connection was lost after DATA"},
        {"dot=drop", 2, {"ERROR", "OK"}, "the connection was lost before the server confirmed the mail data"},
        {"data=drop", 1, {"OK", "OK"}, "the connection was lost after DATA"},
        {"dot=554", 1, {"OK", "OK"}, "end of data: 554 scripted message fault"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " x" + std::to_string(c.times));
        RunLog run;
        SmtpPeer peer("plain", {"--fault", c.fault, "--fault-times", QString::number(c.times)});
        ASSERT_PEER(*peer.process);
        // nMaxRetry stays 0 here and a failed mail is still tried a second time on a new
        // connection: that setting counts attempts to connect and log in, not attempts to send.
        auto action = makeAction(run, element(peer.port(), SmtpPlain, "has2Pins='1'"));
        RowFeeder feeder(kColumns);
        feeder.add(row("a@example.org", "one"));
        feeder.add(row("b@example.org", "two"));
        feeder.runToEnd(action.get());
        EXPECT_EQ(statuses(feeder), c.statuses) << run.all().toStdString();
        // One connection per attempt of the first row, none more.
        // Two for the first row, and one anew for the next row after it failed twice.
        EXPECT_EQ(run.count("Connecting to server"), c.times == 2 ? 3 : 2);
        // The general hint is logged once for a run, even when two attempts fail.
        EXPECT_EQ(run.count("A common cause of error is"), 1);
        // The message number counts rows from 0, so all these warnings belong to the first row.
        // The reason has to name the SMTP stage and the server's own reply, or the point at which
        // the connection was lost.
        EXPECT_EQ(run.count(QStringLiteral("2 WARNING: sending message 0 failed...Waiting 0 seconds before attempting "
                                           "to re-connect...\nReason: %1")
                                .arg(QLatin1String(c.reason))),
                  c.times);
        const QVector<QJsonObject> checked = peer.checked();
        QStringList subjects;
        for (const QJsonObject& r : checked) subjects << r.value("subject").toString();
        // The server keeps no mail from a failed attempt, and a repeated one arrives once. In the
        // cases with one fault, "one" is there from its second attempt and without a duplicate.
        EXPECT_EQ(subjects, c.times == 2 ? QStringList{"two"} : QStringList({"one", "two"}));
    }
}

TEST(SendEmailFaults, SecondFailureStopsTheRunInStopMode) {
    RunLog run;
    // No "--fault-times" is given: the fault has to hit both attempts of the first row, since a
    // second attempt that went through would let the run carry on.
    SmtpPeer peer("plain", {"--fault", "rcpt=550"});
    ASSERT_PEER(*peer.process);
    auto action = makeAction(run, element(peer.port(), SmtpPlain));
    RowFeeder feeder(kColumns);
    feeder.add(row("a@example.org", "one"));
    feeder.add(row("b@example.org", "two"));
    feeder.runToEnd(action.get());
    // In the stop mode the failing row is not written out either, so there is no "ERROR" status to
    // find, and the second row is not reached.
    EXPECT_TRUE(feeder.out.empty());
    EXPECT_TRUE(action->hasError);
    EXPECT_EQ(run.gp.runState, GlobalParameters::Error);
    EXPECT_TRUE(run.all().contains("1 ERROR: sending message 0 (email to 'a@example.org' failed).\n"
                                   "Reason: RCPT TO <a@example.org>: 550 scripted recipient fault\n"))
        << run.all().toStdString();
}

// Rows the mail model refuses fail alone with "ERROR" in the continue mode:
// nothing reaches the server, the connection stays, and the next row goes
// through.
TEST(SendEmailRows, RefusedMailsFailTheirRowOnly) {
    RunLog run;
    SmtpPeer peer("plain");
    ASSERT_PEER(*peer.process);
    QTemporaryDir files;
    // Beyond the mail size limit without using the disk: a sparse file.
    const QString huge = files.filePath("huge.bin");
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file alone is as large as a whole rendered part may be, so headers and transfer
        // encoding take the part over the limit.
        ASSERT_TRUE(f.resize(MailPart::kMaxRenderedSize));
    }
    const QStringList columns = kColumns + QStringList{"AttachmentIDs"};
    RowFeeder feeder(columns);
    feeder.setColumns(1, {"ID", "File", "Type"});
    // Pin 1 offers the huge file to the whole run, but with includeAllAttachments='0' it is tied
    // to the one row that names "big". The other rows must not suffer from it.
    feeder.addTo(1, {"big", huge, "application/octet-stream"});
    // The first and last rows are good, so the run is seen to work before and after the refusals.
    // The last one names an identifier that does not exist, which adds no attachment and is no
    // error.
    const struct {
        QString from, to, ids;
        const char* status;
    } rows[] = {
        {"sender@example.org", "a@example.org", "", "OK"},
        {"two words@example.org", "a@example.org", "", "ERROR"},     // from cell without brackets: used whole
        {"sender@example.org", "x<y@example.org", "", "ERROR"},      // "<" without ">"
        {"sender@example.org", QString("a\x01@example.org"), "", "ERROR"},
        {"<bad\r\nRCPT TO:<evil@example.org>>", "a@example.org", "", "ERROR"},
        {"sender@example.org", "b@example.org", "big", "ERROR"},     // too large to build
        {"sender@example.org", "c@example.org", "nothing", "OK"},
    };
    for (const auto& r : rows) feeder.add({r.from, r.to, "", "", "s", "m", r.ids});
    auto a = makeAction(run, element(peer.port(), SmtpPlain, "has2Pins='1' includeAllAttachments='0'"));
    // The run itself succeeds although five of its rows fail, because a refused mail is a matter
    // of its row in the continue mode.
    ASSERT_TRUE(feeder.runToEnd(a.get()));
    QStringList want;
    for (const auto& r : rows) want << r.status;
    EXPECT_EQ(statuses(feeder), want) << run.all().toStdString();
    // A refusal happens before anything is sent for the mail, so the session is still in order and
    // the next row can use it. A second connection would mean that refusals were handled like
    // failures of the server.
    EXPECT_EQ(run.count("Connecting to server"), 1);
    EXPECT_FALSE(a->hasError);
    EXPECT_EQ(peer.mails().size(), 2);
    // The raw files are searched, so an injected address would be found in headers and body alike.
    for (const QString& m : peer.mails()) {
        QFile f(m);
        f.open(QIODevice::ReadOnly);
        EXPECT_FALSE(f.readAll().contains("evil"));
    }
}

// In the abort mode a mail refused before sending ends the run like any
// other failed mail, with its reason; the rows before it keep their "OK".
TEST(SendEmailRows, RefusedMailStopsTheRunInAbortMode) {
    RunLog run;
    SmtpPeer peer("plain");
    ASSERT_PEER(*peer.process);
    auto action = makeAction(run, element(peer.port(), SmtpPlain));
    RowFeeder feeder(kColumns);
    feeder.add(row("a@example.org", "one"));
    feeder.add(row("x<y@example.org", "two"));
    feeder.add(row("c@example.org", "three"));
    feeder.runToEnd(action.get());
    // The run ends at the second row, so neither that row nor the third appears in the output.
    EXPECT_EQ(statuses(feeder), QStringList{"OK"});
    EXPECT_TRUE(action->hasError);
    EXPECT_EQ(run.gp.runState, GlobalParameters::Error);
    // Messages are numbered from 0, which makes the second row message 1. The whole cell is quoted
    // in the error so that the user can find it in the table.
    EXPECT_TRUE(run.all().contains("1 ERROR: sending message 1 (email to 'x<y@example.org' failed).\n"
                                   "Reason: invalid To address 'x<y@example.org'\n"))
        << run.all().toStdString();
    // Just the first row's mail was sent; the valid third row must not slip out after the run has
    // failed.
    EXPECT_EQ(peer.mails().size(), 1);
}

// A content type from pin 1 that is no type/subtype token fails every mail
// that carries it, and only those.
TEST(SendEmailRows, BadContentTypeFromPin1FailsItsMails) {
    RunLog run;
    SmtpPeer peer("plain");
    ASSERT_PEER(*peer.process);
    QTemporaryDir files;
    // Both pin-1 rows point to the same file, so the content type is the one thing in which the
    // two mails differ.
    const QString f = writeFile(files, "a.txt", "abc");
    // Type mode 2 takes the content type from a column of pin 1. Without it the Type cells would
    // not be used and the bad value would go unnoticed.
    auto action = makeAction(run, element(peer.port(), SmtpPlain,
                                          "includeAllAttachments='0' p2AttachmentTypeMode='2' has2Pins='1'"));
    RowFeeder feeder(kColumns + QStringList{"AttachmentIDs"});
    feeder.setColumns(1, {"ID", "File", "Type"});
    // Written into the header unchecked, this value would end the Content-Type line and add a Bcc
    // header of its own.
    feeder.addTo(1, {"bad", f, "text/plain\r\nBcc: evil@example.org"});
    feeder.addTo(1, {"good", f, "text/plain"});
    feeder.add({"s@example.org", "a@example.org", "", "", "s", "m", "bad"});
    feeder.add({"s@example.org", "a@example.org", "", "", "s", "m", "good"});
    // The bad type does not end the run when pin 1 is read; it fails the mail that picks the part.
    ASSERT_TRUE(feeder.runToEnd(action.get()));
    EXPECT_EQ(statuses(feeder), QStringList({"ERROR", "OK"}));
    ASSERT_EQ(peer.mails().size(), 1);
    const QJsonArray parts = peer.checked()[0].value("parts").toArray();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[1].toObject().value("content_type").toString(), "text/plain");
}

// Attachment-ID mode: a row names identifiers; pin-1 rows of an identifier
// come before a definition of the same identifier, newest first.
TEST(SendEmailRows, AttachmentIdsPickTheParts) {
    RunLog run;
    SmtpPeer peer("plain");
    ASSERT_PEER(*peer.process);
    QTemporaryDir files;
    const QString a = writeFile(files, "a.txt", "A"), b = writeFile(files, "b.txt", "B"),
                  c = writeFile(files, "c.gif", "C");
    // The first definition's id is '${ID}', so it has to be expanded to "one" before it can match
    // a row's identifier.
    run.gp.variables.insert("ID", "one");
    // The second child is not called Attach and still counts as an attachment, as b.txt is
    // expected below: the element's name makes no difference.
    const QString children = QStringLiteral("<Attach id='${ID}' file='%1'/><Other id='two' file='%2' inlineFile='1'/>")
                                 .arg(xmlEscaped(a), xmlEscaped(b));
    auto action = makeAction(run, element(peer.port(), SmtpPlain,
                                          "includeAllAttachments='0' p2AttachmentInlineMode='2'", children));
    RowFeeder feeder(kColumns + QStringList{"AttachmentIDs"});
    feeder.setColumns(1, {"ID", "File", "IsInline"});
    // Inline mode 2 reads the IsInline column. The value "2.5" counts as set, which shows in the
    // Content-ID that c.gif is expected to have.
    feeder.addTo(1, {"one", c, "2.5"});
    // "two, one" gives b.txt, then for "one" the pin-1 file c.gif before the definition's a.txt;
    // the blank after the comma is ignored. Naming "one" twice attaches its two files twice. "One"
    // matches nothing, since identifiers are case-sensitive, and that is no error.
    const struct {
        QString ids;
        QStringList names;
    } rows[] = {{"two, one", {"b.txt", "c.gif", "a.txt"}}, {"", {}}, {"one,one", {"c.gif", "a.txt", "c.gif", "a.txt"}},
                {"One", {}}};
    for (const auto& r : rows) feeder.add({"s@example.org", "a@example.org", "", "", "s", "m", r.ids});
    ASSERT_TRUE(feeder.runToEnd(action.get()));
    const QVector<QJsonObject> checked = peer.checked();
    ASSERT_EQ(checked.size(), int(std::size(rows)));
    for (int i = 0; i < checked.size(); ++i) {
        SCOPED_TRACE(rows[i].ids.toStdString());
        QStringList names;
        const QJsonArray parts = checked[i].value("parts").toArray();
        // Part 0 is the body, so the names start at 1; a mail without attachments gives an empty
        // list.
        for (int p = 1; p < parts.size(); ++p) names << parts[p].toObject().value("filename").toString();
        EXPECT_EQ(names, rows[i].names);
        // In the first mail part 1 is b.txt, inline by its definition, and part 2 is c.gif, inline
        // by its pin-1 row. The type image/gif comes from the file name, as no type column is in
        // use.
        if (i == 0) {
            EXPECT_EQ(parts[1].toObject().value("content_id").toString(), "<two>");
            EXPECT_EQ(parts[2].toObject().value("content_id").toString(), "<one>");
            EXPECT_EQ(parts[2].toObject().value("content_type").toString(), "image/gif");
        }
    }
}

// A connection carries at most intervalDisconnect mails; 0 never renews.
TEST(SendEmailConnection, IntervalDisconnectRenewsTheConnection) {
    // With five mails and a limit of 2 the mails go out as 2 + 2 + 1 over three connections. A
    // limit of 50 is not reached and 0 sets none, so one connection serves them all.
    const struct {
        int interval;
        int connections;
    } cases[] = {{2, 3}, {0, 1}, {50, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        RunLog run;
        SmtpPeer peer("plain");
        ASSERT_PEER(*peer.process);
        auto action = makeAction(run, element(peer.port(), SmtpPlain, QStringLiteral("intervalDisconnect='%1'").arg(c.interval)));
        RowFeeder feeder(kColumns);
        for (int i = 0; i < 5; ++i) feeder.add(row("a@example.org", QString::number(i)));
        ASSERT_TRUE(feeder.runToEnd(action.get()));
        EXPECT_EQ(statuses(feeder), QStringList({"OK", "OK", "OK", "OK", "OK"}));
        EXPECT_EQ(run.count("Connecting to server"), c.connections);
        // A renewal is logged between two connections, so there is one fewer of them; the ordinary
        // end of the run is not counted as one.
        EXPECT_EQ(run.count("Disconnecting from SMTP Server because"), c.connections - 1);
        EXPECT_EQ(peer.mails().size(), 5);
    }
}

TEST(SendEmailConnection, ThrottleKeepsMailsApart) {
    RunLog run;
    SmtpPeer peer("plain");
    ASSERT_PEER(*peer.process);
    // 300 mails a minute are 60000 / 300 = 200 ms from one mail to the next.
    auto action = makeAction(run, element(peer.port(), SmtpPlain, "maxTroughput='300'"));  // 200 ms
    RowFeeder feeder(kColumns);
    for (int i = 0; i < 4; ++i) feeder.add(row("a@example.org", QString::number(i)));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(feeder.runToEnd(action.get()));
    // Four mails have three gaps, hence at least 600 ms. There is no upper bound, so a slow
    // machine does not fail the test.
    EXPECT_GE(clock.elapsed(), 3 * 200);
    EXPECT_EQ(peer.mails().size(), 4);
}

// Row selection: rows whose test cell differs (letter case too) are
// "SKIPPED"; the set-up and its connection wait for the first matching row.
// No remote work: every row "SKIPPED" in the full output shape, nothing looked up.
TEST(SendEmailRows, SelectionAndNoRemoteWork) {
    RunLog run;
    SmtpPeer peer("plain");
    ASSERT_PEER(*peer.process);
    const QStringList columns = kColumns + QStringList{"send"};
    {
        // writeAllRows='0' switches the selection on: a row is sent when its "send" cell equals
        // "yes".
        auto action = makeAction(run, element(peer.port(), SmtpPlain, "writeAllRows='0' testCol='send' testValue='yes'"));
        RowFeeder feeder(columns);
        // The value serves as the subject and, appended to the row, as the "send" cell. "YES" is
        // in the list to show that letter case counts.
        for (const char* v : {"no", "YES", "yes", "no", "yes"}) feeder.add(row("a@example.org", v) << v);
        ASSERT_TRUE(feeder.runToEnd(action.get()));
        EXPECT_EQ(statuses(feeder), QStringList({"SKIPPED", "SKIPPED", "OK", "SKIPPED", "OK"}));
        // Two skipped rows come before the first match and two matches follow, all with a single
        // connection.
        EXPECT_EQ(run.count("Connecting to server"), 1);
        EXPECT_EQ(peer.mails().size(), 2);
    }
    {
        // The selection as the run took it: an edit during the run changes nothing.
        auto action = makeAction(run, element(peer.port(), SmtpPlain, "writeAllRows='0' testCol='send' testValue='yes'"));
        RowFeeder feeder(columns);
        feeder.add(row("a@example.org", "x") << "yes");
        // runToEnd() is split into its steps here so that the settings can be changed between
        // them. prepareRun() returns false on success.
        EXPECT_FALSE(action->prepareRun());
        // Any of these three edits would change the result if it were read now: the row would no
        // longer match, the test column would not exist, or the missing AttachmentIDs column would
        // end the run.
        action->testValue = "no";
        action->testCol = "gone";
        action->includeAllAttachments = false;  // would need an AttachmentIDs column
        feeder.run(action.get());
        action->close();
        EXPECT_EQ(statuses(feeder), QStringList({"OK"})) << run.all().toStdString();
    }
    {
        RunLog offline;
        // A log of its own, so the search for "ERROR" below sees this run's entries under its own
        // context.
        offline.gp.noRemoteWork = 1;
        // The missing From column and the missing file would each end a normal run at its first
        // row. Here neither may be noticed, and port 1 must not be contacted.
        auto action = makeAction(offline, element(1, SmtpPlain, "from='missing' writeAllRows='1'",
                                                  "<Attach file='/no/such/file'/>"));
        RowFeeder feeder(kColumns);
        feeder.add(row("a@example.org", "1"));
        feeder.add(row("b@example.org", "2"));
        ASSERT_TRUE(feeder.runToEnd(action.get()));
        // The status column is there even though nothing was sent, so a later step in the graph
        // finds the same columns in both modes.
        EXPECT_EQ(feeder.outColumns, kColumns + QStringList{"EMAIL_STATUS"});
        EXPECT_EQ(statuses(feeder), QStringList({"SKIPPED", "SKIPPED"}));
        EXPECT_FALSE(offline.all().contains("ERROR")) << offline.all().toStdString();
        EXPECT_FALSE(action->hasError);
    }
}

// What ends a run on its first row, before any connection.
TEST(SendEmailSetUp, MissingColumnsFilesAndNamesEndTheRun) {
    QTemporaryDir files;
    const QString f = writeFile(files, "a.txt", "A");
    // Every case has one fault in otherwise working settings. "no recipient" leaves the To column
    // without a name while Cc and Bcc have one, so those two do not make up for it.
    const struct {
        const char* what;
        QString attributes;
        QString children;
        QStringList pin1Columns;  // empty: no row on pin 1
        const char* log;
    } cases[] = {
        {"test column", "writeAllRows='0' testCol='nope'", "", {}, "1 \nERROR SendEMail: cannot find column 'nope' to test\n"},
        {"from column", "from='nope'", "", {}, "1 ERROR: column 'nope' not found.\n"},
        {"no recipient", "to='' cc='x' bcc='y'", "", {}, "1 ERROR: no recipient?\n"},
        {"ids column", "includeAllAttachments='0'", "", {}, "1 ERROR: column 'AttachmentIDs' not found.\n"},
        {"missing file", "", "<Attach file='/no/such/file'/>", {}, "1 ERROR: the file '/no/such/file' (to include in attachment) is missing.\n"},
        {"pin-1 column", "", "", {"ID", "Path"}, "2 ERROR: column 'File' not found on Pin 1.\n"},
        {"empty pin-1 name", "p2AttachmentFileCol=''", "", {"ID", "File"}, "1 ERROR: no column name for 'p2AttachmentFileCol' on Pin 1.\n"},
        {"empty type name", "p2AttachmentTypeMode='2' p2AttachmentTypeCol=''", "", {"ID", "File"}, "1 ERROR: no column name for 'p2AttachmentTypeCol' on Pin 1.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunLog run;
        // Port 1 stands for a server that must not be needed; the check for "Connecting" at the
        // end of the loop proves that the set-up failed first.
        auto action = makeAction(run, element(1, SmtpPlain, c.attributes, c.children));
        RowFeeder feeder(kColumns);
        // Pin 1 gets a row just in the cases about its columns, because its column names are
        // looked up when there is a row to read. The file exists, so a missing file cannot be the
        // cause.
        if (!c.pin1Columns.isEmpty()) {
            feeder.setColumns(1, c.pin1Columns);
            feeder.addTo(1, {"id", f});
        }
        feeder.add(row("a@example.org", "1"));
        feeder.runToEnd(action.get());
        EXPECT_TRUE(feeder.out.empty());
        EXPECT_TRUE(action->hasError);
        EXPECT_EQ(run.gp.runState, GlobalParameters::Error);
        EXPECT_TRUE(run.all().contains(c.log)) << run.all().toStdString();
        EXPECT_FALSE(run.all().contains("Connecting"));
    }
    // Empty pin-1 names with no row on pin 1 are never looked up.
    RunLog run;
    // The counterpart of the empty-name cases: without pin-1 rows the set-up passes, the action
    // goes on to connect to port 1 and fails there. "CONNECTION ERROR" is therefore the sign that
    // the empty name did no harm.
    auto action = makeAction(run, element(1, SmtpPlain, "p2AttachmentIDCol='' has2Pins='1'"));
    RowFeeder feeder(kColumns);
    feeder.add(row("a@example.org", "1"));
    feeder.runToEnd(action.get());
    EXPECT_EQ(statuses(feeder), QStringList({"CONNECTION ERROR"}));
}

// A set-up that failed half-way leaves parts; the next run frees them (the
// leak checker of the sanitizer build sees the difference) and sends each once.
TEST(SendEmailSetUp, NextRunStartsFromFreshParts) {
    RunLog run;
    SmtpPeer peer("plain");
    ASSERT_PEER(*peer.process);
    QTemporaryDir files;
    const QString a = files.filePath("a.txt");
    const QString b = writeFile(files, "b.txt", "B");
    // Definitions are handled last to first, so b.txt becomes a part before the missing a.txt ends
    // the set-up. With the two swapped, nothing would be left over to test.
    auto action = makeAction(run, element(peer.port(), SmtpPlain, "",
                                          QStringLiteral("<Attach file='%1'/><Attach file='%2'/>").arg(a, b)));
    RowFeeder first(kColumns);
    first.add(row("a@example.org", "1"));
    // The steps are called one by one to leave out close(), so the parts of the failed run are
    // still held when the next one starts.
    ASSERT_FALSE(action->prepareRun());
    first.run(action.get());  // b's part made, then a is missing; no close
    EXPECT_TRUE(action->hasError);
    writeFile(files, "a.txt", "A");
    // The failed run left the state at Error; the same action can run again once the state is back
    // at Running and the missing file is there.
    run.gp.runState = GlobalParameters::Running;
    RowFeeder second(kColumns);
    second.add(row("a@example.org", "2"));
    ASSERT_TRUE(second.runToEnd(action.get()));
    EXPECT_EQ(statuses(second), QStringList({"OK"}));
    ASSERT_EQ(peer.mails().size(), 1);
    // The body and two files. A part of b.txt left from the first run would make it four.
    EXPECT_EQ(peer.checked()[0].value("parts").toArray().size(), 3);
}

// A stop ends at once a re-connection pause and a wait for a reply that
// would otherwise last the whole reply time-out.
TEST(SendEmailConnection, StopEndsTheWaitAtOnce) {
    // One peer serves both cases; the first uses port 1 and leaves it untouched, so it too must
    // end without a mail.
    SmtpPeer silent("plain", {"--fault", "mail=silent"});
    ASSERT_PEER(*silent.process);
    const struct {
        const char* what;
        quint16 port;
    } cases[] = {{"retry pause", 1}, {"silent server", silent.port()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunLog run;
        // Both waits are 30 seconds, far above the 5 seconds allowed below, so a run that sat out
        // either of them would fail the test clearly.
        auto action = makeAction(run, element(c.port, SmtpPlain, "nMaxRetry='5' wait='30' connectionTimeOut='30000'"));
        RowFeeder feeder(kColumns);
        feeder.add(row("a@example.org", "1"));
        // Half a second gives the action time to reach its wait. The state is set before
        // wakeAll(), so the woken thread already finds Stopping and does not go back to waiting.
        std::thread stopper([&] {
            QThread::msleep(500);
            run.gp.runState = GlobalParameters::Stopping;
            action->wakeAll();
        });
        QElapsedTimer clock;
        clock.start();
        feeder.runToEnd(action.get());
        // Joined before any check, since the thread uses `run` and `action` by reference and
        // destroying a joinable std::thread ends the program. An ASSERT between start and join
        // would do just that.
        stopper.join();
        EXPECT_LT(clock.elapsed(), 5000);
        // A stop by the user is no error of the action, and the interrupted row gets no status at
        // all.
        EXPECT_FALSE(action->hasError);
        EXPECT_TRUE(feeder.out.empty());
        EXPECT_TRUE(silent.mails().isEmpty());
    }
}

TEST(SendEmailSettings, SaveWritesDifferencesAndAttachChildren) {
    // The per-user key in a folder of the test's own.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    RunLog run;
    auto save = [](ActionItem& a) {
        WideOStream out;
        a.save(out, QStringLiteral("SendEmail"));
        return out.str();
    };
    // An empty node gives an action with its default settings. No run context is needed, as these
    // actions are loaded and saved but not run.
    ActionSendEmails defaults(XMLNode::emptyNode(), nullptr);
    EXPECT_EQ(defaults.port, 465);
    EXPECT_EQ(defaults.encryption, 1);
    EXPECT_EQ(defaults.nMaxRetry, 5);
    EXPECT_EQ(defaults.wait, 30);
    // Settings at their default are left out, so an untouched action saves nothing but its
    // version.
    EXPECT_EQ(save(defaults), QStringLiteral("<SendEmail version='2.08'>\n</SendEmail>\n"));

    const QString xml = QStringLiteral(
        "<SendEmail from='From' p2AttachmentTypeValue='Application/octet-stream' p2AttachmentInlineMode='2' html='0' "
        "server='smtp.example.org' encryption='2' port='587' maxTroughput='7.5' wait='3' password='%1' "
        "testValue='a&amp;b'><Attach id='x' file='a.png' type='image/png' inlineFile='1'/><Attach/></SendEmail>")
                            .arg(kPassword);
    ActionSendEmails a(XMLNode::parseString(xml), nullptr);
    EXPECT_EQ(QString(a.password), kPassword);
    // The empty <Attach/> is kept as a definition of its own and has to be written back as such.
    ASSERT_EQ(a.attachments.size(), 2u);
    const QString text = save(a);
    EXPECT_FALSE(text.contains(kPassword)) << text.toStdString();
    // The stored form of the password is not known beforehand, so it is cut out of the saved text:
    // from behind the 10 characters of password=' up to the next apostrophe. It is put into the
    // expected text below, which allows the rest to be compared whole.
    QString stored = text.mid(text.indexOf("password='") + 10);
    stored.truncate(stored.indexOf('\''));
    EXPECT_EQ(text, QStringLiteral("<SendEmail version='2.08' from='From' p2AttachmentTypeValue='Application/octet-stream' "
                                   "p2AttachmentInlineMode='2' html='0' server='smtp.example.org' encryption='2' "
                                   "port='587' maxTroughput='7.5' wait='3' password='%1' testValue='a&amp;b'>\n"
                                   "  <Attach id='x' file='a.png' type='image/png' inlineFile='1'/>\n  <Attach/>\n"
                                   "</SendEmail>\n")
                        .arg(stored));
    // Loading the saved text must give the password back, and saving again must give the same
    // text, so a settings file does not change by being opened and saved.
    ActionSendEmails b(XMLNode::parseString(text), nullptr);
    EXPECT_EQ(QString(b.password), kPassword);
    EXPECT_EQ(save(b), text);
    EXPECT_FALSE(run.mentionsSecret());
}

// The whole path: the runner loads the plug-in, reads the graph and the
// tables, and the action sends one mail per row.
TEST(SendEmailRunner, QuorvaneRunSendsTheExample) {
    RunLog run;
    SmtpPeer peer("plain");
    ASSERT_PEER(*peer.process);
    const QString source = QString::fromLocal8Bit(qgetenv("QUORVANE_SOURCE_DIR"));
    const QString example = QDir(source).filePath("examples/send_email");
    QFile graphFile(QDir(example).filePath("graph.xml"));
    ASSERT_TRUE(graphFile.open(QIODevice::ReadOnly));
    QString graph = QString::fromUtf8(graphFile.readAll());
    // The example's port has to stay written exactly like this in its graph.xml; with another port
    // or other quotes nothing would be replaced and the mails would not go to this peer.
    graph.replace("port='2525'", QStringLiteral("port='%1'").arg(peer.port()));
    // The graph's folder is its data folder, where the attachment is.
    QTemporaryDir dir;
    const QString graphPath = writeFile(dir, "graph.xml", graph.toUtf8());
    // The graph is copied to a folder of its own because of the changed port, so the attachment it
    // names has to be copied along.
    ASSERT_TRUE(QFile::copy(QDir(example).filePath("price-list.txt"), dir.filePath("price-list.txt")));
    const QString out = dir.filePath("out.csv");
    // "mail" is the name of the node in the graph, for input and output alike. The two variables
    // fill in the log-in, so the example itself holds no password.
    const RunResult r =
        runQuorvane({"run", graphPath, "--in", "mail=" + QDir(example).filePath("contacts.csv"), "--out", "mail=" + out,
                     "--var", "SMTP_USER=" + kUser, "--var", "SMTP_PASSWORD=" + kPassword});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    QFile result(out);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    const QString table = QString::fromUtf8(result.readAll());
    EXPECT_TRUE(table.section('\n', 0, 0).endsWith("EMAIL_STATUS")) << table.toStdString();
    // The status is the last cell, so ",OK" directly before a line end, with or without a carriage
    // return, counts the rows sent.
    EXPECT_EQ(table.count(QRegularExpression(",OK\\r?\\n")), 3) << table.toStdString();
    const QVector<QJsonObject> checked = peer.checked();
    ASSERT_EQ(checked.size(), 3);
    EXPECT_EQ(checked[2].value("subject").toString(), QString::fromUtf8("Nouveaux prix – été"));
    for (const QJsonObject& mail : checked) {
        const QJsonArray parts = mail.value("parts").toArray();
        ASSERT_EQ(parts.size(), 2);
        EXPECT_EQ(parts[1].toObject().value("disposition_filename").toString(), "price-list.txt");
    }
    EXPECT_FALSE(r.err.contains(kPassword));
}

// Every mail the runner sends is one that python's email package reads
// without a defect and that breaks no raw limit: a Date with the zone
// offset of the machine, a Message-ID of its own on the sender's domain,
// the header names in their order, every file named in its disposition;
// quoted names with commas, a From cell with blanks around it, and a
// 400-character name and a long subject as encoded words.
TEST(SendEmailRunner, EveryMailIsValidAndNamed) {
    SmtpPeer peer("plain");
    ASSERT_PEER(*peer.process);
    QTemporaryDir dir;
    const QString report = writeFile(dir, "report.txt", "report");
    // Quotes, non-ASCII letters and a percent sign in one name. The percent sign also passes
    // through the arg() calls below, which leave it alone as no digit follows.
    const QString overview = writeFile(dir, QString::fromUtf8("Übersicht \"Q1\" – 100%.pdf"), "%PDF");
    const QString logo = writeFile(dir, "logo.png", "\x89PNG");
    const QString graph = writeFile(
        dir, "graph.xml",
        QStringLiteral("<Graph><SendEmail node='mail' server='127.0.0.1' port='%1' encryption='0' "
                       "login='${SMTP_USER}' password='${SMTP_PASSWORD}' wait='0' nMaxRetry='0'>"
                       "<Attach file='%2'/><Attach file='%3'/><Attach id='logo' file='%4' type='image/png' "
                       "inlineFile='1'/></SendEmail></Graph>")
            .arg(peer.port())
            .arg(xmlEscaped(report), xmlEscaped(overview), xmlEscaped(logo))
            .toUtf8());
    // 400 letters are 800 octets in UTF-8, while an encoded word may have 75 characters at most,
    // so the name has to be split over many words and lines without cutting a letter in half.
    const QString longName = QString::fromUtf8("é").repeated(400);
    // 17 characters repeated 30 times make 510. The text ends in a blank, which has to survive the
    // encoding too, as the subject is compared whole at the end.
    const QString longSubject = QString::fromUtf8("Grüße aus Köln – ").repeated(30);
    const QString in = writeFile(
        dir, "in.csv",
        csv({kColumns,
             {" shop@example.org ", QString::fromUtf8("\"Müller, Hans\" <h@example.org>, \"Lee \\\"JD\\\" Smith\" <l@example.org>"),
              "", "", "plain", "<p>one</p>"},
             {longName + " <long@example.org>", "z@example.org", "", "", longSubject, "<p>two</p>"}}));
    const QString out = dir.filePath("out.csv");
    // A zone with minutes in its offset, east of UTC.
    const RunResult r = runQuorvane({"run", graph, "--in", "mail=" + in, "--out", "mail=" + out, "--var",
                                        "SMTP_USER=" + kUser, "--var", "SMTP_PASSWORD=" + kPassword},
                                       {"TZ=QRV-05:30"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    QFile result(out);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(result.readAll()).count(QRegularExpression(",OK\\r?\\n")), 2) << r.err.toStdString();

    const QStringList mails = peer.mails();
    ASSERT_EQ(mails.size(), 2);
    EXPECT_EQ(peer.envelope(mails[0]).value("mail_from").toString(), "shop@example.org");
    EXPECT_EQ(jsonStrings(peer.envelope(mails[0]).value("rcpt_tos")), QStringList({"h@example.org", "l@example.org"}));
    const QVector<QJsonObject> checked = peer.checked();
    ASSERT_EQ(checked.size(), 2);
    // The exact list also shows what is absent: empty Cc cells must not lead to a Cc header.
    const QStringList headerNames{"From",       "To",           "Subject",      "Date",
                                  "Message-ID", "MIME-Version", "Content-Type", "Content-Transfer-Encoding"};
    QSet<QString> ids;
    for (const QJsonObject& mail : checked) {
        EXPECT_EQ(jsonStrings(mail.value("header_names")), headerNames);
        const QJsonObject date = mail.value("date").toObject();
        EXPECT_EQ(date.value("offset_minutes").toInt(), 330) << date.value("iso").toString().toStdString();
        // A minute of tolerance covers the time between sending and checking; an offset applied
        // twice or not at all would be off by hours.
        EXPECT_NEAR(date.value("timestamp").toDouble(), double(QDateTime::currentSecsSinceEpoch()), 60);
        const QString id = mail.value("message_id").toString();
        // 32 hexadecimal digits in front of the sender's domain. Both senders are on example.org,
        // so one pattern fits both, and the set below shows that the two values differ.
        EXPECT_TRUE(QRegularExpression("^<[0-9a-f]{32}@example\\.org>$").match(id).hasMatch()) << id.toStdString();
        ids.insert(id);
        const QJsonArray parts = mail.value("parts").toArray();
        ASSERT_EQ(parts.size(), 4);
        const struct {
            QString name;
            const char* disposition;
        } files[] = {{"logo.png", "inline"}, {QString::fromUtf8("Übersicht \"Q1\" – 100%.pdf"), "attachment"},
                     {"report.txt", "attachment"}};
        // The files come in reverse order of their definitions, after the body at index 0. The
        // name is checked in the disposition itself as well as through the reader's general
        // lookup.
        for (int i = 0; i < 3; ++i) {
            const QJsonObject part = parts[i + 1].toObject();
            EXPECT_EQ(part.value("disposition_filename").toString(), files[i].name);
            EXPECT_EQ(part.value("filename").toString(), files[i].name);
            EXPECT_EQ(part.value("disposition").toString(), files[i].disposition);
        }
    }
    EXPECT_EQ(ids.size(), 2);
    const QJsonArray to = checked[0].value("to").toArray();
    ASSERT_EQ(to.size(), 2);
    EXPECT_EQ(to[0].toArray()[0].toString(), QString::fromUtf8("Müller, Hans"));
    EXPECT_EQ(to[1].toArray()[0].toString(), "Lee \"JD\" Smith");
    // Each address is a pair of name and address, so index 1 is the bare address, here without the
    // blanks around the cell.
    EXPECT_EQ(checked[0].value("from").toArray()[0].toArray()[1].toString(), "shop@example.org");
    // python's address parser puts a blank between adjacent encoded words;
    // RFC 2047 readers (and python's own header decoder) do not.
    EXPECT_EQ(checked[1].value("decoded").toObject().value("From").toString(), longName + " <long@example.org>");
    EXPECT_EQ(checked[1].value("subject").toString(), longSubject);
}

namespace {

// One row of the table below: what the row's mail carries, and either the
// reason it is refused with or what the server and the reader get.
struct CellCase {
    QString from, to, cc, bcc, subject, ids;
    // Chooses between the two kinds of row. With a reason the row is expected to be refused, and
    // the members after it can be left out; with null they say what must arrive.
    const char* reason;  // null: sent
    QString mailFrom = {};
    QStringList rcpts = {};
    // Called for every row that is sent, so each of those needs one: an empty std::function throws
    // when it is called.
    std::function<void(const QJsonObject&)> read = {};  // the mail as python reads it
};

// A header arrives as a list of pairs of name and address. It has to hold at least one address,
// since the first is taken without a check.
QString firstName(const QJsonObject& mail, const char* header) {
    return mail.value(header).toArray()[0].toArray()[0].toString();
}
QString firstAddress(const QJsonObject& mail, const char* header) {
    return mail.value(header).toArray()[0].toArray()[1].toString();
}

}  // namespace

// One run through `quorvane run` in the continue mode: a row whose cells
// could change who gets its mail, or make a mail no server or reader can
// take, fails alone with a reason that says why; every other row reaches
// exactly the addresses it names, and python's email package reads each
// mail without a defect, a line past 998 octets or an 8-bit header byte.
TEST(SendEmailRunner, CellsCannotChangeWhoGetsTheMail) {
    SmtpPeer peer("plain");
    ASSERT_PEER(*peer.process);
    QTemporaryDir dir;
    const QString picture = writeFile(dir, "pic.png", "\x89PNG");
    const QString ann = "Ann <ann@example.org>";
    // 700 escaped quotes take 1400 characters as a quoted name, too long for one line and without
    // a blank to fold at. Decoded, the name is 700 plain quotes.
    const QString quotes700 = '"' + QString("\\\"").repeated(700) + "\" <q@example.org>";
    // Labels of 49 letters and a dot add 50 characters a time, so 22 rounds reach 1100. The last
    // dot is then replaced by a letter, as a domain must not end in one here. Every label stays
    // within 63 characters, which leaves the total length as the reason to refuse.
    QString domain1100;
    while (domain1100.size() < 1100) domain1100 += QString(49, 'd') + '.';
    domain1100 = domain1100.left(1099) + 'd';
    // Built from a QChar because a string literal would end at the NUL and give an empty string.
    const QString nul = QString(QChar(0));
    // The position in this table is also the message number in the log, counted from 0 with
    // refused rows included. Limits are hit one at a time where possible: 64 + 1 + 190 octets pass
    // the limits for both halves and fail on the total of 255 against 254.
    const CellCase cases[] = {
        {ann, "b@example.org", "", "", "plain", "", nullptr, "ann@example.org", QStringList{"b@example.org"},
         [](const QJsonObject& m) { EXPECT_EQ(firstName(m, "from"), "Ann"); }},
        // Line breaks and NUL in any address cell.
        {ann, "a@b.org\r\nRCPT TO:<x@evil.org>", "", "", "s", "", "the To cell holds a line break"},
        {ann, "a@b.org\r\n.\r\nMAIL FROM:<e@evil.org>", "", "", "s", "", "the To cell holds a line break"},
        {"ann@example.org\r\n.\r\nMAIL FROM:<e@evil.org>", "b@example.org", "", "", "s", "",
         "the From cell holds a line break"},
        {ann, "b@example.org", "c@example.org" + nul, "", "s", "", "the Cc cell holds a NUL character"},
        {ann, "b@example.org", "", "h@example.org\nRCPT TO:<y@evil.org>", "s", "", "the Bcc cell holds a line break"},
        {ann, "b@example.org,\r\nx@evil.org", "", "", "s", "", "the To cell holds a line break"},
        // Header texts: line breaks unfold, other control characters refuse.
        {ann, "b@example.org", "", "", "hello\r\nBcc: x@evil.org\r\n\r\nbody?", "", nullptr, "ann@example.org",
         QStringList{"b@example.org"},
         [](const QJsonObject& m) {
             // Each run of line breaks becomes one blank, so the text that looks like a Bcc header
             // and a body stays inside the subject.
             EXPECT_EQ(m.value("subject").toString(), "hello Bcc: x@evil.org body?");
             EXPECT_FALSE(m.value("has_bcc").toBool());
         }},
        {ann, "b@example.org", "", "", "a" + nul + "b", "", "the subject holds the control character U+0000"},
        {ann, "b@example.org", "", "", QString("bell\x07"), "", "the subject holds the control character U+0007"},
        {ann, "Del\x7f <b@example.org>", "", "", "s", "",
         "the name of the To address 'b@example.org' holds the control character U+007f"},
        // No sender address.
        {"", "b@example.org", "", "", "s", "", "no sender address"},
        {"   ", "b@example.org", "", "", "s", "", "no sender address"},
        {"Name Only <>", "b@example.org", "", "", "s", "", "no sender address"},
        {QString(), "b@example.org", "", "", "s", "", "no sender address"},
        // Addresses no server may take.
        {ann, QString(1200, 'x') + "@example.org", "", "", "s", "", "has a local part of 1200 octets (at most 64)"},
        {ann, "a@" + domain1100, "", "", "s", "", "has a domain of 1100 octets (at most 255)"},
        {ann, QString(64, 'l') + "@" + QString(190, 'd'), "", "", "s", "", "has 255 octets (at most 254)"},
        {ann, QString::fromUtf8("josé@example.org"), "", "", "s", "",
         "has the non-ASCII local part 'josé', which needs SMTPUTF8"},
        {ann, "42", "", "", "s", "", "invalid To address '42'"},
        {ann, "   ", "", "", "s", "", "the To address is empty"},
        {ann, QString::fromUtf8("Jo <jo@exämple.org>"), "", "", "s", "", nullptr, "ann@example.org",
         QStringList{"jo@xn--exmple-cua.org"},
         [](const QJsonObject& m) { EXPECT_EQ(firstAddress(m, "to"), "jo@xn--exmple-cua.org"); }},
        // Display names whose line would pass 998 octets as written.
        {ann, quotes700, "", "", "s", "", nullptr, "ann@example.org", QStringList{"q@example.org"},
         [](const QJsonObject& m) {
             // Decoded as RFC 2047 reads it: python's address parser leaves a
             // blank between adjacent encoded words.
             EXPECT_EQ(m.value("decoded").toObject().value("To").toString(), QString(700, '"') + " <q@example.org>");
         }},
        {QString(990, 'N') + " <n@example.org>", "b@example.org", "", "", "s", "", nullptr, "n@example.org",
         QStringList{"b@example.org"},
         [](const QJsonObject& m) {
             // 990 letters and the 16 characters of the address with its blank make 1006, over the
             // 998 allowed even before the header's name is added.
             EXPECT_EQ(m.value("decoded").toObject().value("From").toString(), QString(990, 'N') + " <n@example.org>");
         }},
        // Content-IDs of inline files.
        {ann, "b@example.org", "", "", "s", QString::fromUtf8("bild-ü"), "invalid Content-ID 'bild-ü' of 'pic.png'"},
        {ann, "b@example.org", "", "", "s", "img 1", "invalid Content-ID 'img 1' of 'pic.png'"},
        {ann, "b@example.org", "", "", "s", "a>b<c", "invalid Content-ID 'a>b<c' of 'pic.png'"},
        {ann, "b@example.org", "", "", "s", "logo", nullptr, "ann@example.org", QStringList{"b@example.org"},
         [](const QJsonObject& m) {
             const QJsonArray parts = m.value("parts").toArray();
             // An ASSERT in the lambda leaves just the lambda, so the loop over the rows goes on
             // after a failure here.
             ASSERT_EQ(parts.size(), 2);
             EXPECT_EQ(parts[1].toObject().value("content_id").toString(), "<logo>");
         }},
    };
    QList<QStringList> rows{kColumns + QStringList{"AttachmentIDs"}};
    for (const CellCase& c : cases) rows << QStringList{c.from, c.to, c.cc, c.bcc, c.subject, "<p>body</p>", c.ids};
    const QString in = writeFile(dir, "in.csv", csv(rows));
    QList<QStringList> pictures{{"ID", "File"}};
    // All four identifiers share one picture, so a refusal can be due to the identifier alone. An
    // identifier becomes the Content-ID of the inline part, where brackets, blanks and non-ASCII
    // letters have no place.
    for (const char* id : {"bild-ü", "img 1", "a>b<c", "logo"}) pictures << QStringList{QString::fromUtf8(id), picture};
    const QString pics = writeFile(dir, "pics.csv", csv(pictures));
    // The modes set to 1 give every pin-1 file the fixed type image/png and make it inline, so the
    // pictures table needs no columns beyond ID and File.
    const QString graph = writeFile(
        dir, "graph.xml",
        QStringLiteral("<Graph><SendEmail node='mail' server='127.0.0.1' port='%1' encryption='0' "
                       "login='${SMTP_USER}' password='${SMTP_PASSWORD}' wait='0' nMaxRetry='0' has2Pins='1' "
                       "includeAllAttachments='0' p2AttachmentTypeMode='1' p2AttachmentTypeValue='image/png' "
                       "p2AttachmentInlineMode='1'/></Graph>")
            .arg(peer.port())
            .toUtf8());
    const QString out = dir.filePath("out.csv");
    // "mail:1" addresses pin 1 of the node, the pictures, and plain "mail" its main input.
    const RunResult r = runQuorvane({"run", graph, "--in", "mail=" + in, "--in", "mail:1=" + pics, "--out",
                                     "mail=" + out, "--var", "SMTP_USER=" + kUser, "--var",
                                     "SMTP_PASSWORD=" + kPassword});
    // Refused rows do not make the runner fail in the continue mode.
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    QFile result(out);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    const QByteArray table = result.readAll();  // with the NUL of a cell
    // The size is passed along so that the NUL in one of the cells does not cut the text short.
    // lastFields() is needed because several cells hold line breaks, which rules out counting
    // lines.
    const QStringList statuses = lastFields(QString::fromUtf8(table.constData(), table.size()));
    ASSERT_EQ(statuses.size(), int(std::size(cases))) << r.err.toStdString();

    const QStringList mails = peer.mails();
    const QVector<QJsonObject> checked = peer.checked();
    // Index into the recorded mails. Refused rows leave no mail, so it moves on with the rows that
    // were sent and lags behind i.
    int sent = 0;
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const CellCase& c = cases[i];
        SCOPED_TRACE(QStringLiteral("row %1: %2").arg(i).arg(c.reason ? c.reason : "sent").toStdString());
        if (c.reason) {
            EXPECT_EQ(statuses[i], "ERROR");
            const QString head = QStringLiteral("WARNING: message %1 cannot be sent: ").arg(i);
            const int at = r.err.indexOf(head);
            ASSERT_GE(at, 0) << r.err.toStdString();
            // The search is limited to the line of this message, so the reason of another row
            // cannot make the check pass.
            EXPECT_TRUE(r.err.mid(at, r.err.indexOf('\n', at) - at).contains(QString::fromUtf8(c.reason)))
                << r.err.mid(at, 300).toStdString();
            continue;
        }
        EXPECT_EQ(statuses[i], "OK") << r.err.toStdString();
        ASSERT_LT(sent, mails.size());
        const QJsonObject envelope = peer.envelope(mails[sent]);
        EXPECT_EQ(envelope.value("mail_from").toString(), c.mailFrom);
        EXPECT_EQ(jsonStrings(envelope.value("rcpt_tos")), c.rcpts);
        ASSERT_LT(sent, checked.size());
        c.read(checked[sent]);
        ++sent;
    }
    // The server holds exactly as many mails as rows were expected to be sent, so no cell has
    // produced an extra one.
    EXPECT_EQ(mails.size(), sent);
    for (const QString& m : mails) {
        QFile f(m);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains("evil.org>")) << m.toStdString();
    }
}
