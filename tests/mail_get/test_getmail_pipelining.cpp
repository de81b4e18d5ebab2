// The IMAP read run fetches the next mail ahead of the one it reads and
// sends the flags of a saved mail without waiting. What the server holds at
// the end must still be what a one-command-at-a-time client leaves: flags
// and deletions only for the mails really saved, a drop on the mail fetched
// ahead losing and doubling nothing.
#include "GetMailContentFlag.h"
#include "GetMailIMAP.h"
#include "GetMailListener.h"
#include "GetMailPOP3.h"

#include "../peers/DovecotPeer.h"
#include "../support/QtTestApp.h"
#include "../support/RecordingMailListener.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

QUORVANE_TEST_APP(QCoreApplication);

using quorvane_test::DovecotPeer;
using quorvane_test::PeerProcess;

using Listener = quorvane_test::RecordingMailListener;

std::string all(const Listener& listener) {
    return listener.lines.join(QLatin1Char('\n')).toStdString();
}

void configure(GetMail& client, Listener& listener, const QString& host, quint16 port, const QString& user,
               const QString& password, int postAction, bool unseenOnly, const QString& images,
               const QString& attachments, int maxRetry = 1) {
    client.listener = &listener;
    for (int i = 1; i <= 5; ++i) client.setTimeout(i, 5000);
    client.setParameters(host, port, false, user, password, QStringLiteral("INBOX"), 0, postAction, false, unseenOnly,
                         0, GetMailContentText | GetMailContentAttachments | GetMailContentOverwriteAttachments, 0,
                         maxRetry, images, attachments);
}

QByteArray mailWithAttachment(int i) {
    return "Subject: m" + QByteArray::number(i) +
           "\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\ntext\r\n"
           "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=f" +
           QByteArray::number(i) + ".bin\r\nContent-Transfer-Encoding: base64\r\n\r\nAAECAw==\r\n--b--\r\n";
}

// One mail read, then the client goes: the mail fetched ahead of it keeps
// its flags, and a mail whose attachment could not be saved is neither seen
// nor deleted.
TEST(Pipelining, OnlyTheSavedMailIsFlagged) {
    struct Case {
        int postAction;
        bool saveFails;
        int left;       // mails on the server afterwards
        int seen;       // of them flagged \Seen
    } cases[] = {
        {0, false, 3, 0}, {1, false, 3, 1}, {2, false, 2, 0}, {1, true, 3, 0}, {2, true, 3, 0},
    };
    QStringList args;
    for (int i = 0; i < 5; ++i) args << QStringLiteral("--user") << QStringLiteral("p%1:pw%1").arg(i);
    DovecotPeer peer(args);
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("post %1%2").arg(c.postAction).arg(c.saveFails ? " save fails" : "").toStdString());
        const DovecotPeer::User who = peer.user(n++);
        for (int i = 1; i <= 3; ++i) ASSERT_FALSE(peer.seed(who.name, QStringLiteral("INBOX"), mailWithAttachment(i)).isEmpty());
        QTemporaryDir dir;
        QString attachments = dir.filePath(QStringLiteral("a"));
        if (c.saveFails) {
            // A file where the folder should be: the attachment cannot be written.
            QFile blocker(attachments);
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        Listener listener;
        {
            GetMailIMAP client;
            configure(client, listener, peer.plainHost(), peer.imapPort(), who.name, who.password, c.postAction,
                      false, dir.filePath(QStringLiteral("i")), attachments);
            const int r = client.nextMail(0);
            ASSERT_EQ(r, c.saveFails ? 0 : 2) << all(listener);
            if (!c.saveFails) {
                EXPECT_EQ(client.mail().headers[MailHeaderSubject], QStringLiteral("m3"));
            }
            EXPECT_TRUE(client.finishSession()) << all(listener);
        }
        const QJsonArray left = peer.check(QStringLiteral("imap"), who, {QStringLiteral("flags"), QStringLiteral("INBOX")}).toArray();
        EXPECT_EQ(left.size(), c.left);
        int seen = 0;
        for (const QJsonValue& m : left) {
            const bool isSeen = m.toObject().value(QStringLiteral("flags")).toArray().contains(QStringLiteral("\\Seen"));
            seen += isSeen;
            if (isSeen) {
                EXPECT_EQ(m.toObject().value(QStringLiteral("subject")).toString(), QStringLiteral("m3"));
            }
        }
        EXPECT_EQ(seen, c.seen);
    }
}

