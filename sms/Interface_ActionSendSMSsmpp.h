#pragma once
#include "UpdateClassWidget.h"
#include <memory>

class Ui_Interface_ActionSendSMSsmpp;

class ActionSendSMSsmpp;

// The property panel of "SendSMSsmpp": every edit goes straight into the
// action and marks the document modified; the output columns never change.
class Interface_ActionSendSMSsmpp : public UpdateClassWidget {
    Q_OBJECT
public:
    Interface_ActionSendSMSsmpp(QWidget* parent, ActionSendSMSsmpp* action);
    ~Interface_ActionSendSMSsmpp() override;
    void commitDisplayedProperties() override;

    // The pop-up list of the splitting strategies is this many size units wide.
    static constexpr int kSplittingPopupUnits = 33;

private slots:
    void on_pbFrom_clicked();
    void on_pbTo_clicked();
    void on_pbText_clicked();
    void on_cmbMClass_currentIndexChanged(int index);
    void on_rbMClass_clicked();
    void on_rbMClassAll_clicked();
    void on_pbMClass_clicked();
    void on_sbPort_valueChanged(int value);
    void on_dsbMaxTroughput_valueChanged(double value);
    void on_sbNMaxRetry_valueChanged(int value);
    void on_sbWaitBeforeReConnection_valueChanged(int value);
    void on_sbTimeOutRead_valueChanged(int value);
    void on_sbTimeOutWrite_valueChanged(int value);
    void on_rbSecondPin_clicked();
    void on_rbAbort_clicked();
    void on_leServer_editingFinished();
    void on_leLogin_editingFinished();
    void on_lePassword_editingFinished();
    void on_leSystemType_editingFinished();
    void on_rbFrom_clicked();
    void on_rbFromAll_clicked();
    void on_leFrom_editingFinished();
    void on_cbHighPriority_clicked(bool checked);
    void on_cbReplace_clicked(bool checked);
    void on_cbNullTerminate_clicked(bool checked);
    void on_cmbRegisteredDelivery_currentIndexChanged(int index);
    void on_cmbDataCoding_currentIndexChanged(int index);
    void on_cmbMessageSplitting_currentIndexChanged(int index);
    void on_cmbBindTON_currentIndexChanged(int index);
    void on_cmbBindNPI_currentIndexChanged(int index);
    void on_cmbSourceTON_currentIndexChanged(int index);
    void on_cmbSourceNPI_currentIndexChanged(int index);
    void on_cmbDestinationTON_currentIndexChanged(int index);
    void on_cmbDestinationNPI_currentIndexChanged(int index);
    void on_sbValidityDays_valueChanged(int value);
    void on_sbValidityHours_valueChanged(int value);
    void on_rbWriteAllRows_clicked();
    void on_rbWriteSelectedRows_clicked();
    void on_pbTestVar_clicked();
    void on_leEqualValue_textChanged(const QString& text);

private:
    // The form is held out of line so that users of the panel need not see the generated header.
    std::unique_ptr<Ui_Interface_ActionSendSMSsmpp> form;
    Ui_Interface_ActionSendSMSsmpp& ui;
    ActionSendSMSsmpp* action;
    bool isInitializing = true;
};
