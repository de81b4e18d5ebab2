#pragma once
#include <QScrollArea>

// The scroll area of a panel's tab. It asks for the room its whole content
// needs, so that a panel shown at its size hint has every widget in view;
// smaller, it scrolls as any scroll area. (QScrollArea's own hint stops at a
// few dozen lines of text, and keeps the content's first measure.)
class PanelScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit PanelScrollArea(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    bool viewportEvent(QEvent* e) override;
};
