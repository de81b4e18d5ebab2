#pragma once
#include <QString>

class ActionItem;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QWidget;
class SecretText;

// The rules every property panel's handlers follow: a setting is written
// only when the new value differs from it, and every write is followed by
// MainUI::documentWasModified. Value-change handlers pass the panel's
// isInitializing flag, so that the signals its constructor's filling emits
// write nothing back.
class PanelConventions {
public:
    // A chooser button shows the chosen column as a white field.
    static QString chooserStyleSheet();
    // Widens the pop-up list of a combo box to `pixels`.
    static QString popupWidthStyleSheet(int pixels);

    // Stores `value` when it differs; true when it did (and marked the document).
    template <class T, class V>
    static bool store(T& setting, const V& value) {
        if (setting == value) return false;
        setting = value;
        markModified();
        return true;
    }
    static bool store(SecretText& setting, const QString& value);
    // A value-change handler's rule: nothing while the panel fills its widgets.
    template <class T, class V>
    static bool storeUnlessInitializing(bool isInitializing, T& setting, const V& value) {
        return !isInitializing && store(setting, value);
    }

    // commitDisplayedProperties's rule for a spin box: the text typed but
    // not yet confirmed is taken first, then the (clamped) value is stored
    // when it differs.
    static bool commitSpinBox(bool isInitializing, QSpinBox* box, int& setting);
    static bool commitSpinBox(bool isInitializing, QDoubleSpinBox* box, double& setting);
    // The editingFinished rule: the exact text, not trimmed.
    static bool commitLineEdit(QLineEdit* edit, QString& setting);
    static bool commitLineEdit(QLineEdit* edit, SecretText& setting);

    // The column chooser of a chooser button: asks the host, and on a
    // confirmed choice stores the name, shows it on the button and marks the
    // document (also when the same name was chosen again). A cancelled
    // chooser changes nothing. True when confirmed.
    static bool chooseColumn(QWidget* panel, QPushButton* button, QString& setting, int pin, ActionItem* action);

    static void markModified();
};
