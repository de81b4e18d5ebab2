// Mails read back from a private dovecot over IMAP and POP3 through the
// runner ("GetEmails" in examples/get_emails/graph.xml): every row and every
// saved file against python's email package reading the same mail file
// (mail_reference.py); and TLS to a server whose certificate is made out for
// another name, which must fail before the log-in.
#include "GetMailIMAP.h"
#include "GetMailPOP3.h"

#include "CsvReader.h"
#include "SecretStore.h"

#include "GetEmailsGraph.h"
#include "MailReference.h"
#include "../peers/DovecotPeer.h"
#include "../support/QtTestApp.h"
#include "../support/QuorvaneRun.h"
#include "../support/RecordingMailListener.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

namespace {

QUORVANE_TEST_APP(QCoreApplication);

using quorvane_test::DovecotPeer;
using quorvane_test::GetEmailsGraph;
using quorvane_test::RecordingMailListener;
using quorvane_test::RunResult;
using quorvane_test::runQuorvane;
using quorvane_test::TestCertificates;

// One mail per decoder rule that shapes a row, each with its own To address
// (the key that pairs a row with its reference). The reference names each
// mail's files as if its folders were empty: no two mails here give one name.
struct MailCase {
    const char* key;
    QByteArray bytes;
};

const MailCase kDecoderMails[] = {
    // Media types, parameter names and transfer encodings in any letter
    // case; a boundary unquoted and after another parameter; quoted-printable
    // with lower-case hex, "=" without two hex digits after it, a soft break.
    {"letters",
     "Date: Mon, 4 Mar 2024 09:00:00 +0000\r\nFrom: a@example.org\r\nTo: letters@example.org\r\n"
     "Subject: letter case\r\nMIME-Version: 1.0\r\n"
     "Content-Type: Multipart/Mixed; type=x; Boundary=sep\r\n\r\n"
     "--sep\r\nContent-Type: Text/Plain; Charset=\"ISO-8859-1\"\r\nContent-Transfer-Encoding: Quoted-Printable\r\n\r\n"
     "caf=e9 =E9t=E9 a=zb =4 end=\r\nsoft\r\n"
     "--sep\r\nContent-Type: TEXT/HTML\r\nContent-Transfer-Encoding: BASE64\r\n\r\nPHA+aGk8L3A+\r\n"
     "--sep\r\nContent-Type: application/octet-stream; name=ignored.bin\r\nContent-Transfer-Encoding: Base64\r\n"
     "Content-Disposition: Attachment; Filename=unquoted.bin\r\n\r\nAAEC\r\n--sep--\r\n"},
    // No Content-Type: text/plain, us-ascii; the header block ends at the
    // first empty line; a tab continues a header; "Name:value" is a header.
    {"plain",
     "Date: Tue, 5 Mar 2024 09:00:00 +0000\r\nFrom:b@example.org\r\nTo: plain@example.org\r\n"
     "Subject: folded\r\n\tsubject line\r\n\r\nSubject: body line\r\nFrom: not a header\r\nplain body\r\n"},
    // An attachment disposition wins over an image type, also before it;
    // names that reduce to nothing take the fallback name, numbered.
    {"dispositions",
     "Date: Wed, 6 Mar 2024 09:00:00 +0000\r\nFrom: c@example.org\r\nTo: dispositions@example.org\r\n"
     "Cc: d@example.org\r\nSubject: dispositions\r\nContent-Type: multipart/mixed; boundary=\"b3\"\r\n\r\n"
     "--b3\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nsee the files\r\n"
     "--b3\r\nContent-Disposition: attachment; filename=\"pic.png\"\r\nContent-Type: image/png\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n"
     "--b3\r\nContent-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n"
     "Content-Disposition: inline; filename=inline.gif\r\n\r\nR0lGODlh\r\n"
     "--b3\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"..\"\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\nAAE=\r\n"
     "--b3\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"/\"\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\nAgM=\r\n--b3--\r\n"},
    // Encoded words: B and Q, lower-case charset and encoding letter,
    // adjacent words joined, an encoded display name.
    {"words",
     "Date: Thu, 7 Mar 2024 09:00:00 +0100\r\nFrom: =?utf-8?q?J=C3=BCrgen_M=C3=BCller?= <j@example.org>\r\n"
     "To: words@example.org\r\nSubject: =?utf-8?q?caf=C3=A9?= =?UTF-8?B?IGF1IGxhaXQ=?= today\r\n"
     "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
     "gr\xc3\xbc\xc3\x9f" "e\r\n"},
    // Nested multipart: alternative text and related HTML with an inline
    // image, beside an attachment.
    {"nested",
     "Date: Fri, 8 Mar 2024 09:00:00 +0000\r\nFrom: e@example.org\r\nTo: nested@example.org\r\nSubject: nested\r\n"
     "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"outer\"\r\n\r\npreamble\r\n"
     "--outer\r\nContent-Type: multipart/alternative; boundary=alt\r\n\r\n"
     "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nsee the picture\r\n"
     "--alt\r\nContent-Type: multipart/related; type=\"text/html\"; boundary=\"rel\"\r\n\r\n"
     "--rel\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<img src=\"cid:logo\">\r\n"
     "--rel\r\nContent-Type: image/png; name=\"logo.png\"\r\nContent-ID: <logo>\r\n"
     "Content-Disposition: inline; filename=\"logo.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
     "iVBORw0KGgoAAAANSUhEUg==\r\n--rel--\r\n--alt--\r\n"
     "--outer\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\nContent-Disposition: attachment; "
     "filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--outer--\r\n"},
    // Every part that is not the text or the HTML is a file: a type
    // without a disposition or inline, the signature of a signed mail; the
    // boundary given in its RFC 2231 form.
    {"parts",
     "Date: Sun, 10 Mar 2024 09:00:00 +0000\r\nFrom: g@example.org\r\nTo: parts@example.org\r\nSubject: every part\r\n"
     "MIME-Version: 1.0\r\nContent-Type: multipart/signed; protocol=\"application/pgp-signature\"; micalg=pgp-sha256;\r\n"
     " boundary*=us-ascii''sig%3D1\r\n\r\n"
     "--sig=1\r\nContent-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n"
     "--mix\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nsigned text\r\n"
     "--mix\r\nContent-Type: application/pdf; name=\"Invoice.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
     "JVBERi0xLjQK\r\n"
     "--mix\r\nContent-Type: application/octet-stream\r\nContent-Disposition: inline; filename=data.bin\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\nAAECAw==\r\n"
     "--mix\r\nContent-Type: text/calendar; charset=utf-8; method=REQUEST; name=invite.ics\r\n\r\n"
     "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"
     "--mix--\r\n"
     "--sig=1\r\nContent-Type: application/pgp-signature; name=\"signature.asc\"\r\n\r\n"
     "-----BEGIN PGP SIGNATURE-----\r\niQEzBAEBCAAdFiEE\r\n-----END PGP SIGNATURE-----\r\n--sig=1--\r\n"},
    // An attached mail is one file, as it stands, and so is each mail of a
    // digest (whose parts are mails unless they say otherwise).
    {"messages",
     "Date: Mon, 11 Mar 2024 09:00:00 +0000\r\nFrom: h@example.org\r\nTo: messages@example.org\r\n"
     "Subject: attached mails\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
     "--m\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nsee the forwarded mail\r\n"
     "--m\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment\r\n\r\n"
     "Date: Mon, 11 Mar 2024 08:00:00 +0000\r\nFrom: inner@example.org\r\nTo: someone@example.org\r\n"
     "Subject: forwarded\r\nContent-Type: multipart/mixed; boundary=\"inner\"\r\n\r\n"
     "--inner\r\nContent-Type: text/plain; charset=utf-8\r\n\r\ninner text\r\n"
     "--inner\r\nContent-Type: application/pdf; name=\"inner.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
     "JVBERi0xLjQK\r\n--inner--\r\n"
     "--m\r\nContent-Type: multipart/digest; boundary=\"d\"\r\n\r\n"
     "--d\r\n\r\nFrom: one@example.org\r\nSubject: first\r\n\r\nfirst entry\r\n"
     "--d\r\nContent-Type: message/rfc822; name=\"second.eml\"\r\n\r\n"
     "From: two@example.org\r\nSubject: second\r\n\r\nsecond entry\r\n--d--\r\n--m--\r\n"},
    // File names: the type's name alone (as "SendEmail" names its files),
    // raw UTF-8, the RFC 2231 forms with and without sections, encoded
    // words.
    {"names",
     "Date: Tue, 12 Mar 2024 09:00:00 +0000\r\nFrom: i@example.org\r\nTo: names@example.org\r\nSubject: file names\r\n"
     "Content-Type: multipart/mixed; boundary=\"n\"\r\n\r\n"
     "--n\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nfive files\r\n"
     "--n\r\nContent-Type: application/pdf; name=\"Pr\xc3\xbc" "fung 2024.pdf\"\r\nContent-Disposition: attachment\r\n\r\n"
     "raw utf-8\r\n"
     "--n\r\nContent-Type: application/pdf\r\n"
     "Content-Disposition: attachment; filename*=utf-8''R%C3%A9sum%C3%A9%20final.pdf\r\n\r\nrfc 2231\r\n"
     "--n\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename*0*=utf-8''%E2%82%AC%20long;\r\n"
     " filename*1*=%20name; filename*2=\".txt\"\r\n\r\ncontinued\r\n"
     "--n\r\nContent-Type: application/pdf; name=\"=?UTF-8?B?w5xiZXJzaWNodA==?= =?UTF-8?Q?_2024.xlsx?=\"\r\n"
     "Content-Disposition: attachment\r\n\r\nencoded words\r\n"
     "--n\r\nContent-Type: application/pdf; name*=iso-8859-1''%C4pfel.txt\r\n\r\nonly name*\r\n--n--\r\n"},
    // Headers: raw UTF-8, encoded words of three charsets side by side,
    // To and Cc given twice; a line that is no header starts the body.
    {"headers",
     "Date: Wed, 13 Mar 2024 09:00:00 +0000\r\nFrom: J\xc3\xbcrgen Gro\xc3\x9f <j@example.org>\r\n"
     "To: headers@example.org\r\nCc: one@example.org\r\n"
     "Subject: =?utf-8?q?Caf=C3=A9?= =?iso-8859-1?q?_na=EFve?= =?iso-8859-15?q?=A4?= end\r\n"
     "To: second@example.org\r\nCc: two@example.org, three@example.org\r\nContent-Type: text/plain; charset=utf-8\r\n"
     "this line has no colon and starts the body\r\nthe body goes on\r\n"},
    // Display names whose decoded text holds "," ":" '"' or a backslash, also
    // inside quotes: written quoted, so each cell keeps the mail's
    // addresses.
    {"quoted",
     "Date: Thu, 14 Mar 2024 09:00:00 +0000\r\nFrom: =?utf-8?q?Support=3A_Team?= <s@example.org>\r\n"
     "To: quoted@example.org, =?UTF-8?Q?M=C3=BCller=2C_J=C3=BCrgen?= <jm@example.com>\r\n"
     "Cc: =?utf-8?q?say_=22hi=22_=5C_bye?= <q@example.org>, \"=?utf-8?q?Doe=2C_J?=\" <d@example.org>\r\n"
     "Subject: quoted names\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nnames\r\n"},
};

QByteArray base64Lines(const QByteArray& bytes) {
    const QByteArray all = bytes.toBase64();
    QByteArray out;
    out.reserve(all.size() + all.size() / 38 + 2);
    for (int i = 0; i < all.size(); i += 76) out += all.mid(i, 76) + "\r\n";
    return out;
}

QByteArray mailWithFiles(const char* key, const QList<QPair<QByteArray, QByteArray>>& files) {
    QByteArray mail = QByteArray("Date: Sat, 9 Mar 2024 09:00:00 +0000\r\nFrom: f@example.org\r\nTo: ") + key +
                      "@example.org\r\nSubject: files " + key +
                      "\r\nContent-Type: multipart/mixed; boundary=\"f\"\r\n\r\n"
                      "--f\r\nContent-Type: text/plain\r\n\r\nfiles attached\r\n";
    for (const auto& f : files)
        mail += "--f\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
                "Content-Disposition: attachment; filename=\"" + f.first + "\"\r\n\r\n" + base64Lines(f.second);
    return mail + "--f--\r\n";
}

// Files that must arrive byte for byte: empty, every byte value, 25 MiB.
QList<MailCase> fileMails() {
    QByteArray everyByte;
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b) everyByte += char(b);
    QByteArray big(25 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator random(13);
    random.fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);
    return {{"small", mailWithFiles("small", {{"empty.bin", QByteArray()}, {"bytes.bin", everyByte}})},
            {"big", mailWithFiles("big", {{"big.bin", big}})}};
}

