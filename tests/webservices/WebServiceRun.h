#pragma once
// Test support: graphs run through `quorvane run` inside the web-service
// namespace, against tests/peers/ws_standin.py on the services' own names.
#include "../peers/RecordingStandIn.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <signal.h>

// Has to stay in the global namespace beside QString: googletest finds PrintTo through the
// argument's type, and failed comparisons then show readable text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace quorvane_test {

struct RunResult {
    int exitCode = -1;
    QByteArray out;  // standard output
    QString log;     // standard error: the log
    qint64 elapsedMs = 0;
};

// A CSV table as the runner writes it, read back into rows of fields.
inline QList<QStringList> parseCsv(const QByteArray& bytes) {
    QList<QStringList> rows;
    const QString text = QString::fromUtf8(bytes);
    QStringList row;
    QString field;
    // `any` records that the current row has had content even if its field is empty, so a last
    // line of just "" still counts as a row.
    bool quoted = false, any = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Inside quotes a doubled quote stands for one, and ++i skips its partner: "a""b"
                // reads as a"b. Commas and line breaks in quotes are ordinary characters.
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) field += text[++i];
                else quoted = false;
            } else field += c;
        } else if (c == QLatin1Char('"')) quoted = any = true;
        else if (c == QLatin1Char(',')) { row << field; field.clear(); }
        else if (c == QLatin1Char('\n')) { row << field; rows << row; row.clear(); field.clear(); any = false; }
        else if (c != QLatin1Char('\r')) { field += c; any = true; }
    }
    // Keeps a last row that has no line break. After "a,b\n" all three are empty, so no extra row
    // appears.
    if (any || !field.isEmpty() || !row.isEmpty()) rows << (row << field);
    return rows;
}

class WebServiceRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(insideWebServiceNamespace()) << kNamespaceHint;
        ASSERT_TRUE(dir.isValid());
        services.reset(new RecordingStandIn(QStringLiteral("ws_standin.py")));
        ASSERT_TRUE(services->ok()) << services->error().toStdString();
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    void write(const QString& name, const QByteArray& text) const {
        QFile f(path(name));
        // A failed ASSERT leaves only this helper; the calling test carries on with the failure
        // recorded.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    QByteArray read(const QString& name) const {
        QFile f(path(name));
        // The marker tells a file that was not written from one that is empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // A graph of one action, node `g`.
    void writeGraph(const QByteArray& element) const { write(QStringLiteral("g.xml"), "<Graph>\n  " + element + "\n</Graph>\n"); }

    void start(QProcess& p, const QStringList& extra) const {
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(QUORVANE_RUNNER),
                QStringList{QStringLiteral("run"), path(QStringLiteral("g.xml")), QStringLiteral("--in"),
                            QStringLiteral("g=") + path(QStringLiteral("in.csv")), QStringLiteral("--out"),
                            QStringLiteral("g=") + path(QStringLiteral("out.csv"))} +
                    extra);
        ASSERT_TRUE(p.waitForStarted());
    }
    // Runs g.xml on in.csv into out.csv.
    RunResult run(const QStringList& extra = {}, int timeoutMs = 60000) const {
        QProcess p;
        QElapsedTimer t;
        t.start();
        start(p, extra);
        // On a timeout the test fails but goes on, and the QProcess destructor then kills the
        // process.
        EXPECT_TRUE(p.waitForFinished(timeoutMs)) << "the run did not end";
        RunResult r{p.exitCode(), p.readAllStandardOutput(), QString::fromUtf8(p.readAllStandardError()), t.elapsed()};
        return r;
    }
    // Starts a run, waits until `ready` holds (at most 20 s), stops the run
    // as the host does on SIGTERM and measures how long the stop took.
    RunResult runAndStop(const std::function<bool(const QString& log)>& ready, qint64* stopMs) const {
        QProcess p;
        start(p, {QStringLiteral("--log-level"), QStringLiteral("2")});
        QString log;
        QElapsedTimer t;
        // Started after the launch, so elapsedMs leaves the launch out here, while run() includes
        // it.
        t.start();
        // Polls in steps of at most 50 ms, passing the whole log so far, and also ends early if
        // the process exits by itself.
        while (!ready(log) && t.elapsed() < 20000 && p.state() == QProcess::Running) {
            p.waitForReadyRead(50);
            log += QString::fromUtf8(p.readAllStandardError());
        }
        EXPECT_TRUE(ready(log)) << log.toStdString();
        QElapsedTimer stop;
        stop.start();
        ::kill(pid_t(p.processId()), SIGTERM);
        EXPECT_TRUE(p.waitForFinished(30000));
        *stopMs = stop.elapsed();
        log += QString::fromUtf8(p.readAllStandardError());
        return RunResult{p.exitCode(), p.readAllStandardOutput(), log, t.elapsed()};
    }
    QList<QStringList> output() const { return parseCsv(read(QStringLiteral("out.csv"))); }
    // The column of out.csv named `name`, one value per row.
    QStringList column(const QString& name) const {
        QList<QStringList> rows = output();
        QStringList values;
        if (rows.isEmpty()) return values;
        int i = rows[0].indexOf(name);
        // A header may carry its type, so asking for "n" also finds "n:int"; other suffixes are
        // not tried.
        if (i < 0) i = rows[0].indexOf(name + QStringLiteral(":int"));
        if (i < 0) return {QStringLiteral("<no column %1>").arg(name)};
        // A row too short for the column gives an empty text, which keeps values[k] in step with
        // data row k + 1.
        for (int r = 1; r < rows.size(); ++r) values << (i < rows[r].size() ? rows[r][i] : QString());
        return values;
    }
    QList<QJsonObject> requests() const { return services->requests(); }
    QList<QByteArray> rawRequests() const {
        QList<QByteArray> raw;
        for (const QJsonObject& r : services->requests()) raw << r[QStringLiteral("raw")].toString().toLatin1();
        return raw;
    }

    QTemporaryDir dir;
    std::unique_ptr<RecordingStandIn> services;
};

}  // namespace quorvane_test
