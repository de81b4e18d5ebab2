/*
 * Free helpers that turn QString into text cells and back, store string lists as XML elements, and
 * draw icons into pixmaps. CellCodec decides the cell layout and RowBuffer supplies the bytes, so
 * a cell made here lasts only until that buffer is next reset. The list writer and reader share
 * the element tag and its v attribute and must change together.
 */
#include "HostFunctions.h"
#include "CellCodec.h"
#include "MainUI.h"
#include "RowBuffer.h"
#include "ToXMLStringTool.h"
#include "WideOStream.h"
#include "XMLNode.h"
#include <QPainter>
#include <QSvgRenderer>

char* bytesFromQString(RowBuffer* buffer, const QString& text) {
    // The missing cell is one shared static byte and takes nothing from the buffer. An empty but
    // non-null text goes on and gets a real cell.
    if (text.isNull()) return CellCodec::missingCell();
    int n = text.size();
    char* cell = buffer->alloc(size_t(CellCodec::encodedSize(n)));
    CellCodec::writeText(cell, reinterpret_cast<const char16_t*>(text.utf16()), n);
    return cell;
}

QString qStringFromBytes(const char* cell) { return CellCodec::toQString(cell); }

QString detach(const QString& text) {
    if (text.isNull()) return QString();
    // Building from pointer and length copies the characters, where a plain QString copy would
    // share them.
    return QString(text.constData(), text.size());
}

int totalLengthField(const QString& text) { return CellCodec::encodedSize(text.size()); }

QString stringFromStringList(const QStringList& list, int maxLength) {
    QString s = list.join(QStringLiteral(", "));
    // With maxLength 10, a 14-character text keeps 7 characters plus the dots. A limit of 3 or
    // less turns shortening off.
    if (maxLength > 3 && s.size() > maxLength) s = s.left(maxLength - 3) + QStringLiteral("...");
    return s;
}

void toXML(WideOStream& out, const QStringList& list, const QString& tag) {
    for (const QString& s : list) {
        if (ToXMLStringTool::failIfUnwritable(out, s, QStringLiteral("a value of the list '%1'").arg(tag))) continue;
        out << "<" << tag << " v='" << ToXMLStringTool::escape(s) << "'/>\n";
    }
}

QStringList fromXMLSL(const XMLNode& node, const QString& tag) {
    QStringList list;
    for (int i = 0; i < node.nChildNode(); ++i) {
        XMLNode c = node.getChildNode(i);
        if (c.getName() != tag) continue;
        const char16_t* v = c.getAttribute(u"v");
        // An element without the attribute still counts as an entry, an empty non-null text.
        list << (v ? QString::fromUtf16(v) : QString(QLatin1String("")));
    }
    return list;
}

QPixmap* resizeIcon(double size, QPixmap* picture, QPixmap* cache) {
    int px = qMax(1, int(size + 0.5));
    if (!picture || picture->isNull()) return cache;
    if (cache->isNull() || cache->width() != px)
        *cache = picture->scaled(px, px, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return cache;
}

QPixmap* renderSVG(double size, const QString& resourcePath, QPixmap* cache, void** handle) {
    int px = qMax(1, int(size + 0.5));
    // The renderer is created once and kept in the caller's handle, so resourcePath matters only
    // on the first call.
    if (!*handle) *handle = new QSvgRenderer(resourcePath);
    auto* renderer = static_cast<QSvgRenderer*>(*handle);
    if (cache->isNull() || cache->width() != px) {
        QPixmap pm(px, px);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        renderer->render(&p);
        p.end();
        *cache = pm;
    }
    return cache;
}

static QPixmap signIcon(double size, bool plus) {
    int px = qMax(4, int(size + 0.5));
    QPixmap pm(px, px);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QPen(Qt::black, qMax(1, px / 6)));
    // For 20 pixels the bar runs from x 4 to 16 at y 10, with a pen 3 wide.
    p.drawLine(px / 5, px / 2, px - px / 5, px / 2);
    if (plus) p.drawLine(px / 2, px / 5, px / 2, px - px / 5);
    return pm;
}

QPixmap getPlusIcon(double size) { return signIcon(size, true); }
QPixmap getMinusIcon(double size) { return signIcon(size, false); }

void openHelp(const QString& topic, const QString& anchor) { MainUI::backend()->openHelp(topic, anchor); }