QByteArray sha256Of(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray("(no file)");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result().toHex();
}

QString normalised(QString text) { return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).trimmed(); }

class GetEmailsRoundTrip : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() {
        peer = new DovecotPeer({QStringLiteral("--user"), QStringLiteral("imap:in \"quotes\" & <tags>"),
                                QStringLiteral("--user"), QStringLiteral("pop3:p\u00e4ss")});
        mails = new QList<MailCase>;
        for (const MailCase& m : kDecoderMails) mails->append(m);
        mails->append(fileMails());
        mailDir = new QTemporaryDir;
        QStringList files;
        for (const MailCase& m : *mails) {
            files << mailDir->filePath(QLatin1String(m.key) + QStringLiteral(".eml"));
            QFile f(files.last());
            if (f.open(QIODevice::WriteOnly)) f.write(m.bytes);
        }
        reference = new QJsonObject(mailReference(files, 120000));
    }
    static void TearDownTestSuite() {
        delete peer;
        delete mails;
        delete mailDir;
        delete reference;
    }
    void SetUp() override {
        ASSERT_TRUE(peer && peer->ok()) << (peer ? peer->error().toStdString() : "");
        ASSERT_EQ(reference->size(), mails->size());
    }

    static DovecotPeer* peer;
    static QList<MailCase>* mails;
    static QTemporaryDir* mailDir;
    static QJsonObject* reference;
};
DovecotPeer* GetEmailsRoundTrip::peer = nullptr;
QList<MailCase>* GetEmailsRoundTrip::mails = nullptr;
QTemporaryDir* GetEmailsRoundTrip::mailDir = nullptr;
QJsonObject* GetEmailsRoundTrip::reference = nullptr;

