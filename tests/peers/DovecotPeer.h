#pragma once
// Test support, header-only: a private dovecot (IMAP, IMAPS, POP3, POP3S on
// loopback) started by dovecot_peer.py, mails seeded into its Maildirs, and
// mailbox_check.py (python's imaplib and poplib) to read back what a client
// left on the server.
//
//   #include "../peers/DovecotPeer.h"
//
//   quorvane_test::TestCertificates certs;               // or none: the peer makes a CA
//   quorvane_test::DovecotPeer dovecot({}, &certs);     // extra dovecot_peer.py options first
//   ASSERT_TRUE(dovecot.ok()) << dovecot.error().toStdString();
//   const auto user = dovecot.user(0);
//   dovecot.seed(user.name, "INBOX", mailBytes, receivedAt);
//   client.connect("127.0.0.1", dovecot.imapsPort(), ...);   // trust dovecot.caCert()
//   QJsonValue flags = dovecot.check("imap", user, {"flags", "INBOX"});
//
// The destructor stops dovecot and removes its folder. Use a DovecotPeer on
// one thread only, the one that made it; a QCoreApplication should exist.
#include "PeerProcess.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <memory>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace quorvane_test {

class DovecotPeer {
public:
    struct User {
        QString name;
        QString password;
    };

    // args: further dovecot_peer.py options (--login-disabled, --mailbox,
    // --user, --seed, ...). With certs, the TLS ports use its server
    // certificate and caCert() is its CA.
    explicit DovecotPeer(const QStringList& args = {}, const TestCertificates* certs = nullptr,
                         int startTimeoutMs = 60000)
        : process(new QProcess) {
        QStringList arguments{QDir(peersDir()).filePath(QStringLiteral("dovecot_peer.py"))};
        if (certs) {
            arguments << QStringLiteral("--cert") << certs->serverCert << QStringLiteral("--key") << certs->serverKey;
            ca = certs->caCert;
        }
        arguments << args;
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(debianPython(), arguments);
        if (!process->waitForStarted(startTimeoutMs)) {
            errorText = QStringLiteral("cannot start dovecot_peer.py: %1").arg(process->errorString());
            return;
        }
        QDeadlineTimer deadline(startTimeoutMs);
        while (!process->canReadLine() && process->state() == QProcess::Running && !deadline.hasExpired())
            process->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        if (!process->canReadLine()) {
            errorText = QStringLiteral("dovecot_peer.py printed no description (see its standard error)");
            stop();
            return;
        }
        QJsonParseError parseError;
        QJsonDocument doc = QJsonDocument::fromJson(process->readLine(), &parseError);
        if (!doc.isObject()) {
            errorText = QStringLiteral("dovecot_peer.py printed no JSON object: %1").arg(parseError.errorString());
            stop();
            return;
        }
        info = doc.object();
        if (ca.isEmpty()) ca = info.value(QStringLiteral("ca")).toString();
        for (const QJsonValue& u : info.value(QStringLiteral("users")).toArray())
            userList.append({u.toObject().value(QStringLiteral("name")).toString(),
                             u.toObject().value(QStringLiteral("password")).toString()});
        started = imapPort() != 0 && imapsPort() != 0 && pop3Port() != 0 && pop3sPort() != 0;
        if (!started) errorText = QStringLiteral("dovecot_peer.py described no ports");
    }
    ~DovecotPeer() { stop(); }
    DovecotPeer(const DovecotPeer&) = delete;
    DovecotPeer& operator=(const DovecotPeer&) = delete;

    bool ok() const { return started && process->state() == QProcess::Running; }
    QString error() const { return errorText; }
    QJsonObject description() const { return info; }

    quint16 imapPort() const { return port("imap"); }
    quint16 imapsPort() const { return port("imaps"); }
    quint16 pop3Port() const { return port("pop3"); }
    quint16 pop3sPort() const { return port("pop3s"); }
    QString caCert() const { return ca; }
    // imaps and pop3s listen on 127.0.0.1, imap and pop3 here: 127.0.0.1
    // too, but 127.0.0.2 with --login-disabled (see dovecot_peer.py).
    QString host() const { return info.value(QStringLiteral("host")).toString(); }
    QString plainHost() const { return info.value(QStringLiteral("plain_host")).toString(); }
    QString folder() const { return info.value(QStringLiteral("dir")).toString(); }
    QString logPath() const { return info.value(QStringLiteral("log")).toString(); }
    qint64 masterPid() const { return qint64(info.value(QStringLiteral("master_pid")).toDouble()); }
    QList<User> users() const { return userList; }
    User user(int i) const { return userList.value(i); }

    // The Maildir of a mailbox ("/" separates levels; INBOX is a folder too).
    QString maildir(const QString& user, const QString& mailbox) const {
        return info.value(QStringLiteral("maildirs")).toObject().value(user).toString() + QLatin1Char('/') + mailbox;
    }

