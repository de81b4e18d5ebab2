#pragma once

#include <QtGlobal>

// The outcome of a parse: a JsonError code (0 for none) and where the
// tokenizer stood when the parse stopped.
struct JsonParseResult
{
    int error = 0;
    qint64 line = 0;
    int column = 0;
    // Whether the input ended inside a quoted text (a name or a value).
    bool endedInText = false;
    // The objects and arrays still open when the parse met the end of the
    // input; 0 when it stopped before (its first node whole, a stray end, an
    // error).
    int openAtEnd = 0;
};