// A row per mail, each equal to the reference; each image and attachment
// saved under the reference's name with the reference's bytes; each
// address cell read back by python as the mail's addresses.
TEST_P(GetEmailsRoundTrip, RowsAndFilesEqualTheReference) {
    const bool imap = QLatin1String(GetParam()) == QLatin1String("imap");
    const DovecotPeer::User who = peer->user(imap ? 0 : 1);
    for (const MailCase& m : *mails) ASSERT_FALSE(peer->seed(who.name, QStringLiteral("INBOX"), m.bytes).isEmpty());
    QTemporaryDir dir;
    const QString graph = GetEmailsGraph{peer->plainHost(), imap ? peer->imapPort() : peer->pop3Port(),
                                         QLatin1String(imap ? "imap" : "pop3"), who.name, who.password}
                              .write(dir.path());
    ASSERT_FALSE(graph.isEmpty());
    const QString out = dir.filePath(QStringLiteral("out.csv"));
    const RunResult run = runQuorvane(
        {QStringLiteral("run"), graph, QStringLiteral("--out"), QStringLiteral("mails=") + out,
         QStringLiteral("--var"), QStringLiteral("IMAGES=") + dir.filePath(QStringLiteral("images")),
         QStringLiteral("--var"), QStringLiteral("ATTACHMENTS=") + dir.filePath(QStringLiteral("attachments"))},
        {}, dir.path(), 150000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(who.password));

    CsvReader csv;
    ASSERT_TRUE(csv.open(out)) << csv.error().toStdString();
    const char* const columns[] = {"Date", "From", "To", "Cc", "Subject", "Text", "Html", "Images", "Attachments"};
    for (int i = 0; i < 9; ++i) ASSERT_EQ(csv.header().colName(i), QLatin1String(columns[i]));
    QStringList seen;
    QStringList addressCells;
    QJsonArray addressesOfMails;
    OwnedRow row;
    while (csv.next(row)) {
        auto cell = [&](int i) { return row.row.colAsString(i); };
        const QString to = cell(2);
        const QString key = to.section(QLatin1Char('@'), 0, 0);
        seen << key;
        SCOPED_TRACE(to.toStdString());
        const QJsonObject ref = reference->value(key + QStringLiteral(".eml")).toObject();
        ASSERT_FALSE(ref.isEmpty());
        const char* const headers[] = {"date", "from", "to", "cc", "subject"};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(cell(i), ref.value(QLatin1String(headers[i])).toString()) << headers[i];
        for (int i = 1; i <= 3; ++i) {
            addressCells << cell(i);
            addressesOfMails << ref.value(QStringLiteral("addresses")).toObject().value(QLatin1String(headers[i]));
        }
        EXPECT_EQ(normalised(cell(5)), normalised(ref.value(QStringLiteral("text")).toString()));
        EXPECT_EQ(normalised(cell(6)), normalised(ref.value(QStringLiteral("html")).toString()));
        for (const char* kind : {"images", "attachments"}) {
            QStringList names;
            for (const QJsonValue& f : ref.value(QLatin1String(kind)).toArray()) {
                names << f.toObject().value(QStringLiteral("name")).toString();
                EXPECT_EQ(sha256Of(dir.filePath(QLatin1String(kind) + QLatin1Char('/') + names.last())),
                          f.toObject().value(QStringLiteral("sha256")).toString().toLatin1())
                    << names.last().toStdString();
            }
            EXPECT_EQ(cell(QLatin1String(kind) == QLatin1String("images") ? 7 : 8), names.join(QLatin1Char('|')));
        }
    }
    EXPECT_FALSE(csv.failed()) << csv.error().toStdString();
    const QJsonArray readBack = pythonAddressLists(addressCells, 60000);
    ASSERT_EQ(readBack.size(), addressCells.size());
    for (int i = 0; i < addressCells.size(); ++i)
        EXPECT_EQ(readBack.at(i), addressesOfMails.at(i)) << addressCells.at(i).toStdString();
    seen.sort();
    QStringList expected;
    for (const MailCase& m : *mails) expected << QLatin1String(m.key);
    expected.sort();
    EXPECT_EQ(seen, expected);
}

