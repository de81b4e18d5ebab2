// The script class "SendMail": scripts evaluated in a QScriptEngine send
// through the real SMTP server on loopback (aiosmtpd in its three kinds,
// with and without AUTH PLAIN; tests/peers/smtp_peer.py), and every
// received mail is read back by python's email package.
#include "MainUI.h"
#include "QuorvaneSendMail.h"
#include "SendMailScriptClass.h"

#include "../peers/PeerProcess.h"
#include "../support/QtTestApp.h"
#include "MailCheck.h"
#include "../support/QuorvaneRun.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QMutex>
#include <QSet>
#include <QScriptEngine>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace quorvane_test;

namespace {

QUORVANE_TEST_APP(QCoreApplication);

// Streams the peer's own error text into the failure. An ASSERT_* leaves the enclosing function by
// a plain return, so the macro fits functions that return void, such as test bodies.
#define ASSERT_PEER(peer) ASSERT_TRUE((peer).ok()) << (peer).error().toStdString()

const QString kUser = QStringLiteral("scripter");
const QString kPassword = QStringLiteral("pa55-wörd-in-script");

// Built at the first call and kept until the program ends, so the tests share one set. Building it
// can fail: a test that depends on TLS looks at ok first.
const TestCertificates& certificates() {
    static TestCertificates certs;
    return certs;
}

// Trusts the test CA through Qt's default SSL configuration while it lives.
class TrustTestCa {
public:
    // The default configuration is saved before it is changed, and the test CA is added to the CA
    // list already there rather than replacing it. New connections take up the changed default,
    // open ones do not, so this object must exist before a script connects.
    TrustTestCa() : saved(QSslConfiguration::defaultConfiguration()) {
        QSslConfiguration conf = saved;
        conf.setCaCertificates(conf.caCertificates() + QSslCertificate::fromPath(certificates().caCert));
        QSslConfiguration::setDefaultConfiguration(conf);
    }
    ~TrustTestCa() { QSslConfiguration::setDefaultConfiguration(saved); }

private:
    QSslConfiguration saved;
};

// Every log line and Qt message, as "LEVEL text" (Qt messages as level 0).
class LogRecorder : public MainUIBackend {
public:
    // Sets current before the handler is installed, since onMessage finds the recorder through it.
    // current is a single static pointer, so just one recorder may live at a time.
    LogRecorder() {
        MainUI::setBackend(this);
        current = this;
        previous = qInstallMessageHandler(&LogRecorder::onMessage);
    }
    // The old handler comes back first; from then on Qt messages no longer go to onMessage, and
    // current can be cleared. The backend is set to null, not to what it was before the recorder.
    ~LogRecorder() override {
        qInstallMessageHandler(previous);
        current = nullptr;
        MainUI::setBackend(nullptr);
    }
    // The lock is there because Qt calls a message handler on whatever thread logs. Level and text
    // become one line: level 4 and "x" give "4 x". The text is inserted last, so a % in it is not
    // taken for a place marker.
    void addLog(int level, const QString& text) override {
        QMutexLocker lock(&mutex);
        lines.append(QStringLiteral("%1 %2").arg(level).arg(text));
    }
    QStringList all() {
        QMutexLocker lock(&mutex);
        return lines;
    }
    // Compares whole lines, so the expected text needs the level in front and, where the message
    // has one, the line break at its end.
    int count(const QString& line) { return all().count(line); }
    // Three texts count as a leak: the real password, "wrong-one", which
    // LoginTakesEffectFromTheNextConnection sets as a wrong password, and the base64 form of the
    // real one's UTF-8 bytes.
    bool mentionsPassword() {
        const QString joined = all().join('\n');
        return joined.contains(kPassword) || joined.contains(QStringLiteral("wrong-one")) ||
               joined.contains(QString::fromLatin1(kPassword.toUtf8().toBase64()));
    }

private:
    // Static because qInstallMessageHandler takes a plain function pointer. The message is not
    // handed on to the previous handler, so Qt output goes to the list instead of the console
    // while a recorder lives.
    static void onMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
        if (current) current->addLog(0, text);
    }
    static inline LogRecorder* current = nullptr;
    QtMessageHandler previous = nullptr;
    QMutex mutex;
    QStringList lines;
};

