/*
 * Shows an IP lookup action in a form and writes edits back to it through slots that Qt links by
 * name in setupUi. The chosen job drives the layout: it sets the address label and the page of the
 * stacked widget, and is stored in the action before the widgets are refreshed from it. The whois
 * tool's path takes another route, read and written through WhoisToolSetting, so it is shared by
 * all panels rather than kept per action. As in any such panel, isInitializing keeps the loading
 * of widgets from being stored as edits.
 */
#include "Interface_GetInfoOnIP.h"
#include "ActionGetInfoOnIP.h"
#include "MainUI.h"
#include "PanelConventions.h"
#include "ServicePanelRules.h"
#include "WhoisToolDownload.h"
#include "WhoisToolSetting.h"
#include "ui_Interface_GetInfoOnIP.h"
#include <QFileDialog>
#include <QMessageBox>

using P = PanelConventions;
using R = ServicePanelRules;

Interface_GetInfoOnIP::Interface_GetInfoOnIP(QWidget* parent, ActionGetInfoOnIP* a)
    : UpdateClassWidget(parent), form(new Ui_Interface_GetInfoOnIP), ui(*form), action(a) {
    // Must be set before setupUi connects the slots and must last until the final widget is
    // filled.
    isInitializing = true;
    ui.setupUi(this);
    ui.leKey->setText(action->key.value());
    ui.pbAddress->setText(action->address);
    ui.lePrefix->setText(action->prefix);
    ui.cmbJob->setCurrentIndex(action->job);
    // Called explicitly because the job combo's slot returns early during initialization and would
    // leave the label and page unset.
    updateJobWidgets();
    ui.cmbPackage->setCurrentIndex(action->package);
    ui.dsbMaxTroughput->setValue(action->maxTroughput);
    ui.sbNMaxRetry->setValue(action->nMaxRetry);
    ui.sbWaitBeforeReConnection->setValue(action->wait);
    ui.sbTimeOut->setValue(action->connectionTimeOut);
    (action->writeAllRows ? ui.rbWriteAllRows : ui.rbWriteSelectedRows)->setChecked(true);
    ui.leEqualValue->setText(action->testValue);
    ui.pbTestVar->setText(action->testCol);
    ui.leWhoisTool->setText(WhoisToolSetting::read());
    ui.cmbPackage->setStyleSheet(P::popupWidthStyleSheet(MainUI::pixelSize() * 28));
    isInitializing = false;
}

Interface_GetInfoOnIP::~Interface_GetInfoOnIP() = default;

void Interface_GetInfoOnIP::updateJobWidgets() {
    switch (action->job) {
    case ActionGetInfoOnIP::ReverseLookup:
    case ActionGetInfoOnIP::Geolocation:
        ui.lblAdress->setText(QStringLiteral("IP Address:"));
        break;
    case ActionGetInfoOnIP::Whois:
        ui.lblAdress->setText(QStringLiteral("URL or IP Address:"));
        break;
    // A job outside the three known values leaves both the label and the page as they were, so no
    // invalid page index is passed on.
    default:
        return;
    }
    // The job value is used directly as the page index, so the order of the pages in the form must
    // match the enum's values.
    ui.stackedWidget->setCurrentIndex(action->job);
}

// Stores what is on screen, including text whose editingFinished has not fired yet. This also
// writes the whois tool setting on every commit, even when only the action's own fields were
// edited.
void Interface_GetInfoOnIP::commitDisplayedProperties() {
    P::commitSpinBox(isInitializing, ui.dsbMaxTroughput, action->maxTroughput);
    P::commitSpinBox(isInitializing, ui.sbNMaxRetry, action->nMaxRetry);
    P::commitSpinBox(isInitializing, ui.sbWaitBeforeReConnection, action->wait);
    P::commitSpinBox(isInitializing, ui.sbTimeOut, action->connectionTimeOut);
    on_leKey_editingFinished();
    on_lePrefix_editingFinished();
    on_leEqualValue_editingFinished();
    on_leWhoisTool_editingFinished();
}

void Interface_GetInfoOnIP::on_pbAddress_clicked() { R::chooseColumn(this, ui.pbAddress, action->address, action); }
void Interface_GetInfoOnIP::on_pbTestVar_clicked() { R::chooseColumn(this, ui.pbTestVar, action->testCol, action); }

void Interface_GetInfoOnIP::on_dsbMaxTroughput_valueChanged(double value) {
    P::storeUnlessInitializing(isInitializing, action->maxTroughput, value);
}
void Interface_GetInfoOnIP::on_sbNMaxRetry_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->nMaxRetry, value);
}
void Interface_GetInfoOnIP::on_sbWaitBeforeReConnection_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->wait, value);
}
void Interface_GetInfoOnIP::on_sbTimeOut_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->connectionTimeOut, value);
}

void Interface_GetInfoOnIP::on_leKey_editingFinished() {
    if (!isInitializing) P::store(action->key, ui.leKey->text().trimmed());
}
void Interface_GetInfoOnIP::on_lePrefix_editingFinished() {
    if (!isInitializing) R::storeAndAnnounce(this, action->prefix, ui.lePrefix->text().trimmed());
}
void Interface_GetInfoOnIP::on_leEqualValue_editingFinished() {
    if (!isInitializing) R::storeAndAnnounce(this, action->testValue, ui.leEqualValue->text().trimmed());
}

// A click is always the user's, as setChecked in the constructor does not emit clicked, so the
// flag is not tested.
void Interface_GetInfoOnIP::on_rbWriteAllRows_clicked() { R::storeAndAnnounce(this, action->writeAllRows, true); }
void Interface_GetInfoOnIP::on_rbWriteSelectedRows_clicked() { R::storeAndAnnounce(this, action->writeAllRows, false); }

void Interface_GetInfoOnIP::on_cmbJob_currentIndexChanged(int index) {
    // Choosing the current job again announces nothing; index -1, meaning no selection, never
    // reaches the action.
    if (isInitializing || index < 0 || index == action->job) return;
    // Stored first, since updateJobWidgets reads the job from the action and not from the combo.
    action->job = index;
    updateJobWidgets();
    emit propertiesChanged();
}

void Interface_GetInfoOnIP::on_cmbPackage_currentIndexChanged(int index) {
    if (!isInitializing && index >= 0) R::storeAndAnnounce(this, action->package, index);
}

// The user's setting, written as typed on every call; the graph is not touched.
void Interface_GetInfoOnIP::on_leWhoisTool_editingFinished() {
    if (!isInitializing) WhoisToolSetting::write(ui.leWhoisTool->text());
}

void Interface_GetInfoOnIP::on_pbBrowse_clicked() {
    // All files: a whois tool on this platform has no ".exe" ending.
    const QString path = QFileDialog::getOpenFileName(this, tr("Select Whois Tool"), ui.leWhoisTool->text(),
                                                      tr("All files (*)"));
    // An empty path means the dialog was cancelled; the previous path stays.
    if (path.isEmpty()) return;
    ui.leWhoisTool->setText(path);
    // setText does not emit editingFinished, so the chosen path is saved by calling the slot.
    on_leWhoisTool_editingFinished();
}

void Interface_GetInfoOnIP::on_labelDownload_linkActivated(const QString&) {
    // The download stores the path itself, and only after a real success.
    const WhoisToolDownload::Result r = WhoisToolDownload::run();
    // After a failure the field keeps its old path, and the message below is shown in either case.
    if (r.ok) ui.leWhoisTool->setText(r.toolPath);
    QMessageBox::information(this, QStringLiteral("Quorvane Info on IP"), r.message, QMessageBox::Ok, QMessageBox::Ok);
}
