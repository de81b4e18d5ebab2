#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

class ActionItem;
class QWidget;
class QuorvaneGraph;
class PinOutMetaData;

// What stands behind the MainUI facade: the main window in the application,
// the command-line runner, or a test's recorder.
class MainUIBackend {
public:
    virtual ~MainUIBackend();
    // Must be thread-safe: actions log from their run threads. The default
    // writes logLines(threadLogContext, text) to standard error.
    virtual void addLog(int level, const QString& text);
    // A message as the log shows it: one line per line break it holds (LF or
    // CR LF; a break at its very end adds no empty line), each line "[tag] "
    // and its text ("[tag]" alone for an empty one, no tag when `tag` is
    // empty), and every other control character in a visible form (\r, \t,
    // \0, \x1b, ...), so that no text taken from a cell or a server can start
    // a line of its own or move the terminal's cursor.
    static QByteArray logLines(const QString& tag, const QString& text);
    virtual void documentWasModified();
    virtual QString selectColumn(QWidget* parent, QuorvaneGraph* graph, const QString& current, int pin,
                                 ActionItem* action, bool* confirmed, PinOutMetaData* meta);
    virtual QStringList selectColumns(QWidget* parent, QuorvaneGraph* graph, const QStringList& current, int pin,
                                      ActionItem* action, bool* confirmed, PinOutMetaData* meta);
    virtual QuorvaneGraph* editedGraph();
    virtual void invalidate(ActionItem* action);
    virtual int pixelSize();
    // The process-wide ChildProcessJob by default.
    virtual void* getJobHandle();
    virtual void openHelp(const QString& topic, const QString& anchor);
};

// The host's static facade of its main window.
class MainUI {
public:
    // The backend is not owned; null restores the default (log on standard error).
    static void setBackend(MainUIBackend* backend);
    static MainUIBackend* backend();
    // Messages logged from this thread are tagged with this name (the runner
    // sets the action's id on each run thread).
    static void setThreadLogContext(const QString& name);
    static QString threadLogContext();

    // Levels: 1 error, 2 warning, 3 progress, 4 information. The level is
    // taken as given, never guessed from the text.
    static void addLog(int level, const QString& text);
    static void documentWasModified();
    static QString selectColumn(QWidget* parent, QuorvaneGraph* graph, const QString& current, int pin,
                                ActionItem* action, bool* confirmed, PinOutMetaData* meta = nullptr);
    // The list form of the chooser: several columns, in the chosen order.
    static QStringList selectColumn(QWidget* parent, QuorvaneGraph* graph, const QStringList& current, int pin,
                                    ActionItem* action, bool* confirmed, PinOutMetaData* meta = nullptr);
    static QuorvaneGraph* editedGraph();
    static void invalidate(ActionItem* action);
    static int pixelSize();
    // The host's job to which child processes are attached so that they end
    // with the host: a ChildProcessJob* (see ChildProcessJob.h).
    static void* getJobHandle();
};