// The "4" is the level addLog puts in front. Counting this line counts the connection attempts,
// which is how the tests tell a reused connection from a new one.
const QString kConnecting = QStringLiteral("4 Connecting to server '127.0.0.1'...");
const QString kConnected = QStringLiteral("4 Connection with SMTP server '127.0.0.1' successful.\n");

// The peer of one kind, with or without AUTH PLAIN, recording what it accepts.
struct SmtpPeer {
    // Declared before process and so destroyed after it: the PeerProcess object is gone before the
    // directory it records into is removed.
    QTemporaryDir record;
    std::unique_ptr<PeerProcess> process;

    // Builds the peer's command line: the log-in if auth is set, certificate and key for kinds
    // other than "plain", and extra last, such as the "--fault" options. A failed start is not
    // reported here, so a test needs ASSERT_PEER(*peer.process) before it uses port().
    SmtpPeer(const QString& kind, bool auth, const QStringList& extra = {}) {
        QStringList args{kind, "--record", record.path()};
        if (auth) args += QStringList{"--user", kUser, "--password", kPassword};
        if (kind != "plain") args += QStringList{"--cert", certificates().serverCert, "--key", certificates().serverKey};
        process.reset(new PeerProcess("smtp_peer.py", args + extra, 10000, systemPython()));
    }
    quint16 port() const { return process->port(); }
    // Sorted by file name. The tests take mails[0] as the first mail accepted, so they rely on
    // names that sort in order of arrival. The .json files beside the mails are filtered out.
    QStringList mails() const {
        QStringList out;
        for (const QString& name : QDir(record.path()).entryList({"*.eml"}, QDir::Files, QDir::Name))
            out.append(QDir(record.path()).filePath(name));
        return out;
    }
    // Reads the envelope recipients from the .json file beside the mail; Bcc addresses show up
    // here, since the headers do not name them. A file that cannot be opened gives an empty list.
    // The path is copied first because replace() changes its string in place.
    QStringList recipients(const QString& mailPath) const {
        QFile f(QString(mailPath).replace(".eml", ".json"));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return jsonStrings(QJsonDocument::fromJson(f.readAll()).object().value("rcpt_tos"));
    }
};

// An engine with the class registered and the test's login at hand.
struct ScriptEngine {
    QScriptEngine engine;

    explicit ScriptEngine(int port = 0) {
        registerSendMailScriptClass(&engine);
        engine.globalObject().setProperty("PORT", port);
        engine.globalObject().setProperty("USER", kUser);
        engine.globalObject().setProperty("PASSWORD", kPassword);
    }
    // The value of the script as text; an uncaught exception as "throws: message".
    QString run(const QString& code) {
        // For an uncaught exception the result is the thrown object, whose message is read below:
        // an Error with "wrong port?" comes back as "throws: wrong port?".
        const QScriptValue result = engine.evaluate(code);
        if (engine.hasUncaughtException()) {
            const QString text = QStringLiteral("throws: ") + result.property("message").toString();
            engine.clearExceptions();
            return text;
        }
        return result.toString();
    }
};

// constant holds the name of a script global, not its value, so the test goes through the
// constants that the class registers.
struct Setup {
    const char* peerKind;
    const char* constant;
    bool auth;
};
void PrintTo(const Setup& s, std::ostream* os) {
    *os << s.peerKind << (s.auth ? "+auth" : "");
}

class EverySetup : public ::testing::TestWithParam<Setup> {};

