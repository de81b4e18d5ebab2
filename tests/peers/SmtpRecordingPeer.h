#pragma once
// Test support: smtp_peer.py of one kind ("plain", "tls" or "starttls")
// requiring AUTH PLAIN with the given account, recording each mail it
// accepts into a temporary folder of this object. The TLS kinds use the
// shared test certificates unless a certificate and key are given.
#include "PeerProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace quorvane_test {

struct SmtpRecordingPeer {
    QTemporaryDir record;
    std::unique_ptr<PeerProcess> process;

    SmtpRecordingPeer(const QString& kind, const QString& user, const QString& password,
                      const QStringList& extra = {}, const QString& cert = QString(), const QString& key = QString()) {
        QStringList args{kind, "--user", user, "--password", password, "--record", record.path()};
        if (kind != "plain")
            args += QStringList{"--cert", cert.isEmpty() ? sharedTestCertificates().serverCert : cert, "--key",
                                key.isEmpty() ? sharedTestCertificates().serverKey : key};
        // Debian's interpreter: the peer needs its aiosmtpd package.
        process.reset(new PeerProcess("smtp_peer.py", args + extra, 10000, QStringLiteral("/usr/bin/python3")));
    }
    quint16 port() const { return process->port(); }
    // The recorded mails (NNNN.eml) in order of arrival.
    QStringList mails() const {
        QStringList out;
        for (const QString& name : QDir(record.path()).entryList({"*.eml"}, QDir::Files, QDir::Name))
            out.append(QDir(record.path()).filePath(name));
        return out;
    }
    // The envelope recorded beside a mail (sender and recipients).
    QJsonObject envelope(const QString& mailPath) const {
        QFile f(QString(mailPath).replace(".eml", ".json"));
        if (!f.open(QIODevice::ReadOnly)) return QJsonObject();
        return QJsonDocument::fromJson(f.readAll()).object();
    }
};

}  // namespace quorvane_test
