#pragma once
// Free functions of the host core library.
#include <QPixmap>
#include <QString>
#include <QStringList>

class RowBuffer;
class WideOStream;
class XMLNode;

// A text cell of `text` made in the buffer; a null text gives the missing cell.
char* bytesFromQString(RowBuffer* buffer, const QString& text);
inline char* bytesFromQString(RowBuffer& buffer, const QString& text) { return bytesFromQString(&buffer, text); }
// The text of a text cell; the missing cell gives a null text.
QString qStringFromBytes(const char* cell);
// An unshared copy of a text.
QString detach(const QString& text);
// Bytes a text cell of `text` takes (header, units and the 2-byte zero).
int totalLengthField(const QString& text);
// The list joined by ", ", shortened to at most maxLength characters with "...".
QString stringFromStringList(const QStringList& list, int maxLength);
// A list of texts as child elements <tag v='...'/>, and back. A text that an
// XML document cannot hold is left out and fails the stream (WideOStream::fail).
void toXML(WideOStream& out, const QStringList& list, const QString& tag = QStringLiteral("item"));
QStringList fromXMLSL(const XMLNode& node, const QString& tag = QStringLiteral("item"));

// Icons: `cache` holds the last rendering; it is redone when the size changes.
QPixmap* resizeIcon(double size, QPixmap* picture, QPixmap* cache);
QPixmap* renderSVG(double size, const QString& resourcePath, QPixmap* cache, void** handle);
QPixmap getPlusIcon(double size);
QPixmap getMinusIcon(double size);
// Opens the host's help on a topic.
void openHelp(const QString& topic, const QString& anchor);