// The first send opens the connection, the second reuses it and close() ends it. Host, sender,
// subject and text carry blanks that must be trimmed, and the To list has a blank entry that must
// be dropped.
TEST_P(EverySetup, TwoMailsOverOneConnection) {
    ASSERT_TRUE(certificates().ok) << certificates().error.toStdString();
    TrustTestCa trust;
    LogRecorder log;
    SmtpPeer peer(GetParam().peerKind, GetParam().auth);
    ASSERT_PEER(*peer.process);
    ScriptEngine script(peer.port());
    // Looks up the constant by its name, for instance SendMail_SSL, and stores its value as KIND,
    // so one script text serves the six setups.
    script.engine.globalObject().setProperty("KIND", script.engine.globalObject().property(GetParam().constant));
    script.engine.globalObject().setProperty("AUTH", GetParam().auth);

    // In a raw string C++ leaves the backslashes alone, so \t and \n reach the script engine as
    // escapes and become characters there.
    const QString result = script.run(R"(
        var m = new SendMail(" 127.0.0.1 ", " Sender Name <sender@example.org> trailing", KIND, PORT);
        if (AUTH) m.setLoginPassword(USER, PASSWORD);
        var seen = [m.isConnected()];
        seen.push(m.send(" a@example.org ,  , Bee <b@example.org>", " Two recipients ",
                         " \t\nHello\n.\nbye \n\t", "cc@example.org", "Hidden <hidden@example.org>"));
        seen.push(m.isConnected());
        seen.push(m.send("c@example.org", "html", "<p>hi</p>", "", "", true));
        seen.push(m.isConnected());
        m.close();
        seen.push(m.isConnected());
        seen.join();
    )");
    // In order: not connected yet, first mail sent (1), still connected, second mail sent (1),
    // still connected, closed.
    EXPECT_EQ(result, "false,1,true,1,true,false");
    EXPECT_EQ(log.count(kConnecting), 1) << log.all().join('|').toStdString();
    EXPECT_EQ(log.count(kConnected), 1);
    EXPECT_FALSE(log.mentionsPassword());

    const QStringList mails = peer.mails();
    ASSERT_EQ(mails.size(), 2);
    EXPECT_EQ(peer.recipients(mails[0]),
              QStringList({"a@example.org", "b@example.org", "cc@example.org", "hidden@example.org"}));
    EXPECT_EQ(peer.recipients(mails[1]), QStringList{"c@example.org"});
    QString error;
    const QVector<QJsonObject> checked = checkMailFiles(mails, &error);
    ASSERT_EQ(checked.size(), 2) << error.toStdString();
    for (const QJsonObject& r : checked)
        EXPECT_TRUE(r.value("defects").toArray().isEmpty()) << jsonStrings(r.value("defects")).join(", ").toStdString();
    const QJsonObject& first = checked[0];
    EXPECT_EQ(first.value("subject").toString(), "Two recipients");
    EXPECT_EQ(first.value("from").toArray()[0].toArray()[0].toString(), "Sender Name");
    EXPECT_EQ(first.value("from").toArray()[0].toArray()[1].toString(), "sender@example.org");
    EXPECT_EQ(first.value("to").toArray()[1].toArray()[0].toString(), "Bee");
    EXPECT_FALSE(first.value("has_bcc").toBool());
    ASSERT_EQ(first.value("parts").toArray().size(), 1);
    const QJsonObject text = first.value("parts").toArray()[0].toObject();
    EXPECT_EQ(text.value("content_type").toString(), "text/plain");
    // White space at both ends is cut, line ends arrive as CR LF, and the line holding one dot is
    // not taken for the end of the mail.
    EXPECT_EQ(text.value("text").toString(), "Hello\r\n.\r\nbye");
    // The second mail holds nothing of the first.
    const QJsonObject& second = checked[1];
    // The first send had a Cc and the second an empty one; a value here would mean that state is
    // carried over between sends.
    EXPECT_TRUE(second.value("cc").isNull());
    ASSERT_EQ(second.value("parts").toArray().size(), 1);
    EXPECT_EQ(second.value("parts").toArray()[0].toObject().value("content_type").toString(), "text/html");
}

const Setup kSetups[] = {
    {"plain", "SendMail_NoEncryption", false}, {"plain", "SendMail_NoEncryption", true},
    {"tls", "SendMail_SSL", false},            {"tls", "SendMail_SSL", true},
    {"starttls", "SendMail_StartTLS", false},  {"starttls", "SendMail_StartTLS", true},
};
// Test names may hold just letters, digits and underscores, so this writes "tls_auth" where
// PrintTo writes "tls+auth". Two rows with the same kind and auth would clash by name.
INSTANTIATE_TEST_SUITE_P(Kinds, EverySetup, ::testing::ValuesIn(kSetups), [](const auto& info) {
    return std::string(info.param.peerKind) + (info.param.auth ? "_auth" : "");
});

