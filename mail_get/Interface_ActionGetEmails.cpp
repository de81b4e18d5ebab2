/*
 * Copies the settings of one ActionGetEmails into a form and writes edits back into the same
 * object as they happen, with no separate apply step. Spin boxes, combos and check boxes store on
 * change or click, line edits when editing finishes, and commitDisplayedProperties takes over
 * whatever is still only on screen. Visibility, the default port and the cut-off label are worked
 * out from the action, not from the widgets, so a slot has to store its value before it calls
 * those helpers. isInitializing is the shared guard: while it is true, value changes made by code
 * are not taken for user edits.
 */
#include "Interface_ActionGetEmails.h"
#include "ActionGetEmails.h"
#include "GetMailContentFlag.h"
#include "GlobalParameters.h"
#include "MailboxBrowser.h"
#include "PanelConventions.h"
#include "ServicePanelRules.h"
#include "ui_Interface_ActionGetEmails.h"

#include <QDate>
#include <QFileDialog>
#include <QLocale>

using P = PanelConventions;
using R = ServicePanelRules;

// `a` is dereferenced at once and kept as a plain pointer, so it must not be null and has to
// outlive the panel.
Interface_ActionGetEmails::Interface_ActionGetEmails(QWidget* parent, ActionGetEmails* a)
    : UpdateClassWidget(parent), form(new Ui_Interface_ActionGetEmails), ui(*form), action(a) {
    // Filling spin boxes and combos below emits their change signals; with the flag down, each
    // would store into the action while later widgets still hold form defaults.
    isInitializing = true;
    ui.setupUi(this);
    const int content = action->content;
    ui.leMailbox->setText(action->mailbox);
    ui.cbSSL->setChecked(action->ssl);
    ui.cbDeleteRead->setChecked(action->deleteSeenOnly);
    ui.cbGetUnseenOnly->setChecked(action->getUnseenOnly);
    ui.cmbProtocol->setCurrentIndex(action->protocol);
    ui.cmbAction->setCurrentIndex(action->purge);
    ui.cmbPostAction->setCurrentIndex(action->postAction);
    // The POP3 check box and the post-action combo are two views of the same field; index 2 is the
    // deleting choice, so both start in agreement.
    ui.cbPopDeleteMail->setChecked(action->postAction == 2);
    ui.cbText->setChecked(content & GetMailContentText);
    ui.cbHtml->setChecked(content & GetMailContentHtml);
    ui.cbSaveImages->setChecked(content & GetMailContentImages);
    ui.widgetImage->setVisible(content & GetMailContentImages);
    ui.leImageFolder->setText(action->imageFolder);
    ui.cbOverwriteImages->setChecked(content & GetMailContentOverwriteImages);
    ui.cbSaveAttachments->setChecked(content & GetMailContentAttachments);
    ui.widgetAttachment->setVisible(content & GetMailContentAttachments);
    ui.leAttachmentFolder->setText(action->attachmentFolder);
    ui.cbOverwriteIAttachments->setChecked(content & GetMailContentOverwriteAttachments);
    ui.sbOlder->setValue(action->older);
    ui.leServer->setText(action->server);
    ui.sbPort->setValue(action->port);
    ui.sbNMaxRetry->setValue(action->nMaxRetry);
    ui.sbWaitBeforeReConnection->setValue(action->wait);
    ui.sbTimeOutRead->setValue(action->readTimeOut);
    ui.sbTimeOutWrite->setValue(action->writeTimeOut);
    ui.leLogin->setText(action->login);
    ui.lePassword->setText(action->password.value());
    // Both helpers read the action alone, so they could not be misled by widgets; they run last
    // because setupUi must have created the widgets first.
    updateVisibility();
    updateCutOffLabel();
    isInitializing = false;
}

Interface_ActionGetEmails::~Interface_ActionGetEmails() = default;

// Takes over values that are typed but not yet reported by a signal, such as a line edit that
// still has the focus. on_pbBrowse_clicked calls it first so that the mailbox listing works with
// the settings on screen. The line edits go through their own slots, which keeps one store path
// per field.
void Interface_ActionGetEmails::commitDisplayedProperties() {
    P::commitSpinBox(isInitializing, ui.sbPort, action->port);
    P::commitSpinBox(isInitializing, ui.sbNMaxRetry, action->nMaxRetry);
    P::commitSpinBox(isInitializing, ui.sbWaitBeforeReConnection, action->wait);
    P::commitSpinBox(isInitializing, ui.sbTimeOutWrite, action->writeTimeOut);
    P::commitSpinBox(isInitializing, ui.sbTimeOutRead, action->readTimeOut);
    on_leServer_editingFinished();
    on_leLogin_editingFinished();
    on_lePassword_editingFinished();
    on_leMailbox_editingFinished();
    // The label depends on the number of days, so it is redrawn only when the commit reports true.
    if (P::commitSpinBox(isInitializing, ui.sbOlder, action->older)) updateCutOffLabel();
    on_leImageFolder_editingFinished();
    on_leAttachmentFolder_editingFinished();
}

