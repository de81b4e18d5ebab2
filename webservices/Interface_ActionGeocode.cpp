/*
 * Connects the settings panel of the geocoding action to the action's fields. The constructor
 * copies the fields into the widgets, and from then on the slots write each change back to the
 * action. The isInitializing flag separates the two directions: while it is set, the slots that
 * filling can trigger store nothing. The chosen task and server also decide which widgets, labels
 * and default prefix are shown, and commitDisplayedProperties stores edits whose signals have not
 * come yet.
 */
#include "Interface_ActionGeocode.h"
#include "ActionGeocode.h"
#include "Interface_GoogleWarning.h"
#include "MainUI.h"
#include "PanelConventions.h"
#include "ServicePanelRules.h"
#include "ui_Interface_ActionGeocode.h"
#include <QPixmap>

using P = PanelConventions;
using R = ServicePanelRules;

namespace {
// Compared letter for letter when the task changes, to tell an untouched default from a prefix the
// user typed.
const QString kForwardPrefix = QStringLiteral("Geocoding1");
const QString kReversePrefix = QStringLiteral("RevGeocoding1");
}  // namespace

Interface_ActionGeocode::Interface_ActionGeocode(QWidget* parent, ActionGeocode* a)
    : UpdateClassWidget(parent), form(new Ui_Interface_ActionGeocode), ui(*form), action(a) {
    // Set before setupUi, which connects the on_ slots: the setValue and setCurrentIndex calls
    // below emit signals, and a slot acting on them would treat the filling as user edits.
    isInitializing = true;
    ui.setupUi(this);
    ui.leKey->setText(action->key.value());
    ui.lePrivate->setText(action->secret.value());
    // The combo index is the server value itself, here and in on_cmbServer_currentIndexChanged, so
    // the entries must keep the order of the server constants in ActionGeocode.
    ui.cmbServer->setCurrentIndex(action->server);
    ui.pbAddress->setText(action->address);
    ui.pbLatitude->setText(action->latitude);
    ui.pbLongitude->setText(action->longitude);
    ui.lePrefix->setText(action->prefix);
    ui.dsbMaxTroughput->setValue(action->maxTroughput);
    ui.sbNMaxRetry->setValue(action->nMaxRetry);
    ui.sbWaitBeforeReConnection->setValue(action->wait);
    ui.sbTimeOut->setValue(action->connectionTimeOut);
    (action->writeAllRows ? ui.rbWriteAllRows : ui.rbWriteSelectedRows)->setChecked(true);
    ui.leEqualValue->setText(action->testValue);
    ui.pbTestVar->setText(action->testCol);
    // Index 0 is forward and 1 is reverse, for the combo box as well as for the pages of
    // stackedWidget.
    ui.cmbTask->setCurrentIndex(action->forward ? 0 : 1);
    ui.cmbTask->setStyleSheet(P::popupWidthStyleSheet(MainUI::pixelSize() * 37));
    ui.stackedWidget->setCurrentIndex(action->forward ? 0 : 1);
    // Called directly, because the slot of cmbServer returns early during the filling.
    refreshServerWidgets();
    isInitializing = false;
}

Interface_ActionGeocode::~Interface_ActionGeocode() = default;

// The key field has two uses: a client ID for GoogleForWork, an API key otherwise. The private key
// is merely hidden for the other servers; its text stays and is still stored.
void Interface_ActionGeocode::refreshServerWidgets() {
    const bool farm = action->server == ActionGeocode::GeocodeFarm;
    const bool forWork = action->server == ActionGeocode::GoogleForWork;
    ui.labelKey->setText(forWork ? QStringLiteral("Client ID:") : QStringLiteral("API key:"));
    ui.labelPrivate->setVisible(forWork);
    ui.lePrivate->setVisible(forWork);
    ui.labelSever->setPixmap(QPixmap(farm ? QStringLiteral(":/EmailSMS/geocodefarm.png")
                                          : QStringLiteral(":/EmailSMS/googlemaps.png")));
    // The href is just a trigger: clicking it emits linkActivated, whose slot ignores the target
    // and opens the terms. The GeocodeFarm text has no link.
    ui.labelPoweredBy->setText(
        farm ? QStringLiteral("Geocoding powered by:")
             : QStringLiteral("<html><a href=\"download\"><span style=\"text-decoration: underline; "
                              "color:#0000ff;\">Google Terms<br>of Service</span></a>"));
}

