#pragma once
#include "OwnedRow.h"
#include <QString>
#include <cstdio>
#include <string>
#include <vector>

// Reads a CSV table (RFC 4180 quoting, UTF-8) one row at a time; bytes that
// are not UTF-8 are an error, never read as some other text. The header
// row names the columns; a name ending in ":int" always makes a 4-byte
// integer column (the suffix is not part of the name), ":double" an 8-byte
// floating-point column; every field of such a column must then be a number
// in its range, or empty. An unquoted empty field is the missing cell, a
// quoted empty field the empty text.
class CsvReader {
public:
    enum NumberStatus { Number, NotANumber, OutOfRange };

    ~CsvReader();
    // Opens the file and reads its header; false with error() set on failure.
    bool open(const QString& path);
    // Reads the next row into `out`; false at the end or on an error (see error()).
    bool next(OwnedRow& out);
    const QString& error() const { return err; }
    bool failed() const { return !err.isEmpty(); }
    const OneRow& header() const { return columns; }

private:
    bool readRecord();  // fields into `fields`, quoted flags into `quoted`
    std::string* startField();
    // Cell i of `out` from field f; false with error() set for a bad number.
    bool numberCell(int i, const std::string& f, OwnedRow& out);
    // False with error() set for bytes that are not UTF-8.
    bool textCell(int i, const std::string& f, OwnedRow& out);
    static QString badByte(const std::string& f, size_t at);
    // Bytes read ahead and put back, last in first out; at most three. A
    // reader is used by one thread at a time, so the FILE's lock is not
    // taken for each byte.
    int nextByte() { return nPutBack ? putBack[--nPutBack] : getc_unlocked(file); }
    void unread(int c) { putBack[nPutBack++] = c; }
    FILE* file = nullptr;
    int putBack[4];
    int nPutBack = 0;
    QString path;
    QString err;
    long line = 0;       // line where the current record starts
    long nextLine = 1;
    OneRow columns;
    std::vector<std::string> fields;
    size_t nFields = 0;
    std::vector<char> quoted;
    std::vector<char16_t> units;
};
