// quorvane: runs a graph document from the command line.
//
//   quorvane run GRAPH.xml [--in ACTION[:PIN]=FILE.csv]... [--out ACTION[:PIN]=FILE.csv]...
//                [--var NAME=VALUE]... [--no-remote] [--log-level N]
//
// Exit status: 0 a clean run, 1 an action ended in error (or the run was
// stopped), 2 a bad command line or document.
#include "GraphRunner.h"
#include "MainUI.h"
#include "PluginRegistry.h"
#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <ctime>

namespace {

class RunnerLog : public MainUIBackend {
public:
    int level = 4;
    void addLog(int lvl, const QString& text) override {
        if (lvl <= level) MainUIBackend::addLog(lvl, text);
    }
};

int usage(const QString& why) {
    if (!why.isEmpty()) std::fprintf(stderr, "quorvane: %s\n", why.toUtf8().constData());
    std::fprintf(stderr,
                 "usage: quorvane run GRAPH.xml [--in ACTION[:PIN]=FILE.csv]... [--out ACTION[:PIN]=FILE.csv]...\n"
                 "                [--var NAME=VALUE]... [--no-remote] [--log-level N]\n");
    return 2;
}

bool parsePinRef(const QString& arg, GraphRunner::PinRef* ref) {
    int eq = arg.indexOf(QLatin1Char('='));
    if (eq <= 0 || eq == arg.size() - 1) return false;
    QString target = arg.left(eq);
    ref->file = arg.mid(eq + 1);
    int colon = target.lastIndexOf(QLatin1Char(':'));
    ref->pin = 0;
    if (colon >= 0) {
        bool ok = false;
        ref->pin = target.mid(colon + 1).toInt(&ok);
        if (!ok || ref->pin < 0) return false;
        target = target.left(colon);
    }
    ref->action = target;
    return !target.isEmpty();
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // SIGINT and SIGTERM are taken by a thread of their own (sigwait), never
    // by the threads that run the actions.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args[0] != QLatin1String("run")) return usage(args.isEmpty() ? QString() : QStringLiteral("unknown command '%1'").arg(args[0]));
    if (args.size() < 2 || args[1].startsWith(QLatin1String("--"))) return usage(QStringLiteral("no graph document given"));

    RunnerLog log;
    MainUI::setBackend(&log);
    PluginRegistry registry;
    registry.loadAll();
    for (const QString& m : registry.messages()) std::fprintf(stderr, "quorvane: %s\n", m.toUtf8().constData());

    GraphRunner runner(&registry);
    QList<GraphRunner::PinRef> inputs, outputs;
    for (int i = 2; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&](QString* out) {
            if (i + 1 >= args.size()) return false;
            *out = args[++i];
            return true;
        };
        QString v;
        if (a == QLatin1String("--no-remote")) {
            runner.context.noRemoteWork = 1;
        } else if (a == QLatin1String("--in") || a == QLatin1String("--out")) {
            GraphRunner::PinRef ref;
            if (!value(&v) || !parsePinRef(v, &ref)) return usage(QStringLiteral("%1 takes ACTION[:PIN]=FILE.csv").arg(a));
            (a == QLatin1String("--in") ? inputs : outputs) << ref;
        } else if (a == QLatin1String("--var")) {
            int eq;
            if (!value(&v) || (eq = v.indexOf(QLatin1Char('='))) <= 0) return usage(QStringLiteral("--var takes NAME=VALUE"));
            runner.context.variables.insert(v.left(eq), v.mid(eq + 1));
        } else if (a == QLatin1String("--log-level")) {
            bool ok = false;
            if (!value(&v) || (log.level = v.toInt(&ok), !ok) || log.level < 0) return usage(QStringLiteral("--log-level takes a number"));
        } else {
            return usage(QStringLiteral("unknown option '%1'").arg(a));
        }
    }

    auto fatal = [&](const QString& why) {
        std::fprintf(stderr, "quorvane: %s\n", why.toUtf8().constData());
        return 2;
    };
    if (!runner.load(args[1])) return fatal(runner.error());
    for (const auto& r : inputs)
        if (!runner.addInput(r)) return fatal(runner.error());
    for (const auto& r : outputs)
        if (!runner.addOutput(r)) return fatal(runner.error());

    std::atomic<bool> done{false};
    std::thread signalThread([&] {
        timespec tick{0, 50 * 1000 * 1000};
        while (!done.load()) {
            int sig = sigtimedwait(&stopSignals, nullptr, &tick);
            if (sig == SIGINT || sig == SIGTERM) {
                MainUI::addLog(2, QStringLiteral("WARNING: stop requested (signal %1).").arg(sig));
                runner.requestStop();
            }
        }
    });
    int status = runner.run();
    done = true;
    signalThread.join();
    return status;
}
