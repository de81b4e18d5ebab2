#pragma once
// The rows python3's email package makes of mail files (mail_reference.py
// beside this file): a JSON object keyed by file path, the reference the
// decoder's rows and files are held against.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

inline QJsonObject mailReference(const QStringList& files, int timeoutMs) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral(QUORVANE_SOURCE_DIR "/tests/mail_get/mail_reference.py")} + files);
    p.waitForFinished(timeoutMs);
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}
