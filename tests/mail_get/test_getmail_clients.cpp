// The IMAP and POP3 clients against a private dovecot (the main paths, TLS,
// listing, log-in forms) and against the scripted fake (what dovecot never
// sends). Rows are checked against python's email package reading the same
// mail files (mail_reference.py).
#include "GetMailIMAP.h"
#include "GetMailListener.h"
#include "GetMailPOP3.h"
#include "ModifiedUtf7.h"

#include "MailReference.h"
#include "../peers/DovecotPeer.h"
#include "../support/QtTestApp.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

QUORVANE_TEST_APP(QCoreApplication);

using quorvane_test::DovecotPeer;
using quorvane_test::PeerProcess;
using quorvane_test::TestCertificates;

// Collects what a client reports so that a test can look at it afterwards. A client holds a bare
// pointer to it, so it must outlive the client or be taken off it first. While stop is false,
// sleep lets the run go on and isAborted does not end it.
class RecordingListener : public GetMailListener {
public:
    // The level goes in front of the text, so one search such as "0 Could not login!" checks the
    // severity and the message together.
    void log(int level, const QString& text) override { lines << QStringLiteral("%1 %2").arg(level).arg(text); }
    // A percentage is kept even when its text is empty, so the index in percents counts calls. The
    // read test relies on that when it takes three values from index 5; texts has no such
    // alignment.
    void progress(int percent, const QString& text) override {
        percents << percent;
        if (!text.isEmpty()) texts << text;
    }
    // Returns at once instead of waiting, so retries cost no test time; the requested delay is
    // kept for the test to check.
    bool sleep(int milliseconds) override {
        sleeps << milliseconds;
        return !stop;
    }
    bool isAborted() override { return stop; }
    bool logged(const QString& part) const {
        for (const QString& l : lines)
            if (l.contains(part)) return true;
        return false;
    }
    QStringList lines, texts;
    QList<int> percents, sleeps;
    bool stop = false;
};

// A mail per decoder rule the rows depend on: encoded words, nested
// multipart with an inline image and an attachment, no Content-Type with a
// body line that looks like a header, an 8-bit line starting with a dot.
const QByteArray kMails[] = {
    "Date: Tue, 5 Mar 2024 10:00:00 +0000\r\nFrom: =?UTF-8?B?SsO8cmdlbg==?= <j@example.org>\r\n"
    "To: b@example.org\r\nSubject: =?ISO-8859-1?Q?caf=E9?= =?ISO-8859-1?Q?_au_lait?=\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
    "gr\xc3\xbc\xc3\x9f" "e\r\n..dot line\r\nend\r\n",
    "Date: Wed, 6 Mar 2024 11:00:00 +0100\r\nFrom: a@example.org\r\nTo: b@example.org\r\nCc: c@example.org\r\n"
    "Subject: nested\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"; type=x\r\n\r\n"
    "--outer\r\nContent-Type: multipart/related; boundary=inner\r\n\r\n"
    "--inner\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n<p>hi</p>\r\n"
    "--inner\r\nContent-Type: image/png; name=\"dot.png\"\r\nContent-Transfer-Encoding: base64\r\n"
    "Content-Disposition: inline; filename=\"dot.png\"\r\n\r\niVBORw0KGgoAAAANSUhEUg==\r\n--inner--\r\n"
    "--outer\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: Base64\r\n"
    "Content-Disposition: attachment; filename=\"../data.bin\"\r\n\r\nAAECAwQF/w==\r\n--outer--\r\n",
    "Date: Thu, 7 Mar 2024 12:00:00 +0000\r\nFrom: a@example.org\r\nTo: b@example.org\r\nSubject: plain\r\n\r\n"
    "Subject: not a header\r\nbody\r\n",
};
// Must equal the number of entries in kMails, since the loops index that array with it. A larger
// value would read past the end, and a smaller one would leave the last mails unseeded.
constexpr int kMailCount = 3;

struct Reference {
    QJsonObject byName;
};