// A line edit emits editingFinished only on Return or when it loses focus, so the field being
// edited may hold text not yet stored. Calling the slots directly stores it.
void Interface_ActionGeocode::commitDisplayedProperties() {
    P::commitSpinBox(isInitializing, ui.dsbMaxTroughput, action->maxTroughput);
    P::commitSpinBox(isInitializing, ui.sbNMaxRetry, action->nMaxRetry);
    P::commitSpinBox(isInitializing, ui.sbWaitBeforeReConnection, action->wait);
    P::commitSpinBox(isInitializing, ui.sbTimeOut, action->connectionTimeOut);
    on_leKey_editingFinished();
    on_lePrivate_editingFinished();
    on_lePrefix_editingFinished();
    on_leEqualValue_editingFinished();
}

void Interface_ActionGeocode::on_pbAddress_clicked() { R::chooseColumn(this, ui.pbAddress, action->address, action); }
void Interface_ActionGeocode::on_pbLatitude_clicked() { R::chooseColumn(this, ui.pbLatitude, action->latitude, action); }
void Interface_ActionGeocode::on_pbLongitude_clicked() {
    R::chooseColumn(this, ui.pbLongitude, action->longitude, action);
}
void Interface_ActionGeocode::on_pbTestVar_clicked() { R::chooseColumn(this, ui.pbTestVar, action->testCol, action); }

void Interface_ActionGeocode::on_dsbMaxTroughput_valueChanged(double value) {
    P::storeUnlessInitializing(isInitializing, action->maxTroughput, value);
}
void Interface_ActionGeocode::on_sbNMaxRetry_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->nMaxRetry, value);
}
void Interface_ActionGeocode::on_sbWaitBeforeReConnection_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->wait, value);
}
void Interface_ActionGeocode::on_sbTimeOut_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->connectionTimeOut, value);
}

void Interface_ActionGeocode::on_leKey_editingFinished() {
    // Trimmed, as blanks picked up when pasting would otherwise become part of the key.
    if (!isInitializing) P::store(action->key, ui.leKey->text().trimmed());
}
void Interface_ActionGeocode::on_lePrivate_editingFinished() {
    if (!isInitializing) P::store(action->secret, ui.lePrivate->text().trimmed());
}
void Interface_ActionGeocode::on_lePrefix_editingFinished() {
    if (!isInitializing) R::storeAndAnnounce(this, action->prefix, ui.lePrefix->text().trimmed());
}
void Interface_ActionGeocode::on_leEqualValue_editingFinished() {
    if (!isInitializing) R::storeAndAnnounce(this, action->testValue, ui.leEqualValue->text().trimmed());
}

// No isInitializing test is needed: clicked comes from a user's click, not from the setChecked
// call in the constructor.
void Interface_ActionGeocode::on_rbWriteAllRows_clicked() { R::storeAndAnnounce(this, action->writeAllRows, true); }
void Interface_ActionGeocode::on_rbWriteSelectedRows_clicked() {
    R::storeAndAnnounce(this, action->writeAllRows, false);
}

// An index of -1 means that the combo box has no selection, which stands for no task.
void Interface_ActionGeocode::on_cmbTask_currentIndexChanged(int index) {
    if (isInitializing || index < 0) return;
    const bool forward = index == 0;
    if (action->forward == forward) return;
    action->forward = forward;
    ui.stackedWidget->setCurrentIndex(index);
    // A prefix still at the other task's default follows the task; one the user chose stays.
    const QString& from = forward ? kReversePrefix : kForwardPrefix;
    // Going from forward to reverse turns "Geocoding1" into "RevGeocoding1", while a prefix such
    // as "Home" is kept.
    if (action->prefix == from) {
        action->prefix = forward ? kForwardPrefix : kReversePrefix;
        // setText does not emit editingFinished, so the field was set directly above, and the
        // single signal below covers both task and prefix.
        ui.lePrefix->setText(action->prefix);
    }
    emit propertiesChanged();
}

void Interface_ActionGeocode::on_cmbServer_currentIndexChanged(int index) {
    if (isInitializing || index < 0 || index == action->server) return;
    // Leaving GeocodeFarm brings up the Google terms; a change between two other servers does not.
    if (action->server == ActionGeocode::GeocodeFarm) showTerms();
    action->server = index;
    refreshServerWidgets();
    emit propertiesChanged();
}

void Interface_ActionGeocode::on_labelPoweredBy_linkActivated(const QString&) { showTerms(); }

void Interface_ActionGeocode::showTerms() {
    Interface_GoogleWarning terms(this);
    // exec blocks until the dialog is closed, so on a change of server the new value is stored
    // only after that.
    terms.exec();
}