// Derives the layout from purge, protocol and postAction, so it must run after a change to one of
// the three. Example: purge 0, protocol 1 and postAction 2 show the content box, the POP3 delete
// check box and the delete frame, but hide the post-action combo and the seen-only option.
void Interface_ActionGetEmails::updateVisibility() {
    const bool reading = action->purge == 0;
    const bool imap = action->protocol == 0;
    // Mails can be deleted in two ways: by a purge run, or by a read run whose post-action is 2.
    // The age limit matters to both.
    const bool deleting = action->purge != 0 || action->postAction == 2;
    ui.labelAfterReading->setVisible(reading);
    ui.cmbPostAction->setVisible(reading && imap);
    ui.cbPopDeleteMail->setVisible(reading && !imap);
    ui.cbGetUnseenOnly->setVisible(reading && imap);
    ui.gbContent->setVisible(reading);
    ui.frameDelete->setVisible(deleting);
    ui.cbDeleteRead->setVisible(imap && deleting);
    // The mailbox widgets are greyed, not hidden, outside IMAP, so the stored name stays readable
    // and returns to use when the protocol is switched back.
    ui.labelMailbox->setEnabled(imap);
    ui.leMailbox->setEnabled(imap);
    ui.pbBrowse->setEnabled(imap);
}

// Replaces whatever port was typed: the user switched to another service.
// The caller marks the document, once for both settings.
void Interface_ActionGetEmails::applyDefaultPort() {
    const bool imap = action->protocol == 0;
    // The registered ports: IMAP 993 with TLS and 143 without, POP3 995 and 110. With protocol 1
    // and ssl on, the result is 995.
    const int port = imap ? (action->ssl ? 993 : 143) : (action->ssl ? 995 : 110);
    // The earlier value is restored instead of a plain false, so a call made while the flag is
    // already up does not lower it too soon.
    const bool was = isInitializing;
    isInitializing = true;  // the box's own signal must not write a second time
    ui.sbPort->setValue(port);
    isInitializing = was;
    action->port = port;
}

// Shows the day that lies `older` days before today. With 30 on 15 March 2023 the label reads
// "(before 13-Feb-2023)", the month name coming from the default locale. It is computed at the
// moment of the call and does not follow a change of day while the panel stays open.
void Interface_ActionGetEmails::updateCutOffLabel() {
    const QDate date = QDate::currentDate().addDays(-qint64(action->older));
    ui.labelDate->setText(QStringLiteral("(before %1-%2-%3)")
                              .arg(date.day())
                              .arg(QLocale().monthName(date.month(), QLocale::ShortFormat))
                              .arg(date.year()));
}

// Sets or clears one bit of the content mask and leaves the others alone: with mask 5, switching
// flag 4 off gives 1, and switching flag 2 on gives 7. Storing goes through storeAndAnnounce
// because the content decides which cells a row gets.
void Interface_ActionGetEmails::setContentFlag(int flag, bool on) {
    R::storeAndAnnounce(this, action->content, on ? (action->content | flag) : (action->content & ~flag));
}

// Buttons emit clicked for user actions only, not for setChecked, so the check box slots need no
// isInitializing test. The port is reset even if it was typed by hand.
void Interface_ActionGetEmails::on_cbSSL_clicked(bool checked) {
    action->ssl = checked;
    applyDefaultPort();
    P::markModified();
}
void Interface_ActionGetEmails::on_cbDeleteRead_clicked(bool checked) { P::store(action->deleteSeenOnly, checked); }
void Interface_ActionGetEmails::on_cbGetUnseenOnly_clicked(bool checked) {
    R::storeAndAnnounce(this, action->getUnseenOnly, checked);
}

void Interface_ActionGetEmails::on_cmbProtocol_currentIndexChanged(int index) {
    // The order of the tests matters: the store comes last, so nothing is written during
    // initialization or for index -1, which a combo reports when it has no current item. When the
    // store returns false, a typed port is left as it is.
    if (isInitializing || index < 0 || !P::store(action->protocol, index)) return;
    applyDefaultPort();
    updateVisibility();
}
void Interface_ActionGetEmails::on_cmbAction_currentIndexChanged(int index) {
    if (isInitializing || index < 0 || !P::store(action->purge, index)) return;
    updateVisibility();
}
void Interface_ActionGetEmails::on_cmbPostAction_currentIndexChanged(int index) {
    if (isInitializing || index < 0 || !P::store(action->postAction, index)) return;
    // Keeps the POP3 check box in step with the combo; setChecked emits no clicked, so this does
    // not come back through on_cbPopDeleteMail_clicked.
    ui.cbPopDeleteMail->setChecked(index == 2);
    updateVisibility();
}
void Interface_ActionGetEmails::on_cbPopDeleteMail_clicked(bool checked) {
    // Unchecking stores 1, not 0, so a post-action of 0 is not restored by checking and unchecking
    // the box.
    const int postAction = checked ? 2 : 1;
    action->postAction = postAction;
    P::markModified();
    // Unlike setChecked above, setCurrentIndex does emit a signal that has a slot here; the raised
    // flag makes that slot return early, so the value is stored and marked once.
    const bool was = isInitializing;
    isInitializing = true;
    ui.cmbPostAction->setCurrentIndex(postAction);
    isInitializing = was;
    updateVisibility();
}

