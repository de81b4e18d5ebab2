// The mail-retrieval test peers themselves: the private dovecot starts and
// stops without leftovers, python's imaplib and poplib log in to it plain and
// over TLS (certificate checked), list its mailboxes and read seeded mails
// back; the scripted fake server sends what it promises.
//
// What dovecot 2.3 answers, for the IMAP client (seen here, checked below):
// - CAPABILITY never announces XLIST; "XLIST "" "*"" is still answered OK,
//   with untagged "* LIST" lines (not "* XLIST"), the same as LIST.
// - One line per mailbox: `* LIST (attributes) "/" name`. The name is an
//   atom when it can be (INBOX, Trash, [Folder], Entw&APw-rfe: non-ASCII
//   names in modified UTF-7, no literal), else a quoted string with \" and
//   \\ escapes ("With Blank", "Say \"Hi\"", "Back\\Slash",
//   "[Folder]/Sent Mail"). Special-use flags (\Sent, \Drafts, \Trash) stand
//   among \HasNoChildren; a parent without a Maildir of its own is
//   (\Noselect \HasChildren). There is no \Inbox attribute. The order is the
//   file system's, not sorted.
// - LOGIN takes UTF-8 in quoted strings (user "jürgen", passwords "ä", "€").
// - With plain-text log-in disabled, CAPABILITY on the plain port says
//   LOGINDISABLED and STARTTLS; LOGIN there is refused.
#include "../peers/DovecotPeer.h"
#include "../support/QtTestApp.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

QUORVANE_TEST_APP(QCoreApplication);

using quorvane_test::DovecotPeer;
using quorvane_test::PeerProcess;
using quorvane_test::TestCertificates;

QByteArray mailBytes(const QJsonValue& v) {
    return QByteArray::fromBase64(v.toObject().value(QStringLiteral("mail")).toString().toLatin1());
}

QStringList strings(const QJsonValue& v) {
    QStringList out;
    for (const QJsonValue& item : v.toArray()) out << item.toString();
    return out;
}

// A mail with what breaks careless transports: 8-bit bytes, a line that is
// a lone ".", a line starting with "..", a long line.
const QByteArray kTrickyMail =
    "From: a@example.org\r\nTo: b@example.org\r\nSubject: tricky\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
    "gr\xc3\xbc\xc3\x9f" "e\r\n.\r\n..two dots\r\n" + QByteArray(3000, 'x') + "\r\nend\r\n";

class SharedDovecot : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certs = new TestCertificates;
        seedFile = new QTemporaryDir;
        QFile f(seedFile->filePath(QStringLiteral("seed.eml")));
        if (f.open(QIODevice::WriteOnly)) f.write("Subject: seeded at start\r\n\r\nfrom the option\r\n");
        f.close();
        peer = new DovecotPeer({QStringLiteral("--mailbox"), QStringLiteral("Entwürfe"), QStringLiteral("--seed"),
                                QStringLiteral("Archive=%1@1600000000").arg(f.fileName())},
                               certs);
    }
    static void TearDownTestSuite() {
        delete peer;
        delete seedFile;
        delete certs;
        peer = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(certs->ok) << certs->error.toStdString();
        ASSERT_TRUE(peer->ok()) << peer->error().toStdString();
    }
    static TestCertificates* certs;
    static QTemporaryDir* seedFile;
    static DovecotPeer* peer;
};
TestCertificates* SharedDovecot::certs = nullptr;
QTemporaryDir* SharedDovecot::seedFile = nullptr;
DovecotPeer* SharedDovecot::peer = nullptr;

TEST(DovecotPeerLifetime, StartsAndStopsWithoutLeftovers) {
    DovecotPeer dovecot;  // its own test CA
    ASSERT_TRUE(dovecot.ok()) << dovecot.error().toStdString();
    EXPECT_TRUE(QFileInfo::exists(dovecot.caCert()));
    const QString folder = dovecot.folder();
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/run/master.pid")).isFile());
    EXPECT_GE(dovecot.instanceProcesses().size(), 3) << "master, log, config, auth, ...";
    EXPECT_TRUE(dovecot.check(QStringLiteral("imap"), dovecot.user(0), {QStringLiteral("mailboxes")}).isArray());

    QElapsedTimer timer;
    timer.start();
    dovecot.stop();
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_EQ(dovecot.exitCode(), 0);
    EXPECT_TRUE(dovecot.instanceProcesses().isEmpty()) << "a dovecot process outlived its peer";
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the temporary test folder stayed";
}

