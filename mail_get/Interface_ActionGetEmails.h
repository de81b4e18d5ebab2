/*
 * Declares the settings panel that edits an ActionGetEmails in place. The private slots follow
 * Qt's on_<object>_<signal> naming, by which setupUi connects them, so renaming a widget in the
 * form or a slot here silently breaks the link. The slots store into the action and then call the
 * private helpers, which bring dependent widgets up to date from it.
 */
#pragma once
#include "UpdateClassWidget.h"
#include <memory>

class ActionGetEmails;
class QLineEdit;
class Ui_Interface_ActionGetEmails;

// The property panel of "GetEmails". Connection, retry and folder edits mark
// the document; edits that change which cells a row gets (content, unseen
// only, mailbox) announce propertiesChanged.
class Interface_ActionGetEmails : public UpdateClassWidget {
    Q_OBJECT
public:
    Interface_ActionGetEmails(QWidget* parent, ActionGetEmails* action);
    // Defined in the .cpp, where the form class is complete; unique_ptr cannot delete a type that
    // is only forward-declared.
    ~Interface_ActionGetEmails() override;
    void commitDisplayedProperties() override;

private slots:
    void on_cbSSL_clicked(bool checked);
    void on_cbDeleteRead_clicked(bool checked);
    void on_cbGetUnseenOnly_clicked(bool checked);
    void on_cmbProtocol_currentIndexChanged(int index);
    void on_cmbAction_currentIndexChanged(int index);
    void on_cmbPostAction_currentIndexChanged(int index);
    void on_cbPopDeleteMail_clicked(bool checked);
    void on_cbText_clicked(bool checked);
    void on_cbHtml_clicked(bool checked);
    void on_sbOlder_valueChanged(int value);
    void on_leMailbox_editingFinished();
    void on_pbBrowse_clicked();
    void on_leServer_editingFinished();
    void on_sbPort_valueChanged(int value);
    void on_sbNMaxRetry_valueChanged(int value);
    void on_sbWaitBeforeReConnection_valueChanged(int value);
    void on_sbTimeOutRead_valueChanged(int value);
    void on_sbTimeOutWrite_valueChanged(int value);
    void on_leLogin_editingFinished();
    void on_lePassword_editingFinished();
    void on_cbSaveImages_clicked(bool checked);
    void on_leImageFolder_editingFinished();
    void on_cbOverwriteImages_clicked(bool checked);
    void on_pbBrowseImageFolder_clicked();
    void on_cbSaveAttachments_clicked(bool checked);
    void on_leAttachmentFolder_editingFinished();
    void on_cbOverwriteIAttachments_clicked(bool checked);
    void on_pbBrowseAttachmentFolder_clicked();

private:
    void updateVisibility();
    void applyDefaultPort();
    void updateCutOffLabel();
    void setContentFlag(int flag, bool on);
    void chooseFolder(QLineEdit* edit, const QString& title);

    // Must stay declared before ui: members are initialized in declaration order, and ui is bound
    // to *form.
    std::unique_ptr<Ui_Interface_ActionGetEmails> form;
    Ui_Interface_ActionGetEmails& ui;
    // Not owned: the panel writes to it but does not delete it.
    ActionGetEmails* action;
    // True from the start, so slots stay passive until the constructor has loaded the values;
    // later raised briefly around changes made by code.
    bool isInitializing = true;
};
