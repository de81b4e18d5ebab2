// The SMTP client against a real server on loopback (aiosmtpd, in its three
// kinds, with AUTH PLAIN and a recording handler; tests/peers/smtp_peer.py)
// and against a scripted fake for what a real server never does
// (tests/peers/smtp_fake.py). Every received mail is read back by python's
// email package.
#include "MailAttachmentPart.h"
#include "MailMessage.h"
#include "MailTextPart.h"
#include "MainUI.h"
#include "SmtpClient.h"

#include "../peers/AssertPeer.h"
#include "../peers/PeerProcess.h"
#include "../peers/SmtpRecordingPeer.h"
#include "../peers/TrustTestCa.h"
#include "MailCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QMutex>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "../support/MessageRecorder.h"
#include "../support/QtTestApp.h"

#include <functional>
#include <memory>
#include <vector>

using namespace quorvane_test;

namespace {

QUORVANE_TEST_APP(QCoreApplication);

const QString kUser = QStringLiteral("mailer");
const QString kPassword = QStringLiteral("s3cret-Pässword");

const TestCertificates& certificates() { return sharedTestCertificates(); }

// Every log line and every Qt message, to look for secrets and texts.
class LogRecorder : public MessageRecorder {
public:
    QStringList all() { return recorded(); }
    bool mentionsSecret() { return mentionsLogin(kUser, kPassword); }
};

// Pairs the client's enumerator with the word that starts the peer in the same mode; the word also
// names the test case.
struct Kind {
    SmtpConnectionKind kind;
    const char* peerKind;
};
void PrintTo(const Kind& kind, std::ostream* os) {
    *os << kind.peerKind;
}
// CertificateChecksStayOn takes entries 1 and 2 as the two kinds that use TLS, so the order
// matters.
const Kind kKinds[] = {{SmtpPlain, "plain"}, {SmtpSsl, "tls"}, {SmtpStartTls, "starttls"}};

// The peer of one kind with AUTH PLAIN for the test account.
struct SmtpPeer : SmtpRecordingPeer {
    explicit SmtpPeer(const char* kind, const QStringList& extra = {}, const QString& cert = QString(),
                      const QString& key = QString())
        : SmtpRecordingPeer(kind, kUser, kPassword, extra, cert, key) {}
};

// One time-out serves both for connecting and for waiting on replies. The client sits in a
// unique_ptr so that a test can destroy it with reset() before it reads what the peer recorded.
std::unique_ptr<SmtpClient> makeClient(quint16 port, SmtpConnectionKind kind, int timeoutMs = 5000) {
    std::unique_ptr<SmtpClient> client(new SmtpClient("127.0.0.1", port, kind));
    client->setConnectTimeout(timeoutMs);
    client->setReplyTimeout(timeoutMs);
    return client;
}

// A mail with the addresses and parts it owns.
struct TestMail {
    // message is given plain pointers to these objects. Holding them through unique_ptr keeps the
    // pointers good when a vector grows, and as message is declared last, it is destroyed before
    // the objects it points to.
    std::vector<std::unique_ptr<MailAddress>> addresses;
    std::vector<std::unique_ptr<MailPart>> parts;
    MailMessage message;

