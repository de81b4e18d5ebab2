#pragma once
#include <QHash>
#include <QString>
#include <atomic>

// The run context the host hands to every action.
class GlobalParameters {
public:
    enum RunState { Idle = 0, Preparing = 1, Running = 2, Stopping = 3, Done = 4, Error = 5 };

    std::atomic<int> runState{Idle};  // 2 while running; 5 after a fatal error
    char noRemoteWork = 0;            // set: no network or external call
    int defaultThreadCount = 4;
    QString dataDir;                  // folder relative file names are resolved against
    QString dataDirRead;              // last folder a file was chosen in
    QHash<QString, QString> variables;

    // ${NAME} is replaced by the variable's value; unknown names stay as written.
    QString expandString(const QString& text) const;
    // expandString, then a relative path is resolved against dataDir.
    QString expandFile(const QString& path) const;
    // The inverse of expandFile: a path under dataDir becomes relative to it.
    QString contractFile(const QString& path) const;
    // Remembers the folder of a chosen file as the next starting folder.
    void setDataDirRead(const QString& path);
};
