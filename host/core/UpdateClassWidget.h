#pragma once
#include <QWidget>

// The host's base class of every property panel.
class UpdateClassWidget : public QWidget {
    Q_OBJECT
public:
    explicit UpdateClassWidget(QWidget* parent = nullptr) : QWidget(parent) {}
    ~UpdateClassWidget() override;
    // Writes the values still being edited (spin boxes, line edits) into the action.
    virtual void commitDisplayedProperties() = 0;
signals:
    // The action's output columns may have changed.
    void propertiesChanged();
};