// One dovecot, one set of certificates and one parsed reference serve the whole suite. Mailboxes
// therefore keep their content from test to test, and the tests stay apart by logging in as
// different users. A new test needs a user of its own, or must empty the mailbox as the first test
// does after each case.
class Clients : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Made first, because the server is given this pointer and the CA path is read from it
        // further down.
        certs = new TestCertificates;
        QStringList args;
        // One arg() call fills both places of %1, so number 3 gives "user3:pw3".
        for (int i = 0; i < 16; ++i) args << QStringLiteral("--user") << QStringLiteral("user%1:pw%1").arg(i);
        // Log-ins that need more than plain ASCII: ü and ä exist in ISO-8859-1, the euro sign does
        // not, and the last password holds quotation marks and a backslash, which an IMAP quoted
        // string has to escape.
        args << QStringLiteral("--user") << QStringLiteral("jürgen:ä") << QStringLiteral("--user")
             << QStringLiteral("euro:€") << QStringLiteral("--user") << QStringLiteral("quote:say \"hi\" \\o/");
        peer = new DovecotPeer(args, certs);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        // Copied before the CA is added, so it stays a configuration that rejects the server's
        // certificate. FailuresSpendTheBudget puts it back for a moment.
        untrusted = new QSslConfiguration(config);
        config.addCaCertificates(QSslCertificate::fromPath(certs->caCert));
        // This default is process-wide and is picked up when a socket is made, so it has to be set
        // before a test makes its first client.
        QSslConfiguration::setDefaultConfiguration(config);

        mailDir = new QTemporaryDir;
        QStringList files;
        for (int i = 0; i < kMailCount; ++i) {
            const QString path = mailDir->filePath(QStringLiteral("m%1.eml").arg(i));
            // The file object ends with each pass of the loop, which closes it and flushes the
            // mail to disk before the reference reader opens the path.
            QFile f(path);
            if (f.open(QIODevice::WriteOnly)) f.write(kMails[i]);
            files << path;
        }
        reference = new QJsonObject(mailReference(files, 30000));
    }
    static void TearDownTestSuite() {
        // The server goes before the certificates it was given a pointer to.
        delete peer;
        delete certs;
        delete mailDir;
        delete reference;
        delete untrusted;
    }
    // A failure in the suite's set-up shows here: a fatal assertion in SetUp keeps the test body
    // from running against a missing server. The size check also catches a mail that gave no
    // reference entry, without which the row comparison has nothing to compare with.
    void SetUp() override {
        ASSERT_TRUE(peer && peer->ok()) << (peer ? peer->error().toStdString() : "");
        ASSERT_EQ(reference->size(), kMailCount);
    }

    // An unknown name gives an empty user rather than an error, so a misspelt name shows up later,
    // as a failed seed or log-in.
    static DovecotPeer::User user(const QString& name) {
        for (const DovecotPeer::User& u : peer->users())
            if (u.name == name) return u;
        return {};
    }

    // A client with short waits, its listener and folders set.
    static void setUp(GetMail& client, RecordingListener& listener, const DovecotPeer::User& who, bool tls,
                      int postAction, const QTemporaryDir& files, int action = 0, bool seenOnly = false,
                      int older = 0, int maxRetry = 3) {
        // The action passed on below has to agree with the argument of nextMail: the tests use 0
        // with nextMail(0) to read and 1 with nextMail(1) to purge. Post-action 0 leaves a mail as
        // it was, 1 flags it \Seen and 2 deletes it.
        client.listener = &listener;
        for (int i = 1; i <= 5; ++i) client.setTimeout(i, 5000);
        const bool imap = client.protocol() == GetMailProtocolImap;
        // The protocol comes from the client itself, so the caller cannot pair an IMAP client with
        // a POP3 port.
        const quint16 port = imap ? (tls ? peer->imapsPort() : peer->imapPort())
                                  : (tls ? peer->pop3sPort() : peer->pop3Port());
        // With TLS the host given here is also the name the certificate is checked against, so it
        // is a host name and not the address of the plain port. The two folder names at the end
        // are the ones expectMatchesReference looks in.
        client.setParameters(tls ? QStringLiteral("localhost") : peer->plainHost(), port, tls, who.name, who.password,
                             QStringLiteral("INBOX"), action, postAction, seenOnly, false, older, 15, 0, maxRetry,
                             files.filePath(QStringLiteral("images")), files.filePath(QStringLiteral("attachments")));
    }

    // A file that cannot be opened gives an empty array, which never equals a 64-digit hash, so a
    // file that was not saved fails the comparison.
    static QByteArray sha256(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return QByteArray();
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
    }

    // The record against the reference of the mail whose subject it has.
    static void expectMatchesReference(const MailRecord& mail, const QTemporaryDir& files) {
        // The subject is the key, so each mail in kMails needs a different one; with two alike the
        // later entry would win.
        QJsonObject ref;
        for (const QJsonValue& v : *reference)
            if (v.toObject().value(QStringLiteral("subject")).toString() == mail.headers[MailHeaderSubject])
                ref = v.toObject();
        // A fatal assertion leaves this helper but not the test that called it, so the read loop
        // goes on to the next mail after such a failure.
        ASSERT_FALSE(ref.isEmpty()) << mail.headers[MailHeaderSubject].toStdString();
        SCOPED_TRACE(mail.headers[MailHeaderSubject].toStdString());
        EXPECT_EQ(mail.headers[MailHeaderDate], ref.value(QStringLiteral("date")).toString());
        EXPECT_EQ(mail.headers[MailHeaderFrom], ref.value(QStringLiteral("from")).toString());
        EXPECT_EQ(mail.headers[MailHeaderTo], ref.value(QStringLiteral("to")).toString());
        EXPECT_EQ(mail.headers[MailHeaderCc], ref.value(QStringLiteral("cc")).toString());
        EXPECT_EQ(mail.date.toString(Qt::ISODate), ref.value(QStringLiteral("day")).toString());
        // Line ends and outer blanks are left out of the comparison: "a\r\nb\r\n" and "a\nb" count
        // as the same text.
        auto normalised = [](QString s) { return s.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); };
        EXPECT_EQ(normalised(mail.text).trimmed(), normalised(ref.value(QStringLiteral("text")).toString()).trimmed());
        EXPECT_EQ(normalised(mail.html).trimmed(), normalised(ref.value(QStringLiteral("html")).toString()).trimmed());
        // Each word serves twice, as the key in the reference and as the folder below the
        // temporary directory.
        for (const char* kind : {"images", "attachments"}) {
            QStringList names;
            for (const QJsonValue& f : ref.value(QLatin1String(kind)).toArray()) {
                names << f.toObject().value(QStringLiteral("name")).toString();
                // The path is built from the reference's name, not from the record's. A file saved
                // outside its folder, which a name like "../data.bin" could cause, is not found
                // here and its hash comes out empty.
                EXPECT_EQ(sha256(files.filePath(QLatin1String(kind) + QLatin1Char('/') + names.last())),
                          f.toObject().value(QStringLiteral("sha256")).toString().toLatin1());
            }
            // The record lists its files in one string, joined with '|' in the order of the
            // reference; a mail without files must give an empty string.
            EXPECT_EQ(QString(kind) == QLatin1String("images") ? mail.images : mail.attachments,
                      names.join(QLatin1Char('|')));
        }
    }

    // Logs in through a separate session, so it sees the state on the server and not what the
    // client under test believes. Each element carries the flags, subject and uid of one mail.
    static QJsonArray imapFlags(const DovecotPeer::User& who, const QString& mailbox = QStringLiteral("INBOX")) {
        return peer->check(QStringLiteral("imap"), who, {QStringLiteral("flags"), mailbox}).toArray();
    }

    // Static because googletest makes a new fixture object for each test, while these have to last
    // from SetUpTestSuite to TearDownTestSuite.
    static TestCertificates* certs;
    static DovecotPeer* peer;
    static QTemporaryDir* mailDir;
    static QJsonObject* reference;
    static QSslConfiguration* untrusted;
};
TestCertificates* Clients::certs = nullptr;
DovecotPeer* Clients::peer = nullptr;
QTemporaryDir* Clients::mailDir = nullptr;
QJsonObject* Clients::reference = nullptr;
QSslConfiguration* Clients::untrusted = nullptr;

