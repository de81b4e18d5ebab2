#pragma once
#include <QString>
#include <QLatin1String>
#include <QStringList>

// The wide (UTF-16) output string stream into which actions save their
// settings elements. Doubles are written as printf's %g with 6 digits, in
// the C locale, whatever the process locale is.
class WideOStream {
public:
    WideOStream& operator<<(const char16_t* text);
    WideOStream& operator<<(const QString& text) { buf += text; return *this; }
    WideOStream& operator<<(QLatin1String text) { buf += text; return *this; }
    WideOStream& operator<<(const char* ascii) { buf += QLatin1String(ascii); return *this; }
    // Characters are written as characters, as a standard stream does
    // ('\n' is a line break, not "10"); 8-bit ones as Latin-1.
    WideOStream& operator<<(char16_t unit) { buf += QChar(unit); return *this; }
    WideOStream& operator<<(char c) { buf += QChar(uchar(c)); return *this; }
    WideOStream& operator<<(signed char c) { buf += QChar(uchar(c)); return *this; }
    WideOStream& operator<<(unsigned char c) { buf += QChar(c); return *this; }
    WideOStream& operator<<(int v) { buf += QString::number(v); return *this; }
    WideOStream& operator<<(unsigned v) { buf += QString::number(v); return *this; }
    WideOStream& operator<<(long v) { buf += QString::number(v); return *this; }
    WideOStream& operator<<(unsigned long v) { buf += QString::number(v); return *this; }
    WideOStream& operator<<(long long v) { buf += QString::number(v); return *this; }
    WideOStream& operator<<(unsigned long long v) { buf += QString::number(v); return *this; }
    WideOStream& operator<<(double v);

    const QString& str() const { return buf; }
    void clear() {
        buf.clear();
        failures.clear();
    }

    // A save that could not write one of its settings says so here, so that
    // whoever writes the element into a document keeps the document as it
    // was instead of losing the setting. The reasons add up.
    void fail(const QString& reason) { failures << reason; }
    bool failed() const { return !failures.isEmpty(); }
    QString failure() const { return failures.join(QStringLiteral("; ")); }

private:
    QString buf;
    QStringList failures;
};
