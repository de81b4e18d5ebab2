#pragma once
// Test support: runs check_mail.py (python's email package, policy default)
// on mails and gives back its findings as JSON objects.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>
#include <ostream>

namespace quorvane_test {

// Debian's own interpreter: the python3 first on PATH may lack Debian's
// packages (aiosmtpd).
inline QString systemPython() {
    return QStringLiteral("/usr/bin/python3");
}

inline QString mailTestsDir() {
    return QDir(QString::fromLocal8Bit(qgetenv("QUORVANE_SOURCE_DIR"))).filePath(QStringLiteral("tests/mail_send"));
}

// One object per file, in order; an empty vector (and *error) when the
// checker could not run.
inline QVector<QJsonObject> checkMailFiles(const QStringList& files, QString* error = nullptr) {
    QProcess p;
    p.start(systemPython(), QStringList{QDir(mailTestsDir()).filePath(QStringLiteral("check_mail.py"))} + files);
    QVector<QJsonObject> result;
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        if (error) *error = QString::fromLocal8Bit(p.readAllStandardError()) + p.errorString();
        p.kill();
        p.waitForFinished(1000);
        return result;
    }
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty()) result.append(QJsonDocument::fromJson(line).object());
    if (result.size() != files.size() && error) *error = QStringLiteral("checker gave %1 results").arg(result.size());
    return result;
}

inline QJsonObject checkMail(const QByteArray& raw, QString* error = nullptr) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mail.eml"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(raw) != raw.size()) {
        if (error) *error = QStringLiteral("cannot write %1").arg(path);
        return QJsonObject();
    }
    f.close();
    QVector<QJsonObject> all = checkMailFiles({path}, error);
    return all.isEmpty() ? QJsonObject() : all.first();
}

inline QStringList jsonStrings(const QJsonValue& value) {
    QStringList out;
    for (const QJsonValue& v : value.toArray()) out.append(v.toString());
    return out;
}

inline QByteArray partPayload(const QJsonObject& part) {
    return QByteArray::fromBase64(part.value(QStringLiteral("payload")).toString().toLatin1());
}

}  // namespace quorvane_test

// Readable failure output for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
