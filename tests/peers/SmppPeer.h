#pragma once
// Test support: the scripted npm SMPP server (smpp_peer.js) for one test,
// with the record of every PDU it received.
//
//   quorvane_test::SmppPeer peer({"--bind-status", "14"});
//   ASSERT_PEER(peer);
//   ... connect to 127.0.0.1:peer.port() ...
//   peer.records("submit_sm")   // stops the server, then reads its record
#include "AssertPeer.h"
#include "JsonLines.h"
#include "PeerProcess.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace quorvane_test {

struct SmppPeer {
    QTemporaryDir dir;
    QString recordPath = dir.filePath("record.jsonl");
    std::unique_ptr<PeerProcess> process;

    explicit SmppPeer(QStringList args = {}) {
        process.reset(new PeerProcess("smpp_peer.js", QStringList{"--record", recordPath, "--lifetime", "60"} + args));
    }
    bool ok() const { return process->ok(); }
    quint16 port() const { return process->port(); }
    QString error() const { return process->error(); }
    // What arrived, optionally of one command only; read once the server has ended.
    QList<QJsonObject> records(const QString& command = QString()) {
        process->stop();
        return readJsonLines(recordPath, command);
    }
};

}  // namespace quorvane_test
