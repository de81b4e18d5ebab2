/*
 * Copies the send action's settings into the widgets once and then writes each edit back through
 * small slots, most of which only name the field to store. The slots of texts and spin boxes
 * ignore signals while isInitializing is set; the clicked slots need no such check, as setting a
 * button from code emits no click. Column choices go through a dialog and are shown as button
 * texts, which are never read back. Two settings reach further: the destination mode changes the
 * input pins, and the thread count can raise the number of blocks.
 */
#include "Interface_ActionSendTable.h"
#include "ActionSendTable.h"
#include "HostFunctions.h"
#include "MainUI.h"
#include "PanelConventions.h"
#include "ui_Interface_ActionSendTable.h"

using P = PanelConventions;

namespace {
// The column list is shown shortened to this many characters.
constexpr int kListTextLength = 50;
}  // namespace

Interface_ActionSendTable::Interface_ActionSendTable(QWidget* parent, ActionSendTable* a)
    : UpdateClassWidget(parent), form(new Ui_Interface_ActionSendTable), ui(*form), action(a) {
    // Has to be set before setupUi, which connects the slots by name; the fills below would
    // otherwise be stored and mark the document as modified.
    isInitializing = true;
    ui.setupUi(this);
    ui.leServerName->setText(action->server);
    ui.lePort->setText(action->port);
    ui.pbSelectionCol->setText(action->selectionCol);
    ui.pbDestinationCol->setText(action->destinationCol);
    ui.pbPortCol->setText(action->portCol);
    ui.pbValueCol->setText(action->valueCol);
    (action->oneDestination ? ui.rbOneDestination : ui.rbManyDestinations)->setChecked(true);
    ui.sbTimeOutConnection->setValue(action->connectionTimeOut);
    ui.sbNMaxRetry->setValue(action->nMaxRetry);
    ui.sbWaitBeforeReConnection->setValue(action->wait);
    ui.sbTimeOut->setValue(action->writeTimeOut);
    (action->writeAllColumns ? ui.rbProcessAllColumns : ui.rbProcessSelectedColumns)->setChecked(true);
    // Only the button's text is shortened. The full list stays in action->columns, so this text
    // must not be taken as the source of the selection.
    ui.pbColumnSelectionList->setText(stringFromStringList(action->columns, kListTextLength));
    (action->writeAllRows ? ui.rbWriteAllRows : ui.rbWriteSelectedRows)->setChecked(true);
    ui.pbTestVar->setText(action->testCol);
    ui.leEqualValue->setText(action->testValue);
    ui.cbCheckNameCollision->setChecked(action->checkNameCollision);
    // The box is ticked for 0 alone. Any other value shows as unticked and stays in the action
    // until the box is clicked, which stores 0 or 1.
    ui.cbCompress->setChecked(action->algoC == 0);
    ui.sbNThread->setValue(action->nThread);
    ui.sbNBlock->setValue(action->nBuffer);
    ui.sbBlockSize->setValue(action->bufferSize);
    isInitializing = false;
}

Interface_ActionSendTable::~Interface_ActionSendTable() = default;

// The server, the port and the connection time-out are stored as they change
// and are not taken again here.
void Interface_ActionSendTable::commitDisplayedProperties() {
    if (isInitializing) return;
    P::commitSpinBox(isInitializing, ui.sbNMaxRetry, action->nMaxRetry);
    P::commitSpinBox(isInitializing, ui.sbWaitBeforeReConnection, action->wait);
    P::commitSpinBox(isInitializing, ui.sbTimeOut, action->writeTimeOut);
    P::store(action->testValue, ui.leEqualValue->text());
    // interpretText turns typed text into the value and may already store it through the slot; the
    // call below then finds no change. Both come before the commit of sbNBlock, so that a block
    // count raised here is the one that is committed.
    ui.sbNThread->interpretText();
    storeThreadCount(ui.sbNThread->value());
    P::commitSpinBox(isInitializing, ui.sbNBlock, action->nBuffer);
    P::commitSpinBox(isInitializing, ui.sbBlockSize, action->bufferSize);
}

// The text is stored as typed, blanks included; the receiving panel trims its port, this one does
// not.
void Interface_ActionSendTable::on_leServerName_textChanged(const QString& text) {
    P::storeUnlessInitializing(isInitializing, action->server, text);
}
void Interface_ActionSendTable::on_lePort_textChanged(const QString& text) {
    P::storeUnlessInitializing(isInitializing, action->port, text);
}