    // Drops a mail into new/ of the mailbox (made when missing) the way a
    // delivery does: written in tmp/, given its mtime (dovecot's internal
    // date), owned by the mail user, renamed into new/. Returns the path in
    // new/, or "" with *error set.
    QString seed(const QString& user, const QString& mailbox, const QByteArray& mail,
                 const QDateTime& received = QDateTime::currentDateTimeUtc(), QString* error = nullptr) {
        const QString dir = maildir(user, mailbox);
        for (const char* sub : {"cur", "new", "tmp"}) {
            const QString path = dir + QLatin1Char('/') + QLatin1String(sub);
            if (!QDir().mkpath(path)) return fail(error, QStringLiteral("cannot make %1").arg(path));
        }
        if (geteuid() == 0) {
            // Every level below the user's root, so that the mail processes may enter.
            const QString root = info.value(QStringLiteral("maildirs")).toObject().value(user).toString();
            for (QString d = dir; d.startsWith(root) && d.size() > root.size(); d = QFileInfo(d).path()) {
                ownToMailUser(d);
                for (const char* sub : {"cur", "new", "tmp"}) ownToMailUser(d + QLatin1Char('/') + QLatin1String(sub));
            }
        }
        const qint64 seconds = received.toSecsSinceEpoch();
        const QString name = QStringLiteral("%1.M%2P%3.quorvane").arg(seconds).arg(++seedCount).arg(getpid());
        const QString tmp = dir + QStringLiteral("/tmp/") + name;
        const QString target = dir + QStringLiteral("/new/") + name;
        QFile file(tmp);
        if (!file.open(QIODevice::WriteOnly) || file.write(mail) != mail.size() || !file.flush())
            return fail(error, QStringLiteral("cannot write %1: %2").arg(tmp, file.errorString()));
        file.close();
        const timeval times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
        if (utimes(QFile::encodeName(tmp).constData(), times) != 0 || !ownToMailUser(tmp) ||
            ::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(target).constData()) != 0) {
            QFile::remove(tmp);
            return fail(error, QStringLiteral("cannot place %1").arg(target));
        }
        return target;
    }

    // Runs mailbox_check.py PROTOCOL COMMAND... as the user, over TLS (the
    // imaps or pop3s port, certificate checked against caCert()) or plain.
    // Returns its JSON answer; an undefined value with *error set when it
    // fails (a refused log-in, a certificate that does not verify).
    QJsonValue check(const QString& protocol, const User& who, const QStringList& command, bool tls = false,
                     QString* error = nullptr, const QString& caFile = QString()) const {
        const bool imap = protocol == QLatin1String("imap");
        const quint16 p = imap ? (tls ? imapsPort() : imapPort()) : (tls ? pop3sPort() : pop3Port());
        QStringList args{QStringLiteral("--host"), tls ? host() : plainHost(), QStringLiteral("--port"),
                         QString::number(p), QStringLiteral("--user"), who.name,
                         QStringLiteral("--password"), who.password};
        if (tls) args << QStringLiteral("--tls") << QStringLiteral("--ca") << (caFile.isEmpty() ? ca : caFile);
        return runCheck(QStringList{protocol} + command + args, error);
    }

    // The live processes of the instance: dovecot's master makes its own
    // session when it daemonizes, and everything it starts stays in it.
    QList<qint64> instanceProcesses() const {
        QList<qint64> found;
        const qint64 sid = masterPid();
        if (sid <= 0) return found;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (!number) continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray line = stat.readAll();
            const int close = line.lastIndexOf(')');
            if (close < 0) continue;
            const QList<QByteArray> fields = line.mid(close + 2).split(' ');
            // state ppid pgrp session: a zombie is gone already.
            if (fields.size() > 3 && fields[0] != "Z" && fields[3].toLongLong() == sid) found.append(pid);
        }
        return found;
    }

    // Closes the peer's standard input, its signal to stop dovecot and
    // exit; kills the peer when that takes too long (its guard process
    // still stops dovecot then).
    void stop() {
        if (process->state() == QProcess::NotRunning) return;
        process->closeWriteChannel();
        if (!process->waitForFinished(15000)) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
    int exitCode() const { return process->exitCode(); }
    // The peer script's own process (not dovecot's master).
    qint64 peerPid() const { return process->processId(); }
    bool peerRunning() const { return process->state() == QProcess::Running; }

private:
    quint16 port(const char* name) const { return quint16(info.value(QLatin1String(name)).toInt()); }

    bool ownToMailUser(const QString& path) const {
        if (geteuid() != 0) return true;
        return ::chown(QFile::encodeName(path).constData(), uid_t(info.value(QStringLiteral("mail_uid")).toInt()),
                       gid_t(info.value(QStringLiteral("mail_gid")).toInt())) == 0;
    }

    static QString fail(QString* error, const QString& text) {
        if (error) *error = text;
        return QString();
    }

    static QJsonValue runCheck(const QStringList& args, QString* error) {
        QProcess p;
        p.start(debianPython(), QStringList{QDir(peersDir()).filePath(QStringLiteral("mailbox_check.py"))} + args);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            if (error)
                *error = QStringLiteral("mailbox_check.py %1: %2")
                             .arg(args.mid(0, 2).join(QLatin1Char(' ')),
                                  QString::fromUtf8(p.readAllStandardError()).trimmed());
            p.kill();
            p.waitForFinished(1000);
            return QJsonValue(QJsonValue::Undefined);
        }
        // Wrapped so that arrays, objects and plain values all parse.
        const QByteArray out = "[" + p.readAllStandardOutput().trimmed() + "]";
        const QJsonDocument doc = QJsonDocument::fromJson(out);
        if (!doc.isArray() || doc.array().size() != 1) {
            if (error) *error = QStringLiteral("mailbox_check.py printed no JSON");
            return QJsonValue(QJsonValue::Undefined);
        }
        return doc.array().at(0);
    }

    std::unique_ptr<QProcess> process;
    QJsonObject info;
    QList<User> userList;
    QString ca;
    QString errorText;
    bool started = false;
    int seedCount = 0;
};

}  // namespace quorvane_test
