#include "PanelScrollArea.h"
#include <QEvent>
#include <QScrollBar>

PanelScrollArea::PanelScrollArea(QWidget* parent) : QScrollArea(parent) {}

QSize PanelScrollArea::sizeHint() const {
    if (!widget()) return QScrollArea::sizeHint();
    const int frame = 2 * frameWidth();
    QSize hint = (widgetResizable() ? widget()->sizeHint() : widget()->size()) + QSize(frame, frame);
    if (verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn) hint.rwidth() += verticalScrollBar()->sizeHint().width();
    if (horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn)
        hint.rheight() += horizontalScrollBar()->sizeHint().height();
    return hint;
}

// The content's layout changed (a panel showed or hid fields): the layouts
// around the scroll area ask for its hint anew.
bool PanelScrollArea::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::viewportEvent(e);
}
