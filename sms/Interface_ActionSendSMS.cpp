/*
 * Edits the settings of an ActionSendSMS, with the kind of gateway steering the rest of the panel.
 * The constructor copies the action into the widgets while isInitializing is set, and the slots
 * copy later edits back, mostly through the PanelConventions helpers. updateProtocolWidgets()
 * reads the kind from the action and not from the combo box, so action->protocol has to be set
 * before it is called. commitDisplayedProperties() gathers the spin boxes and text fields in one
 * go.
 */
#include "Interface_ActionSendSMS.h"
#include "ActionSendSMS.h"
#include "HttpGatewayRequest.h"
#include "PanelConventions.h"
#include "ui_Interface_ActionSendSMS.h"

using P = PanelConventions;

// form has to stay declared before ui, which is a reference into it. The action is only pointed to
// and must outlive the panel.
Interface_ActionSendSMS::Interface_ActionSendSMS(QWidget* parent, ActionSendSMS* a)
    : UpdateClassWidget(parent), form(new Ui_Interface_ActionSendSMS), ui(*form), action(a) {
    // Without this flag, selecting the kind below could run on_cmbProtocol_currentIndexChanged()
    // and replace the action's port with 13013 or 9090 before sbPort is even filled.
    isInitializing = true;
    ui.setupUi(this);
    // A kind outside the list shows no item; the setting keeps its value.
    ui.cmbProtocol->setCurrentIndex(action->protocol);
    // Called directly because the combo box's slot returns early during the filling.
    updateProtocolWidgets();

    ui.pbFrom->setText(action->from);
    ui.pbTo->setText(action->to);
    ui.pbText->setText(action->text);
    ui.pbMClass->setText(action->classCol);
    (action->noAbort ? ui.rbSecondPin : ui.rbAbort)->setChecked(true);
    (action->variableClass ? ui.rbMClass : ui.rbMClassAll)->setChecked(true);
    // The setting is the item's position, so reordering the items in the form would change what an
    // existing value means.
    ui.cmbMClass->setCurrentIndex(action->globalClass);

    ui.leServer->setText(action->server);
    ui.leURLParams->setText(action->urlOption);
    ui.sbPort->setValue(action->port);
    ui.dsbMaxTroughput->setValue(action->maxTroughput);
    ui.sbNMaxRetry->setValue(action->nMaxRetry);
    ui.sbWaitBeforeReConnection->setValue(action->wait);
    ui.sbTimeOut->setValue(action->connectionTimeOut);
    ui.cbRequiresLogin->setChecked(action->hasLogin);
    ui.leLogin->setText(action->login);
    ui.lePassword->setText(action->password);

    (action->writeAllRows ? ui.rbWriteAllRows : ui.rbWriteSelectedRows)->setChecked(true);
    ui.pbTestVar->setText(action->testCol);
    ui.leEqualValue->setText(action->testValue);
    isInitializing = false;
}

// The form type is complete only in this source file, and unique_ptr needs it complete to delete
// the form.
Interface_ActionSendSMS::~Interface_ActionSendSMS() = default;

// CgiSendSms shows everything; SendHtml keeps the login but loses the sender, the class and the
// URL parameters; SendSms loses the login name as well. An unknown kind looks like SendSms. Hiding
// clears nothing, so the hidden settings are back when the kind is chosen again.
void Interface_ActionSendSMS::updateProtocolWidgets() {
    const bool kannel = action->protocol == HttpGatewayRequest::CgiSendSms;
    // SendSms sends a password without a user name, so only the login field depends on this; the
    // password field and the login check box are left as they are for every kind.
    const bool withLogin = kannel || action->protocol == HttpGatewayRequest::SendHtml;
    ui.labelFrom->setVisible(kannel);
    ui.pbFrom->setVisible(kannel);
    ui.groupBoxMClass->setVisible(kannel);
    ui.labelServer->setText(kannel ? QStringLiteral("Kannel server") : QStringLiteral("Android server"));
    ui.labelServer2->setText(kannel ? QStringLiteral("If the Kannel server refuses to respond, then:")
                                    : QStringLiteral("If the Android server refuses to respond, then:"));
    ui.labelURLParams->setVisible(kannel);
    ui.leURLParams->setVisible(kannel);
    ui.labelLogin->setVisible(withLogin);
    ui.leLogin->setVisible(withLogin);
}

