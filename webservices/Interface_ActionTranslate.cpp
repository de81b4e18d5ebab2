/*
 * Copies an action's fields into the form's widgets on construction and writes later edits back to
 * that same action, one slot per widget. Qt links the slots by their names during setupUi, so
 * renaming a slot or its widget breaks the link without a compile error. The isInitializing flag,
 * shared by the constructor and the change slots, separates loading from editing. Text fields are
 * stored when editing ends, so commitDisplayedProperties must run before the action is used while
 * a field still has focus.
 */
#include "Interface_ActionTranslate.h"
#include "ActionTranslate.h"
#include "PanelConventions.h"
#include "ServicePanelRules.h"
#include "ui_Interface_ActionTranslate.h"

using P = PanelConventions;
using R = ServicePanelRules;

Interface_ActionTranslate::Interface_ActionTranslate(QWidget* parent, ActionTranslate* a)
    : UpdateClassWidget(parent), form(new Ui_Interface_ActionTranslate), ui(*form), action(a) {
    // Stays true until every widget is filled: setValue and the filling of the combos emit change
    // signals, and without the flag the slots would take this loading for user edits.
    isInitializing = true;
    ui.setupUi(this);
    ui.leKey->setText(action->key.value());
    ui.pbText->setText(action->text);
    ui.lePrefix->setText(action->prefix);
    ui.dsbMaxTroughput->setValue(action->maxTroughput);
    ui.sbNMaxRetry->setValue(action->nMaxRetry);
    ui.sbWaitBeforeReConnection->setValue(action->wait);
    ui.sbTimeOut->setValue(action->connectionTimeOut);
    (action->writeAllRows ? ui.rbWriteAllRows : ui.rbWriteSelectedRows)->setChecked(true);
    ui.leEqualValue->setText(action->testValue);
    ui.pbTestVar->setText(action->testCol);
    fillLanguageCombo(ui.cmbSource, action->source, true);
    fillLanguageCombo(ui.cmbDestination, action->destination, false);
    isInitializing = false;
}

Interface_ActionTranslate::~Interface_ActionTranslate() = default;

void Interface_ActionTranslate::fillLanguageCombo(QComboBox* combo, const QString& code, bool withAuto) {
    R::fillLanguageCombo(combo, translateLanguageList(), code, withAuto);
}

// Pulls in what is displayed but not yet stored. A line edit reports editingFinished only on Enter
// or loss of focus, so text still being typed is fetched by calling the slots directly. The radio
// buttons, combos and column choosers store at once and need nothing here.
void Interface_ActionTranslate::commitDisplayedProperties() {
    P::commitSpinBox(isInitializing, ui.dsbMaxTroughput, action->maxTroughput);
    P::commitSpinBox(isInitializing, ui.sbNMaxRetry, action->nMaxRetry);
    P::commitSpinBox(isInitializing, ui.sbWaitBeforeReConnection, action->wait);
    P::commitSpinBox(isInitializing, ui.sbTimeOut, action->connectionTimeOut);
    on_leKey_editingFinished();
    on_lePrefix_editingFinished();
    on_leEqualValue_editingFinished();
}

void Interface_ActionTranslate::on_pbText_clicked() { R::chooseColumn(this, ui.pbText, action->text, action); }
void Interface_ActionTranslate::on_pbTestVar_clicked() { R::chooseColumn(this, ui.pbTestVar, action->testCol, action); }

void Interface_ActionTranslate::on_dsbMaxTroughput_valueChanged(double value) {
    P::storeUnlessInitializing(isInitializing, action->maxTroughput, value);
}
void Interface_ActionTranslate::on_sbNMaxRetry_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->nMaxRetry, value);
}
void Interface_ActionTranslate::on_sbWaitBeforeReConnection_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->wait, value);
}
void Interface_ActionTranslate::on_sbTimeOut_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->connectionTimeOut, value);
}

void Interface_ActionTranslate::on_leKey_editingFinished() {
    // The key is stored without announcing propertiesChanged, since it cannot alter the output
    // columns; the prefix and the test value below can.
    if (!isInitializing) P::store(action->key, ui.leKey->text().trimmed());
}
void Interface_ActionTranslate::on_lePrefix_editingFinished() {
    if (!isInitializing) R::storeAndAnnounce(this, action->prefix, ui.lePrefix->text().trimmed());
}
void Interface_ActionTranslate::on_leEqualValue_editingFinished() {
    if (!isInitializing) R::storeAndAnnounce(this, action->testValue, ui.leEqualValue->text().trimmed());
}

// No isInitializing test is needed: clicked comes from a user's click, not from the setChecked
// call in the constructor.
void Interface_ActionTranslate::on_rbWriteAllRows_clicked() { R::storeAndAnnounce(this, action->writeAllRows, true); }
void Interface_ActionTranslate::on_rbWriteSelectedRows_clicked() {
    R::storeAndAnnounce(this, action->writeAllRows, false);
}

// Both language choosers announce every choice, also of the code already stored.
void Interface_ActionTranslate::on_cmbSource_currentIndexChanged(int index) {
    // Qt reports index -1 when a combo has no current item, for example after it is cleared; the
    // stored code is then kept.
    if (isInitializing || index < 0) return;
    action->source = R::languageCode(ui.cmbSource->itemText(index));
    emit propertiesChanged();
}

void Interface_ActionTranslate::on_cmbDestination_currentIndexChanged(int index) {
    if (isInitializing || index < 0) return;
    action->destination = R::languageCode(ui.cmbDestination->itemText(index));
    emit propertiesChanged();
}
