/*
 * Loads one action's settings into the form's widgets on construction; from then on the slots
 * write each edit back into that same action. Slots that also fire on changes made by code take
 * isInitializing into account, so that loading does not count as editing, while slots tied to
 * clicks do without it. The attachment list takes another path: a table model and a delegate on
 * the same action serve the view, and the add and remove buttons change the list inside a model
 * reset. commitDisplayedProperties hands over what the spin boxes and text fields show at that
 * moment.
 */
#include "Interface_ActionSendEmails.h"
#include "ActionSendEmails.h"
#include "AttachmentTableDelegate.h"
#include "AttachmentTableModel.h"
#include "HostFunctions.h"
#include "PanelConventions.h"
#include "SharedHelpers.h"
#include "ui_Interface_ActionSendEmails.h"

#include <QHeaderView>
#include <QIcon>

using P = PanelConventions;

namespace {
// The size of the add and remove buttons' icons, in pixels.
constexpr double kButtonIconSize = 16;
}  // namespace

// The initializers follow the order of the members in the class: form must exist before ui is
// bound to it.
Interface_ActionSendEmails::Interface_ActionSendEmails(QWidget* parent, ActionSendEmails* a)
    : UpdateClassWidget(parent), form(new Ui_Interface_ActionSendEmails), ui(*form), action(a) {
    // Stays true until every widget is filled. The setters below emit change signals, and the
    // handlers of those signals must not take the loaded values for edits.
    isInitializing = true;
    // Creates the widgets, so no ui member may be used before it. Qt's generated code also
    // connects the slots here by their names, on_<object>_<signal>: renaming a widget or a slot on
    // one side only drops the connection without a compile error.
    ui.setupUi(this);
    ui.pbAddAttachment->setIcon(QIcon(getPlusIcon(kButtonIconSize)));
    ui.pbRemoveAttachment->setIcon(QIcon(getMinusIcon(kButtonIconSize)));

    // The buttons that choose a column show the stored choice as their text.
    ui.pbFrom->setText(action->from);
    ui.pbTo->setText(action->to);
    ui.pbCC->setText(action->cc);
    ui.pbBCC->setText(action->bcc);
    ui.pbSubject->setText(action->subject);
    ui.pbMessage->setText(action->message);
    (action->html ? ui.rbHtml : ui.rbText)->setChecked(true);
    (action->includeAllAttachments ? ui.rbIncludeAll : ui.rbIncludeSelected)->setChecked(true);
    (action->has2Pins ? ui.rbSecondPin : ui.rbAbort)->setChecked(true);
    ui.pbAttachmentIDs->setText(action->attachmentIDs);

    // A spin box limits a value to its own range and then reports the limited one; while
    // isInitializing holds, that report is not taken as an edit of the action.
    ui.leServer->setText(action->server);
    ui.cmbConnectionType->setCurrentIndex(action->encryption);
    ui.sbPort->setValue(action->port);
    ui.dsbMaxTroughput->setValue(action->maxTroughput);
    ui.sbIntervalDisconnect->setValue(action->intervalDisconnect);
    ui.sbNMaxRetry->setValue(action->nMaxRetry);
    ui.sbWaitBeforeReConnection->setValue(action->wait);
    ui.sbTimeOut->setValue(action->connectionTimeOut);
    ui.cbRequiresLogin->setChecked(action->hasLogin);
    ui.leLogin->setText(action->login);
    ui.lePassword->setText(action->password);
    ui.cbBogus->setChecked(action->bogusSMTP);

    // The column names and the fixed type are loaded whichever mode is on, since a change of mode
    // leaves them in the action.
    ui.pbP2AttachmentID->setText(action->p2AttachmentIDCol);
    ui.pbP2AttachmentFile->setText(action->p2AttachmentFileCol);
    ui.cmbP2AttachmentType->setEditText(action->p2AttachmentTypeValue);
    ui.pbP2AttachmentType->setText(action->p2AttachmentTypeCol);
    ui.pbP2AttachmentInline->setText(action->p2AttachmentInlineCol);
    // A mode outside the group checks no button and keeps the setting.
    QRadioButton* const typeModes[] = {ui.rbP2TypeAuto, ui.rbP2UniqueType, ui.rbP2TypeDefined};
    // The position of a button in these arrays is the mode number that its click handler stores,
    // so the order here and those handlers must change together: rbP2AttachmentInlineYes is at 1
    // and stores 1.
    QRadioButton* const inlineModes[] = {ui.rbP2AttachmentInlineNo, ui.rbP2AttachmentInlineYes,
                                         ui.rbP2AttachmentInlineDefined};
    if (action->p2AttachmentTypeMode >= 0 && action->p2AttachmentTypeMode < 3)
        typeModes[action->p2AttachmentTypeMode]->setChecked(true);
    if (action->p2AttachmentInlineMode >= 0 && action->p2AttachmentInlineMode < 3)
        inlineModes[action->p2AttachmentInlineMode]->setChecked(true);

    (action->writeAllRows ? ui.rbWriteAllRows : ui.rbWriteSelectedRows)->setChecked(true);
    ui.pbTestVar->setText(action->testCol);
    ui.leEqualValue->setText(action->testValue);

    // The view takes ownership of neither the model nor the delegate; both belong to this panel
    // through its unique pointers.
    model = std::make_unique<AttachmentTableModel>(this, action);
    ui.tableView->setModel(model.get());
    delegate = std::make_unique<AttachmentTableDelegate>(ui.tableView, action);
    ui.tableView->setItemDelegate(delegate.get());
    // Only after setModel: the header has no sections to resize until the model has told its
    // column count. The 4 matches both kColumnWidths and the model's ColumnCount.
    for (int i = 0; i < 4; ++i) ui.tableView->horizontalHeader()->resizeSection(i, kColumnWidths[i]);
    isInitializing = false;
}