// Through the runner: every mail valid with 7-bit headers, a Date with the
// machine's zone offset and a Message-ID of its own; non-ASCII names and
// subjects as encoded words, a subject the script encoded itself as it
// stands; null and undefined optional arguments as not given; quoted names
// with commas; a 400-character sender name.
TEST(SendMailScript, QuorvaneScriptSendsValidMails) {
    SmtpPeer peer("plain", false);
    ASSERT_PEER(*peer.process);
    QTemporaryDir dir;
    QFile script(dir.filePath("send.js"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // arg() fills both %1 marks with the port. Array(401).join("é") puts the letter between 401
    // empty elements, which gives 400 letters; the subject of the third mail gets its 200 letters
    // the same way.
    script.write(QStringLiteral(R"(
        var m = new SendMail("127.0.0.1", "Zoë Łukasz <zoe@example.org>", SendMail_NoEncryption, %1, null);
        var long = new SendMail("127.0.0.1", Array(401).join("é") + " <long@example.org>", SendMail_NoEncryption, %1);
        print(m.send('"Müller, Hans" <h@example.org>, b@example.org', "Grüße – été", "<p>html</p>", null, null, 1),
              m.send("c@example.org", "=?utf-8?Q?Gr=C3=BC=C3=9Fe?=", "encoded by the script", undefined, undefined),
              long.send("d@example.org", Array(201).join("ü"), "long"));
    )")
                     .arg(peer.port())
                     .toUtf8());
    // Closing flushes the file; the script is read by a separate run of the program, which could
    // otherwise find it incomplete.
    script.close();
    // The sign in a POSIX zone text is reversed: QRV-05:30 lies 5 h 30 min east of UTC, so the
    // Date header must have the offset +0530, which is 5 * 60 + 30 = 330 minutes below.
    const RunResult r = runQuorvane({"script", script.fileName()}, {"TZ=QRV-05:30"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "1 1 1\n") << r.err.toStdString();

    const QStringList mails = peer.mails();
    ASSERT_EQ(mails.size(), 3);
    EXPECT_EQ(peer.recipients(mails[0]), QStringList({"h@example.org", "b@example.org"}));
    QString error;
    const QVector<QJsonObject> checked = checkMailFiles(mails, &error);
    ASSERT_EQ(checked.size(), 3) << error.toStdString();
    QSet<QString> ids;
    for (const QJsonObject& mail : checked) {
        EXPECT_TRUE(mail.value("defects").toArray().isEmpty()) << jsonStrings(mail.value("defects")).join(", ").toStdString();
        EXPECT_EQ(mail.value("date").toObject().value("offset_minutes").toInt(), 330);
        EXPECT_TRUE(mail.value("message_id").toString().endsWith("@example.org>"));
        ids.insert(mail.value("message_id").toString());
    }
    EXPECT_EQ(ids.size(), 3);

    const QJsonObject& first = checked[0];
    EXPECT_EQ(first.value("from").toArray()[0].toArray()[0].toString(), QString::fromUtf8("Zoë Łukasz"));
    EXPECT_EQ(first.value("to").toArray()[0].toArray()[0].toString(), QString::fromUtf8("Müller, Hans"));
    EXPECT_EQ(first.value("subject").toString(), QString::fromUtf8("Grüße – été"));
    EXPECT_FALSE(jsonStrings(first.value("header_names")).contains("Cc"));
    EXPECT_EQ(first.value("parts").toArray()[0].toObject().value("content_type").toString(), "text/html");

    // Read as raw bytes, because the parsed subject is already decoded and cannot show whether the
    // encoded word was passed on unchanged. The CR LF at both ends pins it to one unfolded header
    // line.
    QFile second(mails[1]);
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    EXPECT_TRUE(second.readAll().contains("\r\nSubject: =?utf-8?Q?Gr=C3=BC=C3=9Fe?=\r\n"));
    EXPECT_EQ(checked[1].value("subject").toString(), QString::fromUtf8("Grüße"));
    EXPECT_EQ(checked[1].value("parts").toArray()[0].toObject().value("content_type").toString(), "text/plain");

    // One encoded word is too short for 400 letters, so the name is split over several; put
    // together again it must have no letter lost or added at the joins.
    EXPECT_EQ(checked[2].value("decoded").toObject().value("From").toString(),
              QString::fromUtf8("é").repeated(400) + " <long@example.org>");
    EXPECT_EQ(checked[2].value("subject").toString(), QString::fromUtf8("ü").repeated(200));
}

// Script arguments through `quorvane script`: a destination that is no
// text, and any wrong required argument or encryption kind, is a script
// error; a null or undefined subject or text is empty; every address goes
// through the checks of the action's cells, and a mail that fails tells its
// reason on standard error. Only the mails the arguments name arrive, each
// read by python's email package without a defect.
TEST(SendMailScript, ArgumentsThroughQuorvaneScript) {
    SmtpPeer peer("plain", false);
    ASSERT_PEER(*peer.process);
    // Row order matters: row i is printed with index i, and the rows with the result "1" give the
    // five mails, in this order, that the arrays below list. A further accepted row means
    // extending those arrays and the counts.
    const struct {
        const char* code;  // with m, an object on the peer
        const char* result;
        const char* reason;  // on standard error; null: none
    } cases[] = {
        {"m.send(null, 's', 't')", "throws no destination, no subject, no message text?", nullptr},
        {"m.send(undefined, 's', 't')", "throws no destination, no subject, no message text?", nullptr},
        {"m.send({}, 's', 't')", "throws no destination, no subject, no message text?", nullptr},
        {"m.send(true, 's', 't')", "throws no destination, no subject, no message text?", nullptr},
        {"m.send('b@example.org', {}, 't')", "throws no destination, no subject, no message text?", nullptr},
        {"m.send('b@example.org', 's', [1])", "throws no destination, no subject, no message text?", nullptr},
        {"m.send(42, 's', 't')", "0", "invalid To address '42'"},
        {"m.send('a@example.org', null, undefined)", "1", nullptr},
        {"m.send(new String('c@example.org'), 42, 7)", "1", nullptr},
        {"m.send(['e@example.org', 'h@example.org'], 'list', 't')", "1", nullptr},
        {"m.send('a@b.org\\r\\nRCPT TO:<x@evil.org>', 's', 't')", "0", "the to argument holds a line break"},
        {"m.send('b@example.org', 's', 't', 'c@example.org\\u0000')", "0", "the cc argument holds a NUL character"},
        {"m.send('b@example.org', 's', 't', '', 'h@example.org\\nRCPT TO:<y@evil.org>')", "0",
         "the bcc argument holds a line break"},
        {"m.send('b@example.org', 'hi\\u0000', 't')", "0", "the subject holds the control character U+0000"},
        {"m.send('d@example.org', 'hello\\r\\nBcc: x@evil.org', 't')", "1", nullptr},
        {"m.send('jos\\u00e9@example.org', 's', 't')", "0", "the To address 'jos\u00e9@example.org' has the non-ASCII local part 'jos\u00e9'"},
        {"m.send(',e@example.org', 's', 't')", "0", "the To address is empty"},
        {"new SendMail('127.0.0.1', null)", "throws no host, no ''from'' address?", nullptr},
        {"new SendMail(undefined, 's@example.org')", "throws no host, no ''from'' address?", nullptr},
        {"new SendMail('127.0.0.1', 's@example.org', 'abc')", "throws wrong encryption type?", nullptr},
        {"new SendMail('127.0.0.1', 's@example.org', NaN)", "throws wrong encryption type?", nullptr},
        {"new SendMail('127.0.0.1', 's@example.org', {})", "throws wrong encryption type?", nullptr},
        {"new SendMail('127.0.0.1', 's@example.org', ' ')", "throws wrong encryption type?", nullptr},
        {"new SendMail('127.0.0.1', 's@example.org', '0', PORT).send('f@example.org', 's', 't')", "1", nullptr},
        {"new SendMail('127.0.0.1', 's@example.org\\r\\n', 0, PORT).send('g@example.org', 's', 't')", "0",
         "the from argument holds a line break"},
        {"new SendMail('127.0.0.1', 'Name Only <>', 0, PORT).send('g@example.org', 's', 't')", "0",
         "no sender address"},
        {"m.setLoginPassword(null, 'x')", "throws no login, no password?", nullptr},
        {"m.setLoginPassword('u', {})", "throws no login, no password?", nullptr},
    };
    // run() catches exceptions, so a throwing case prints its index, "throws" and the message, and
    // the cases after it still run.
    QString code = QStringLiteral(
                       "var PORT = %1;\n"
                       "var m = new SendMail('127.0.0.1', 's@example.org', SendMail_NoEncryption, PORT);\n"
                       "function run(i, f) {\n"
                       "    try { print(i + ': ' + f()); } catch (e) { print(i + ': throws ' + e.message); }\n"
                       "}\n")
                       .arg(peer.port());
    // The case's code becomes a function body, so it is evaluated inside the try of run(). It goes
    // in by the last arg(), which leaves % signs in it alone.
    for (int i = 0; i < int(std::size(cases)); ++i)
        code += QStringLiteral("run(%1, function () { return %2; });\n").arg(i).arg(QString::fromUtf8(cases[i].code));
    QTemporaryDir dir;
    QFile script(dir.filePath("arguments.js"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(code.toUtf8());
    script.close();
    const RunResult r = runQuorvane({"script", script.fileName()});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), int(std::size(cases))) << r.out.toStdString() << r.err.toStdString();
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].code);
        EXPECT_EQ(lines[i], QStringLiteral("%1: %2").arg(i).arg(QString::fromUtf8(cases[i].result)));
        if (cases[i].reason) {
            EXPECT_TRUE(r.err.contains(QStringLiteral("was not sent: ") + QString::fromUtf8(cases[i].reason)))
                << r.err.toStdString();
        }
    }

    const QStringList mails = peer.mails();
    ASSERT_EQ(mails.size(), 5);
    const QStringList recipients[] = {
        {"a@example.org"}, {"c@example.org"}, {"e@example.org", "h@example.org"}, {"d@example.org"}, {"f@example.org"}};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(peer.recipients(mails[i]), recipients[i]);
    QString error;
    const QVector<QJsonObject> checked = checkMailFiles(mails, &error);
    ASSERT_EQ(checked.size(), 5) << error.toStdString();
    for (const QJsonObject& mail : checked)
        EXPECT_TRUE(mail.value("defects").toArray().isEmpty()) << jsonStrings(mail.value("defects")).join(", ").toStdString();
    const QString subjects[] = {"", "42", "list", "hello Bcc: x@evil.org", "s"};
    const QString texts[] = {"", "7", "t", "t", "t"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(checked[i].value("subject").toString(), subjects[i]);
        EXPECT_EQ(checked[i].value("parts").toArray()[0].toObject().value("text").toString(), texts[i]);
        EXPECT_FALSE(checked[i].value("has_bcc").toBool());
    }
}