std::unique_ptr<GetMail> makeClient(bool imap) {
    if (imap) return std::make_unique<GetMailIMAP>();
    return std::make_unique<GetMailPOP3>();
}

// Every mail comes out once, equal to the reference, its files byte for
// byte; the post-action decides what stays on the server.
TEST_F(Clients, ReadRunsGiveTheReferenceRowsAndApplyThePostAction) {
    struct Case {
        const char* user;
        bool imap;
        bool tls;
        int postAction;
    } cases[] = {
        {"user0", true, false, 0}, {"user1", true, true, 1},  {"jürgen", true, true, 2},
        {"euro", false, false, 0}, {"quote", false, true, 1}, {"user2", false, true, 2},
        {"quote", true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3 post %4")
                         .arg(QLatin1String(c.imap ? "imap" : "pop3"), QLatin1String(c.tls ? "tls" : "plain"),
                              QString::fromUtf8(c.user))
                         .arg(c.postAction)
                         .toStdString());
        const DovecotPeer::User who = user(QString::fromUtf8(c.user));
        for (int i = 0; i < kMailCount; ++i) ASSERT_FALSE(peer->seed(who.name, QStringLiteral("INBOX"), kMails[i]).isEmpty());
        QTemporaryDir files;
        RecordingListener listener;
        {
            std::unique_ptr<GetMail> client = makeClient(c.imap);
            setUp(*client, listener, who, c.tls, c.postAction, files);
            QStringList subjects;
            int r;
            while ((r = client->nextMail(0)) == 2) {
                subjects << client->mail().headers[MailHeaderSubject];
                expectMatchesReference(client->mail(), files);
            }
            ASSERT_EQ(r, 1) << listener.lines.join(QLatin1Char('\n')).toStdString();
            // Highest number first.
            EXPECT_EQ(subjects, (QStringList{QStringLiteral("plain"), QStringLiteral("nested"),
                                             QStringLiteral("café au lait")}));
            // Five session stages at 0, then one value before each mail.
            EXPECT_EQ(listener.percents.mid(5, 3), (QList<int>{17, 50, 83}));
            EXPECT_EQ(listener.percents.last(), 100);
            EXPECT_TRUE(listener.logged(QStringLiteral("1 No more indices!")));
            EXPECT_TRUE(client->finishSession()) << listener.lines.join(QLatin1Char('\n')).toStdString();
        }
        if (c.imap) {
            const QJsonArray left = imapFlags(who);
            if (c.postAction == 2) {
                EXPECT_EQ(left.size(), 0);
            } else {
                ASSERT_EQ(left.size(), kMailCount);
                for (const QJsonValue& m : left)
                    EXPECT_EQ(m.toObject().value(QStringLiteral("flags")).toArray().contains(QStringLiteral("\\Seen")),
                              c.postAction == 1);
            }
            peer->check(QStringLiteral("imap"), who, {QStringLiteral("expunge"), QStringLiteral("INBOX")});
        } else {
            EXPECT_EQ(peer->check(QStringLiteral("pop3"), who, {QStringLiteral("list")}).toArray().size(),
                      c.postAction == 2 ? 0 : kMailCount);
        }
        // Leave the mailbox empty for the next case of the same user.
        for (const QJsonValue& m : imapFlags(who))
            peer->check(QStringLiteral("imap"), who,
                        {QStringLiteral("expunge"), QStringLiteral("INBOX"),
                         QString::number(m.toObject().value(QStringLiteral("uid")).toInt())});
    }
}

