#pragma once
#include "GraphRunner.h"
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// The command line of the runner:
//
//   quorvane run GRAPH.xml [--in NODE[:PIN]=FILE.csv]... [--out NODE[:PIN]=FILE.csv]...
//                [--var NAME=VALUE]... [--no-remote] [--threads N] [--parallel NODE=N]...
//                [--log-level N]
//   quorvane edit GRAPH.xml NODE [--in NODE[:PIN]=FILE.csv]... [--var NAME=VALUE]...
//                 [--close-after MS] [--screenshot FILE.png] [--log-level N]
//   quorvane script FILE.js
//   quorvane --help | quorvane run --help | quorvane edit --help
class CommandLine {
public:
    // False with error() set for a command line that cannot run.
    bool parse(const QStringList& args);
    static QString usage();

    bool help = false;  // usage asked for: nothing else was read
    enum Command { Run, Edit };
    Command command = Run;
    QString node;            // edit: the action whose panel is shown
    int closeAfterMs = -1;   // edit: close the panel after this long (-1: when the user does)
    QString screenshot;      // edit: the rendered panel goes there as PNG
    QString graph;
    QString script;  // `quorvane script`: the script to evaluate (graph stays empty)
    QList<GraphRunner::PinRef> inputs, outputs;
    QHash<QString, QString> variables;
    bool noRemote = false;
    int threads = 1;
    QList<QPair<QString, int>> parallel;
    int logLevel = 4;
    const QString& error() const { return err; }

private:
    bool fail(const QString& why);
    static bool parsePinRef(const QString& arg, GraphRunner::PinRef* ref);
    QString err;
};
