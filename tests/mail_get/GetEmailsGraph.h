#pragma once
// Test support: runs of "GetEmails" through `quorvane run`, on the example
// graph examples/get_emails/graph.xml with a server and a log-in written in.
//
//   quorvane_test::GetEmailsGraph g{host, port, "pop3", user, password, 2};
//   const QString graph = g.write(dir.path());          // dir/graph.xml
//   const auto r = quorvane_test::runQuorvane({"run", graph, "--out", "mails=" + csv}, {}, dir.path());
#include "SecretStore.h"
#include "../support/QuorvaneRun.h"

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace quorvane_test {

struct GetEmailsGraph {
    QString server;
    quint16 port = 0;
    QString protocol = QStringLiteral("imap");
    QString login;
    QString password;
    int postAction = 0;
    int retries = 1;
    bool ssl = false;
    bool unseenOnly = false;  // the example reads every mail

    // dir/graph.xml, the password in its protected form; "" on failure. The
    // action takes these settings as stored (it expands only its folders),
    // so they are written in; IMAGES and ATTACHMENTS stay run variables.
    QString write(const QString& dir) const {
        QFile example(QStringLiteral(QUORVANE_SOURCE_DIR "/examples/get_emails/graph.xml"));
        if (!example.open(QIODevice::ReadOnly)) return QString();
        bool ok = false;
        const QString stored = SecretStore::protect(password, &ok);
        if (!ok) return QString();
        QString text = QString::fromUtf8(example.readAll());
        const QPair<const char*, QString> values[] = {
            {"server", server.toHtmlEscaped()},
            {"port", QString::number(port)},
            {"protocol", protocol},
            {"ssl", QLatin1String(ssl ? "1" : "0")},
            {"login", login.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&apos;"))},
            {"password", stored},
            {"postAction", QString::number(postAction)},
            {"nMaxRetry", QString::number(retries)},
        };
        // Each setting's value in the example is replaced by this one's.
        for (const auto& v : values) {
            const QRegularExpression setting(QStringLiteral("\\s%1='([^']*)'").arg(QLatin1String(v.first)));
            const QRegularExpressionMatch m = setting.match(text);
            if (!m.hasMatch()) return QString();
            text.replace(m.capturedStart(1), m.capturedLength(1), v.second);
        }
        if (unseenOnly) text.replace(QStringLiteral("getUnseenOnly='0'"), QStringLiteral("getUnseenOnly='1'"));
        const QString path = dir + QStringLiteral("/graph.xml");
        QFile graph(path);
        if (!graph.open(QIODevice::WriteOnly) || graph.write(text.toUtf8()) < 0) return QString();
        return path;
    }
};

}  // namespace quorvane_test
