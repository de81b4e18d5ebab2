/*
 * Shows the action's settings in the constructor and from then on carries each edit straight back
 * into the action; there is no apply step. While isInitializing is set, the text and spin box
 * slots store nothing, so filling the widgets does not count as editing. commitDisplayedProperties
 * sends the displayed texts and numbers through the same storing paths once more, to catch input
 * that has not arrived yet. The minimum number of connections and the limit to one connection
 * exclude each other, and the slot of each one adjusts the other.
 */
#include "Interface_ActionReceiveTable.h"
#include "ActionReceiveTable.h"
#include "MainUI.h"
#include "PanelConventions.h"
#include "ui_Interface_ActionReceiveTable.h"

using P = PanelConventions;

namespace {
// While several connections are allowed but one is enough to start, a later
// sender gets at least this long to connect.
constexpr int kMinMoreConnectionTimeOut = 2000;
}  // namespace

Interface_ActionReceiveTable::Interface_ActionReceiveTable(QWidget* parent, ActionReceiveTable* a)
    : UpdateClassWidget(parent), form(new Ui_Interface_ActionReceiveTable), ui(*form), action(a) {
    // setupUi connects the on_... slots by name, so the setText and setValue calls below already
    // reach them. The flag has to be up before that.
    isInitializing = true;
    ui.setupUi(this);
    ui.lePort->setText(action->port);
    ui.leNBuffers->setText(action->nBuffer);
    ui.cbDebugMode->setChecked(action->debug);
    ui.leMinConnection->setText(action->minNumberOfConnection);
    ui.cbLimitToOne->setChecked(action->limitToOne);
    ui.sbTimeOutRead->setValue(action->readTimeOut);
    ui.sbTimeOutConnect->setValue(action->connectionTimeOut);
    ui.sbNewConnectionTimeOut->setValue(action->moreConnectionTimeOut);
    isInitializing = false;
}

Interface_ActionReceiveTable::~Interface_ActionReceiveTable() = default;

void Interface_ActionReceiveTable::commitDisplayedProperties() {
    if (isInitializing) return;
    on_lePort_textChanged(ui.lePort->text());
    on_leNBuffers_textChanged(ui.leNBuffers->text());
    on_leMinConnection_textChanged(ui.leMinConnection->text());
    P::commitSpinBox(isInitializing, ui.sbTimeOutRead, action->readTimeOut);
    P::commitSpinBox(isInitializing, ui.sbTimeOutConnect, action->connectionTimeOut);
    // Goes through the slot instead of commitSpinBox, so that the lower bound is applied. It comes
    // after the minimum has been stored, because the bound depends on it.
    ui.sbNewConnectionTimeOut->interpretText();
    on_sbNewConnectionTimeOut_valueChanged(ui.sbNewConnectionTimeOut->value());
}

void Interface_ActionReceiveTable::on_lePort_textChanged(const QString& text) {
    if (isInitializing) return;
    const QString port = text.trimmed();
    // Without this check a commit with an unchanged port would announce propertiesChanged. Blanks
    // around the port are no change either.
    if (action->port == port) return;
    action->port = port;
    emit propertiesChanged();
}

void Interface_ActionReceiveTable::on_leNBuffers_textChanged(const QString& text) {
    P::storeUnlessInitializing(isInitializing, action->nBuffer, text.trimmed());
}

void Interface_ActionReceiveTable::on_leMinConnection_textChanged(const QString& text) {
    if (isInitializing) return;
    const QString minimum = text.trimmed();
    if (action->minNumberOfConnection == minimum) return;
    action->minNumberOfConnection = minimum;
    // A minimum of several connections cannot go with one connection only.
    bool isNumber = false;
    // The minimum may be an expression, so it is expanded before it is read as a number. "3" lifts
    // the limit to one connection; "1", or a text that gives no number, leaves it.
    const int count = action->expandString(minimum).trimmed().toInt(&isNumber, 10);
    if (isNumber && count >= 2) {
        // setChecked does not emit clicked, so on_cbLimitToOne_clicked does not run and the
        // action's field is set by hand.
        ui.cbLimitToOne->setChecked(false);
        action->limitToOne = false;
    }
    P::markModified();
}

void Interface_ActionReceiveTable::on_cbDebugMode_clicked(bool checked) {
    action->debug = checked;
    // In debug mode the rows of an input pin pass through.
    action->nInputPins = checked ? 1 : 0;
    MainUI::invalidate(action);
    emit propertiesChanged();
}

void Interface_ActionReceiveTable::on_cbLimitToOne_clicked(bool checked) {
    action->limitToOne = checked;
    if (checked) {
        ui.leMinConnection->setText(QStringLiteral("1"));
        action->minNumberOfConnection = QStringLiteral("1");
    }
    P::markModified();
}

void Interface_ActionReceiveTable::on_sbTimeOutRead_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->readTimeOut, value);
}
void Interface_ActionReceiveTable::on_sbTimeOutConnect_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->connectionTimeOut, value);
}

// The box keeps showing what was entered; only the stored value is raised.
void Interface_ActionReceiveTable::on_sbNewConnectionTimeOut_valueChanged(int value) {
    // With a minimum of "1" and more connections allowed, an entered 500 is stored as 2000 and
    // 3000 stays 3000. With the limit to one, or another minimum, 500 is stored unchanged.
    if (!action->limitToOne && action->minNumberOfConnection == QLatin1String("1") &&
        value < kMinMoreConnectionTimeOut)
        value = kMinMoreConnectionTimeOut;
    P::storeUnlessInitializing(isInitializing, action->moreConnectionTimeOut, value);
}