// Deleting the form object frees only the struct of pointers; the widgets are children of the
// panel and go with its base class.
Interface_ActionSendEmails::~Interface_ActionSendEmails() {
    // The view outlives the model and the delegate by a moment (it goes with
    // the widget tree): it lets go of both first.
    ui.tableView->setItemDelegate(nullptr);
    ui.tableView->setModel(nullptr);
}

// Covers the fields whose text may not have reached the action yet. Radio buttons, check boxes,
// column buttons and the connection type are left out because their own handlers store the choice
// at once.
void Interface_ActionSendEmails::commitDisplayedProperties() {
    P::commitSpinBox(isInitializing, ui.sbPort, action->port);
    P::commitSpinBox(isInitializing, ui.dsbMaxTroughput, action->maxTroughput);
    P::commitSpinBox(isInitializing, ui.sbIntervalDisconnect, action->intervalDisconnect);
    P::commitSpinBox(isInitializing, ui.sbNMaxRetry, action->nMaxRetry);
    P::commitSpinBox(isInitializing, ui.sbWaitBeforeReConnection, action->wait);
    P::commitSpinBox(isInitializing, ui.sbTimeOut, action->connectionTimeOut);
    // The handlers are called directly, as if their signals had fired, so that a commit and a
    // normal edit share one path.
    on_leServer_editingFinished();
    on_leLogin_editingFinished();
    on_lePassword_editingFinished();
    on_leEqualValue_textChanged(ui.leEqualValue->text());
    on_cmbP2AttachmentType_editTextChanged(ui.cmbP2AttachmentType->currentText());
}

// The new definition is default-constructed at the end of the list. The change has to run inside
// changeList, or the view would keep its old row count.
void Interface_ActionSendEmails::on_pbAddAttachment_clicked() {
    model->changeList([this] { action->attachments.emplace_back(); });
    P::markModified();
}