// Log-in data is used when a connection is opened, not when it is set. Send 1 has none and is
// refused, send 2 connects again and logs in, send 3 keeps that connection despite the wrong
// password set by then, and send 4, after close(), meets it and fails.
TEST(SendMailScript, LoginTakesEffectFromTheNextConnection) {
    LogRecorder log;
    SmtpPeer peer("plain", true);
    ASSERT_PEER(*peer.process);
    ScriptEngine script(peer.port());
    const QString result = script.run(R"(
        var m = new SendMail("127.0.0.1", "s@example.org", SendMail_NoEncryption, PORT);
        var seen = [m.send("a@example.org", "1", "no log-in yet: refused")];
        m.setLoginPassword(USER, PASSWORD);
        seen.push(m.send("a@example.org", "2", "logs in on the new connection"));
        m.setLoginPassword(USER, "wrong-one");
        seen.push(m.send("a@example.org", "3", "still the logged-in connection"));
        m.close();
        seen.push(m.send("a@example.org", "4", "the wrong password now"));
        seen.push(m.isConnected());
        seen.join();
    )");
    EXPECT_EQ(result, "0,1,1,0,false");
    // The attempts come from sends 1, 2 and 4; send 3 reuses the connection of send 2.
    EXPECT_EQ(log.count(kConnecting), 3) << log.all().join('|').toStdString();
    EXPECT_EQ(log.count("2 WARNING: login failed on SMTP server '127.0.0.1'.\n"), 1);
    EXPECT_FALSE(log.mentionsPassword());
    const QStringList mails = peer.mails();
    ASSERT_EQ(mails.size(), 2);
    // Mails 2 and 3 were accepted, so index 1 has the subject "3". value(1) gives an empty object
    // if too few were checked, which fails the comparison instead of reading past the end.
    EXPECT_EQ(checkMailFiles(mails).value(1).value("subject").toString(), "3");
}

