/*
 * Fills the reply settings into the widgets and stores later edits directly in the action. Signals
 * raised by the filling are held back by isInitializing, which each text and combo box slot tests
 * or passes on. Committing calls the slots of the three free texts again; columns, combo box
 * choices and row mode are stored when they are chosen and are not read again.
 */
#include "Interface_ActionWebReply.h"
#include "ActionWebReply.h"
#include "PanelConventions.h"
#include "ServicePanelRules.h"
#include "ui_Interface_ActionWebReply.h"

using P = PanelConventions;
using R = ServicePanelRules;

Interface_ActionWebReply::Interface_ActionWebReply(QWidget* parent, ActionWebReply* a)
    : UpdateClassWidget(parent), form(new Ui_Interface_ActionWebReply), ui(*form), action(a) {
    isInitializing = true;
    ui.setupUi(this);
    ui.pbSocket->setText(action->socket);
    ui.pbData->setText(action->data);
    // The stored number is the position in the list, here and for the encoding. Reordering the
    // entries of either box would change the meaning of settings already stored.
    ui.cmbProtocol->setCurrentIndex(action->protocol);
    ui.cmbEncoding->setCurrentIndex(action->textEncoding);
    // The box is editable, so a type that is not among its entries is shown and kept as well.
    ui.cmbMimeType->setEditText(action->mimeType);
    (action->writeAllRows ? ui.rbWriteAllRows : ui.rbWriteSelectedRows)->setChecked(true);
    ui.pbTestVar->setText(action->testCol);
    ui.leEqualValue->setText(action->testValue);
    ui.leStatusName->setText(action->status);
    isInitializing = false;
}

Interface_ActionWebReply::~Interface_ActionWebReply() = default;

// Needs no check of isInitializing, since each slot called here makes its own.
void Interface_ActionWebReply::commitDisplayedProperties() {
    on_leEqualValue_textChanged(ui.leEqualValue->text());
    on_leStatusName_textChanged(ui.leStatusName->text());
    on_cmbMimeType_editTextChanged(ui.cmbMimeType->currentText());
}

void Interface_ActionWebReply::on_pbSocket_clicked() { P::chooseColumn(this, ui.pbSocket, action->socket, 0, action); }
void Interface_ActionWebReply::on_pbData_clicked() { P::chooseColumn(this, ui.pbData, action->data, 0, action); }
void Interface_ActionWebReply::on_pbTestVar_clicked() { P::chooseColumn(this, ui.pbTestVar, action->testCol, 0, action); }

void Interface_ActionWebReply::on_cmbProtocol_currentIndexChanged(int index) {
    // Qt reports -1 when no entry is selected; the stored protocol is then kept.
    if (index >= 0) P::storeUnlessInitializing(isInitializing, action->protocol, index);
}
void Interface_ActionWebReply::on_cmbEncoding_currentIndexChanged(int index) {
    if (index >= 0) P::storeUnlessInitializing(isInitializing, action->textEncoding, index);
}
void Interface_ActionWebReply::on_cmbMimeType_editTextChanged(const QString& text) {
    P::storeUnlessInitializing(isInitializing, action->mimeType, text);
}

void Interface_ActionWebReply::on_rbWriteAllRows_clicked() {
    action->writeAllRows = true;
    P::markModified();
}
void Interface_ActionWebReply::on_rbWriteSelectedRows_clicked() {
    action->writeAllRows = false;
    P::markModified();
}

void Interface_ActionWebReply::on_leEqualValue_textChanged(const QString& text) {
    P::storeUnlessInitializing(isInitializing, action->testValue, text);
}
void Interface_ActionWebReply::on_leStatusName_textChanged(const QString& text) {
    // storeAndAnnounce is not given the flag, so the check stands here.
    if (!isInitializing) R::storeAndAnnounce(this, action->status, text);
}