void Interface_ActionGetEmails::on_cbText_clicked(bool checked) { setContentFlag(GetMailContentText, checked); }
void Interface_ActionGetEmails::on_cbHtml_clicked(bool checked) { setContentFlag(GetMailContentHtml, checked); }
void Interface_ActionGetEmails::on_cbSaveImages_clicked(bool checked) {
    setContentFlag(GetMailContentImages, checked);
    // Only the display changes: the folder and the overwrite bit keep their values while the box
    // is off and are there again when it is switched on.
    ui.widgetImage->setVisible(checked);
}
void Interface_ActionGetEmails::on_cbOverwriteImages_clicked(bool checked) {
    setContentFlag(GetMailContentOverwriteImages, checked);
}
void Interface_ActionGetEmails::on_cbSaveAttachments_clicked(bool checked) {
    setContentFlag(GetMailContentAttachments, checked);
    ui.widgetAttachment->setVisible(checked);
}
void Interface_ActionGetEmails::on_cbOverwriteIAttachments_clicked(bool checked) {
    setContentFlag(GetMailContentOverwriteAttachments, checked);
}

void Interface_ActionGetEmails::on_sbOlder_valueChanged(int value) {
    if (P::storeUnlessInitializing(isInitializing, action->older, value)) updateCutOffLabel();
}
void Interface_ActionGetEmails::on_sbPort_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->port, value);
}
void Interface_ActionGetEmails::on_sbNMaxRetry_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->nMaxRetry, value);
}
void Interface_ActionGetEmails::on_sbWaitBeforeReConnection_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->wait, value);
}
void Interface_ActionGetEmails::on_sbTimeOutRead_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->readTimeOut, value);
}
void Interface_ActionGetEmails::on_sbTimeOutWrite_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->writeTimeOut, value);
}

void Interface_ActionGetEmails::on_leServer_editingFinished() { P::commitLineEdit(ui.leServer, action->server); }
void Interface_ActionGetEmails::on_leLogin_editingFinished() { P::commitLineEdit(ui.leLogin, action->login); }
void Interface_ActionGetEmails::on_lePassword_editingFinished() { P::commitLineEdit(ui.lePassword, action->password); }
void Interface_ActionGetEmails::on_leMailbox_editingFinished() {
    // The mailbox announces its change, unlike the other line edits, because it affects the cells
    // of a row.
    if (!isInitializing) R::storeAndAnnounce(this, action->mailbox, ui.leMailbox->text());
}
void Interface_ActionGetEmails::on_leImageFolder_editingFinished() {
    P::commitLineEdit(ui.leImageFolder, action->imageFolder);
}
void Interface_ActionGetEmails::on_leAttachmentFolder_editingFinished() {
    P::commitLineEdit(ui.leAttachmentFolder, action->attachmentFolder);
}

// Opens the dialog at the expanded form of the current text and writes the choice back in
// contracted form when global parameters exist, otherwise as the full path. A cancelled dialog
// returns an empty string and leaves the edit untouched.
void Interface_ActionGetEmails::chooseFolder(QLineEdit* edit, const QString& title) {
    const QString chosen = QFileDialog::getExistingDirectory(this, title, action->expandFile(edit->text()));
    if (chosen.isEmpty()) return;
    edit->setText(action->globalParameters ? action->globalParameters->contractFile(chosen) : chosen);
    // setText does not emit editingFinished, so the signal is raised by hand; the folder's own
    // slot then stores the path just as it does for typed text.
    QMetaObject::invokeMethod(edit, "editingFinished");
}
void Interface_ActionGetEmails::on_pbBrowseImageFolder_clicked() { chooseFolder(ui.leImageFolder, tr("Select Image Dir")); }
void Interface_ActionGetEmails::on_pbBrowseAttachmentFolder_clicked() {
    chooseFolder(ui.leAttachmentFolder, tr("Select Attachment Dir"));
}

void Interface_ActionGetEmails::on_pbBrowse_clicked() {
    // Must come before browse, which receives the action and not the widgets: a server name just
    // typed would otherwise not be in it.
    commitDisplayedProperties();
    const QString chosen = MailboxBrowser::browse(this, *action);
    // Cancelling, or picking the mailbox already set, ends here, so propertiesChanged goes out
    // only for a real change.
    if (chosen.isEmpty() || chosen == action->mailbox) return;
    ui.leMailbox->setText(chosen);
    // Stored directly, since setText above does not trigger the editingFinished slot.
    action->mailbox = chosen;
    emit propertiesChanged();
}
