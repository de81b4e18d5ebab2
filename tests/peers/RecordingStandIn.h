#pragma once
// Test support, header-only: a stand-in of tests/peers run with Debian's
// /usr/bin/python3 (the python3 first on PATH may be another interpreter),
// with its record file and control file in a temporary folder.
//
//   #include "../peers/RecordingStandIn.h"
//
//   ASSERT_TRUE(quorvane_test::insideWebServiceNamespace()) << quorvane_test::kNamespaceHint;
//   quorvane_test::RecordingStandIn services("ws_standin.py");      // 443 and 80
//   ASSERT_TRUE(services.ok()) << services.error().toStdString();
//   services.setControl("no-reply count=2 host=api.rosette.com\n");
//   ... run the action ...
//   for (const QJsonObject& r : services.requests()) r["raw"].toString().toLatin1();
//
// Records are JSON objects, one per line of the record file (the fields are
// listed in tests/peers/README.md); "raw", "body" and "reply" hold bytes as
// Latin-1 text. Extra arguments go to the script after --record/--control.
#include "JsonLines.h"
#include "PeerProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QThread>
#include <functional>

namespace quorvane_test {

inline constexpr const char* kNamespaceHint =
    "not inside the web-service namespace: run through tests/peers/ws_namespace.sh (ctest does)";

// True inside tests/peers/ws_namespace.sh.
inline bool insideWebServiceNamespace() { return qgetenv("QUORVANE_WS_NAMESPACE") == "1"; }

class RecordingStandIn {
public:
    explicit RecordingStandIn(const QString& script, const QStringList& extraArgs = {})
        : recordPath(dir.filePath(QStringLiteral("record.jsonl"))),
          controlPath(dir.filePath(QStringLiteral("control.txt"))) {
        QStringList args{QDir(peersDir()).filePath(script), QStringLiteral("--record"), recordPath};
        if (script == QLatin1String("ws_standin.py")) args << QStringLiteral("--control") << controlPath;
        peer.reset(new PeerProcess(QStringLiteral("/usr/bin/python3"), args + extraArgs));
    }

    bool ok() const { return dir.isValid() && peer->ok(); }
    QString error() const { return dir.isValid() ? peer->error() : QStringLiteral("no temporary folder"); }
    quint16 port() const { return peer->port(); }
    QString recordFile() const { return recordPath; }
    QString controlFile() const { return controlPath; }

    // Replaces the control file (read by the stand-in at each connection).
    bool setControl(const QByteArray& lines) {
        QFile f(controlPath + QStringLiteral(".new"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(lines) != lines.size()) return false;
        f.close();
        QFile::remove(controlPath);
        return f.rename(controlPath);
    }

    // Lines still being written are left for the next call.
    QList<QJsonObject> records() const { return readJsonLines(recordPath); }

    // The records of complete requests on the TLS port, in arrival order.
    QList<QJsonObject> requests() const { return matching([](const QJsonObject& r) {
        return r.value(QStringLiteral("event")).toString() == QLatin1String("request");
    }); }

    QList<QJsonObject> matching(const std::function<bool(const QJsonObject&)>& pick) const {
        QList<QJsonObject> out;
        for (const QJsonObject& r : records())
            if (pick(r)) out.append(r);
        return out;
    }

    // Waits until at least `count` records match (the stand-in writes a
    // record once it has answered), at most `timeoutMs`.
    QList<QJsonObject> waitFor(int count, const std::function<bool(const QJsonObject&)>& pick,
                               int timeoutMs = 5000) const {
        QElapsedTimer timer;
        timer.start();
        QList<QJsonObject> found = matching(pick);
        while (found.size() < count && timer.elapsed() < timeoutMs) {
            QThread::msleep(20);
            found = matching(pick);
        }
        return found;
    }

private:
    QTemporaryDir dir;
    QString recordPath, controlPath;
    std::unique_ptr<PeerProcess> peer;
};

}  // namespace quorvane_test