// After the server refused a mail mid-transaction (or dropped it), the next
// mail on the same object still goes through.
TEST(SendMailScript, RefusedMailLeavesTheObjectUsable) {
    // One recorder spans the five faults; the count of 1 further down works because the reasons
    // differ from each other.
    LogRecorder log;
    const struct {
        const char* fault;
        const char* reason;  // on the log
    } faults[] = {
        {"rcpt=550", "RCPT TO <first@example.org>: 550 scripted recipient fault"},
        {"rcpt=451", "RCPT TO <first@example.org>: 451 scripted recipient fault"},
        {"data=554", "DATA: 554 scripted data command fault"},
        {"dot=451", "end of data: 451 scripted message fault"},
        {"dot=drop", "the connection was lost before the server confirmed the mail data"},
    };
    for (const auto& [fault, reason] : faults) {
        SCOPED_TRACE(fault);
        SmtpPeer peer("plain", false, {"--fault", fault, "--fault-times", "1"});
        ASSERT_PEER(*peer.process);
        ScriptEngine script(peer.port());
        const QString result = script.run(R"(
            var m = new SendMail("127.0.0.1", "s@example.org", SendMail_NoEncryption, PORT);
            [m.send("first@example.org, more@example.org", "1", "refused"),
             m.send("second@example.org", "2", "accepted"),
             m.send("third@example.org", "3", "accepted")].join();
        )");
        EXPECT_EQ(result, "0,1,1");
        EXPECT_EQ(log.count(QStringLiteral("2 WARNING: the mail to 'first@example.org, more@example.org' was not "
                                           "sent: %1\n")
                                .arg(QLatin1String(reason))),
                  1)
            << log.all().join('|').toStdString();
        const QStringList mails = peer.mails();
        ASSERT_EQ(mails.size(), 2);
        // Recipients named for the refused mail must not carry over into the next transaction, so
        // the list holds one address.
        EXPECT_EQ(peer.recipients(mails[0]), QStringList{"second@example.org"});
        EXPECT_EQ(peer.recipients(mails[1]), QStringList{"third@example.org"});
    }
}