void Interface_ActionSendEmails::on_pbRemoveAttachment_clicked() {
    // Read before the reset below, which clears the view's selection. The loop counts on ascending
    // row numbers without repeats.
    const QVector<int> rows = selectedRows(ui.tableView);
    // With rows 1 and 3 selected, 3 is erased first and 1 still names the same entry; the other
    // way round, the old row 3 would have moved to 2. A row number outside the list is skipped.
    model->changeList([&] {
        // From the last to the first, so that the rows still to remove keep their numbers.
        for (auto it = rows.crbegin(); it != rows.crend(); ++it)
            if (*it >= 0 && size_t(*it) < action->attachments.size())
                action->attachments.erase(action->attachments.begin() + *it);
    });
    // Also when nothing was removed.
    P::markModified();
}

// The number passed to chooseColumn is 0 for the mail's own columns and 1 for the p2Attachment
// ones; a new handler has to follow the same split.
void Interface_ActionSendEmails::on_pbFrom_clicked() { P::chooseColumn(this, ui.pbFrom, action->from, 0, action); }
void Interface_ActionSendEmails::on_pbTo_clicked() { P::chooseColumn(this, ui.pbTo, action->to, 0, action); }
void Interface_ActionSendEmails::on_pbCC_clicked() { P::chooseColumn(this, ui.pbCC, action->cc, 0, action); }
void Interface_ActionSendEmails::on_pbBCC_clicked() { P::chooseColumn(this, ui.pbBCC, action->bcc, 0, action); }
void Interface_ActionSendEmails::on_pbSubject_clicked() {
    P::chooseColumn(this, ui.pbSubject, action->subject, 0, action);
}
void Interface_ActionSendEmails::on_pbMessage_clicked() {
    P::chooseColumn(this, ui.pbMessage, action->message, 0, action);
}
// Qt emits clicked for the user's clicks but not for setChecked, so these handlers stay silent
// while the constructor loads the form.
void Interface_ActionSendEmails::on_rbIncludeAll_clicked() { P::store(action->includeAllAttachments, true); }
void Interface_ActionSendEmails::on_rbIncludeSelected_clicked() { P::store(action->includeAllAttachments, false); }
void Interface_ActionSendEmails::on_pbAttachmentIDs_clicked() {
    P::chooseColumn(this, ui.pbAttachmentIDs, action->attachmentIDs, 0, action);
}
void Interface_ActionSendEmails::on_rbHtml_clicked() { P::store(action->html, true); }
void Interface_ActionSendEmails::on_rbText_clicked() { P::store(action->html, false); }

// Going from 0 to 1 stores 1 and sets the port to 465. Choosing the current type again returns
// early and so keeps a port typed by hand.
void Interface_ActionSendEmails::on_cmbConnectionType_currentIndexChanged(int index) {
    if (isInitializing || index == action->encryption) return;
    action->encryption = index;
    // Each kind of connection has its usual port; it replaces one typed by hand.
    if (index >= 0 && index < 3) action->port = kDefaultPorts[index];
    // The action's port must be stored before this call, since setValue runs
    // on_sbPort_valueChanged at once. With an index outside the table the port stays as it was.
    ui.sbPort->setValue(action->port);  // its handler finds nothing to change
    P::markModified();
}

// This and the other spin box handlers also run on setValue, which is why they pass isInitializing
// on.
void Interface_ActionSendEmails::on_sbPort_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->port, value);
}
void Interface_ActionSendEmails::on_dsbMaxTroughput_valueChanged(double value) {
    P::storeUnlessInitializing(isInitializing, action->maxTroughput, value);
}
void Interface_ActionSendEmails::on_sbIntervalDisconnect_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->intervalDisconnect, value);
}
void Interface_ActionSendEmails::on_sbNMaxRetry_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->nMaxRetry, value);
}
void Interface_ActionSendEmails::on_sbWaitBeforeReConnection_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->wait, value);
}
void Interface_ActionSendEmails::on_sbTimeOut_valueChanged(int value) {
    P::storeUnlessInitializing(isInitializing, action->connectionTimeOut, value);
}
// Only the flag changes; the login and password stay in the action when the box is cleared.
void Interface_ActionSendEmails::on_cbRequiresLogin_clicked(bool checked) { P::store(action->hasLogin, checked); }
// Qt emits editingFinished on Return or when the field loses focus, so text still being typed gets
// here only through commitDisplayedProperties.
void Interface_ActionSendEmails::on_leServer_editingFinished() { P::commitLineEdit(ui.leServer, action->server); }
void Interface_ActionSendEmails::on_leLogin_editingFinished() { P::commitLineEdit(ui.leLogin, action->login); }
void Interface_ActionSendEmails::on_lePassword_editingFinished() {
    P::commitLineEdit(ui.lePassword, action->password);
}
void Interface_ActionSendEmails::on_rbSecondPin_clicked() { P::store(action->has2Pins, true); }
void Interface_ActionSendEmails::on_rbAbort_clicked() { P::store(action->has2Pins, false); }