TEST_F(Clients, NewClientMakesNoFolders) {
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    // A folder made from a relative path would land in the current directory, so the test moves
    // into an empty one and looks there after both clients have come and gone.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    { GetMailIMAP imap; GetMailPOP3 pop3; }
    // The working directory belongs to the whole process, so it is put back before the temporary
    // one is removed and before other tests run.
    QDir::setCurrent(old);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

// A refused log-in spends the whole budget; a certificate that does not
// verify fails the connection.
TEST_F(Clients, FailuresSpendTheBudget) {
    const DovecotPeer::User who = user(QStringLiteral("user3"));
    for (const bool imap : {true, false}) {
        SCOPED_TRACE(imap ? "imap" : "pop3");
        QTemporaryDir files;
        RecordingListener listener;
        std::unique_ptr<GetMail> client = makeClient(imap);
        setUp(*client, listener, {who.name, QStringLiteral("wrong")}, false, 0, files, 0, false, 0, 2);
        EXPECT_EQ(client->nextMail(0), 0);
        EXPECT_TRUE(listener.logged(QStringLiteral("0 Could not login!")));
        // With the server's reason.
        EXPECT_TRUE(listener.logged(imap ? QStringLiteral("0 NO! [AUTHENTICATIONFAILED]")
                                         : QStringLiteral("0 Could not login! -ERR [AUTH]")))
            << listener.lines.join('\n').toStdString();
        EXPECT_TRUE(listener.logged(QStringLiteral("0 GetMail: Exhausted the number of retries, aborting")));
        EXPECT_EQ(listener.sleeps, QList<int>{0});
    }
    // The socket takes the default configuration when it is made.
    QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
    QSslConfiguration::setDefaultConfiguration(*untrusted);
    std::unique_ptr<GetMail> imap = makeClient(true);
    std::unique_ptr<GetMail> pop3 = makeClient(false);
    QSslConfiguration::setDefaultConfiguration(trusted);
    for (GetMail* client : {imap.get(), pop3.get()}) {
        QTemporaryDir files;
        RecordingListener listener;
        setUp(*client, listener, who, true, 0, files, 0, false, 0, 1);
        EXPECT_EQ(client->nextMail(0), 0);
        EXPECT_TRUE(listener.logged(QStringLiteral("0 FAIL: TLS with"))) << listener.lines.join('\n').toStdString();
        client->listener = nullptr;  // the listener ends here, the client later
    }
}

// Purge runs: IMAP by seen and by internal date, POP3 by the Date header
// (30 days old goes, 29 stays, no date stays).
TEST_F(Clients, PurgeRunsDeleteWhatTheyShould) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto mailOf = [](const QByteArray& subject, const QDateTime& date) {
        QByteArray head = "Subject: " + subject + "\r\n";
        if (date.isValid()) head += "Date: " + QLocale::c().toString(date, QStringLiteral("ddd, d MMM yyyy")).toLatin1() + " 12:00:00 +0000\r\n";
        return head + "\r\nbody\r\n";
    };
    const DovecotPeer::User who = user(QStringLiteral("user4"));
    // IMAP by seen: read one with post-action 1 first.
    peer->seed(who.name, QStringLiteral("INBOX"), mailOf("a", now), now);
    peer->seed(who.name, QStringLiteral("INBOX"), mailOf("b", now), now);
    QTemporaryDir files;
    {
        RecordingListener listener;
        GetMailIMAP client;
        setUp(client, listener, who, false, 1, files);
        ASSERT_EQ(client.nextMail(0), 2);
        EXPECT_TRUE(client.finishSession());
    }
    {
        RecordingListener listener;
        GetMailIMAP client;
        setUp(client, listener, who, false, 0, files, 1, true);
        EXPECT_EQ(client.nextMail(1), 1) << listener.lines.join('\n').toStdString();
        EXPECT_TRUE(client.finishSession());
    }
    QJsonArray left = imapFlags(who);
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.at(0).toObject().value(QStringLiteral("subject")).toString(), QStringLiteral("a"));
    peer->check(QStringLiteral("imap"), who, {QStringLiteral("expunge"), QStringLiteral("INBOX"),
                                              QString::number(left.at(0).toObject().value(QStringLiteral("uid")).toInt())});

    // IMAP by age (BEFORE compares the internal date, a day at a time).
    peer->seed(who.name, QStringLiteral("INBOX"), mailOf("old", QDateTime()), now.addDays(-32));
    peer->seed(who.name, QStringLiteral("INBOX"), mailOf("new", QDateTime()), now.addDays(-29));
    {
        RecordingListener listener;
        GetMailIMAP client;
        setUp(client, listener, who, false, 0, files, 1, false, 30);
        EXPECT_EQ(client.nextMail(1), 1);
        EXPECT_TRUE(client.finishSession());
    }
    left = imapFlags(who);
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.at(0).toObject().value(QStringLiteral("subject")).toString(), QStringLiteral("new"));
    peer->check(QStringLiteral("imap"), who, {QStringLiteral("expunge"), QStringLiteral("INBOX"),
                                              QString::number(left.at(0).toObject().value(QStringLiteral("uid")).toInt())});

    // POP3 by the Date header.
    peer->seed(who.name, QStringLiteral("INBOX"), mailOf("d30", now.addDays(-30)), now);
    peer->seed(who.name, QStringLiteral("INBOX"), mailOf("d29", now.addDays(-29)), now);
    peer->seed(who.name, QStringLiteral("INBOX"), mailOf("nodate", QDateTime()), now);
    {
        RecordingListener listener;
        GetMailPOP3 client;
        setUp(client, listener, who, false, 0, files, 1, false, 30);
        int r;
        while ((r = client.nextMail(1)) == 2) {}
        EXPECT_EQ(r, 1);
        EXPECT_TRUE(listener.logged(QStringLiteral("0 Invalid or empty date!")));
        EXPECT_TRUE(client.finishSession());
    }
    QStringList subjects;
    for (const QJsonValue& m : imapFlags(who)) subjects << m.toObject().value(QStringLiteral("subject")).toString();
    subjects.sort();
    EXPECT_EQ(subjects, (QStringList{QStringLiteral("d29"), QStringLiteral("nodate")}));
}

