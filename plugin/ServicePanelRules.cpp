/*
 * Stores a column picked for input pin 0 and fills combo boxes with language items, selecting the
 * one whose code in parentheses matches the wanted code.
 */
#include "ServicePanelRules.h"
#include "MainUI.h"
#include <QComboBox>
#include <QPushButton>

bool ServicePanelRules::chooseColumn(UpdateClassWidget* panel, QPushButton* button, QString& setting,
                                     ActionItem* action) {
    bool confirmed = false;
    const QString chosen = MainUI::selectColumn(panel, MainUI::editedGraph(), setting, 0, action, &confirmed);
    if (!confirmed) return false;
    setting = chosen;
    button->setText(chosen);
    emit panel->propertiesChanged();
    return true;
}

QString ServicePanelRules::languageCode(const QString& item) {
    const int open = item.lastIndexOf(QLatin1Char('('));
    if (open < 0) return item;
    // Leaves out both parentheses: in "French (FR)" open is 7 and the size 11, so mid(8, 2) gives
    // "FR".
    return item.mid(open + 1, item.size() - open - 2);
}

void ServicePanelRules::fillLanguageCombo(QComboBox* combo, QStringList items, const QString& code, bool withAuto) {
    const QString autoCode = QStringLiteral("AUTO");
    if (withAuto) items.prepend(autoCode);
    // Entries already in the combo shift the new ones, so an index in items needs this offset.
    const int first = combo->count();
    combo->addItems(items);
    if (withAuto && code == autoCode) return;
    for (int i = items.size() - 1; i >= 0; --i) {
        if (languageCode(items[i]) == code) {
            combo->setCurrentIndex(first + i);
            return;
        }
    }
}
