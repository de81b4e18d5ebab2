#include "WideOStream.h"
#include <cmath>
#include <cstdio>
#include <cstring>

WideOStream& WideOStream::operator<<(const char16_t* text) {
    if (text) buf += QString::fromUtf16(text);
    return *this;
}

WideOStream& WideOStream::operator<<(double v) {
    // QString::asprintf does not follow the process locale, unlike snprintf.
    buf += QString::asprintf("%g", v);
    return *this;
}