void Interface_ActionSendTable::on_pbSelectionCol_clicked() {
    P::chooseColumn(this, ui.pbSelectionCol, action->selectionCol, 0, action);
}
// The columns that describe a destination are chosen with 1, the selection and test columns with
// 0, in line with the table of destinations arriving on the second input pin.
void Interface_ActionSendTable::on_pbDestinationCol_clicked() {
    P::chooseColumn(this, ui.pbDestinationCol, action->destinationCol, 1, action);
}
void Interface_ActionSendTable::on_pbPortCol_clicked() { P::chooseColumn(this, ui.pbPortCol, action->portCol, 1, action); }
void Interface_ActionSendTable::on_pbValueCol_clicked() {
    P::chooseColumn(this, ui.pbValueCol, action->valueCol, 1, action);
}
void Interface_ActionSendTable::on_pbTestVar_clicked() { P::chooseColumn(this, ui.pbTestVar, action->testCol, 0, action); }

// A click on the radio button that is already chosen emits clicked again. The early return keeps
// such a click from invalidating the action and marking the document.
void Interface_ActionSendTable::setDestinationMode(bool one) {
    if (action->oneDestination == one) return;
    action->oneDestination = one;
    // The table of destinations arrives on a second input pin.
    action->nInputPins = one ? 1 : 2;
    MainUI::invalidate(action);
    P::markModified();
}
void Interface_ActionSendTable::on_rbOneDestination_clicked() { setDestinationMode(true); }
void Interface_ActionSendTable::on_rbManyDestinations_clicked() { setDestinationMode(false); }

void Interface_ActionSendTable::on_sbNMaxRetry_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->nMaxRetry, value);
}
void Interface_ActionSendTable::on_sbWaitBeforeReConnection_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->wait, value);
}
void Interface_ActionSendTable::on_sbTimeOutConnection_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->connectionTimeOut, value);
}
void Interface_ActionSendTable::on_sbTimeOut_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->writeTimeOut, value);
}

// Unlike the row choice further down, this goes through P::store, which compares first and reports
// whether the value changed.
void Interface_ActionSendTable::on_rbProcessAllColumns_clicked() { P::store(action->writeAllColumns, true); }
void Interface_ActionSendTable::on_rbProcessSelectedColumns_clicked() { P::store(action->writeAllColumns, false); }

void Interface_ActionSendTable::on_pbColumnSelectionList_clicked() {
    bool confirmed = false;
    const QStringList chosen = MainUI::selectColumn(this, MainUI::editedGraph(), action->columns, 0, action, &confirmed);
    // A cancelled dialog leaves the columns and the button as they were. The flag is needed
    // because an empty list can also be a confirmed choice.
    if (!confirmed) return;
    action->columns = chosen;
    ui.pbColumnSelectionList->setText(stringFromStringList(chosen, kListTextLength));
    P::markModified();
}

void Interface_ActionSendTable::on_cbCheckNameCollision_clicked(bool checked) {
    P::store(action->checkNameCollision, checked);
}

// These three mark the document on every click, also when nothing changed.
void Interface_ActionSendTable::on_cbCompress_clicked(bool checked) {
    action->algoC = checked ? 0 : 1;
    P::markModified();
}
void Interface_ActionSendTable::on_rbWriteAllRows_clicked() {
    action->writeAllRows = true;
    P::markModified();
}
void Interface_ActionSendTable::on_rbWriteSelectedRows_clicked() {
    action->writeAllRows = false;
    P::markModified();
}

void Interface_ActionSendTable::on_leEqualValue_textChanged(const QString& text) {
    P::storeUnlessInitializing(isInitializing, action->testValue, text);
}

void Interface_ActionSendTable::storeThreadCount(int value) {
    // Only a changed count raises the cache: a panel opened on a small cache
    // and closed again must leave the action as it was.
    if (!P::store(action->nThread, value)) return;
    // With 4 threads, 6 blocks are wanted: a count of 5 is raised to 6, a count of 10 stays. The
    // count is never lowered when threads are taken away. setValue changes the box, and its slot
    // on_sbNBlock_valueChanged then stores the new count in the action, so the display and the
    // action stay together.
    if (value + 2 > action->nBuffer) ui.sbNBlock->setValue(value + 2);
}
void Interface_ActionSendTable::on_sbNThread_valueChanged(int value) {
    // storeThreadCount has no check of its own, so the one for the filling phase is made here. The
    // constructor sets the thread count before the block count, when sbNBlock does not show the
    // action's value yet.
    if (!isInitializing) storeThreadCount(value);
}
void Interface_ActionSendTable::on_sbNBlock_valueChanged(int value) {
    // A block count entered by hand is stored as it is; only a changed thread count brings the
    // comparison with threads + 2.
    P::storeUnlessInitializing(isInitializing, action->nBuffer, value);
}
void Interface_ActionSendTable::on_sbBlockSize_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->bufferSize, value);
}
