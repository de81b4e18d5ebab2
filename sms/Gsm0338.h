#pragma once
// The GSM 03.38 default alphabet with its extension table, in the unpacked
// form of SMPP data coding 0: one byte per septet, no 7-bit packing. A
// character of the extension table takes two bytes, 0x1B and its code.
#include <QByteArray>
#include <QMutex>
#include <QString>

// The septets of `text`, one per byte, every byte in 0x00..0x7F. Each UTF-16
// unit is handled by itself (a character outside the BMP gives two "?").
// Line feed and carriage return are kept; a character without a GSM code,
// control characters and the grave accent included, becomes "?" (0x3F).
QByteArray gsm0338Encode(const QString& text);

// The text of unpacked septets. An escape without a known extension code,
// a lone escape at the end and any byte of 0x80 and above give "?".
QString gsm0338Decode(const QByteArray& septets);

// The codec's process-wide lock, under which callers warm the codec up
// before their run threads use it. The tables are constant data, so encoding
// and decoding themselves need no lock.
QMutex& gsm0338Lock();