// Stores edits whose signal has not come yet, such as text in a field that still has the focus.
// Fields hidden for the current kind are included. leEqualValue has no editingFinished slot, so
// its textChanged slot is called with the text it shows.
void Interface_ActionSendSMS::commitDisplayedProperties() {
    P::commitSpinBox(isInitializing, ui.sbPort, action->port);
    P::commitSpinBox(isInitializing, ui.dsbMaxTroughput, action->maxTroughput);
    P::commitSpinBox(isInitializing, ui.sbNMaxRetry, action->nMaxRetry);
    P::commitSpinBox(isInitializing, ui.sbWaitBeforeReConnection, action->wait);
    P::commitSpinBox(isInitializing, ui.sbTimeOut, action->connectionTimeOut);
    on_leServer_editingFinished();
    on_leURLParams_editingFinished();
    on_leLogin_editingFinished();
    on_lePassword_editingFinished();
    on_leEqualValue_textChanged(ui.leEqualValue->text());
}

void Interface_ActionSendSMS::on_cmbProtocol_currentIndexChanged(int index) {
    if (isInitializing) return;
    // The position is the protocol number, so the items must stand in the order of
    // HttpGatewayRequest::Protocol: 0 CgiSendSms, 1 SendSms, 2 SendHtml.
    action->protocol = index;
    // Every choice resets the port, also between the two Android kinds and
    // over a port typed by hand.
    action->port = index == HttpGatewayRequest::CgiSendSms ? kKannelPort : kAndroidPort;
    ui.sbPort->setValue(action->port);  // its handler finds nothing to change
    updateProtocolWidgets();
    // Needed because protocol and port were assigned directly, not through a storing helper.
    P::markModified();
}

void Interface_ActionSendSMS::on_pbFrom_clicked() { P::chooseColumn(this, ui.pbFrom, action->from, 0, action); }
void Interface_ActionSendSMS::on_pbTo_clicked() { P::chooseColumn(this, ui.pbTo, action->to, 0, action); }
void Interface_ActionSendSMS::on_pbText_clicked() { P::chooseColumn(this, ui.pbText, action->text, 0, action); }
// currentIndexChanged is emitted for changes made by code too, hence the flag.
void Interface_ActionSendSMS::on_cmbMClass_currentIndexChanged(int index) {
    P::storeUnlessInitializing(isInitializing, action->globalClass, index);
}
// Only the choice between column and fixed class changes; classCol and globalClass keep their
// values for a switch back.
void Interface_ActionSendSMS::on_rbMClass_clicked() { P::store(action->variableClass, true); }
void Interface_ActionSendSMS::on_rbMClassAll_clicked() { P::store(action->variableClass, false); }
void Interface_ActionSendSMS::on_pbMClass_clicked() {
    P::chooseColumn(this, ui.pbMClass, action->classCol, 0, action);
}
// Also reached from on_cmbProtocol_currentIndexChanged() when that sets the spin box.
void Interface_ActionSendSMS::on_sbPort_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->port, value);
}
void Interface_ActionSendSMS::on_dsbMaxTroughput_valueChanged(double value) {
    P::storeUnlessInitializing(isInitializing, action->maxTroughput, value);
}
void Interface_ActionSendSMS::on_sbNMaxRetry_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->nMaxRetry, value);
}
void Interface_ActionSendSMS::on_sbWaitBeforeReConnection_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->wait, value);
}
void Interface_ActionSendSMS::on_sbTimeOut_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->connectionTimeOut, value);
}
// clicked is not emitted by setChecked(), so the constructor's filling cannot get here.
void Interface_ActionSendSMS::on_cbRequiresLogin_clicked(bool checked) { P::store(action->hasLogin, checked); }
void Interface_ActionSendSMS::on_rbSecondPin_clicked() { P::store(action->noAbort, true); }
void Interface_ActionSendSMS::on_rbAbort_clicked() { P::store(action->noAbort, false); }
void Interface_ActionSendSMS::on_leServer_editingFinished() { P::commitLineEdit(ui.leServer, action->server); }
void Interface_ActionSendSMS::on_leURLParams_editingFinished() {
    P::commitLineEdit(ui.leURLParams, action->urlOption);
}
void Interface_ActionSendSMS::on_leLogin_editingFinished() { P::commitLineEdit(ui.leLogin, action->login); }
void Interface_ActionSendSMS::on_lePassword_editingFinished() { P::commitLineEdit(ui.lePassword, action->password); }
// These two mark the document even when the setting already has the value.
void Interface_ActionSendSMS::on_rbWriteAllRows_clicked() {
    action->writeAllRows = true;
    P::markModified();
}
void Interface_ActionSendSMS::on_rbWriteSelectedRows_clicked() {
    action->writeAllRows = false;
    P::markModified();
}
void Interface_ActionSendSMS::on_pbTestVar_clicked() {
    P::chooseColumn(this, ui.pbTestVar, action->testCol, 0, action);
}
// Unlike editingFinished, textChanged is also emitted by setText(), so the constructor's filling
// gets here and the flag has to hold it back.
void Interface_ActionSendSMS::on_leEqualValue_textChanged(const QString& text) {
    P::storeUnlessInitializing(isInitializing, action->testValue, text);
}