    explicit TestMail(const QString& from = "sender@example.org") {
        message.setHeaderEncoding(MailEncodingBase64);
        message.setSender(address("", from));
    }
    MailAddress* address(const QString& name, const QString& mailbox) {
        addresses.emplace_back(new MailAddress(name, mailbox));
        return addresses.back().get();
    }
    TestMail& to(const QString& mailbox, const QString& name = QString()) {
        message.addTo(address(name, mailbox));
        return *this;
    }
    TestMail& cc(const QString& mailbox) {
        message.addCc(address("", mailbox));
        return *this;
    }
    TestMail& bcc(const QString& mailbox) {
        message.addBcc(address("", mailbox));
        return *this;
    }
    TestMail& text(const QString& body) {
        parts.emplace_back(new MailTextPart(body));
        message.addPart(parts.back().get());
        return *this;
    }
    // parts.back() is the newest part after this call, which lets a test change it, as the content
    // type case does with setContentType().
    TestMail& attach(const QString& path) {
        parts.emplace_back(new MailAttachmentPart(path));
        message.addPart(parts.back().get());
        return *this;
    }
};

// Keeps the signals in the order they are emitted, repeats included, so a test can compare the
// complete list.
void recordErrors(SmtpClient& client, QVector<int>* into) {
    QObject::connect(&client, &SmtpClient::smtpError, [into](SmtpError e) { into->append(int(e)); });
}

// ---------------------------------------------------------------- real server

QByteArray largeBytes() {
    // 3 MiB + 5 is 3 * 1048577 + 2 bytes, so a base64 coding of it ends in an incomplete group.
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    QByteArray bytes(3 * 1024 * 1024 + 5, '\0');
    QRandomGenerator gen(42);
    for (char& c : bytes) c = char(gen.bounded(256));
    return bytes;
}

class EveryKind : public ::testing::TestWithParam<Kind> {};

TEST_P(EveryKind, SendsMailsThatArriveIntact) {
    ASSERT_TRUE(certificates().ok) << certificates().error.toStdString();
    TrustTestCa trust;
    LogRecorder log;
    SmtpPeer peer(GetParam().peerKind);
    ASSERT_PEER(*peer.process);

    QTemporaryDir files;
    // Sizes around the line length of base64 in mail: 57 bytes make exactly one line of 76
    // characters, 76 bytes make one line plus 28 characters. Two names need quoting or encoding,
    // and one body contains CR LF "." CR LF, which would end the SMTP data if it were sent as it
    // is.
    const struct {
        QString name;
        QByteArray bytes;
    } attachments[] = {
        {"empty.txt", QByteArray()},
        {"57.bin", QByteArray(57, '\xff')},
        {QString::fromUtf8("Über \"76\".bin"), QByteArray(76, '\0')},
        {QString::fromUtf8("данные.bin"), QByteArray(4099, '\x80') + "\r\n.\r\n" + QByteArray(100, '\n')},
        {"large.bin", largeBytes()},  // many socket writes
    };
    TestMail first;
    first.to("to@example.org", QString::fromUtf8("Åsa Öberg")).cc("cc@example.org").bcc("hidden@example.org");
    first.message.setSubject(QString::fromUtf8("Grüße – ✓"));
    first.text("Hello\n.\nbye");
    for (const auto& a : attachments) {
        QFile f(files.filePath(a.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(a.bytes);
        f.close();
        first.attach(f.fileName());
    }
    TestMail second;
    second.to("other@example.org").text("second");
    second.message.setSubject("two");

    auto client = makeClient(peer.port(), GetParam().kind);
    ASSERT_TRUE(client->openConnection()) << client->getLastErrorText().toStdString();
    // login() works with the user and password stored here, while other tests hand both to
    // authenticate(). They are needed by the time of login(), not for opening the connection.
    client->setUser(kUser);
    client->setPassword(kPassword);
    ASSERT_TRUE(client->login());
    EXPECT_TRUE(client->sendMail(first.message)) << client->getLastErrorText().toStdString();
    EXPECT_TRUE(client->sendMail(second.message)) << client->getLastErrorText().toStdString();
    EXPECT_TRUE(client->isConnected());
    // The connection is ended before the log is searched, so lines written while quitting and
    // destroying the client are covered as well.
    client->quit();
    client.reset();
    EXPECT_FALSE(log.mentionsSecret());

    const QStringList mails = peer.mails();
    ASSERT_EQ(mails.size(), 2);
    const QJsonObject env = peer.envelope(mails[0]);
    EXPECT_EQ(env.value("mail_from").toString(), "sender@example.org");
    // The Bcc recipient must be in the envelope although has_bcc below is false: it gets the mail
    // without being named in the headers.
    EXPECT_EQ(jsonStrings(env.value("rcpt_tos")), QStringList({"to@example.org", "cc@example.org", "hidden@example.org"}));
    QString error;
    const QVector<QJsonObject> checked = checkMailFiles(mails, &error);
    ASSERT_EQ(checked.size(), 2) << error.toStdString();
    for (const QJsonObject& r : checked)
        EXPECT_TRUE(r.value("defects").toArray().isEmpty()) << jsonStrings(r.value("defects")).join(", ").toStdString();
    const QJsonObject& r = checked[0];
    EXPECT_EQ(r.value("subject").toString(), QString::fromUtf8("Grüße – ✓"));
    EXPECT_EQ(r.value("to").toArray()[0].toArray()[0].toString(), QString::fromUtf8("Åsa Öberg"));
    EXPECT_FALSE(r.value("has_bcc").toBool());
    const QJsonArray parts = r.value("parts").toArray();
    // The text was added first, so it is part 0 and attachment i is part i + 1.
    ASSERT_EQ(parts.size(), int(std::size(attachments)) + 1);
    EXPECT_EQ(parts[0].toObject().value("text").toString(), "Hello\r\n.\r\nbye");
    for (int i = 0; i < int(std::size(attachments)); ++i) {
        SCOPED_TRACE(attachments[i].name.toStdString());
        EXPECT_EQ(parts[i + 1].toObject().value("filename").toString(), attachments[i].name);
        EXPECT_EQ(partPayload(parts[i + 1].toObject()), attachments[i].bytes);
    }
    EXPECT_EQ(checked[1].value("subject").toString(), "two");
}

TEST_P(EveryKind, WrongPasswordFailsLogin) {
    TrustTestCa trust;
    LogRecorder log;
    SmtpPeer peer(GetParam().peerKind);
    ASSERT_PEER(*peer.process);
    auto client = makeClient(peer.port(), GetParam().kind);
    QVector<int> errors;
    recordErrors(*client, &errors);
    ASSERT_TRUE(client->openConnection());
    // The wrong password starts with the right one, so a log line with either contains kPassword
    // and the search at the end covers both.
    EXPECT_FALSE(client->authenticate(kUser, kPassword + "x"));
    EXPECT_TRUE(errors.contains(SmtpAuthenticationFailedError));
    TestMail mail;
    mail.to("to@example.org").text("x");
    EXPECT_FALSE(client->sendMail(mail.message));  // the server insists on a log-in
    EXPECT_TRUE(peer.mails().isEmpty());
    EXPECT_FALSE(log.mentionsSecret());
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryKind, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.peerKind); });

TEST(SmtpClientTls, CertificateChecksStayOn) {
    ASSERT_TRUE(certificates().ok);
    const struct {
        const char* what;
        bool trustCa;
        bool caAsServerCert;  // trusted, but issued to "Quorvane Test CA", not 127.0.0.1
        const char* errorWord;
    } cases[] = {
        {"untrusted issuer", false, false, "certificate"},
        {"wrong name", true, true, "host name"},
    };
    for (const auto& c : cases) {
        // Both failures are tried with TLS from the start and with TLS after STARTTLS.
        for (const Kind& kind : {kKinds[1], kKinds[2]}) {
            SCOPED_TRACE(std::string(c.what) + " " + kind.peerKind);
            // Null leaves Qt's default CA list as it is, so the test CA is unknown to the client.
            // The object is created before the client and outlives it within the loop body.
            std::unique_ptr<TrustTestCa> trust(c.trustCa ? new TrustTestCa : nullptr);
            // In the "wrong name" case the server presents the CA's own certificate: the issuer is
            // trusted then, so the host name is what is left to fail.
            SmtpPeer peer(kind.peerKind, {}, c.caAsServerCert ? certificates().caCert : QString(),
                          c.caAsServerCert ? certificates().caKey : QString());
            ASSERT_PEER(*peer.process);
            auto client = makeClient(peer.port(), kind.kind);
            EXPECT_FALSE(client->openConnection());
            EXPECT_FALSE(client->isConnected());
            EXPECT_TRUE(client->getLastErrorText().contains(c.errorWord, Qt::CaseInsensitive))
                << client->getLastErrorText().toStdString();
        }
    }
}

TEST(SmtpClientFaults, RepliesAtEachStage) {
    // 4xx replies signal SmtpServerError and 5xx replies SmtpClientError, both reported as
    // Refused; 251 to RCPT TO counts as accepted. A dropped connection is NoReply with the
    // time-out signal, because there is no reply code to judge by.
    const struct {
        const char* fault;
        bool sent;
        SmtpClient::SendFailure failure;
        int signal;  // -1: none
    } cases[] = {
        {"mail=451", false, SmtpClient::SendFailure::Refused, SmtpServerError},
        {"mail=550", false, SmtpClient::SendFailure::Refused, SmtpClientError},
        {"rcpt=450", false, SmtpClient::SendFailure::Refused, SmtpServerError},
        {"rcpt=553", false, SmtpClient::SendFailure::Refused, SmtpClientError},
        {"rcpt=251", true, SmtpClient::SendFailure::None, -1},
        {"data=451", false, SmtpClient::SendFailure::Refused, SmtpServerError},
        {"data=554", false, SmtpClient::SendFailure::Refused, SmtpClientError},
        {"dot=452", false, SmtpClient::SendFailure::Refused, SmtpServerError},
        {"dot=554", false, SmtpClient::SendFailure::Refused, SmtpClientError},
        {"dot=drop", false, SmtpClient::SendFailure::NoReply, SmtpResponseTimeoutError},
        {"data=drop", false, SmtpClient::SendFailure::NoReply, SmtpResponseTimeoutError},
    };
    LogRecorder log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        SmtpPeer peer("plain", {"--fault", c.fault});
        ASSERT_PEER(*peer.process);
        auto client = makeClient(peer.port(), SmtpPlain);
        QVector<int> errors;
        recordErrors(*client, &errors);
        ASSERT_TRUE(client->openConnection());
        ASSERT_TRUE(client->authenticate(kUser, kPassword));
        TestMail mail;
        mail.to("a@example.org").to("b@example.org").text("body");
        EXPECT_EQ(client->sendMail(mail.message), c.sent);
        EXPECT_EQ(client->getLastSendFailure(), c.failure);
        // Looks for the signal among those recorded, so further ones do not fail the row; a mail
        // that is sent must leave the list empty.
        if (c.signal >= 0) {
            EXPECT_TRUE(errors.contains(c.signal));
        } else {
            EXPECT_TRUE(errors.isEmpty());
        }
        client.reset();
        // With the "dot" faults the body has already been transferred when the server refuses or
        // drops it, and still no mail may be recorded.
        EXPECT_EQ(peer.mails().size(), c.sent ? 1 : 0);
    }
}