// dovecot does not announce XLIST: LIST it is, atoms and quoted names all
// come out quoted.
TEST_F(Clients, ListingGivesEveryMailboxInOneForm) {
    RecordingListener listener;  // outlives the client, which may log as it ends
    GetMailIMAP client;
    client.listener = &listener;
    const DovecotPeer::User who = user(QStringLiteral("user5"));
    ASSERT_TRUE(client.connect(peer->host(), peer->imapsPort(), true)) << listener.lines.join('\n').toStdString();
    ASSERT_TRUE(client.login(who.name, who.password));
    const QList<QByteArray> entries = client.xlist(QStringLiteral("\"\""), QStringLiteral("*"));
    auto find = [&](const QByteArray& name) {
        for (const QByteArray& e : entries)
            if (e.endsWith(" \"/\" " + name)) return e;
        return QByteArray();
    };
    EXPECT_EQ(find("\"INBOX\""), "(\\HasNoChildren) \"/\" \"INBOX\"");
    EXPECT_TRUE(find("\"[Folder]/Sent Mail\"").contains("\\Sent"));
    EXPECT_TRUE(find("\"[Folder]\"").contains("\\Noselect"));
    for (const QByteArray name : {QByteArray("\"With Blank\""), QByteArray("\"Say \\\"Hi\\\"\""),
                                  QByteArray("\"Back\\\\Slash\""), QByteArray("\"Archive\"")})
        EXPECT_FALSE(find(name).isEmpty()) << name.constData();
    EXPECT_GE(entries.size(), 9);
}

