#pragma once
// The rows python3's email package makes of mail files (mail_reference.py
// beside this file): a JSON object keyed by file path, the reference the
// decoder's rows and files are held against; and how python reads address
// lists back.
#include <QJsonArray>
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

// email.utils.getaddresses of each text, as [display name, address] pairs;
// an empty text names no address.
inline QJsonArray pythonAddressLists(const QStringList& texts, int timeoutMs) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral("-c"),
                        QStringLiteral("import email.utils, json, sys\n"
                                       "print(json.dumps([email.utils.getaddresses([t]) if t else []"
                                       " for t in json.load(sys.stdin)]))")});
    p.write(QJsonDocument(QJsonArray::fromStringList(texts)).toJson());
    p.closeWriteChannel();
    p.waitForFinished(timeoutMs);
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
}
