/*
 * Edits the settings of an ActionSendSMSsmpp: message options, server and login, SMPP address
 * types and the choice of rows to write. Data goes from the action to the widgets once, in the
 * constructor, and from then on back through slots that handle one setting each, so no choice here
 * alters another setting. isInitializing separates the two phases. A new setting needs its line in
 * the constructor and its slot, and a spin box or text field also a line in
 * commitDisplayedProperties().
 */
#include "Interface_ActionSendSMSsmpp.h"
#include "ActionSendSMSsmpp.h"
#include "MainUI.h"
#include "PanelConventions.h"
#include "ui_Interface_ActionSendSMSsmpp.h"

using P = PanelConventions;

// form is declared before ui in the class and is therefore created before ui refers to it. The
// panel owns the form but not the action, which has to outlive it.
Interface_ActionSendSMSsmpp::Interface_ActionSendSMSsmpp(QWidget* parent, ActionSendSMSsmpp* a)
    : UpdateClassWidget(parent), form(new Ui_Interface_ActionSendSMSsmpp), ui(*form), action(a) {
    // setupUi() connects the slots, and the spin boxes, combo boxes and leEqualValue emit their
    // signals when filled by code. The flag is handed to the storing helpers so that this filling
    // does not count as an edit.
    isInitializing = true;
    ui.setupUi(this);

    ui.pbFrom->setText(action->from);
    ui.pbTo->setText(action->to);
    ui.pbText->setText(action->text);
    ui.pbMClass->setText(action->classCol);

    (action->noAbort ? ui.rbSecondPin : ui.rbAbort)->setChecked(true);
    (action->variableClass ? ui.rbMClass : ui.rbMClassAll)->setChecked(true);
    ui.cmbMClass->setCurrentIndex(action->globalClass);
    (action->variableFrom ? ui.rbFrom : ui.rbFromAll)->setChecked(true);
    // Filled even when the sender comes from a column, so the fixed text is still there when the
    // user switches back.
    ui.leFrom->setText(action->fromText);

    ui.cbHighPriority->setChecked(action->highPriority);
    ui.cbReplace->setChecked(action->allowReplace);
    // These combo boxes and the TON and NPI ones below exchange item positions with the action,
    // not item texts. Inserting or reordering items in the form would therefore give an existing
    // value another meaning. A value outside the list selects nothing, and the flag keeps the
    // resulting -1 from being stored.
    ui.cmbRegisteredDelivery->setCurrentIndex(action->registeredDelivery);
    ui.cmbDataCoding->setCurrentIndex(action->encoding);
    ui.cmbMessageSplitting->setCurrentIndex(action->splitStrategy);

    // The width is a number of units times MainUI::pixelSize(), so it grows with the interface: at
    // a pixel size of 2 it is twice that at 1.
    ui.cmbMessageSplitting->setStyleSheet(P::popupWidthStyleSheet(kSplittingPopupUnits * MainUI::pixelSize()));

    ui.cbNullTerminate->setChecked(action->nullTerminate);
    // Days and hours are two separate settings and are not combined here: 1 day and 6 hours stay 1
    // and 6, not 30 hours.
    ui.sbValidityDays->setValue(action->validityDays);
    ui.sbValidityHours->setValue(action->validityHours);

    ui.leServer->setText(action->server);
    ui.sbPort->setValue(action->port);
    ui.dsbMaxTroughput->setValue(action->maxTroughput);
    ui.sbNMaxRetry->setValue(action->nMaxRetry);
    ui.sbWaitBeforeReConnection->setValue(action->wait);
    ui.sbTimeOutRead->setValue(action->readTimeOut);
    ui.sbTimeOutWrite->setValue(action->writeTimeOut);
    ui.leLogin->setText(action->login);
    ui.lePassword->setText(action->password);
    ui.leSystemType->setText(action->systemType);

    // Three TON and NPI pairs: for the bind, for the sender's address and for the recipient's
    // address. Each has its own setting, so changing one pair leaves the other two alone.
    ui.cmbBindTON->setCurrentIndex(action->bTON);
    ui.cmbBindNPI->setCurrentIndex(action->bNPI);
    ui.cmbSourceTON->setCurrentIndex(action->fromTON);
    ui.cmbSourceNPI->setCurrentIndex(action->fromNPI);
    ui.cmbDestinationTON->setCurrentIndex(action->toTON);
    ui.cmbDestinationNPI->setCurrentIndex(action->toNPI);

    (action->writeAllRows ? ui.rbWriteAllRows : ui.rbWriteSelectedRows)->setChecked(true);
    ui.pbTestVar->setText(action->testCol);
    ui.leEqualValue->setText(action->testValue);
    // From here on a changed widget counts as an edit; a widget filled after this line would be
    // written back to the action.
    isInitializing = false;
}

