#pragma once
// Test support for the SendSMSHttp action: the stand-in gateway
// (tests/peers/sms_gateway_peer.py) with its record of requests, a log
// recorder, and running the action over rows in-process.
#include "../conventions/RowFeeder.h"
#include "../peers/PeerProcess.h"
#include "ActionSendSMS.h"
#include "GlobalParameters.h"
#include "MainUI.h"
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTemporaryDir>
#include <vector>

namespace sms_http_test {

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

// The stand-in gateway, playing `replies` (see the peer's --replies).
class Gateway {
public:
    explicit Gateway(const QString& replies = QStringLiteral("200"))
        : recordPath(dir.filePath(QStringLiteral("requests.jsonl"))),
          peer(QStringLiteral("sms_gateway_peer.py"),
               {QStringLiteral("--replies"), replies, QStringLiteral("--record"), recordPath}) {}
    bool ok() const { return dir.isValid() && peer.ok(); }
    QString error() const { return peer.error(); }
    quint16 port() const { return peer.port(); }

    struct Request {
        QByteArray bytes;
        double seconds;  // the peer's clock when the request was complete
    };
    std::vector<Request> requests() const {
        std::vector<Request> out;
        QFile f(recordPath);
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.trimmed().isEmpty()) continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            out.push_back({QByteArray::fromHex(o.value(QStringLiteral("hex")).toString().toLatin1()),
                           o.value(QStringLiteral("t")).toDouble()});
        }
        return out;
    }

private:
    QTemporaryDir dir;
    QString recordPath;
    quorvane_test::PeerProcess peer;
};

inline XMLNode element(const QString& attributes) {
    return XMLNode::parseString(QStringLiteral("<SendSMSHttp %1/>").arg(attributes));
}

// The settings that point the action at the stand-in on `port`.
inline QString at(quint16 port, const QString& more = QString()) {
    return QStringLiteral("server='127.0.0.1' port='%1' %2").arg(port).arg(more);
}

}  // namespace sms_http_test