// However the peer ends, no dovecot outlives it: killed outright (a crashed
// test), its guard stops the instance; at the end of its lifetime it stops
// on its own.
TEST(DovecotPeerLifetime, KilledOrExpiredPeerLeavesNoDovecot) {
    for (const bool kill : {true, false}) {
        SCOPED_TRACE(kill ? "peer killed" : "lifetime over");
        DovecotPeer dovecot(kill ? QStringList{} : QStringList{QStringLiteral("--lifetime"), QStringLiteral("4")});
        ASSERT_TRUE(dovecot.ok()) << dovecot.error().toStdString();
        ASSERT_FALSE(dovecot.instanceProcesses().isEmpty());
        const QString folder = dovecot.folder();
        if (kill) ::kill(pid_t(dovecot.peerPid()), SIGKILL);
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && (!dovecot.instanceProcesses().isEmpty() || QFileInfo::exists(folder)))
            QThread::msleep(50);
        EXPECT_TRUE(dovecot.instanceProcesses().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(folder));
        dovecot.stop();
    }
}

// Every default user over both protocols, plain and TLS: the user names and
// passwords hold non-ASCII letters, blanks, quotes and backslashes.
TEST_F(SharedDovecot, EveryUserLogsInPlainAndOverTls) {
    ASSERT_EQ(peer->users().size(), 4);
    for (const DovecotPeer::User& user : peer->users()) {
        for (const bool tls : {false, true}) {
            SCOPED_TRACE(QStringLiteral("%1 tls=%2").arg(user.name).arg(tls).toStdString());
            QString error;
            EXPECT_TRUE(peer->check(QStringLiteral("imap"), user, {QStringLiteral("mailboxes")}, tls, &error).isArray())
                << error.toStdString();
            EXPECT_TRUE(peer->check(QStringLiteral("pop3"), user, {QStringLiteral("list")}, tls, &error).isArray())
                << error.toStdString();
        }
    }
}

TEST_F(SharedDovecot, RefusesWrongPasswordAndUntrustedCertificate) {
    TestCertificates otherCa;
    ASSERT_TRUE(otherCa.ok) << otherCa.error.toStdString();
    const DovecotPeer::User wrong{peer->user(0).name, QStringLiteral("not the password")};
    struct Case {
        const char* name;
        QString protocol;
        DovecotPeer::User user;
        bool tls;
        QString ca;
        const char* reason;  // in mailbox_check's message
    } cases[] = {
        {"imap wrong password", "imap", wrong, false, QString(), "LOGIN refused"},
        {"pop3 wrong password", "pop3", wrong, true, QString(), "error_proto"},
        {"imaps other CA", "imap", peer->user(0), true, otherCa.caCert, "CERTIFICATE_VERIFY_FAILED"},
        {"pop3s other CA", "pop3", peer->user(0), true, otherCa.caCert, "CERTIFICATE_VERIFY_FAILED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const QString command = c.protocol == QLatin1String("imap") ? QStringLiteral("mailboxes") : QStringLiteral("list");
        EXPECT_TRUE(peer->check(c.protocol, c.user, {command}, c.tls, &error, c.ca).isUndefined());
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
    }
}

TEST_F(SharedDovecot, ListsMailboxesAsDovecotDoes) {
    QString error;
    const QJsonValue replies =
        peer->check(QStringLiteral("imap"), peer->user(0),
                    {QStringLiteral("raw"), QStringLiteral("CAPABILITY"), QStringLiteral("LIST \"\" \"*\""),
                     QStringLiteral("XLIST \"\" \"*\"")},
                    false, &error);
    ASSERT_EQ(replies.toArray().size(), 3) << error.toStdString();
    const QStringList capability = strings(replies.toArray().at(0));
    ASSERT_EQ(capability.size(), 2);
    EXPECT_TRUE(capability[0].contains(QLatin1String(" SPECIAL-USE")));
    EXPECT_FALSE(capability[0].contains(QLatin1String("XLIST")));

    const QSet<QString> expected{
        QStringLiteral("* LIST (\\HasNoChildren) \"/\" INBOX"),
        QStringLiteral("* LIST (\\HasNoChildren) \"/\" Archive"),
        QStringLiteral("* LIST (\\HasNoChildren \\Drafts) \"/\" Drafts"),
        QStringLiteral("* LIST (\\HasNoChildren \\Trash) \"/\" Trash"),
        QStringLiteral("* LIST (\\Noselect \\HasChildren) \"/\" [Folder]"),
        QStringLiteral("* LIST (\\HasNoChildren \\Sent) \"/\" \"[Folder]/Sent Mail\""),
        QStringLiteral("* LIST (\\HasNoChildren) \"/\" \"With Blank\""),
        QStringLiteral("* LIST (\\HasNoChildren) \"/\" \"Say \\\"Hi\\\"\""),
        QStringLiteral("* LIST (\\HasNoChildren) \"/\" \"Back\\\\Slash\""),
        QStringLiteral("* LIST (\\HasNoChildren) \"/\" Entw&APw-rfe"),
    };
    for (int i : {1, 2}) {
        SCOPED_TRACE(i == 1 ? "LIST" : "XLIST");
        QStringList lines = strings(replies.toArray().at(i));
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.takeLast().contains(QLatin1String(" OK ")));
        EXPECT_EQ(QSet<QString>(lines.begin(), lines.end()), expected);
    }
}

