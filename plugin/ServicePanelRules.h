#pragma once
#include "PanelConventions.h"
#include "UpdateClassWidget.h"
#include <QString>
#include <QStringList>

class ActionItem;
class QComboBox;
class QPushButton;

// The rules beyond the common ones of the panels whose edits may change the
// action's output columns (the web-service, mail download and request server
// panels): such an edit is announced with UpdateClassWidget::propertiesChanged
// instead of marking the document. The web-service panels' line edits also
// store their text trimmed.
class ServicePanelRules {
public:
    // Stores `value` when it differs and then announces the change.
    template <class T, class V>
    static bool storeAndAnnounce(UpdateClassWidget* panel, T& setting, const V& value) {
        if (setting == value) return false;
        setting = value;
        emit panel->propertiesChanged();
        return true;
    }

    // The column chooser for input pin 0: a confirmed choice is stored, shown
    // on the button and announced; a cancelled one changes nothing.
    static bool chooseColumn(UpdateClassWidget* panel, QPushButton* button, QString& setting, ActionItem* action);

    // The code of a language item "Name (code)": the text after its last "("
    // without the closing ")"; an item without "(" ("AUTO") is its own code.
    static QString languageCode(const QString& item);
    // Appends `items` (after "AUTO" when asked) and selects the last item whose
    // code is `code`; without one the first item stays shown.
    static void fillLanguageCombo(QComboBox* combo, QStringList items, const QString& code, bool withAuto);
};