// The link drops half way through the mail fetched ahead: that mail is
// fetched again on the new link, the IMAP flags of the mail saved before it
// are sent again there, and every mail comes out exactly once.
TEST(Pipelining, DropOnTheMailFetchedAheadLosesAndDoublesNothing) {
    struct Case {
        bool imap;
        int postAction;
    } cases[] = {{true, 1}, {true, 2}, {false, 2}};
    for (const Case& c : cases) {
        const int postAction = c.postAction;
        SCOPED_TRACE(QStringLiteral("%1 post %2").arg(QLatin1String(c.imap ? "imap" : "pop3")).arg(postAction).toStdString());
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("record.jsonl"));
        PeerProcess fake(QStringLiteral(QUORVANE_SOURCE_DIR "/tests/mail_get/mail_fake_ahead.py"),
                         {QLatin1String(c.imap ? "imap" : "pop3"), QStringLiteral("--drop-at"), QStringLiteral("2"),
                          QStringLiteral("--record"), record});
        ASSERT_TRUE(fake.ok()) << fake.error().toStdString();
        Listener listener;
        QStringList subjects;
        {
            std::unique_ptr<GetMail> client;
            if (c.imap)
                client = std::make_unique<GetMailIMAP>();
            else
                client = std::make_unique<GetMailPOP3>();
            configure(*client, listener, QStringLiteral("127.0.0.1"), fake.port(), QStringLiteral("u"),
                      QStringLiteral("p"), postAction, false, dir.filePath(QStringLiteral("i")),
                      dir.filePath(QStringLiteral("a")), 3);
            int r;
            while ((r = client->nextMail(0)) == 2) subjects << client->mail().headers[MailHeaderSubject];
            EXPECT_EQ(r, 1) << all(listener);
        }
        EXPECT_EQ(subjects, (QStringList{QStringLiteral("second"), QStringLiteral("first")}));
        EXPECT_FALSE(listener.lines.filter(QStringLiteral("Lost connection")).isEmpty()) << all(listener);

        // What the server holds now: nothing unseen (post-action 1), nothing
        // at all (post-action 2).
        Listener after;
        if (c.imap) {
            GetMailIMAP client;
            configure(client, after, QStringLiteral("127.0.0.1"), fake.port(), QStringLiteral("u"),
                      QStringLiteral("p"), 0, true, dir.filePath(QStringLiteral("i")), dir.filePath(QStringLiteral("a")));
            EXPECT_EQ(client.nextMail(0), 1) << all(after);
        }

        // On the first link the second FETCH (RETR) went out before the
        // first mail's flags, and every FETCH left the flags to the STORE.
        QFile f(record);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QStringList first;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            QString text = o.value(QStringLiteral("line")).toString();
            if (c.imap) text = text.section(QLatin1Char(' '), 1);  // without the tag
            if (text.contains(QLatin1String("FETCH"))) {
                EXPECT_TRUE(text.contains(QLatin1String("BODY.PEEK[]"))) << text.toStdString();
            }
            if (o.value(QStringLiteral("conn")).toInt() == 1) first << text;
        }
        const QString fetch = QLatin1String(c.imap ? "UID FETCH %1 (BODY.PEEK[])" : "RETR %1");
        const int at = first.indexOf(fetch.arg(2));
        ASSERT_GE(at, 0) << first.join('\n').toStdString();
        EXPECT_EQ(first.value(at + 1), fetch.arg(1)) << first.join('\n').toStdString();
    }
}

}  // namespace
