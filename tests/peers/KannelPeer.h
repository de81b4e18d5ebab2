#pragma once
// Test support, header-only: a Kannel SMS gateway (kannel_peer.py: smsbox
// and bearerbox in front of smpp_peer.js) as a child process, and the
// submit_sm PDUs that reached its SMSC.
//
//   #include "../peers/KannelPeer.h"   // from tests/<folder>/test_x.cpp
//
//   quorvane_test::KannelPeer kannel;
//   ASSERT_TRUE(kannel.ok()) << kannel.error().toStdString();
//   // GET /cgi-bin/sendsms?username=<kannel.user()>&password=<kannel.password()>&...
//   socket.connectToHost("127.0.0.1", kannel.port());
//   ...
//   quorvane_test::KannelSubmit sm;
//   ASSERT_TRUE(kannel.waitForSubmit("41791234567", 10000, &sm));
//   // sm.dataCoding, sm.source, sm.shortMessage: the raw PDU's fields
//
// The peer runs with Debian's /usr/bin/python3 (not the python3 on PATH),
// keeps its configuration, logs and record in a temporary folder of this
// object, and is found like the other peers (see PeerProcess.h). The
// destructor stops it: smsbox, bearerbox and the SMSC end before it returns.
// Use a KannelPeer on one thread only, the one that made it.
#include "JsonLines.h"
#include "PeerProcess.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <memory>

namespace quorvane_test {

// The fields of one submit_sm, read from its bytes as SMPP 3.4 lays them out
// (the npm server mis-decodes some data codings, so its decoding is not used).
struct KannelSubmit {
    QByteArray source, destination, shortMessage;
    quint8 sourceTon = 0, destinationTon = 0, esmClass = 0, dataCoding = 0;

    // False when the bytes are not a whole submit_sm.
    bool parse(const QByteArray& pdu) {
        int p = 16;
        auto cstr = [&](QByteArray* out) {
            const int end = pdu.indexOf('\0', p);
            if (end < 0) return false;
            if (out) *out = pdu.mid(p, end - p);
            p = end + 1;
            return true;
        };
        auto u8 = [&](quint8* out) {
            if (p >= pdu.size()) return false;
            if (out) *out = quint8(pdu.at(p));
            ++p;
            return true;
        };
        if (pdu.size() < 16 || qFromBigEndian<quint32>(pdu.constData() + 4) != 0x00000004u) return false;
        quint8 smLength = 0;
        const bool ok = cstr(nullptr)                                          // service_type
                        && u8(&sourceTon) && u8(nullptr) && cstr(&source)       // ton, npi, source_addr
                        && u8(&destinationTon) && u8(nullptr) && cstr(&destination)
                        && u8(&esmClass) && u8(nullptr) && u8(nullptr)          // protocol_id, priority_flag
                        && cstr(nullptr) && cstr(nullptr)                       // schedule, validity
                        && u8(nullptr) && u8(nullptr)                           // registered_delivery, replace
                        && u8(&dataCoding) && u8(nullptr) && u8(&smLength)      // sm_default_msg_id, sm_length
                        && p + smLength <= pdu.size();
        if (ok) shortMessage = pdu.mid(p, smLength);
        return ok;
    }
};

class KannelPeer {
public:
    explicit KannelPeer(int lifetimeSeconds = 150, int startTimeoutMs = 60000) : process(new QProcess) {
        if (!dir.isValid()) {
            errorText = QStringLiteral("no temporary folder");
            return;
        }
        const QString script = QDir(peersDir()).filePath(QStringLiteral("kannel_peer.py"));
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral("/usr/bin/python3"),
                       {script, QStringLiteral("--lifetime"), QString::number(lifetimeSeconds), QStringLiteral("--dir"),
                        dir.path()});
        if (!process->waitForStarted(10000)) {
            errorText = QStringLiteral("cannot start /usr/bin/python3 %1: %2").arg(script, process->errorString());
            return;
        }
        if (!waitForFirstLine(process.get(), startTimeoutMs)) {
            errorText = QStringLiteral("kannel_peer.py did not come up (its standard error tells why)");
            stop();
            return;
        }
        const QJsonObject info = QJsonDocument::fromJson(process->readLine()).object();
        sendsmsPort = quint16(info.value(QStringLiteral("port")).toInt());
        userName = info.value(QStringLiteral("user")).toString();
        userPassword = info.value(QStringLiteral("password")).toString();
        recordPath = info.value(QStringLiteral("record")).toString();
        probe = info.value(QStringLiteral("probe")).toString();
        for (const QJsonValue& pid : info.value(QStringLiteral("pids")).toArray()) childPids.append(pid.toInt());
        if (sendsmsPort == 0 || recordPath.isEmpty()) {
            errorText = QStringLiteral("kannel_peer.py printed no valid first line");
            stop();
        }
    }
    ~KannelPeer() { stop(); }
    KannelPeer(const KannelPeer&) = delete;
    KannelPeer& operator=(const KannelPeer&) = delete;

    bool ok() const { return sendsmsPort != 0 && process->state() == QProcess::Running; }
    QString error() const { return errorText; }
    // The sendsms interface: GET /cgi-bin/sendsms on 127.0.0.1:port().
    quint16 port() const { return sendsmsPort; }
    QString user() const { return userName; }
    QString password() const { return userPassword; }
    // smpp_peer.js's record; readable until this object is destroyed.
    QString recordFile() const { return recordPath; }
    // Recipient of the message the peer sent itself before it reported ready.
    QString probeRecipient() const { return probe; }
    // bearerbox, smsbox and smpp_peer.js.
    QList<qint64> pids() const { return childPids; }

    // What has reached the SMSC so far, one object per PDU, optionally of one command only.
    QList<QJsonObject> records(const QString& command = QString()) const {
        return readJsonLines(recordPath, command);
    }

    // All submit_sm to `destination` (as it reached the SMSC: without a leading
    // "+") that have arrived so far.
    QList<KannelSubmit> submitsTo(const QString& destination) const {
        QList<KannelSubmit> out;
        for (const QJsonObject& o : records(QStringLiteral("submit_sm"))) {
            KannelSubmit sm;
            if (!sm.parse(QByteArray::fromHex(o.value(QStringLiteral("raw")).toString().toLatin1()))) continue;
            if (sm.destination == destination.toLatin1()) out.append(sm);
        }
        return out;
    }

    // Waits up to `timeoutMs` for the first submit_sm to `destination`.
    bool waitForSubmit(const QString& destination, int timeoutMs, KannelSubmit* out) const {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            const QList<KannelSubmit> found = submitsTo(destination);
            if (!found.isEmpty()) {
                *out = found.first();
                return true;
            }
            if (deadline.hasExpired()) return false;
            QThread::msleep(50);
        }
    }

    // Closes the peer's standard input (its signal to stop both boxes and the
    // SMSC), then kills it when it has not ended within a while. Its children
    // die with it in that case.
    void stop() { stopPeerProcess(process.get(), 40000, 5000); }

private:
    QTemporaryDir dir;
    std::unique_ptr<QProcess> process;
    quint16 sendsmsPort = 0;
    QString userName, userPassword, recordPath, probe, errorText;
    QList<qint64> childPids;
};

}  // namespace quorvane_test