// A sender that cannot be an envelope address ("<" without ">" is taken
// whole) is refused, with its reason, before any connection is made.
TEST(SendMailScript, SenderTheEnvelopeCannotTake) {
    LogRecorder log;
    SmtpPeer peer("plain", false);
    ASSERT_PEER(*peer.process);
    ScriptEngine script(peer.port());
    // The peer is running, so the zero attempts counted below come from the check of the sender
    // and not from a server that cannot be reached.
    EXPECT_EQ(script.run(R"(
        var bad = new SendMail("127.0.0.1", "Ann <ann@example.org", SendMail_NoEncryption, PORT);
        [bad.send("a@example.org", "1", "x"), bad.isConnected(), bad.send("b@example.org", "2", "x")].join();
    )"),
              "0,false,0");
    EXPECT_EQ(log.count(kConnecting), 0);
    EXPECT_EQ(log.count("2 WARNING: the mail to 'a@example.org' was not sent: invalid sender address "
                        "'Ann <ann@example.org'\n"),
              1)
        << log.all().join('|').toStdString();
    EXPECT_TRUE(peer.mails().isEmpty());
}

TEST(SendMailScript, UnreachableServer) {
    LogRecorder log;
    // Listening without a port number lets the system pick a free one. serverPort() must be read
    // before close(), since it gives 0 once the server has stopped listening.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();  // nobody listens there now
    ScriptEngine script(port);
    const QString result = script.run(R"(
        var m = new SendMail("127.0.0.1", "s@example.org", SendMail_NoEncryption, PORT, 2000);
        [m.send("a@example.org", "s", "t"), m.isConnected()].join();
    )");
    EXPECT_EQ(result, "0,false");
    EXPECT_EQ(log.count(kConnecting), 1);
    EXPECT_EQ(log.count("2 WARNING: could not contact SMTP server '127.0.0.1'.\n"), 1);
}

TEST(SendMailScript, ArgumentErrorsAndConversions) {
    LogRecorder log;
    ScriptEngine script;
    // The rows run in order on one engine and share its globals: the m created in the send.call
    // row is used by the rows after it, so those cannot be moved ahead of it.
    const struct {
        const char* code;
        const char* result;
    } cases[] = {
        {"new SendMail()", "throws: no host, no ''from'' address?"},
        {"SendMail('host')", "throws: no host, no ''from'' address?"},
        {"new SendMail('h', 'f', 3)", "throws: wrong encryption type?"},
        {"new SendMail('h', 'f', -1)", "throws: wrong encryption type?"},
        {"new SendMail('h', 'f', '7')", "throws: wrong encryption type?"},
        // 65536 + 25 would reach port 25.
        {"new SendMail('h', 'f', 0, 65561)", "throws: wrong port?"},
        {"new SendMail('h', 'f', 0, '70000')", "throws: wrong port?"},
        {"new SendMail('h', 'f', 0, 4294967296 + 25)", "throws: wrong port?"},
        {"try { SendMail('h') } catch (e) { e instanceof Error }", "true"},
        {"new SendMail('h', 'f').send('to', 'subject')", "throws: no destination, no subject, no message text?"},
        {"new SendMail('h', 'f').setLoginPassword('login')", "throws: no login, no password?"},
        // Other values convert as the script's own conversions do.
        {"new SendMail('h', 'f', '2', '25', {}).isConnected()", "false"},
        {"SendMail(42, '').isConnected()", "false"},
        {"typeof new SendMail('h', 'f', 2.9).send", "function"},
        {"SendMail.length", "2"},
        // Methods called on any other object do nothing.
        {"var m = new SendMail('h', 'f'); m.send.call({}, 'a', 'b', 'c')", "undefined"},
        {"m.isConnected.call(new SendMail('h', 'f')) + ',' + m.isConnected.call(42)", "false,undefined"},
        {"m.close.call({}); m.setLoginPassword.call([], 'a', 'b')", "undefined"},
        {"m.close()", "undefined"},  // never connected: nothing to close
        {"m.setLoginPassword('a', 'b')", "undefined"},
    };
    for (const auto& c : cases) EXPECT_EQ(script.run(c.code), c.result) << c.code;
    // The rows construct many objects and call isConnected() and close() on some; none of that may
    // open a connection.
    EXPECT_EQ(log.count(kConnecting), 0);
}

