#pragma once
// What the table-stream threads report to the action that owns them. Both
// calls may come from any of those threads at any time.

#include <QString>

class TableStreamListener {
public:
    virtual ~TableStreamListener() = default;
    // Log levels of the host: 1 error, 2 warning, 3 progress, 4 information.
    virtual void log(int level, const QString& text) = 0;
    // The run has failed: the owner sets its error flag and the run state to error.
    virtual void runFailed() = 0;
};
