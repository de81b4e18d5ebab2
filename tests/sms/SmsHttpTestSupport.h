#pragma once
// Test support for the SendSMSHttp action: the stand-in gateway
// (tests/peers/sms_gateway_peer.py) with its record of requests, a log
// recorder, and running the action over rows in-process.
#include "../conventions/RowFeeder.h"
#include "../peers/JsonLines.h"
#include "../peers/PeerProcess.h"
#include "../support/RunContext.h"
#include "ActionSendSMS.h"
#include "GlobalParameters.h"
#include "MainUI.h"
#include <QJsonObject>
#include <QTemporaryDir>
#include <vector>

namespace sms_http_test {

using quorvane_test::LogRecorder;
using quorvane_test::RunContext;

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
        for (const QJsonObject& o : quorvane_test::readJsonLines(recordPath))
            out.push_back({QByteArray::fromHex(o.value(QStringLiteral("hex")).toString().toLatin1()),
                           o.value(QStringLiteral("t")).toDouble()});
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