// A mail seeded into new/ comes back byte for byte over IMAP and POP3, its
// mtime as the internal date and no flags; the start option seeds too.
TEST_F(SharedDovecot, SeededMailsReadBackWhole) {
    const DovecotPeer::User user = peer->user(1);
    const QDateTime received = QDateTime::currentDateTimeUtc().addDays(-30);
    QString error;
    ASSERT_FALSE(peer->seed(user.name, QStringLiteral("INBOX"), kTrickyMail, received, &error).isEmpty())
        << error.toStdString();
    ASSERT_FALSE(peer->seed(user.name, QStringLiteral("[Folder]/Sent Mail"), "Subject: sent\r\n\r\nx\r\n",
                            received, &error)
                     .isEmpty())
        << error.toStdString();

    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        const QJsonArray flags =
            peer->check(QStringLiteral("imap"), user, {QStringLiteral("flags"), QStringLiteral("INBOX")}, tls, &error)
                .toArray();
        ASSERT_EQ(flags.size(), 1) << error.toStdString();
        const QJsonObject mail = flags.at(0).toObject();
        EXPECT_EQ(qint64(mail.value(QStringLiteral("internaldate")).toDouble()), received.toSecsSinceEpoch());
        EXPECT_TRUE(mail.value(QStringLiteral("flags")).toArray().isEmpty());
        EXPECT_EQ(mail.value(QStringLiteral("size")).toInt(), kTrickyMail.size());
        const QString uid = QString::number(mail.value(QStringLiteral("uid")).toInt());
        EXPECT_EQ(mailBytes(peer->check(QStringLiteral("imap"), user,
                                        {QStringLiteral("fetch"), QStringLiteral("INBOX"), uid}, tls, &error)),
                  kTrickyMail);
        EXPECT_EQ(mailBytes(peer->check(QStringLiteral("pop3"), user, {QStringLiteral("retr"), QStringLiteral("1")},
                                        tls, &error)),
                  kTrickyMail);
    }
    const QJsonArray sent = peer->check(QStringLiteral("imap"), user,
                                        {QStringLiteral("flags"), QStringLiteral("[Folder]/Sent Mail")})
                                .toArray();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.at(0).toObject().value(QStringLiteral("subject")).toString(), QStringLiteral("sent"));

    for (const DovecotPeer::User& each : peer->users()) {
        SCOPED_TRACE(each.name.toStdString());
        const QJsonArray archive =
            peer->check(QStringLiteral("imap"), each, {QStringLiteral("flags"), QStringLiteral("Archive")}).toArray();
        ASSERT_EQ(archive.size(), 1);
        EXPECT_EQ(archive.at(0).toObject().value(QStringLiteral("internaldate")).toInt(), 1600000000);
    }
}

// What a second client does between two fetches: its expunge shifts the
// sequence numbers, the UIDs stay.
TEST_F(SharedDovecot, SecondClientExpungesByUid) {
    const DovecotPeer::User user = peer->user(2);
    for (int i = 1; i <= 3; ++i)
        ASSERT_FALSE(peer->seed(user.name, QStringLiteral("Drafts"), "Subject: " + QByteArray::number(i) + "\r\n\r\n")
                         .isEmpty());
    const QJsonArray before =
        peer->check(QStringLiteral("imap"), user, {QStringLiteral("flags"), QStringLiteral("Drafts")}).toArray();
    ASSERT_EQ(before.size(), 3);
    const int lowest = before.at(0).toObject().value(QStringLiteral("uid")).toInt();
    const QJsonArray left = peer->check(QStringLiteral("imap"), user,
                                        {QStringLiteral("expunge"), QStringLiteral("Drafts"), QString::number(lowest)})
                                .toArray();
    EXPECT_EQ(left, (QJsonArray{lowest + 1, lowest + 2}));
}

