/*
 * Takes what the user entered in a panel's widgets into the action's settings and marks the
 * document when something was stored. The commit methods read the widget and go through a store
 * overload, which compares before it writes; chooseColumn asks the host and writes on its own.
 */
#include "PanelConventions.h"
#include "MainUI.h"
#include "SecretText.h"
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

QString PanelConventions::chooserStyleSheet() {
    return QStringLiteral("QPushButton  { background-color: #FFFFFF; }");
}

QString PanelConventions::popupWidthStyleSheet(int pixels) {
    return QStringLiteral("QComboBox QAbstractItemView { min-width: %1px;}").arg(pixels);
}

void PanelConventions::markModified() { MainUI::documentWasModified(); }

// Compares through value(). Being no template, it is preferred over the store template when the
// setting is a SecretText.
bool PanelConventions::store(SecretText& setting, const QString& value) {
    if (setting.value() == value) return false;
    setting = value;
    markModified();
    return true;
}

// interpretText can emit the box's value-change signal; if a handler has stored the value by then,
// nothing differs any more and this returns false.
bool PanelConventions::commitSpinBox(bool isInitializing, QSpinBox* box, int& setting) {
    box->interpretText();
    return storeUnlessInitializing(isInitializing, setting, box->value());
}

bool PanelConventions::commitSpinBox(bool isInitializing, QDoubleSpinBox* box, double& setting) {
    box->interpretText();
    return storeUnlessInitializing(isInitializing, setting, box->value());
}

bool PanelConventions::commitLineEdit(QLineEdit* edit, QString& setting) { return store(setting, edit->text()); }

bool PanelConventions::commitLineEdit(QLineEdit* edit, SecretText& setting) { return store(setting, edit->text()); }

bool PanelConventions::chooseColumn(QWidget* panel, QPushButton* button, QString& setting, int pin,
                                    ActionItem* action) {
    bool confirmed = false;
    const QString chosen = MainUI::selectColumn(panel, MainUI::editedGraph(), setting, pin, action, &confirmed);
    if (!confirmed) return false;
    setting = chosen;
    button->setText(chosen);
    markModified();
    return true;
}
