#pragma once
// Test support: the runner `quorvane` run once to its end, and what it
// printed.
//
//   const auto r = quorvane_test::runQuorvane({"run", graph, "--out", "t=" + out}, {"TZ=QRV-05:30"}, dir.path());
//   EXPECT_EQ(r.code, 0) << r.err.toStdString();
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace quorvane_test {

inline QString quorvaneProgram() { return QStringLiteral(QUORVANE_BINARY_DIR "/bin/quorvane"); }

struct RunResult {
    int code = -1;  // -1: it did not end normally within the time-out
    QString out, err;
};

// `quorvane ARGS...` in dir (the test's own folder when empty). `env`
// changes the environment: "NAME=value" sets NAME, "NAME=" removes it. A run
// that does not start or outlasts timeoutMs is a failure of the test, and
// is killed.
inline RunResult runQuorvane(const QStringList& args, const QStringList& env = {}, const QString& dir = {},
                             int timeoutMs = 120000) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString& v : env) {
        if (v.endsWith(QLatin1Char('='))) e.remove(v.chopped(1));
        else e.insert(v.section(QLatin1Char('='), 0, 0), v.section(QLatin1Char('='), 1));
    }
    p.setProcessEnvironment(e);
    if (!dir.isEmpty()) p.setWorkingDirectory(dir);
    p.start(quorvaneProgram(), args);
    RunResult r;
    if (!p.waitForStarted()) {
        ADD_FAILURE() << "quorvane did not start: " << p.errorString().toStdString();
        return r;
    }
    if (!p.waitForFinished(timeoutMs)) {
        ADD_FAILURE() << "quorvane " << args.join(QLatin1Char(' ')).toStdString() << " did not end within "
                      << timeoutMs << " ms";
        p.kill();
        p.waitForFinished(2000);
    } else if (p.exitStatus() == QProcess::NormalExit) {
        r.code = p.exitCode();
    }
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

}  // namespace quorvane_test
