#pragma once
#include "UpdateClassWidget.h"
#include <memory>

class ActionSendEmails;
class AttachmentTableDelegate;
class AttachmentTableModel;
class Ui_Interface_ActionSendEmails;

// The property panel of "SendEmail": every edit goes straight into the
// action and marks the document modified; the output columns never change.
// The "Attachm.1" tab edits the action's attachment definitions in a table.
class Interface_ActionSendEmails : public UpdateClassWidget {
    Q_OBJECT
public:
    Interface_ActionSendEmails(QWidget* parent, ActionSendEmails* action);
    ~Interface_ActionSendEmails() override;
    void commitDisplayedProperties() override;

    // The widths of the attachment table's columns, in pixels.
    static constexpr int kColumnWidths[4] = {150, 250, 150, 50};
    // The port each connection type switches to (none, SSL, STARTTLS).
    static constexpr int kDefaultPorts[3] = {25, 465, 587};

private slots:
    void on_pbAddAttachment_clicked();
    void on_pbRemoveAttachment_clicked();
    void on_pbFrom_clicked();
    void on_pbTo_clicked();
    void on_pbCC_clicked();
    void on_pbBCC_clicked();
    void on_pbSubject_clicked();
    void on_pbMessage_clicked();
    void on_rbIncludeAll_clicked();
    void on_rbIncludeSelected_clicked();
    void on_pbAttachmentIDs_clicked();
    void on_rbHtml_clicked();
    void on_rbText_clicked();
    void on_cmbConnectionType_currentIndexChanged(int index);
    void on_sbPort_valueChanged(int value);
    void on_dsbMaxTroughput_valueChanged(double value);
    void on_sbIntervalDisconnect_valueChanged(int value);
    void on_sbNMaxRetry_valueChanged(int value);
    void on_sbWaitBeforeReConnection_valueChanged(int value);
    void on_sbTimeOut_valueChanged(int value);
    void on_cbRequiresLogin_clicked(bool checked);
    void on_leServer_editingFinished();
    void on_leLogin_editingFinished();
    void on_lePassword_editingFinished();
    void on_rbSecondPin_clicked();
    void on_rbAbort_clicked();
    void on_rbWriteAllRows_clicked();
    void on_rbWriteSelectedRows_clicked();
    void on_pbTestVar_clicked();
    void on_leEqualValue_textChanged(const QString& text);
    void on_pbP2AttachmentID_clicked();
    void on_pbP2AttachmentFile_clicked();
    void on_cmbP2AttachmentType_editTextChanged(const QString& text);
    void on_pbP2AttachmentType_clicked();
    void on_pbP2AttachmentInline_clicked();
    void on_rbP2TypeAuto_clicked();
    void on_rbP2UniqueType_clicked();
    void on_rbP2TypeDefined_clicked();
    void on_rbP2AttachmentInlineNo_clicked();
    void on_rbP2AttachmentInlineYes_clicked();
    void on_rbP2AttachmentInlineDefined_clicked();
    void on_cbBogus_clicked(bool checked);

private:
    // The form is held out of line so that users of the panel need not see the generated header.
    std::unique_ptr<Ui_Interface_ActionSendEmails> form;
    Ui_Interface_ActionSendEmails& ui;
    ActionSendEmails* action;
    std::unique_ptr<AttachmentTableModel> model;
    std::unique_ptr<AttachmentTableDelegate> delegate;
    bool isInitializing = true;
};
