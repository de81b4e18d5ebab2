#pragma once
// Test support: reads a peer's record file, one JSON object a line.
#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace quorvane_test {

// The objects of `path`, optionally only those whose "command" is `command`.
// A line that is not a whole object (one the peer is still appending) is
// left out; it is read next time.
inline QList<QJsonObject> readJsonLines(const QString& path, const QString& command = QString()) {
    QList<QJsonObject> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.isEmpty()) continue;
        if (command.isEmpty() || o.value(QStringLiteral("command")).toString() == command) out.append(o);
    }
    return out;
}

}  // namespace quorvane_test