// Stays in this source file: deleting the form through unique_ptr needs its complete type, which
// comes from the generated header included above.
Interface_ActionSendSMSsmpp::~Interface_ActionSendSMSsmpp() = default;

// Brings the action up to date with what the panel shows, including a text field that still has
// the focus and has not emitted editingFinished. Combo boxes, check boxes and radio buttons have
// no half-finished state: they store as soon as they change, so they are not repeated here.
void Interface_ActionSendSMSsmpp::commitDisplayedProperties() {
    P::commitSpinBox(isInitializing, ui.sbPort, action->port);
    P::commitSpinBox(isInitializing, ui.dsbMaxTroughput, action->maxTroughput);
    P::commitSpinBox(isInitializing, ui.sbNMaxRetry, action->nMaxRetry);
    P::commitSpinBox(isInitializing, ui.sbWaitBeforeReConnection, action->wait);
    P::commitSpinBox(isInitializing, ui.sbTimeOutRead, action->readTimeOut);
    P::commitSpinBox(isInitializing, ui.sbTimeOutWrite, action->writeTimeOut);
    P::commitSpinBox(isInitializing, ui.sbValidityDays, action->validityDays);
    P::commitSpinBox(isInitializing, ui.sbValidityHours, action->validityHours);
    on_leServer_editingFinished();
    on_leLogin_editingFinished();
    on_lePassword_editingFinished();
    on_leSystemType_editingFinished();
    on_leFrom_editingFinished();
    // This field stores on textChanged and has no editingFinished slot, so the shown text is
    // passed by hand.
    on_leEqualValue_textChanged(ui.leEqualValue->text());
}