// The row-selection and second-pin mode buttons, and the bogus-server box,
// mark the document on every click, also when the setting had the value.
namespace {
// T is deduced from both arguments, so they must have exactly the same type: a mode passed with 0,
// 1 or 2 has to be an int, a flag passed with true or false a bool.
template <class T>
void storeAndMark(T& setting, T value) {
    setting = value;
    PanelConventions::markModified();
}
}  // namespace

void Interface_ActionSendEmails::on_rbWriteAllRows_clicked() { storeAndMark(action->writeAllRows, true); }
void Interface_ActionSendEmails::on_rbWriteSelectedRows_clicked() { storeAndMark(action->writeAllRows, false); }
void Interface_ActionSendEmails::on_pbTestVar_clicked() {
    P::chooseColumn(this, ui.pbTestVar, action->testCol, 0, action);
}
// Runs on every keystroke, unlike the editingFinished fields, and also on the constructor's
// setText, hence the flag.
void Interface_ActionSendEmails::on_leEqualValue_textChanged(const QString& text) {
    P::storeUnlessInitializing(isInitializing, action->testValue, text);
}
void Interface_ActionSendEmails::on_pbP2AttachmentID_clicked() {
    P::chooseColumn(this, ui.pbP2AttachmentID, action->p2AttachmentIDCol, 1, action);
}
void Interface_ActionSendEmails::on_pbP2AttachmentFile_clicked() {
    P::chooseColumn(this, ui.pbP2AttachmentFile, action->p2AttachmentFileCol, 1, action);
}
// Typing and picking an entry of the list both arrive here as text; the index of the entry is not
// kept.
void Interface_ActionSendEmails::on_cmbP2AttachmentType_editTextChanged(const QString& text) {
    P::storeUnlessInitializing(isInitializing, action->p2AttachmentTypeValue, text);
}
void Interface_ActionSendEmails::on_pbP2AttachmentType_clicked() {
    P::chooseColumn(this, ui.pbP2AttachmentType, action->p2AttachmentTypeCol, 1, action);
}
void Interface_ActionSendEmails::on_pbP2AttachmentInline_clicked() {
    P::chooseColumn(this, ui.pbP2AttachmentInline, action->p2AttachmentInlineCol, 1, action);
}
// The numbers 0, 1 and 2 are the positions in the constructor's typeModes array, which turns them
// back into a checked button.
void Interface_ActionSendEmails::on_rbP2TypeAuto_clicked() { storeAndMark(action->p2AttachmentTypeMode, 0); }
void Interface_ActionSendEmails::on_rbP2UniqueType_clicked() { storeAndMark(action->p2AttachmentTypeMode, 1); }
void Interface_ActionSendEmails::on_rbP2TypeDefined_clicked() { storeAndMark(action->p2AttachmentTypeMode, 2); }
void Interface_ActionSendEmails::on_rbP2AttachmentInlineNo_clicked() {
    storeAndMark(action->p2AttachmentInlineMode, 0);
}
void Interface_ActionSendEmails::on_rbP2AttachmentInlineYes_clicked() {
    storeAndMark(action->p2AttachmentInlineMode, 1);
}
void Interface_ActionSendEmails::on_rbP2AttachmentInlineDefined_clicked() {
    storeAndMark(action->p2AttachmentInlineMode, 2);
}
// The value passed is the state after the click.
void Interface_ActionSendEmails::on_cbBogus_clicked(bool checked) { storeAndMark(action->bogusSMTP, checked); }
