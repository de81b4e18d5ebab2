#pragma once
// Test support: every log line and every Qt message (qDebug, qWarning, ...)
// while the object lives, each kept as "LEVEL text" (Qt messages as level 0),
// to look for texts and for secrets that must not be there.
#include "MainUI.h"
#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace quorvane_test {

class MessageRecorder : public MainUIBackend {
public:
    MessageRecorder() {
        MainUI::setBackend(this);
        current = this;
        previous = qInstallMessageHandler(&MessageRecorder::onMessage);
    }
    ~MessageRecorder() override {
        qInstallMessageHandler(previous);
        current = nullptr;
        MainUI::setBackend(nullptr);
    }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    void addLog(int level, const QString& text) override {
        QMutexLocker lock(&mutex);
        lines.append(QStringLiteral("%1 %2").arg(level).arg(text));
    }
    QStringList recorded() {
        QMutexLocker lock(&mutex);
        return lines;
    }
    // Whether anything shows the password, in clear or inside the AUTH PLAIN
    // answer for user and password.
    bool mentionsLogin(const QString& user, const QString& password) {
        const QString base64 = QString::fromLatin1(
            QByteArray(QByteArray("\0", 1) + user.toUtf8() + QByteArray("\0", 1) + password.toUtf8()).toBase64());
        const QString joined = recorded().join('\n');
        return joined.contains(password) || joined.contains(base64);
    }

private:
    static void onMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
        if (current) current->addLog(0, text);
    }
    static inline MessageRecorder* current = nullptr;
    QtMessageHandler previous = nullptr;
    QMutex mutex;
    QStringList lines;
};

}  // namespace quorvane_test
