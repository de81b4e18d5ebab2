/*
 * Moves the settings of an ActionCheckSMS into the widgets of its panel and back. The constructor
 * fills the widgets while isInitializing is set; later the slots write single settings through the
 * PanelConventions helpers. setupUi() connects the slots by their names, on_object_signal, so a
 * slot renamed alone loses its signal with no compile error.
 */
#include "Interface_ActionCheckSMS.h"
#include "ActionCheckSMS.h"
#include "PanelConventions.h"
#include "ui_Interface_ActionCheckSMS.h"

using P = PanelConventions;

// form is declared before ui in the class, so it exists when ui is bound to it. The action is
// neither copied nor deleted here and has to outlive the panel.
Interface_ActionCheckSMS::Interface_ActionCheckSMS(QWidget* parent, ActionCheckSMS* a)
    : UpdateClassWidget(parent), form(new Ui_Interface_ActionCheckSMS), ui(*form), action(a) {
    // setValue() on a spin box emits valueChanged, and setupUi() has already connected the slots;
    // the flag tells this filling from a user's edit.
    isInitializing = true;
    ui.setupUi(this);
    ui.pbSMSID->setText(action->smsID);
    ui.pbFrom->setText(action->from);
    (action->noAbort ? ui.rbSecondPin : ui.rbAbort)->setChecked(true);
    (action->variableFrom ? ui.rbFrom : ui.rbFromAll)->setChecked(true);
    ui.leFrom->setText(action->fromText);
    ui.cbMessageStateIsText->setChecked(action->stateIsText);
    ui.leServer->setText(action->server);
    ui.sbPort->setValue(action->port);
    ui.sbNMaxRetry->setValue(action->nMaxRetry);
    ui.sbWaitBeforeReConnection->setValue(action->wait);
    ui.sbTimeOutRead->setValue(action->readTimeOut);
    ui.sbTimeOutWrite->setValue(action->writeTimeOut);
    ui.leLogin->setText(action->login);
    ui.lePassword->setText(action->password);
    isInitializing = false;
}

// Defined here because unique_ptr needs the complete form type to delete it, and the header only
// declares that type.
Interface_ActionCheckSMS::~Interface_ActionCheckSMS() = default;

// editingFinished comes only with Enter or the loss of focus, so text still being typed has not
// reached the action; calling the slots directly stores it. Check boxes and radio buttons store at
// the click and need no step here.
void Interface_ActionCheckSMS::commitDisplayedProperties() {
    P::commitSpinBox(isInitializing, ui.sbPort, action->port);
    P::commitSpinBox(isInitializing, ui.sbNMaxRetry, action->nMaxRetry);
    P::commitSpinBox(isInitializing, ui.sbWaitBeforeReConnection, action->wait);
    P::commitSpinBox(isInitializing, ui.sbTimeOutWrite, action->writeTimeOut);
    P::commitSpinBox(isInitializing, ui.sbTimeOutRead, action->readTimeOut);
    on_leServer_editingFinished();
    on_leLogin_editingFinished();
    on_lePassword_editingFinished();
    on_leFrom_editingFinished();
}

void Interface_ActionCheckSMS::on_pbFrom_clicked() { P::chooseColumn(this, ui.pbFrom, action->from, 0, action); }
void Interface_ActionCheckSMS::on_pbSMSID_clicked() { P::chooseColumn(this, ui.pbSMSID, action->smsID, 0, action); }
void Interface_ActionCheckSMS::on_sbPort_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->port, value);
}
void Interface_ActionCheckSMS::on_sbNMaxRetry_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->nMaxRetry, value);
}
void Interface_ActionCheckSMS::on_sbWaitBeforeReConnection_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->wait, value);
}
void Interface_ActionCheckSMS::on_sbTimeOutRead_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->readTimeOut, value);
}
void Interface_ActionCheckSMS::on_sbTimeOutWrite_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->writeTimeOut, value);
}
// clicked comes from the user and not from setChecked(), so no flag is needed.
void Interface_ActionCheckSMS::on_cbMessageStateIsText_clicked(bool checked) { P::store(action->stateIsText, checked); }
void Interface_ActionCheckSMS::on_rbSecondPin_clicked() { P::store(action->noAbort, true); }
void Interface_ActionCheckSMS::on_rbAbort_clicked() { P::store(action->noAbort, false); }
void Interface_ActionCheckSMS::on_leServer_editingFinished() { P::commitLineEdit(ui.leServer, action->server); }
void Interface_ActionCheckSMS::on_leLogin_editingFinished() { P::commitLineEdit(ui.leLogin, action->login); }
void Interface_ActionCheckSMS::on_lePassword_editingFinished() { P::commitLineEdit(ui.lePassword, action->password); }
// Switches the source only: from and fromText both keep their values.
void Interface_ActionCheckSMS::on_rbFrom_clicked() { P::store(action->variableFrom, true); }
void Interface_ActionCheckSMS::on_rbFromAll_clicked() { P::store(action->variableFrom, false); }
void Interface_ActionCheckSMS::on_leFrom_editingFinished() { P::commitLineEdit(ui.leFrom, action->fromText); }