TEST(DovecotPeerLoginDisabled, PlainLoginOnlyInsideTls) {
    DovecotPeer dovecot({QStringLiteral("--login-disabled")});
    ASSERT_TRUE(dovecot.ok()) << dovecot.error().toStdString();
    const QStringList caps = strings(dovecot.check(QStringLiteral("imap"), {}, {QStringLiteral("capability")}));
    EXPECT_TRUE(caps.contains(QStringLiteral("LOGINDISABLED"))) << caps.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(caps.contains(QStringLiteral("STARTTLS")));
    QString error;
    EXPECT_TRUE(dovecot.check(QStringLiteral("imap"), dovecot.user(0), {QStringLiteral("mailboxes")}, false, &error)
                    .isUndefined());
    EXPECT_TRUE(dovecot.check(QStringLiteral("pop3"), dovecot.user(0), {QStringLiteral("list")}, false, &error)
                    .isUndefined());
    EXPECT_TRUE(dovecot.check(QStringLiteral("imap"), dovecot.user(1), {QStringLiteral("mailboxes")}, true, &error)
                    .isArray())
        << error.toStdString();
    EXPECT_TRUE(dovecot.check(QStringLiteral("pop3"), dovecot.user(1), {QStringLiteral("list")}, true, &error)
                    .isArray())
        << error.toStdString();
}

// The fake server's scripts, each seen from a raw client: the bytes that
// follow the last command, and whether the server closed.
class RawClient {
public:
    explicit RawClient(quint16 port) {
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        connected = socket.waitForConnected(5000);
    }
    // Sends a line, then collects what arrives until quietMs of silence,
    // a close, or maxBytes.
    QByteArray exchange(const QByteArray& line, int quietMs = 300, int maxBytes = 4 << 20) {
        if (!line.isEmpty()) socket.write(line + "\r\n");
        QByteArray got;
        while (got.size() < maxBytes) {
            if (!socket.bytesAvailable() && !socket.waitForReadyRead(quietMs)) break;
            got += socket.readAll();
        }
        closed = socket.state() != QAbstractSocket::ConnectedState;
        return got;
    }
    QTcpSocket socket;
    bool connected = false;
    bool closed = false;
};

TEST(MailFake, ScriptsSendWhatTheyPromise) {
    const QByteArray first = "From: a@example.org\r\nTo: b@example.org\r\nSubject: first\r\n\r\nfirst body\r\n";
    const QList<QByteArray> imapSession{"a1 LOGIN u p", "a2 SELECT INBOX", "a3 UID SEARCH ALL",
                                        "a4 UID FETCH 1 (BODY.PEEK[])"};
    const QList<QByteArray> popSession{"USER u", "PASS p", "RETR 1"};
    struct Case {
        const char* protocol;
        const char* script;
        int at;                 // index of the command whose answer is checked
        QByteArray expected;    // the answer starts with it
        bool closes;
        int atLeast;            // bytes of answer, at least
    } cases[] = {
        {"imap", "body-nil", 3, "* 1 FETCH (UID 1 BODY[] NIL)\r\na4 OK", false, 0},
        {"imap", "huge-literal", 3, "* 1 FETCH (UID 1 BODY[] {99999999999}\r\n", false, 0},
        {"imap", "search-star", 2, "* SEARCH 1:*\r\na3 OK", false, 0},
        {"imap", "bare-tagged", 1, "a2 OK\r\n", false, 0},
        {"imap", "endless-line", 3, "* OK xxxx", false, 1 << 20},
        {"imap", "drop-mid-literal", 3, "* 1 FETCH (UID 1 BODY[] {70}\r\n" + first.left(35), true, 0},
        {"pop3", "drop-mid-literal", 2, "+OK 70 octets\r\n" + first.left(35), true, 0},
        {"pop3", "endless-line", 2, "+OK xxxx", false, 1 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.protocol, c.script).toStdString());
        PeerProcess fake(QStringLiteral("mail_fake.py"),
                         {QLatin1String(c.protocol), QStringLiteral("--script"), QLatin1String(c.script)});
        ASSERT_TRUE(fake.ok()) << fake.error().toStdString();
        RawClient client(fake.port());
        ASSERT_TRUE(client.connected);
        EXPECT_TRUE(client.exchange({}).startsWith(c.protocol == QByteArray("imap") ? "* OK" : "+OK"));
        const QList<QByteArray>& session = c.protocol == QByteArray("imap") ? imapSession : popSession;
        QByteArray answer;
        for (int i = 0; i <= c.at; ++i) answer = client.exchange(session[i]);
        EXPECT_TRUE(answer.startsWith(c.expected)) << answer.left(200).constData();
        EXPECT_EQ(client.closed, c.closes);
        EXPECT_GE(answer.size(), c.atLeast);
        if (c.atLeast > 0) {
            EXPECT_FALSE(answer.contains('\n'));
        }
        if (QByteArray(c.script) == "drop-mid-literal") {
            // Dropped once: the next connection gets the whole mail.
            RawClient again(fake.port());
            again.exchange({});
            for (int i = 0; i < c.at; ++i) again.exchange(session[i]);
            EXPECT_TRUE(again.exchange(session[c.at]).contains(first)) << c.script;
        }
    }
}

