#pragma once
// Test support, header-only: runs a peer script of tests/peers as a child
// process, and makes the test CA and server certificate of the TLS peers.
//
//   #include "../peers/PeerProcess.h"   // from tests/<folder>/test_x.cpp
//
//   quorvane_test::TestCertificates certs;          // make_test_ca.sh into a temp folder
//   ASSERT_TRUE(certs.ok) << certs.error.toStdString();
//   quorvane_test::PeerProcess peer("http_peer.py",
//       {"tls-reply-close", "--cert", certs.serverCert, "--key", certs.serverKey});
//   ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
//   socket.connectToHost("127.0.0.1", peer.port());
//   ...                                              // the destructor stops the peer
//
// A script is found in $QUORVANE_SOURCE_DIR/tests/peers (else beside this
// header); ".py" runs with Debian's /usr/bin/python3 (else python3 from
// PATH), ".sh" with bash, unless an interpreter is given. The peer must
// print its port alone on its first stdout line and exit when its standard
// input closes. Its standard error goes to the test's standard error. Use a
// PeerProcess on one thread only, the one that made it.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace quorvane_test {

inline QString peersDir() {
    const QByteArray source = qgetenv("QUORVANE_SOURCE_DIR");
    if (!source.isEmpty()) {
        QString dir = QDir(QString::fromLocal8Bit(source)).filePath(QStringLiteral("tests/peers"));
        if (QFileInfo(dir).isDir()) return dir;
    }
    return QFileInfo(QString::fromUtf8(__FILE__)).absolutePath();
}

// Debian's interpreter: the peers rely on its standard library, and the
// python3 first on PATH may be another build.
inline QString debianPython() {
    if (QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable()) return QStringLiteral("/usr/bin/python3");
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

// Program and arguments that run a peer script ("x.py", "x.sh", or a path).
inline bool peerCommand(const QString& script, const QStringList& args, QString* program, QStringList* arguments,
                        QString* error, const QString& interpreterPath = QString()) {
    QString path = QFileInfo(script).isAbsolute() ? script : QDir(peersDir()).filePath(script);
    if (!QFileInfo::exists(path)) {
        *error = QStringLiteral("peer script not found: %1").arg(path);
        return false;
    }
    QString interpreter = interpreterPath;
    if (!interpreter.isEmpty()) {
        if (!QFileInfo(interpreter).isExecutable()) {
            *error = QStringLiteral("interpreter not found: %1").arg(interpreter);
            return false;
        }
    } else if (path.endsWith(QLatin1String(".py"))) interpreter = debianPython();
    else if (path.endsWith(QLatin1String(".sh"))) interpreter = QStandardPaths::findExecutable(QStringLiteral("bash"));
    if (interpreter.isEmpty() && (path.endsWith(QLatin1String(".py")) || path.endsWith(QLatin1String(".sh")))) {
        *error = QStringLiteral("no interpreter on PATH for %1").arg(path);
        return false;
    }
    if (interpreter.isEmpty()) {
        *program = path;
        *arguments = args;
    } else {
        *program = interpreter;
        *arguments = QStringList{path} + args;
    }
    return true;
}

// Waits up to `timeoutMs` for a whole first line on the child's standard
// output; false when the child ended or the time ran out first.
inline bool waitForFirstLine(QProcess* process, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!process->canReadLine()) {
        if (process->state() != QProcess::Running || deadline.hasExpired()) break;
        process->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return process->canReadLine();
}

// Closes the child's standard input (the peers' signal to exit), then kills
// it when it has not exited within `exitWaitMs`.
inline void stopPeerProcess(QProcess* process, int exitWaitMs, int killWaitMs) {
    if (process->state() == QProcess::NotRunning) return;
    process->closeWriteChannel();
    if (!process->waitForFinished(exitWaitMs)) {
        process->kill();
        process->waitForFinished(killWaitMs);
    }
}

class PeerProcess {
public:
    PeerProcess(const QString& script, const QStringList& args, int startTimeoutMs = 10000,
                const QString& interpreter = QString())
        : process(new QProcess) {
        QString program;
        QStringList arguments;
        if (!peerCommand(script, args, &program, &arguments, &errorText, interpreter)) return;
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(program, arguments);
        if (!process->waitForStarted(startTimeoutMs)) {
            errorText = QStringLiteral("cannot start %1: %2").arg(program, process->errorString());
            return;
        }
        if (!waitForFirstLine(process.get(), startTimeoutMs)) {
            errorText = QStringLiteral("peer %1 printed no port line").arg(script);
            stop();
            return;
        }
        bool ok = false;
        uint value = QString::fromLatin1(process->readLine()).trimmed().toUInt(&ok);
        if (!ok || value == 0 || value > 65535) {
            errorText = QStringLiteral("peer %1 printed no valid port").arg(script);
            stop();
            return;
        }
        peerPort = quint16(value);
    }
    ~PeerProcess() { stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool ok() const { return peerPort != 0 && process->state() == QProcess::Running; }
    quint16 port() const { return peerPort; }
    QString error() const { return errorText; }
    // Further stdout lines of the peer (after the port line), as far as they came.
    QByteArray readOutput() { return process->readAllStandardOutput(); }

    // Closes the peer's standard input (its signal to exit), then kills it
    // when it has not exited within a short while.
    void stop() { stopPeerProcess(process.get(), 3000, 2000); }

private:
    std::unique_ptr<QProcess> process;
    quint16 peerPort = 0;
    QString errorText;
};

// A test CA and a server certificate for 127.0.0.1 and localhost, made by
// make_test_ca.sh into a temporary folder that lives as long as this object.
struct TestCertificates {
    QTemporaryDir dir;
    QString caCert, caKey, serverCert, serverKey;
    bool ok = false;
    QString error;

    explicit TestCertificates(int timeoutMs = 30000) {
        if (!dir.isValid()) {
            error = QStringLiteral("no temporary folder");
            return;
        }
        QString program;
        QStringList arguments;
        if (!peerCommand(QStringLiteral("make_test_ca.sh"), {dir.path()}, &program, &arguments, &error)) return;
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, arguments);
        if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            error = QStringLiteral("make_test_ca.sh failed: %1 %2")
                        .arg(p.errorString(), QString::fromLocal8Bit(p.readAll()));
            p.kill();
            p.waitForFinished(1000);
            return;
        }
        caCert = dir.filePath(QStringLiteral("ca.pem"));
        caKey = dir.filePath(QStringLiteral("ca.key"));
        serverCert = dir.filePath(QStringLiteral("server.pem"));
        serverKey = dir.filePath(QStringLiteral("server.key"));
        ok = QFileInfo::exists(caCert) && QFileInfo::exists(serverCert) && QFileInfo::exists(serverKey);
        if (!ok) error = QStringLiteral("make_test_ca.sh made no certificates");
    }
};

// One set of test certificates for the whole test program, made on first use.
inline const TestCertificates& sharedTestCertificates() {
    static TestCertificates certs;
    return certs;
}

}  // namespace quorvane_test
