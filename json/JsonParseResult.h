#pragma once

#include <QtGlobal>

// The outcome of a parse: a JsonError code (0 for none) and where the
// tokenizer stood when the parse stopped.
struct JsonParseResult
{
    int error = 0;
    qint64 line = 0;
    int column = 0;
};
