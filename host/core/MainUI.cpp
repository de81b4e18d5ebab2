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

namespace {

// C0 controls, DEL and the C1 controls (which some terminals obey as well).
bool isControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void appendShown(QString* out, char16_t c) {
    if (!isControl(c)) {
        *out += QChar(c);
        return;
    }
    switch (c) {
    case u'\r': *out += QLatin1String("\\r"); return;
    case u'\t': *out += QLatin1String("\\t"); return;
    case 0: *out += QLatin1String("\\0"); return;
    default: *out += QStringLiteral("\\x%1").arg(unsigned(c), 2, 16, QLatin1Char('0'));
    }
}

}  // namespace

QByteArray MainUIBackend::logLines(const QString& tag, const QString& text) {
    QString head;
    if (!tag.isEmpty()) {
        head = QStringLiteral("[");
        for (QChar c : tag) appendShown(&head, c.unicode());
        head += QLatin1Char(']');
    }
    QString out;
    QString line;
    bool anyLine = false;
    auto endLine = [&] {
        out += head;
        if (!line.isEmpty()) {
            if (!head.isEmpty()) out += QLatin1Char(' ');
            out += line;
        }
        out += QLatin1Char('\n');
        line.clear();
        anyLine = true;
    };
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\n') {
            endLine();
        } else if (c == u'\r' && i + 1 < n && text.at(i + 1) == QLatin1Char('\n')) {
            // CR LF is one line break: the LF ends the line.
        } else {
            appendShown(&line, c);
        }
    }
    if (!line.isEmpty() || !anyLine) endLine();
    return out.toUtf8();
}

// Actions begin their texts with "ERROR: " or "WARNING: " themselves (and
// level and prefix need not agree), so the level adds no word of its own.
void MainUIBackend::addLog(int, const QString& text) {
    const QByteArray lines = logLines(MainUI::threadLogContext(), text);
    // One write per message: lines of messages from several threads never mix.
    QMutexLocker lock(&stderrLock);
    std::fwrite(lines.constData(), 1, size_t(lines.size()), stderr);
    std::fflush(stderr);
}
void MainUIBackend::documentWasModified() {}
QString MainUIBackend::selectColumn(QWidget*, QuorvaneGraph*, const QString& current, int, ActionItem*,
                                    bool* confirmed, PinOutMetaData*) {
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
