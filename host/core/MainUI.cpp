/*
 * Passes the facade's window and log calls to the current backend, and defines the default
 * backend, which logs to standard error and gives neutral answers where a window would be needed.
 * The backend pointer is atomic, so it can be swapped while run threads log. It is not owned, so a
 * replaced backend must outlive calls already under way. The log context is kept per thread and
 * bypasses the backend.
 */
#include "MainUI.h"
#include "ChildProcessJob.h"
#include <QMutex>
#include <QMutexLocker>
#include <atomic>
#include <cstdio>

namespace {
MainUIBackend defaultBackend;
// Starts at the default backend, so the facade works before setBackend is called.
std::atomic<MainUIBackend*> current{&defaultBackend};
thread_local QString logContext;
QMutex stderrLock;
}

MainUIBackend::~MainUIBackend() = default;

// Actions begin their texts with "ERROR: " or "WARNING: " themselves (and
// level and prefix need not agree), so the level adds no word of its own.
void MainUIBackend::addLog(int, const QString& text) {
    // The whole line is assembled before locking and written in one go, so messages from different
    // threads do not mix. Context "a1" and text "ERROR: x" give "[a1] ERROR: x".
    QByteArray line;
    const QString ctx = MainUI::threadLogContext();
    if (!ctx.isEmpty()) line = "[" + ctx.toUtf8() + "] ";
    line += text.toUtf8();
    // A text that already ends in a line break gets no second one.
    if (!line.endsWith('\n')) line += '\n';
    QMutexLocker lock(&stderrLock);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}
void MainUIBackend::documentWasModified() {}
QString MainUIBackend::selectColumn(QWidget*, QuorvaneGraph*, const QString& current, int, ActionItem*,
                                    bool* confirmed, PinOutMetaData*) {
    // Without a chooser nothing can be confirmed, so the caller gets its own selection back.
    if (confirmed) *confirmed = false;
    return current;
}
QStringList MainUIBackend::selectColumns(QWidget*, QuorvaneGraph*, const QStringList& current, int, ActionItem*,
                                         bool* confirmed, PinOutMetaData*) {
    if (confirmed) *confirmed = false;
    return current;
}
QuorvaneGraph* MainUIBackend::editedGraph() { return nullptr; }
void MainUIBackend::invalidate(ActionItem*) {}
int MainUIBackend::pixelSize() { return 8; }
void* MainUIBackend::getJobHandle() { return &ChildProcessJob::instance(); }
void MainUIBackend::openHelp(const QString&, const QString&) {}

// Null is replaced here, which is why backend() can be dereferenced without a check.
void MainUI::setBackend(MainUIBackend* b) { current.store(b ? b : &defaultBackend); }
MainUIBackend* MainUI::backend() { return current.load(); }
void MainUI::setThreadLogContext(const QString& name) { logContext = name; }
QString MainUI::threadLogContext() { return logContext; }

void MainUI::addLog(int level, const QString& text) { backend()->addLog(level, text); }
void MainUI::documentWasModified() { backend()->documentWasModified(); }
QString MainUI::selectColumn(QWidget* p, QuorvaneGraph* g, const QString& c, int pin, ActionItem* a, bool* ok,
                             PinOutMetaData* m) {
    return backend()->selectColumn(p, g, c, pin, a, ok, m);
}
QStringList MainUI::selectColumn(QWidget* p, QuorvaneGraph* g, const QStringList& c, int pin, ActionItem* a,
                                  bool* ok, PinOutMetaData* m) {
    return backend()->selectColumns(p, g, c, pin, a, ok, m);
}
QuorvaneGraph* MainUI::editedGraph() { return backend()->editedGraph(); }
void MainUI::invalidate(ActionItem* a) { backend()->invalidate(a); }
int MainUI::pixelSize() { return backend()->pixelSize(); }
void* MainUI::getJobHandle() { return backend()->getJobHandle(); }
