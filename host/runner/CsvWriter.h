#pragma once
#include "OneRow.h"
#include <QString>
#include <cstdio>
#include <mutex>
#include <string>

// Writes rows as CSV with the rules CsvReader reads, so tables round-trip.
class CsvWriter {
public:
    ~CsvWriter();
    bool open(const QString& path);      // a file
    void openStdout(std::mutex* shared); // standard output, shared by several writers
    // Writes the header before the first row.
    void write(const OneRow& row);
    // Writes only the header when no row came (the columns of `row`), then
    // flushes; a table that could not be written wholly sets error().
    void finish(const OneRow* row);
    const QString& error() const { return err; }

private:
    void writeHeader(const OneRow& row);
    void field(const char* cell, const MetaInfo& m);
    FILE* file = nullptr;
    bool ownsFile = false;
    bool headerDone = false;
    std::mutex* lock = nullptr;
    std::string line;
    std::string utf8;  // one text cell, kept from cell to cell
    QString name;  // for messages
    QString err;
};
