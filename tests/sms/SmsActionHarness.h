#pragma once
// Test support for the SMPP actions: the scripted npm SMPP server with its
// record of what arrived, a log recorder, and the run context an action is
// driven in, row by row, through RowFeeder.
#include "GlobalParameters.h"
#include "MainUI.h"
#include "WideOStream.h"
#include "XMLNode.h"

#include "../conventions/RowFeeder.h"
#include "../peers/PeerProcess.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTcpServer>
#include <QTemporaryDir>
#include <memory>

namespace sms_test {

// One server for a test; the record is read once the server has ended.
struct SmppPeer {
    QTemporaryDir dir;
    QString recordPath = dir.filePath("record.jsonl");
    std::unique_ptr<quorvane_test::PeerProcess> process;

    explicit SmppPeer(QStringList args = {}) {
        process.reset(new quorvane_test::PeerProcess(
            "smpp_peer.js", QStringList{"--record", recordPath, "--lifetime", "60"} + args));
    }
    bool ok() const { return process->ok(); }
    quint16 port() const { return process->port(); }
    QString error() const { return process->error(); }
    QList<QJsonObject> records(const QString& command = QString()) {
        process->stop();
        QFile f(recordPath);
        QList<QJsonObject> out;
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.trimmed().isEmpty()) continue;
            QJsonObject o = QJsonDocument::fromJson(line).object();
            if (command.isEmpty() || o.value("command").toString() == command) out.append(o);
        }
        return out;
    }
};

#define ASSERT_PEER(peer) ASSERT_TRUE((peer).ok()) << (peer).error().toStdString()

// A loopback port with nothing listening on it.
inline quint16 closedPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 p = s.serverPort();
    s.close();
    return p;
}

class LogRecorder : public MainUIBackend {
public:
    void addLog(int level, const QString& text) override {
        QMutexLocker l(&m);
        levels << level;
        texts << text;
    }
    QString all() {
        QMutexLocker l(&m);
        return texts.join(QLatin1Char('\n'));
    }
    // The level of the first message that contains `part`, 0 when none does.
    int levelOf(const QString& part) {
        QMutexLocker l(&m);
        for (int i = 0; i < texts.size(); ++i)
            if (texts[i].contains(part)) return levels[i];
        return 0;
    }
    int count(const QString& part) {
        QMutexLocker l(&m);
        int n = 0;
        for (const QString& t : texts) n += t.contains(part) ? 1 : 0;
        return n;
    }
    QMutex m;
    QList<int> levels;
    QStringList texts;
};

struct RunContext {
    GlobalParameters gp;
    LogRecorder log;
    RunContext() {
        gp.runState = GlobalParameters::Running;
        MainUI::setBackend(&log);
    }
    ~RunContext() { MainUI::setBackend(nullptr); }
};

inline XMLNode element(const char* type, const QString& attributes) {
    return XMLNode::parseString(QStringLiteral("<%1 %2/>").arg(QLatin1String(type), attributes));
}

inline QString saved(ActionItem& a) {
    WideOStream out;
    a.save(out, QString::fromLatin1(a.getTypeName()));
    return out.str();
}

inline QString attribute(const QString& element, const QString& name) {
    XMLNode n = XMLNode::parseString(element);
    const char16_t* v = n.getAttribute(reinterpret_cast<const char16_t*>(name.utf16()), nullptr);
    return v ? QString::fromUtf16(v) : QString();
}

}  // namespace sms_test