TEST(SmtpClientMail, RefusedBeforeAnythingIsSent) {
    SmtpPeer peer("plain");
    ASSERT_PEER(*peer.process);
    auto client = makeClient(peer.port(), SmtpPlain);
    ASSERT_TRUE(client->openConnection());
    ASSERT_TRUE(client->authenticate(kUser, kPassword));

    QTemporaryDir dir;
    QFile small(dir.filePath("small.txt"));
    ASSERT_TRUE(small.open(QIODevice::WriteOnly) && small.write("x") == 1);
    small.close();
    QFile huge(dir.filePath("huge.bin"));
    // resize() sets the length without writing the bytes. The attachment alone reaches
    // kMaxRenderedSize, so with the text and the headers around it the message must exceed the
    // limit.
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(MailPart::kMaxRenderedSize));
    huge.close();
    const struct {
        const char* what;
        // Spoils a mail that is otherwise valid, so the refusal comes from that one change. It is
        // a function rather than data because the cases touch different things: the sender, a
        // recipient or an attachment.
        std::function<void(TestMail&)> fill;
    } cases[] = {
        {"sender with a line break", [](TestMail& m) { m.message.getSender()->setAddress("a@b.org\r\nRCPT TO:<x@y>"); }},
        {"recipient in angle brackets", [](TestMail& m) { m.to("<x@y.org>"); }},
        {"Cc with a blank", [](TestMail& m) { m.cc("x @y.org"); }},
        {"Bcc with a control character", [](TestMail& m) { m.bcc(QString("x\x1b@y.org")); }},
        {"content type with parameters",
         [&](TestMail& m) {
             m.attach(small.fileName());
             m.parts.back()->setContentType("text/plain; charset=x");
         }},
        {"too large to build", [&](TestMail& m) { m.attach(huge.fileName()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestMail mail;
        mail.to("ok@example.org").text("x");
        c.fill(mail);
        EXPECT_FALSE(client->sendMail(mail.message));
        // InvalidMessage, unlike Refused, means that the client itself turned the mail down; no
        // reply of the server is involved, and the connection stays open.
        EXPECT_EQ(client->getLastSendFailure(), SmtpClient::SendFailure::InvalidMessage);
        EXPECT_FALSE(client->getLastErrorText().isEmpty());
        EXPECT_TRUE(client->isConnected());
    }
    // Nothing reached the server: the connection takes the next mail.
    TestMail good;
    good.to("ok@example.org").text("fine");
    EXPECT_TRUE(client->sendMail(good.message)) << client->getLastErrorText().toStdString();
    client.reset();
    ASSERT_EQ(peer.mails().size(), 1);
    EXPECT_EQ(jsonStrings(peer.envelope(peer.mails()[0]).value("rcpt_tos")), QStringList{"ok@example.org"});
}

TEST(SmtpClientMail, TransparencyOfBodies) {
    SmtpPeer peer("plain");
    ASSERT_PEER(*peer.process);
    auto client = makeClient(peer.port(), SmtpPlain);
    ASSERT_TRUE(client->openConnection());
    ASSERT_TRUE(client->authenticate(kUser, kPassword));
    // Each body, and how it reads at the receiver: CR, LF and CR LF are all
    // line ends on the wire; lines starting with "." keep their dots.
    const struct {
        // SMTP ends the data at a line holding one dot, so the sender doubles a leading dot and
        // the receiver takes one off; received shows that the two steps cancel out. In
        // "bare\rCR\r\r\nmix" the first CR is one line end, the next CR another and CR LF a third,
        // which gives an empty line before "mix".
        QByteArray body, received;
    } cases[] = {
        {".", "."},
        {"..", ".."},
        {".\r\n.", ".\r\n."},
        {"a\n.\nb", "a\r\n.\r\nb"},
        {"...x\n..\n.", "...x\r\n..\r\n."},
        {"bare\rCR\r\r\nmix", "bare\r\nCR\r\n\r\nmix"},
        {"\n\n.\n\n", "\r\n\r\n.\r\n\r\n"},
        {"ends with CR\r", "ends with CR\r\n"},
    };
    for (const auto& c : cases) {
        TestMail mail;
        mail.to("t@example.org").text(QString::fromLatin1(c.body));
        EXPECT_TRUE(client->sendMail(mail.message)) << c.body.constData();
    }
    client.reset();
    const QStringList mails = peer.mails();
    // Mail i is matched with case i below, which relies on mails() being in the order of sending.
    ASSERT_EQ(mails.size(), int(std::size(cases)));
    const QVector<QJsonObject> checked = checkMailFiles(mails);
    ASSERT_EQ(checked.size(), mails.size());
    for (int i = 0; i < mails.size(); ++i) {
        SCOPED_TRACE(cases[i].body.toStdString());
        EXPECT_TRUE(checked[i].value("defects").toArray().isEmpty());
        EXPECT_EQ(checked[i].value("parts").toArray()[0].toObject().value("text").toString().toLatin1(),
                  cases[i].received);
    }
}

TEST(SmtpClientMail, FirstRecipientOnlyNamesOneToTheServer) {
    SmtpPeer peer("plain");
    ASSERT_PEER(*peer.process);
    auto client = makeClient(peer.port(), SmtpPlain);
    client->setFirstRecipientOnly(true);
    ASSERT_TRUE(client->openConnection());
    ASSERT_TRUE(client->authenticate(kUser, kPassword));
    TestMail mail;
    mail.to("a@example.org").to("b@example.org").to("c@example.org").cc("d@example.org").bcc("e@example.org");
    mail.text("x");
    ASSERT_TRUE(client->sendMail(mail.message));
    client.reset();
    ASSERT_EQ(peer.mails().size(), 1);
    // The envelope names the first To address alone, while the headers checked below still list
    // three To entries and one Cc. The setting changes who is named to the server, not what the
    // mail says.
    EXPECT_EQ(jsonStrings(peer.envelope(peer.mails()[0]).value("rcpt_tos")), QStringList{"a@example.org"});
    const QJsonObject r = checkMail([&] {
        QFile f(peer.mails()[0]);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }());
    EXPECT_EQ(r.value("to").toArray().size(), 3);
    EXPECT_EQ(r.value("cc").toArray().size(), 1);
}

// ---------------------------------------------------------------- scripted fake

// The lines the fake received ("C: ..."), once it has ended.
QStringList receivedLines(PeerProcess& fake) {
    // Stopping the fake first ends its output, so the read does not miss late lines. Lines without
    // the marker are dropped, and mid(3) takes it off: "C: QUIT" becomes "QUIT".
    fake.stop();
    QStringList out;
    for (const QByteArray& line : fake.readOutput().split('\n'))
        if (line.startsWith("C: ")) out.append(QString::fromUtf8(line.mid(3)));
    return out;
}

// Steps for the fake: "S: " sends a line, "C:" reads one. This list greets, reads EHLO, answers it
// and reads the next command, so steps appended to it begin with the reply to that command.
const QStringList kGreeting{"S: 220 fake ready", "C:", "S: 250 fake", "C:"};

TEST(SmtpClientScripted, OpeningDialogue) {
    const struct {
        const char* what;
        SmtpConnectionKind kind;
        QStringList steps;
        bool opens;
        // Named with an underscore because signals is a macro in Qt's headers. There is one entry
        // per signal: two 5xx lines and the unexpected code after them make three.
        QVector<int> signals_;
        // QUIT is not listed here; the loop adds it for the rows that open.
        QStringList received;  // what the client wrote, in order
        const char* errorWord;
    } cases[] = {
        {"multi-line replies are read whole; the last line gives the code", SmtpPlain,
         {"S: 220-first", "S: 220-second", "S: 220 last", "C:", "S: 250-a", "S: 250-b", "S: 250 c", "C:"},
         true, {}, {"EHLO localhost"}, ""},
        {"a last line of only its three digits ends the reply", SmtpPlain, {"S: 220", "C:", "S: 250", "C:"}, true, {},
         {"EHLO localhost"}, ""},
        {"every 5xx line signals, then the unexpected code", SmtpPlain,
         {"S: 220 hi", "C:", "S: 550-no", "S: 550 never", "C:"}, false,
         {SmtpClientError, SmtpClientError, SmtpServerError}, {"EHLO localhost"}, "EHLO"},
        {"a greeting other than 220", SmtpPlain, {"S: 421 busy", "C:"}, false, {SmtpServerError, SmtpServerError}, {},
         "greeting"},
        {"STARTTLS refused: no handshake, nothing more written", SmtpStartTls,
         kGreeting + QStringList{"S: 454 TLS not available", "C:"}, false, {SmtpServerError, SmtpServerError},
         {"EHLO localhost", "STARTTLS"}, "STARTTLS"},
        {"bytes sent before the TLS handshake are refused", SmtpStartTls,
         kGreeting + QStringList{"S: 220 go ahead", "S: 250-injected", "S: 250 AUTH PLAIN", "TLS", "C:", "S: 250 real",
                                 "C:"},
         false, {},
         {"EHLO localhost", "STARTTLS"}, "before the TLS handshake"},
        {"silence after the greeting", SmtpPlain, {"S: 220 hi", "C:", "SLEEP: 3"}, false,
         {SmtpResponseTimeoutError}, {"EHLO localhost"}, "EHLO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TrustTestCa trust;
        PeerProcess fake("smtp_fake.py",
                         c.steps + QStringList{"--cert", certificates().serverCert, "--key", certificates().serverKey},
                         10000, systemPython());
        ASSERT_PEER(fake);
        // The short time-out must run out before the fake's sleep does, or the silence row would
        // not see it.
        auto client = makeClient(fake.port(), c.kind, 700);
        QVector<int> errors;
        recordErrors(*client, &errors);
        EXPECT_EQ(client->openConnection(), c.opens);
        EXPECT_EQ(client->isConnected(), c.opens);
        EXPECT_EQ(errors, c.signals_);
        EXPECT_TRUE(client->getLastErrorText().contains(c.errorWord)) << client->getLastErrorText().toStdString();
        if (c.opens) {
            // The 220 of the greeting has been replaced by the code of the EHLO reply.
            EXPECT_EQ(client->getLastReplyCode(), 250);
        }
        // Called after a failed opening too: there it must write nothing, which the comparison of
        // the received lines checks.
        client->quit();  // writes only while connected
        client.reset();
        QStringList expected = c.received;
        if (c.opens) expected.append("QUIT");
        EXPECT_EQ(receivedLines(fake), expected);
    }
}

TEST(SmtpClientScripted, ReplyTimeOutNamesTheStage) {
    // Answers MAIL FROM and then reads the first RCPT TO. A further "S: 250", "C:" pair accepts
    // one recipient and reads the next command.
    const QStringList mailFrom{"S: 250 ok", "C:"};
    const struct {
        QStringList steps;  // after the greeting and the MAIL FROM line
        const char* logLine;
        const char* reason;  // in the last error text
    } cases[] = {
        {{"SLEEP: 3"}, "1 Error Sending To (recipient 1)", "no reply from the server within 500 ms after MAIL FROM"},
        {mailFrom + QStringList{"S: 250 ok", "C:", "S: 250 ok", "C:", "SLEEP: 3"}, "1 Error Sending Cc (recipient 2)",
         "no reply from the server within 500 ms after RCPT TO <c@example.org>"},
        {mailFrom + QStringList{"S: 250", "C:", "S: 250", "C:", "S: 250", "C:", "S: 251", "C:", "SLEEP: 3"},
         "1 Error Sending DATA command", "no reply from the server within 500 ms after DATA"},
        {mailFrom + QStringList{"S: 250", "C:", "S: 250", "C:", "S: 250", "C:", "S: 250", "C:", "S: 354 go", "DATA",
                                "SLEEP: 3"},
         "1 Error Sending message content", "ms before the server confirmed the mail data"},
        {mailFrom + QStringList{"S: 250", "C:", "S: 250", "C:", "S: 250", "C:", "S: 250", "C:", "S: 354 go", "DATA",
                                "CLOSE"},
         "1 Error Sending message content", "the connection was lost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logLine);
        // New for each row, since the exact comparison of the "Error Sending" lines would
        // otherwise find those of earlier rows.
        LogRecorder log;
        PeerProcess fake("smtp_fake.py", kGreeting + c.steps, 10000, systemPython());
        ASSERT_PEER(fake);
        // The 500 here is the number quoted in the reasons above; change both together.
        auto client = makeClient(fake.port(), SmtpPlain, 500);
        QVector<int> errors;
        recordErrors(*client, &errors);
        ASSERT_TRUE(client->openConnection());
        TestMail mail;
        mail.to("a@example.org").cc("b@example.org").cc("c@example.org").bcc("d@example.org").text("x");
        EXPECT_FALSE(client->sendMail(mail.message));
        EXPECT_EQ(client->getLastSendFailure(), SmtpClient::SendFailure::NoReply);
        EXPECT_TRUE(errors.contains(SmtpResponseTimeoutError));
        EXPECT_EQ(log.all().filter("Error Sending"), QStringList{c.logLine});
        EXPECT_TRUE(client->getLastErrorText().contains(c.reason)) << client->getLastErrorText().toStdString();
    }
}

TEST(SmtpClientScripted, LostConnectionStopsWriting) {
    // kGreeting ends by reading a command, so the connection closes after MAIL FROM, with no reply
    // to it.
    PeerProcess fake("smtp_fake.py", kGreeting + QStringList{"CLOSE"}, 10000, systemPython());
    ASSERT_PEER(fake);
    auto client = makeClient(fake.port(), SmtpPlain, 2000);
    ASSERT_TRUE(client->openConnection());
    TestMail mail;
    mail.to("a@example.org").text("x");
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(client->sendMail(mail.message));
    EXPECT_FALSE(client->isConnected());
    EXPECT_FALSE(client->sendMail(mail.message));  // at once: the socket is closed
    // Both sends together must stay below the 2000 ms time-out, which shows that neither waited
    // for it: the first notices the close and the second finds no connection.
    EXPECT_LT(clock.elapsed(), 1500);
    client->quit();
    clock.restart();
    client.reset();  // already unconnected: no wait
    EXPECT_LT(clock.elapsed(), 200);
}

TEST(SmtpClientScripted, UnreachableServer) {
    quint16 port;
    {
        // The fake is started just to get a port number and is gone at the end of this block, so
        // the port has no listener when the client tries it.
        PeerProcess fake("smtp_fake.py", {}, 10000, systemPython());
        ASSERT_PEER(fake);
        port = fake.port();
    }
    auto client = makeClient(port, SmtpPlain, 1000);
    QVector<int> errors;
    recordErrors(*client, &errors);
    EXPECT_FALSE(client->openConnection());
    // An exact comparison: the failed connection gives one signal, with no second one from waiting
    // for a greeting that cannot come.
    EXPECT_EQ(errors, QVector<int>{SmtpConnectionTimeoutError});
}

}  // namespace
