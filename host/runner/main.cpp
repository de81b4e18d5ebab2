// quorvane: runs a graph document from the command line, or edits one
// action's settings in its property panel (see CommandLine.h).
//
// Exit status: 0 a clean run, 1 an action ended in error (or the run was
// stopped), 2 a bad command line, document or input table. For
// `quorvane script` see ScriptRunner.h.
#include "CommandLine.h"
#include "GraphEditor.h"
#include "GraphRunner.h"
#include "MainUI.h"
#include "PluginRegistry.h"
#include "ScriptRunner.h"
#include <QApplication>
#include <QCoreApplication>
#include <memory>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

// Every line is "[node] text", the text as the action gave it.
class RunnerLog : public MainUIBackend {
public:
    int level = 4;
    void addLog(int lvl, const QString& text) override {
        if (lvl <= level) MainUIBackend::addLog(lvl, text);
    }
};

// SIGINT and SIGTERM reach a handler that writes the signal's number into a
// pipe; a thread reads it and stops the run. No thread blocks the signals,
// so child processes of the actions start with them unblocked.
int signalPipe[2] = {-1, -1};

void onStopSignal(int sig) {
    const int saved = errno;
    char c = char(sig);
    ssize_t n = ::write(signalPipe[1], &c, 1);
    (void)n;
    errno = saved;
}

// The reason may quote a setting or a file as written: shown as the log shows text.
int fatal(const QString& why) {
    std::fputs(MainUIBackend::logLines(QString(), QStringLiteral("quorvane: ") + why).constData(), stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit makes a write fail with EFBIG, reported like a full
    // disk, rather than kill the process with rows left in a beside-file.
    std::signal(SIGXFSZ, SIG_IGN);
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    CommandLine cmd;
    const bool parsed = cmd.parse(args);
    // Only the panels need a display (or QT_QPA_PLATFORM=offscreen).
    std::unique_ptr<QCoreApplication> app;
    if (parsed && !cmd.help && cmd.command == CommandLine::Edit) {
        // Kept to the end of the process: destroying it under the offscreen
        // platform leaks Qt's screen objects.
        static QApplication* gui = new QApplication(argc, argv);
        (void)gui;
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    if (!parsed) {
        if (!cmd.error().isEmpty()) std::fprintf(stderr, "quorvane: %s\n", cmd.error().toUtf8().constData());
        std::fputs(CommandLine::usage().toUtf8().constData(), stderr);
        return 2;
    }
    if (cmd.help) {
        std::fputs(CommandLine::usage().toUtf8().constData(), stdout);
        return 0;
    }

    RunnerLog log;
    log.level = cmd.logLevel;
    MainUI::setBackend(&log);
    PluginRegistry registry;
    registry.loadAll();
    for (const QString& m : registry.messages()) std::fprintf(stderr, "quorvane: %s\n", m.toUtf8().constData());
    if (!cmd.script.isEmpty()) return ScriptRunner(&registry).run(cmd.script);

    if (cmd.command == CommandLine::Edit) {
        GraphEditor editor(&registry);
        editor.host.logLevel = cmd.logLevel;
        if (!editor.open(cmd.graph, cmd.node, cmd.inputs, cmd.variables)) return fatal(editor.error());
        const int status = editor.exec(cmd.closeAfterMs, cmd.screenshot);
        if (status != 0) return fatal(editor.error());
        return 0;
    }

    GraphRunner runner(&registry);
    runner.context.noRemoteWork = cmd.noRemote ? 1 : 0;
    runner.context.defaultThreadCount = cmd.threads;
    for (auto it = cmd.variables.constBegin(); it != cmd.variables.constEnd(); ++it)
        runner.context.variables.insert(it.key(), it.value());
    if (!runner.load(cmd.graph)) return fatal(runner.error());
    for (const auto& r : cmd.inputs)
        if (!runner.addInput(r)) return fatal(runner.error());
    for (const auto& r : cmd.outputs)
        if (!runner.addOutput(r)) return fatal(runner.error());
    for (const auto& p : cmd.parallel)
        if (!runner.setThreads(p.first, p.second)) return fatal(runner.error());
    if (!runner.prepare()) return fatal(runner.error());

    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return fatal(QStringLiteral("cannot make a pipe"));
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::thread signalThread([&] {
        for (;;) {
            pollfd p{signalPipe[0], POLLIN, 0};
            if (::poll(&p, 1, -1) < 0 && errno == EINTR) continue;
            char c = 0;
            if (::read(signalPipe[0], &c, 1) != 1) continue;
            if (c == 0) return;  // the run is over
            MainUI::addLog(2, QStringLiteral("WARNING: stop requested (signal %1).").arg(int(c)));
            runner.requestStop();
        }
    });
    int status = runner.run();
    char end = 0;
    while (::write(signalPipe[1], &end, 1) != 1 && errno == EAGAIN) std::this_thread::yield();
    signalThread.join();
    return status;
}