// What each constructor call keeps: host and from trimmed, the default
// sender for an empty from, each kind's default port for a negative one.
TEST(SendMailScript, ConstructorDefaults) {
    ScriptEngine script;
    const struct {
        const char* code;
        const char* host;
        const char* from;
        SmtpConnectionKind kind;
        // A negative port, like a missing one, takes the default of the kind: -7 with kind 1 gives
        // 465. Zero is kept as 0, and the text '2525' is converted to a number.
        int port;
        int timeout;
    } cases[] = {
        {"SendMail(' h ', ' N <a@b.org> ')", "h", "N <a@b.org>", SmtpSsl, 465, 5000},
        {"new SendMail('h', '', SendMail_NoEncryption)", "h", SendMailData::kDefaultSender, SmtpPlain, 25, 5000},
        {"new SendMail('h', ' \\t', SendMail_StartTLS)", "h", SendMailData::kDefaultSender, SmtpStartTls, 587, 5000},
        {"new SendMail('h', 'f', 2, 0)", "h", "f", SmtpStartTls, 0, 5000},
        {"new SendMail('h', 'f', 1, -7, 250)", "h", "f", SmtpSsl, 465, 250},
        {"new SendMail('h', 'f', '0', '2525')", "h", "f", SmtpPlain, 2525, 5000},
        {"new SendMail('h', 'f', 0, 65535)", "h", "f", SmtpPlain, 65535, 5000},
        // null and undefined are arguments not given.
        {"new SendMail('h', 'f', null, undefined, null)", "h", "f", SmtpSsl, 465, 5000},
        {"new SendMail('h', 'f', undefined, null, undefined)", "h", "f", SmtpSsl, 465, 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const QScriptValue object = script.engine.evaluate(c.code);
        ASSERT_TRUE(object.isVariant());
        // The script object wraps a QVariant that holds a QuorvaneSendMail, whose data() points at
        // the record with the kept arguments. object stays in scope while the record is read.
        SendMailData* record = object.toVariant().value<QuorvaneSendMail>().data();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->getHost(), c.host);
        EXPECT_EQ(record->getFrom(), c.from);
        EXPECT_EQ(record->getKind(), c.kind);
        EXPECT_EQ(record->getPort(), c.port);
        EXPECT_EQ(record->getTimeout(), c.timeout);
    }
}

TEST(SendMailScript, ConstantsAreReadOnlyUndeletableAndHidden) {
    ScriptEngine script;
    // Outside strict mode a write to a read-only property is ignored without an error, so the
    // assignments do not throw and the values stay 0, 1 and 2. The three deletes yield false, and
    // for-in finds no name starting with "SendMail_", hence the final 0.
    EXPECT_EQ(script.run(R"(
        SendMail_NoEncryption = 5; SendMail_SSL = "x"; SendMail_StartTLS++;
        var deleted = [delete SendMail_NoEncryption, delete SendMail_SSL, delete this.SendMail_StartTLS];
        var listed = [];
        for (var name in this) if (name.indexOf("SendMail_") == 0) listed.push(name);
        [SendMail_NoEncryption, SendMail_SSL, SendMail_StartTLS, deleted.join("/"), listed.length].join();
    )"),
              "0,1,2,false/false/false,0");
}

}  // namespace
