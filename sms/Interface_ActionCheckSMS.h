#pragma once
#include "UpdateClassWidget.h"
#include <memory>

class Ui_Interface_ActionCheckSMS;

class ActionCheckSMS;

// The property panel of "SMSQuery": every edit goes straight into the
// action and marks the document modified.
class Interface_ActionCheckSMS : public UpdateClassWidget {
    Q_OBJECT
public:
    Interface_ActionCheckSMS(QWidget* parent, ActionCheckSMS* action);
    ~Interface_ActionCheckSMS() override;
    void commitDisplayedProperties() override;

private slots:
    void on_pbFrom_clicked();
    void on_pbSMSID_clicked();
    void on_sbPort_valueChanged(int value);
    void on_sbNMaxRetry_valueChanged(int value);
    void on_sbWaitBeforeReConnection_valueChanged(int value);
    void on_sbTimeOutRead_valueChanged(int value);
    void on_sbTimeOutWrite_valueChanged(int value);
    void on_cbMessageStateIsText_clicked(bool checked);
    void on_rbSecondPin_clicked();
    void on_rbAbort_clicked();
    void on_leServer_editingFinished();
    void on_leLogin_editingFinished();
    void on_lePassword_editingFinished();
    void on_rbFrom_clicked();
    void on_rbFromAll_clicked();
    void on_leFrom_editingFinished();

private:
    // The form is held out of line so that users of the panel need not see the generated header.
    std::unique_ptr<Ui_Interface_ActionCheckSMS> form;
    Ui_Interface_ActionCheckSMS& ui;
    ActionCheckSMS* action;
    bool isInitializing = true;
};
