// quorvane run with an output that stops taking rows part way: the run ends
// in error at the first write that fails, and "GetEmails" deletes no mail,
// since a deletion could otherwise outlive a row that was never kept; nor
// does it flag a mail whose row was lost.
#include "../peers/DovecotPeer.h"
#include "../support/QtTestApp.h"
#include "../support/QuorvaneRun.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

QUORVANE_TEST_APP(QCoreApplication);

namespace {

using quorvane_test::DovecotPeer;

// The reading end of a named pipe that holds one page and takes `limit`
// bytes, then goes away: the writer's next write fails (EPIPE), as a
// disk does that fills up. Keeps the bytes it took.
class BoundedReader {
public:
    BoundedReader(const QString& path, size_t limit) {
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        ::fcntl(fd, F_SETPIPE_SZ, 4096);
        reader = std::thread([this, limit] {
            char buffer[1024];
            // A reader opened before any writer sees no hang-up until one came and went.
            for (int idle = 0; kept.size() < limit && idle < 600 && !quit.load();) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) {
                    ++idle;
                    continue;
                }
                const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - kept.size()));
                if (n <= 0) break;
                kept.append(buffer, size_t(n));
            }
            ::close(fd);
        });
    }
    ~BoundedReader() { finish(); }
    bool ok() const { return fd >= 0; }
    // What was taken, once the reader has gone.
    const std::string& taken() {
        finish();
        return kept;
    }

private:
    void finish() {
        quit = true;
        if (reader.joinable()) reader.join();
    }
    std::string kept;
    int fd = -1;
    std::atomic<bool> quit{false};
    std::thread reader;
};

QByteArray mail(int i) {
    return "Date: Tue, 5 Mar 2024 10:00:00 +0000\r\nFrom: a@example.org\r\nTo: b@example.org\r\nSubject: mail " +
           QByteArray::number(i) + "\r\n\r\n" + QByteArray(2000, char('a' + i)) + "\r\n";
}

TEST(OutputFailure, AFullOutputStopsTheRunAndNoMailIsDeletedOrFlagged) {
    DovecotPeer dovecot;
    ASSERT_TRUE(dovecot.ok()) << dovecot.error().toStdString();
    const char* const protocols[] = {"pop3", "imap"};
    int userIndex = 0;
    for (const char* protocol : protocols) {
        SCOPED_TRACE(protocol);
        const DovecotPeer::User who = dovecot.user(userIndex++);
        for (int i = 0; i < 10; ++i) ASSERT_FALSE(dovecot.seed(who.name, QStringLiteral("INBOX"), mail(i)).isEmpty());
        QTemporaryDir dir;
        const bool imap = QLatin1String(protocol) == QLatin1String("imap");
        QFile graph(dir.filePath(QStringLiteral("g.xml")));
        ASSERT_TRUE(graph.open(QIODevice::WriteOnly));
        graph.write(QStringLiteral("<Graph><GetEmails node='mails' server='%1' port='%2' ssl='0' protocol='%3' "
                                   "login='%4' password='%5' postAction='2' getUnseenOnly='0' content='1' "
                                   "nMaxRetry='0'/></Graph>\n")
                        .arg(dovecot.plainHost())
                        .arg(imap ? dovecot.imapPort() : dovecot.pop3Port())
                        .arg(QLatin1String(protocol), who.name, who.password.toHtmlEscaped().replace("'", "&apos;"))
                        .toUtf8());
        graph.close();
        // Ten rows of some 2 KB each; the header and two rows get through.
        const QString out = dir.filePath(QStringLiteral("out.csv"));
        ASSERT_EQ(::mkfifo(QFile::encodeName(out).constData(), 0600), 0);
        BoundedReader reader(out, 5000);
        ASSERT_TRUE(reader.ok());
        const quorvane_test::RunResult r = quorvane_test::runQuorvane(
            {QStringLiteral("run"), graph.fileName(), QStringLiteral("--out"), QStringLiteral("mails=") + out}, {}, {},
            60000);
        const QString& err = r.err;
        EXPECT_EQ(r.code, 1) << err.toStdString();
        EXPECT_EQ(err.count(QStringLiteral("ERROR: output of 'mails': cannot write '%1': Broken pipe").arg(out)), 1)
            << err.toStdString();
        // Every mail is still there: none was expunged, the POP3 session had no QUIT.
        const QJsonArray left =
            dovecot.check(QStringLiteral("imap"), who, {QStringLiteral("flags"), QStringLiteral("INBOX")}).toArray();
        EXPECT_EQ(left.size(), 10) << err.toStdString();
        if (!imap) continue;  // (dovecot's POP3 flags \Seen whatever it sent.)
        // A row goes out in one write, whole or not at all, and is longer
        // than half the pipe's page, so the pipe holds one row at a time:
        // the rows that went out are those the reader began, each with its
        // subject. A mail whose row did not go out carries no flag.
        const std::string& taken = reader.taken();
        int lost = 0;
        for (const QJsonValue& m : left) {
            const QString subject = m.toObject().value(QStringLiteral("subject")).toString();
            if (taken.find(subject.toStdString()) != std::string::npos) continue;
            ++lost;
            const QJsonArray flags = m.toObject().value(QStringLiteral("flags")).toArray();
            for (const char* flag : {"\\Deleted", "\\Seen"})
                EXPECT_FALSE(flags.contains(QLatin1String(flag))) << subject.toStdString() << ' ' << flag;
        }
        EXPECT_GT(lost, 0) << taken;
    }
}

}  // namespace
