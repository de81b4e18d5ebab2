/*
 * Loads the server's settings into the widgets and writes edits back one by one, ignoring the
 * signals caused by the loading. Edits take one of two ways: storeAndAnnounce for the port and the
 * protocol, the plain store or a mark on the document for the rest. Committing repeats the storing
 * of the texts and spin boxes, since typed input may still be pending.
 */
#include "Interface_ActionWebServer.h"
#include "ActionWebServer.h"
#include "MainUI.h"
#include "PanelConventions.h"
#include "ServicePanelRules.h"
#include "ui_Interface_ActionWebServer.h"

using P = PanelConventions;
using R = ServicePanelRules;

Interface_ActionWebServer::Interface_ActionWebServer(QWidget* parent, ActionWebServer* a)
    : UpdateClassWidget(parent), form(new Ui_Interface_ActionWebServer), ui(*form), action(a) {
    isInitializing = true;
    ui.setupUi(this);
    ui.leAcceptPort->setText(action->port);
    ui.cmbProtocol->setCurrentIndex(action->protocolValue);
    // Widens the popup list only, not the closed box. The width grows with the pixel size: a size
    // of 2 gives 70px.
    ui.cmbProtocol->setStyleSheet(
        QStringLiteral("QComboBox QAbstractItemView { min-width: %1px; }").arg(35 * MainUI::pixelSize()));
    ui.sbBufferSize->setValue(action->bufferSize);
    ui.cbEnableSupervisor->setChecked(action->hasSupervisor);
    ui.sbPortSupervisor->setValue(action->supervisorPort);
    ui.lePasswordSupervisor->setText(action->superVisorPassword.value());
    isInitializing = false;
}

Interface_ActionWebServer::~Interface_ActionWebServer() = default;

void Interface_ActionWebServer::commitDisplayedProperties() {
    on_leAcceptPort_textChanged(ui.leAcceptPort->text());
    // The password is stored on editingFinished, which comes with Return or the loss of focus.
    // Text still being typed would be lost without this call.
    on_lePasswordSupervisor_editingFinished();
    P::commitSpinBox(isInitializing, ui.sbPortSupervisor, action->supervisorPort);
    P::commitSpinBox(isInitializing, ui.sbBufferSize, action->bufferSize);
}

void Interface_ActionWebServer::on_leAcceptPort_textChanged(const QString& text) {
    if (!isInitializing) R::storeAndAnnounce(this, action->port, text.trimmed());
}

void Interface_ActionWebServer::on_cmbProtocol_currentIndexChanged(int index) {
    // An index of -1 means that no entry is selected and must not replace the stored protocol.
    if (!isInitializing && index >= 0) R::storeAndAnnounce(this, action->protocolValue, index);
}

void Interface_ActionWebServer::on_sbBufferSize_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->bufferSize, value);
}

void Interface_ActionWebServer::on_cbEnableSupervisor_clicked(bool checked) {
    // Switching the supervisor off leaves its port and password in the action, so they are still
    // there when it is switched on again.
    action->hasSupervisor = checked;
    P::markModified();
}

void Interface_ActionWebServer::on_sbPortSupervisor_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->supervisorPort, value);
}

void Interface_ActionWebServer::on_lePasswordSupervisor_editingFinished() {
    if (!isInitializing) P::store(action->superVisorPassword, ui.lePasswordSupervisor->text().trimmed());
}
