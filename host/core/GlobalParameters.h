#pragma once
#include <QHash>
#include <QString>
#include <QStringList>
#include <atomic>

// The run context the host hands to every action.
class GlobalParameters {
public:
    enum RunState { Idle = 0, Preparing = 1, Running = 2, Stopping = 3, Done = 4, Error = 5 };

    std::atomic<int> runState{Idle};  // 2 while running; 5 after a fatal error
    char noRemoteWork = 0;            // set: no network or external call
    int defaultThreadCount = 1;       // instances of an action that may run in parallel (1: no clones)
    QString dataDir;                  // the data folder: where ":/" and relative names point
    QHash<QString, QString> variables;

    // ${NAME} is replaced by the variable's value; unknown names stay as written.
    QString expandString(const QString& text) const;
    // The names of the ${NAME}s of `text` that are not among the variables,
    // in order of appearance, each once.
    QStringList missingVariables(const QString& text) const;
    // expandString, then the host's path notation: a leading ":/" stands for
    // the data folder (":/images" is its folder "images"), and any other
    // relative path is resolved against the data folder too.
    QString expandFile(const QString& path) const;
    // The inverse of expandFile: a path in the data folder takes the ":/"
    // form (the data folder itself is ":/"); other paths are returned as given.
    QString contractFile(const QString& path) const;
    // The folder a file chooser starts in: the folder of the last chosen
    // file, or the data folder before any was chosen.
    QString dataDirRead() const;
    // Remembers the folder of a chosen file (or a chosen folder) as the next starting folder.
    void setDataDirRead(const QString& path);

private:
    QString lastReadDir;
};