// The button and the setting passed together must be the same pair as in the constructor, or the
// button would show one column while another is set.
void Interface_ActionSendSMSsmpp::on_pbFrom_clicked() { P::chooseColumn(this, ui.pbFrom, action->from, 0, action); }
void Interface_ActionSendSMSsmpp::on_pbTo_clicked() { P::chooseColumn(this, ui.pbTo, action->to, 0, action); }
void Interface_ActionSendSMSsmpp::on_pbText_clicked() { P::chooseColumn(this, ui.pbText, action->text, 0, action); }
void Interface_ActionSendSMSsmpp::on_cmbMClass_currentIndexChanged(int index) {
    P::storeUnlessInitializing(isInitializing, action->globalClass, index);
}
// This pair of buttons shares one bool and touches neither classCol nor globalClass, so both
// sources keep their last value.
void Interface_ActionSendSMSsmpp::on_rbMClass_clicked() { P::store(action->variableClass, true); }
void Interface_ActionSendSMSsmpp::on_rbMClassAll_clicked() { P::store(action->variableClass, false); }
void Interface_ActionSendSMSsmpp::on_pbMClass_clicked() {
    P::chooseColumn(this, ui.pbMClass, action->classCol, 0, action);
}
void Interface_ActionSendSMSsmpp::on_sbPort_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->port, value);
}
// The parameter type is part of the connection by name: QDoubleSpinBox emits valueChanged(double),
// and a slot taking an int would not be connected to it.
void Interface_ActionSendSMSsmpp::on_dsbMaxTroughput_valueChanged(double value) {
    P::storeUnlessInitializing(isInitializing, action->maxTroughput, value);
}
void Interface_ActionSendSMSsmpp::on_sbNMaxRetry_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->nMaxRetry, value);
}
void Interface_ActionSendSMSsmpp::on_sbWaitBeforeReConnection_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->wait, value);
}
void Interface_ActionSendSMSsmpp::on_sbTimeOutRead_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->readTimeOut, value);
}
void Interface_ActionSendSMSsmpp::on_sbTimeOutWrite_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->writeTimeOut, value);
}
// noAbort is the single setting behind both buttons: true for rbSecondPin, false for rbAbort, as
// the constructor reads it.
void Interface_ActionSendSMSsmpp::on_rbSecondPin_clicked() { P::store(action->noAbort, true); }
void Interface_ActionSendSMSsmpp::on_rbAbort_clicked() { P::store(action->noAbort, false); }
// setText() does not emit editingFinished, so the line edit slots need no initializing flag. They
// run when the user leaves the field or presses Enter, and from commitDisplayedProperties().
void Interface_ActionSendSMSsmpp::on_leServer_editingFinished() { P::commitLineEdit(ui.leServer, action->server); }
void Interface_ActionSendSMSsmpp::on_leLogin_editingFinished() { P::commitLineEdit(ui.leLogin, action->login); }
void Interface_ActionSendSMSsmpp::on_lePassword_editingFinished() {
    P::commitLineEdit(ui.lePassword, action->password);
}
void Interface_ActionSendSMSsmpp::on_leSystemType_editingFinished() {
    P::commitLineEdit(ui.leSystemType, action->systemType);
}
void Interface_ActionSendSMSsmpp::on_rbFrom_clicked() { P::store(action->variableFrom, true); }
void Interface_ActionSendSMSsmpp::on_rbFromAll_clicked() { P::store(action->variableFrom, false); }
void Interface_ActionSendSMSsmpp::on_leFrom_editingFinished() { P::commitLineEdit(ui.leFrom, action->fromText); }
// The check boxes use clicked, which setChecked() does not emit, so they can store without the
// flag.
void Interface_ActionSendSMSsmpp::on_cbHighPriority_clicked(bool checked) { P::store(action->highPriority, checked); }
void Interface_ActionSendSMSsmpp::on_cbReplace_clicked(bool checked) { P::store(action->allowReplace, checked); }
void Interface_ActionSendSMSsmpp::on_cbNullTerminate_clicked(bool checked) {
    P::store(action->nullTerminate, checked);
}
// currentIndexChanged also fires when code selects an item, so this and the other combo box slots
// pass the flag.
void Interface_ActionSendSMSsmpp::on_cmbRegisteredDelivery_currentIndexChanged(int index) {
    P::storeUnlessInitializing(isInitializing, action->registeredDelivery, index);
}
void Interface_ActionSendSMSsmpp::on_cmbDataCoding_currentIndexChanged(int index) {
    P::storeUnlessInitializing(isInitializing, action->encoding, index);
}
void Interface_ActionSendSMSsmpp::on_cmbMessageSplitting_currentIndexChanged(int index) {
    P::storeUnlessInitializing(isInitializing, action->splitStrategy, index);
}
void Interface_ActionSendSMSsmpp::on_cmbBindTON_currentIndexChanged(int index) {
    P::storeUnlessInitializing(isInitializing, action->bTON, index);
}
void Interface_ActionSendSMSsmpp::on_cmbBindNPI_currentIndexChanged(int index) {
    P::storeUnlessInitializing(isInitializing, action->bNPI, index);
}
void Interface_ActionSendSMSsmpp::on_cmbSourceTON_currentIndexChanged(int index) {
    P::storeUnlessInitializing(isInitializing, action->fromTON, index);
}
void Interface_ActionSendSMSsmpp::on_cmbSourceNPI_currentIndexChanged(int index) {
    P::storeUnlessInitializing(isInitializing, action->fromNPI, index);
}
void Interface_ActionSendSMSsmpp::on_cmbDestinationTON_currentIndexChanged(int index) {
    P::storeUnlessInitializing(isInitializing, action->toTON, index);
}
void Interface_ActionSendSMSsmpp::on_cmbDestinationNPI_currentIndexChanged(int index) {
    P::storeUnlessInitializing(isInitializing, action->toNPI, index);
}
void Interface_ActionSendSMSsmpp::on_sbValidityDays_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->validityDays, value);
}
void Interface_ActionSendSMSsmpp::on_sbValidityHours_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->validityHours, value);
}
// These two mark the document even when the setting already has the value.
void Interface_ActionSendSMSsmpp::on_rbWriteAllRows_clicked() {
    action->writeAllRows = true;
    P::markModified();
}
// testCol and testValue are left alone by both buttons, so the condition survives a switch to all
// rows and back.
void Interface_ActionSendSMSsmpp::on_rbWriteSelectedRows_clicked() {
    action->writeAllRows = false;
    P::markModified();
}
void Interface_ActionSendSMSsmpp::on_pbTestVar_clicked() {
    P::chooseColumn(this, ui.pbTestVar, action->testCol, 0, action);
}
// Runs at each change of the text, the constructor's setText() included, which is why the flag is
// passed here though the other text fields do without it.
void Interface_ActionSendSMSsmpp::on_leEqualValue_textChanged(const QString& text) {
    P::storeUnlessInitializing(isInitializing, action->testValue, text);
}