// Normal replies keep state over connections: what one session expunged
// (IMAP) or deleted and quit (POP3) is gone for the next; --record logs the
// command lines.
TEST(MailFake, KeepsMailStateAndRecordsCommands) {
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("record.jsonl"));
    PeerProcess imap(QStringLiteral("mail_fake.py"), {QStringLiteral("imap"), QStringLiteral("--record"), record});
    ASSERT_TRUE(imap.ok()) << imap.error().toStdString();
    {
        RawClient c(imap.port());
        c.exchange({});
        for (const QByteArray& line : {QByteArray("t1 LOGIN u p"), QByteArray("t2 SELECT INBOX"),
                                       QByteArray("t3 UID STORE 1 +FLAGS.SILENT (\\Deleted)"), QByteArray("t4 EXPUNGE")})
            c.exchange(line);
    }
    RawClient c(imap.port());
    c.exchange({});
    c.exchange("t1 LOGIN u p");
    c.exchange("t2 SELECT INBOX");
    EXPECT_TRUE(c.exchange("t3 UID SEARCH ALL").startsWith("* SEARCH 2\r\n"));
    QFile f(record);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(QJsonDocument::fromJson(lines[2]).object(),
              (QJsonObject{{"conn", 1}, {"line", "t3 UID STORE 1 +FLAGS.SILENT (\\Deleted)"}}));

    // Listing lines of any shape, a literal among them, as given.
    const QByteArray listing = "* XLIST (\\HasNoChildren) \"/\" {9}\r\nSent \"Me\"\r\n* XLIST () NIL INBOX\r\n";
    QFile listFile(dir.filePath(QStringLiteral("list.txt")));
    ASSERT_TRUE(listFile.open(QIODevice::WriteOnly));
    listFile.write(listing);
    listFile.close();
    PeerProcess lister(QStringLiteral("mail_fake.py"),
                       {QStringLiteral("imap"), QStringLiteral("--capability"), QStringLiteral("IMAP4rev1 XLIST"),
                        QStringLiteral("--list-reply"), listFile.fileName()});
    ASSERT_TRUE(lister.ok()) << lister.error().toStdString();
    RawClient l(lister.port());
    l.exchange({});
    EXPECT_EQ(l.exchange("x1 CAPABILITY"), QByteArray("* CAPABILITY IMAP4rev1 XLIST\r\nx1 OK done\r\n"));
    l.exchange("x2 LOGIN u p");
    EXPECT_EQ(l.exchange("x3 XLIST \"\" *"), listing + "x3 OK done\r\n");

    PeerProcess pop(QStringLiteral("mail_fake.py"), {QStringLiteral("pop3")});
    ASSERT_TRUE(pop.ok()) << pop.error().toStdString();
    {
        RawClient p(pop.port());
        p.exchange({});
        for (const QByteArray& line : {QByteArray("USER u"), QByteArray("PASS p"), QByteArray("DELE 1"), QByteArray("QUIT")})
            p.exchange(line);
    }
    RawClient p(pop.port());
    p.exchange({});
    p.exchange("USER u");
    p.exchange("PASS p");
    EXPECT_EQ(p.exchange("UIDL"), QByteArray("+OK\r\n1 2\r\n.\r\n"));
}

}  // namespace
