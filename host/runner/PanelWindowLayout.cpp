#include "PanelWindowLayout.h"
#include <QLayout>
#include <QVBoxLayout>
#include <QWidget>

void showPanelWindow(QWidget* window, QWidget* panel) {
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel);
    // A widget that was never shown keeps its layout's first measure: the
    // texts a form sets after building its layouts, and the panel's filling,
    // have not reached it. Every tab counts, not only the one shown first.
    window->ensurePolished();
    for (QWidget* w : window->findChildren<QWidget*>()) w->updateGeometry();
    for (QLayout* l : window->findChildren<QLayout*>()) l->invalidate();
    window->resize(window->sizeHint().expandedTo(panel->size()));
    window->show();
}
