#pragma once
#include "OneRow.h"
#include <QString>
#include <mutex>
#include <string>

// Writes rows as CSV with the rules CsvReader reads, so tables round-trip.
//
// Each row goes to the system as soon as it is written (one write, no
// buffer of our own): when write() returns true the row is in the file, so
// whatever an action does after publishing a row (deleting the mail it came
// from) never runs ahead of the row. The first write that fails ends the
// table: error() gives the system's reason, nothing more is written, and a
// file is cut back to the whole rows before it.
class CsvWriter {
public:
    ~CsvWriter();
    // A file; `shownAs` names it in messages (the place the table is moved
    // to at the end, when it is written elsewhere until then).
    bool open(const QString& path, const QString& shownAs = QString());
    void openStdout(std::mutex* shared);  // standard output, shared by several writers
    // Writes the header before the first row. False once a write failed.
    bool write(const OneRow& row);
    // Writes only the header when no row came (the columns of `row`), then
    // closes a file; false (error() set) when the table could not be written whole.
    bool finish(const OneRow* row);
    // Puts the rows written so far on disk (fsync); any thread, also while
    // another writes. False with *why set when the system could not; true
    // for an output that cannot be synced (a pipe, a terminal): its rows are
    // with the reader already.
    bool sync(QString* why);
    bool failed() const { return !err.isEmpty(); }
    const QString& error() const { return err; }

private:
    void appendHeader(const OneRow& row);
    void field(const char* cell, const MetaInfo& m);
    bool flushLine();
    void failWith(int errorNumber);
    int fd = -1;
    bool ownsFile = false;
    bool headerDone = false;
    long long committed = 0;  // bytes of the whole rows written so far
    std::mutex* lock = nullptr;
    std::mutex own;  // write, finish and sync of this writer
    std::string line;
    std::string utf8;  // one text cell, kept from cell to cell
    QString name;  // for messages
    QString err;
};