INSTANTIATE_TEST_SUITE_P(Protocols, GetEmailsRoundTrip, ::testing::Values("imap", "pop3"));

// build/bin/protect_secret, which scripts use to write a password into a
// graph: its output reads back as the line it was given, UTF-8 included,
// and holds no clear text.
TEST(ProtectSecretTool, PrintsAFormThatRevealsTheLine) {
    for (const QString& secret : {QStringLiteral("wonderland"), QStringLiteral("p\u00e4ss \u20ac \"q\" \\")}) {
        QProcess tool;
        tool.start(QStringLiteral(QUORVANE_BINARY_DIR "/bin/protect_secret"), QStringList());
        ASSERT_TRUE(tool.waitForStarted());
        tool.write(secret.toUtf8() + "\n");
        tool.closeWriteChannel();
        ASSERT_TRUE(tool.waitForFinished(30000));
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
        const QString stored = QString::fromLatin1(tool.readAllStandardOutput()).trimmed();
        EXPECT_TRUE(SecretStore::isProtected(stored)) << stored.toStdString();
        EXPECT_FALSE(stored.contains(secret));
        bool ok = false;
        EXPECT_EQ(SecretStore::reveal(stored, &ok), secret);
        EXPECT_TRUE(ok);
    }
}

// A leaf certificate signed by the trusted test CA but made out for other
// names: the connection fails before the log-in (the password never
// crosses) and the mail stays; the name the certificate does carry works.
TEST(GetEmailsTls, CertificateForAnotherNameFailsBeforeTheLogin) {
    TestCertificates certs;
    ASSERT_TRUE(certs.ok) << certs.error.toStdString();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    const QSslConfiguration original = config;
    config.addCaCertificates(QSslCertificate::fromPath(certs.caCert));
    QSslConfiguration::setDefaultConfiguration(config);
    struct Case {
        const char* leaf;
        QStringList names;  // in the leaf's subjectAltName
        const char* host;   // the name the client asks for
        bool connects;
    } cases[] = {
        {"local", {QStringLiteral("localhost")}, "localhost", true},
        {"local", {QStringLiteral("localhost")}, "127.0.0.1", false},
        {"other", {QStringLiteral("mail.other.test"), QStringLiteral("192.0.2.1")}, "localhost", false},
        {"other", {QStringLiteral("mail.other.test"), QStringLiteral("192.0.2.1")}, "127.0.0.1", false},
    };
    std::unique_ptr<DovecotPeer> peer;
    QString leafOfPeer;
    int expectedLogins = 0;
    // Log-ins over TLS that dovecot logged: only the cases that connect
    // (mailbox_check.py reads the mailbox over the plain port).
    auto expectTlsLogins = [&] {
        if (!peer) return;
        int found = -1;
        for (int wait = 0; wait < 40 && found < expectedLogins; ++wait) {
            if (wait) QThread::msleep(50);
            QFile log(peer->logPath());
            found = 0;
            if (!log.open(QIODevice::ReadOnly)) continue;
            for (const QByteArray& line : log.readAll().split('\n'))
                if (line.contains("Login: user=<") && line.contains(", TLS")) ++found;
        }
        EXPECT_EQ(found, expectedLogins) << leafOfPeer.toStdString();
    };
    for (const Case& c : cases) {
        if (leafOfPeer != QLatin1String(c.leaf)) {
            expectTlsLogins();
            peer.reset();
            expectedLogins = 0;
            QProcess make;
            make.start(QStringLiteral("bash"), QStringList{QStringLiteral(QUORVANE_SOURCE_DIR "/tests/peers/make_test_ca.sh"),
                                                           QStringLiteral("--leaf"), QLatin1String(c.leaf),
                                                           certs.dir.path()} + c.names);
            ASSERT_TRUE(make.waitForFinished(30000) && make.exitCode() == 0) << make.readAllStandardError().constData();
            const QString base = certs.dir.filePath(QLatin1String(c.leaf));
            peer = std::make_unique<DovecotPeer>(QStringList{QStringLiteral("--cert"), base + QStringLiteral(".pem"),
                                                             QStringLiteral("--key"), base + QStringLiteral(".key")});
            ASSERT_TRUE(peer->ok()) << peer->error().toStdString();
            ASSERT_FALSE(peer->seed(peer->user(0).name, QStringLiteral("INBOX"),
                                    "Subject: stays\r\nTo: t@example.org\r\n\r\nbody\r\n").isEmpty());
            leafOfPeer = QLatin1String(c.leaf);
        }
        for (const bool imap : {true, false}) {
            SCOPED_TRACE(QStringLiteral("%1 leaf %2 as %3").arg(QLatin1String(imap ? "imap" : "pop3"),
                                                                 QLatin1String(c.leaf), QLatin1String(c.host))
                             .toStdString());
            QTemporaryDir files;
            RecordingMailListener listener;
            int result;
            {
                std::unique_ptr<GetMail> client;
                if (imap) client = std::make_unique<GetMailIMAP>();
                else client = std::make_unique<GetMailPOP3>();
                client->listener = &listener;
                for (int i = 1; i <= 5; ++i) client->setTimeout(i, 5000);
                const DovecotPeer::User who = peer->user(0);
                client->setParameters(QLatin1String(c.host), imap ? peer->imapsPort() : peer->pop3sPort(), true,
                                      who.name, who.password, QStringLiteral("INBOX"), 0, 0, false, false, 0, 15, 0,
                                      1, files.filePath(QStringLiteral("i")), files.filePath(QStringLiteral("a")));
                result = client->nextMail(0);
            }
            const QString lines = listener.lines.join(QLatin1Char('\n'));
            EXPECT_EQ(result, c.connects ? 2 : 0) << lines.toStdString();
            if (c.connects) {
                ++expectedLogins;
            } else {
                EXPECT_TRUE(lines.contains(QStringLiteral("0 FAIL: TLS with"))) << lines.toStdString();
                EXPECT_EQ(peer->check(QStringLiteral("imap"), peer->user(0), {QStringLiteral("flags"), QStringLiteral("INBOX")})
                              .toArray().size(), 1);
            }
        }
    }
    expectTlsLogins();
    QSslConfiguration::setDefaultConfiguration(original);
}

}  // namespace