TEST_F(Clients, ListEntryFormsOfTheLines) {
    // The pieces are one reply line split around its literals. In the third case "{5}" announces
    // five bytes, the next piece is those bytes (a"b c) and the last is the empty rest of the
    // line; the entry then has the name quoted, with its quotation mark escaped. A missing name,
    // attributes without both parentheses or an unclosed quote give an empty entry.
    struct Case {
        QList<QByteArray> pieces;
        QByteArray entry;
    } cases[] = {
        {{"(\\HasNoChildren) \"/\" INBOX"}, "(\\HasNoChildren) \"/\" \"INBOX\""},
        {{"(\\Sent) \".\" \"Sent Items\""}, "(\\Sent) \".\" \"Sent Items\""},
        {{"() \"/\" {5}", "a\"b c", ""}, "() \"/\" \"a\\\"b c\""},
        {{"(\\Noselect) NIL \"x\""}, "(\\Noselect) NIL \"x\""},
        {{"(\\HasNoChildren) \"/\""}, ""},
        {{"\\HasNoChildren \"/\" INBOX"}, ""},
        {{"(\\X \"/\" INBOX"}, ""},
        {{"() \"/\" \"open"}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(GetMailIMAP::listEntry(c.pieces), c.entry) << c.pieces.value(0).constData();
}

// Sequence numbers shift under the client; UIDs keep naming the same mails,
// and a mail expunged meanwhile is skipped.
TEST_F(Clients, SecondClientExpungingBetweenFetches) {
    const DovecotPeer::User who = user(QStringLiteral("user6"));
    for (const char* s : {"one", "two", "three"})
        peer->seed(who.name, QStringLiteral("INBOX"), QByteArray("Subject: ") + s + "\r\n\r\nx\r\n");
    QTemporaryDir files;
    RecordingListener listener;
    GetMailIMAP client;
    setUp(client, listener, who, false, 2, files);
    // Reading "three" with post-action 2 does not remove it yet: the other session still counts
    // three mails below.
    ASSERT_EQ(client.nextMail(0), 2);
    EXPECT_EQ(client.mail().headers[MailHeaderSubject], QStringLiteral("three"));
    const QJsonArray before = imapFlags(who);
    ASSERT_EQ(before.size(), 3);
    // Expunges "one", the lowest mail. By sequence number "two" would now be 1 and "three" 2, so a
    // client asking for number 2 would read "three" a second time.
    peer->check(QStringLiteral("imap"), who, {QStringLiteral("expunge"), QStringLiteral("INBOX"),
                                              QString::number(before.at(0).toObject().value(QStringLiteral("uid")).toInt())});
    ASSERT_EQ(client.nextMail(0), 2);
    EXPECT_EQ(client.mail().headers[MailHeaderSubject], QStringLiteral("two"));
    // "one" is next in line but gone; the run must end normally and not fail on it.
    EXPECT_EQ(client.nextMail(0), 1) << listener.lines.join('\n').toStdString();
    // Ends the session by hand, because the client is still in scope and its deletions must be
    // final before the mailbox is counted.
    client.disconnect();
    EXPECT_EQ(imapFlags(who).size(), 0);
}

// The name that goes to the server for a name as typed or as listed.
TEST(ImapMailboxNames, TypedNamesGoOutInImapForm) {
    const struct {
        const char* name;
        const char* sent;
    } cases[] = {
        {"Entw\xc3\xbcrfe", "Entw&APw-rfe"},
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "&ZeVnLIqe-"},
        {"\xf0\x9d\x8c\x80x", "&2DTfAA-x"},
        {"a\tb", "a&AAk-b"},
        {"Tom & Jerry", "Tom &- Jerry"},
        {"R&D", "R&-D"},
        {"&APw", "&-APw"},  // not well formed: typed so
        // Listed by the server: kept.
        {"Entw&APw-rfe", "Entw&APw-rfe"},
        {"Tom &- Jerry", "Tom &- Jerry"},
        {"INBOX", "INBOX"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModifiedUtf7::serverForm(QString::fromUtf8(c.name)), QString::fromLatin1(c.sent)) << c.name;
}

// Only the owner's finishSession commits: a client destroyed with its
// session open (a path nobody foresaw) expunges nothing and sends no QUIT.
TEST_F(Clients, DestroyedClientCommitsNothing) {
    int n = 7;
    for (const bool imap : {true, false}) {
        SCOPED_TRACE(imap ? "imap" : "pop3");
        const DovecotPeer::User who = user(QStringLiteral("user%1").arg(n++));
        for (const char* s : {"one", "two", "three"})
            peer->seed(who.name, QStringLiteral("INBOX"), QByteArray("Subject: ") + s + "\r\n\r\nx\r\n");
        QTemporaryDir files;
        RecordingListener listener;
        {
            std::unique_ptr<GetMail> client = makeClient(imap);
            setUp(*client, listener, who, false, 2, files);
            ASSERT_EQ(client->nextMail(0), 2);
            ASSERT_EQ(client->nextMail(0), 2);  // the first mail was taken
        }
        const QJsonArray left = imapFlags(who);
        EXPECT_EQ(left.size(), 3) << listener.lines.join('\n').toStdString();
        for (const QJsonValue& m : left) {
            // The mail taken may carry its flag; the one handed out last not.
            if (m.toObject().value(QStringLiteral("subject")).toString() == QLatin1String("three")) continue;
            EXPECT_FALSE(m.toObject().value(QStringLiteral("flags")).toArray().contains(QStringLiteral("\\Deleted")));
        }
    }
}

// A mailbox name typed with letters beyond ASCII goes out in IMAP's form
// (dovecot refuses it raw); the form the chooser takes from the listing
// goes out as it is.
TEST_F(Clients, MailboxNameBeyondAsciiIsSentInImapForm) {
    const DovecotPeer::User who = user(QStringLiteral("user9"));
    const QString mailbox = QStringLiteral("Ünïcode Box");
    ASSERT_FALSE(peer->seed(who.name, mailbox, "Subject: boxed\r\n\r\nx\r\n").isEmpty());
    for (const QString& name : {mailbox, QStringLiteral("&ANw-n&AO8-code Box")}) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir files;
        RecordingListener listener;
        GetMailIMAP client;
        setUp(client, listener, who, false, 0, files);
        client.setParameters(peer->plainHost(), peer->imapPort(), false, who.name, who.password, name, 0, 0, false,
                             false, 0, 3, 0, 1, files.filePath(QStringLiteral("i")), files.filePath(QStringLiteral("a")));
        ASSERT_EQ(client.nextMail(0), 2) << listener.lines.join('\n').toStdString();
        EXPECT_EQ(client.mail().headers[MailHeaderSubject], QStringLiteral("boxed"));
        EXPECT_TRUE(client.finishSession());
    }
}

// A plain TEST with a server of its own, since the option changes how the whole server behaves and
// the shared one has to accept plain log-ins.
TEST(ClientsLoginDisabled, NoLoginOverAPlainLink) {
    DovecotPeer peer({QStringLiteral("--login-disabled")});
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    RecordingListener listener;
    GetMailIMAP client;
    client.listener = &listener;
    client.setParameters(peer.plainHost(), peer.imapPort(), false, peer.user(0).name, peer.user(0).password,
                         QStringLiteral("INBOX"), 0, 0, false, false, 0, 3, 0, 1, QString(), QString());
    EXPECT_EQ(client.nextMail(0), 0);
    EXPECT_TRUE(listener.logged(QStringLiteral("LOGINDISABLED")));
    QFile log(peer.logPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The client's word is not enough: the server's own log must show no log-in of this user
    // either.
    EXPECT_FALSE(log.readAll().contains("Login: user=<" + peer.user(0).name.toUtf8()));
}

// The fake server: what dovecot never sends fails the command, never the
// process, and nothing waits past its time-out.
TEST(ClientsAgainstFake, BadInputFailsTheCommand) {
    struct Case {
        const char* protocol;
        const char* script;
        int postAction;
        int result;       // of the run: 1 done, 0 failed
        int mails;        // rows given
        const char* log;  // a line that must be logged
    } cases[] = {
        {"imap", "drop-mid-literal", 2, 1, 2, "Lost connection"},
        {"pop3", "drop-mid-literal", 2, 1, 2, "Lost connection"},
        {"imap", "body-nil", 2, 0, 0, "FETCH gave no mail body"},
        {"imap", "huge-literal", 0, 0, 0, "Literal size refused"},
        {"imap", "endless-line", 0, 0, 0, "Reply line longer than"},
        {"pop3", "endless-line", 0, 0, 0, "Reply line longer than"},
        {"imap", "search-star", 2, 1, 0, "is no message number"},
        {"imap", "bare-tagged", 1, 0, 0, "Unexpected response: "},
        // The late reply is never read: the next session fetches the mail again.
        {"imap", "late-reply", 0, 1, 2, "no reply within 3000 ms: the connection is dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + " " + c.script);
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("record.jsonl"));
        PeerProcess fake(QStringLiteral("mail_fake.py"), {QLatin1String(c.protocol), QStringLiteral("--script"),
                                                          QLatin1String(c.script), QStringLiteral("--record"), record});
        ASSERT_TRUE(fake.ok()) << fake.error().toStdString();
        RecordingListener listener;
        QElapsedTimer clock;
        clock.start();
        int rows = 0;
        int r;
        {
            std::unique_ptr<GetMail> client = makeClient(QLatin1String(c.protocol) == QLatin1String("imap"));
            client->listener = &listener;
            for (int i = 1; i <= 5; ++i) client->setTimeout(i, 3000);
            client->setParameters(QStringLiteral("127.0.0.1"), fake.port(), false, QStringLiteral("u"),
                                  QStringLiteral("p"), QStringLiteral("INBOX"), 0, c.postAction, false, false, 0, 3,
                                  0, 2, dir.filePath(QStringLiteral("i")), dir.filePath(QStringLiteral("a")));
            while ((r = client->nextMail(0)) == 2) ++rows;
        }
        EXPECT_EQ(r, c.result) << listener.lines.join('\n').toStdString();
        EXPECT_EQ(rows, c.mails);
        EXPECT_TRUE(listener.logged(QLatin1String(c.log))) << listener.lines.join('\n').toStdString();
        EXPECT_LT(clock.elapsed(), 30000);
        QFile f(record);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray sent = f.readAll();
        if (QLatin1String(c.script) != QLatin1String("drop-mid-literal")) {
            EXPECT_FALSE(sent.contains("STORE")) << sent.constData();
            EXPECT_FALSE(sent.contains("DELE")) << sent.constData();
        }
    }
}

}  // namespace
