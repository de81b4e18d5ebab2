#pragma once
#include "UpdateClassWidget.h"
#include <memory>

class ActionSendSMS;
class Ui_Interface_ActionSendSMS;

// The property panel of "SendSMSHttp": every edit goes straight into the
// action and marks the document modified; the output columns never change.
// The kind of gateway decides which widgets are shown and what the server
// texts say; choosing a kind resets the port to that kind's usual one.
class Interface_ActionSendSMS : public UpdateClassWidget {
    Q_OBJECT
public:
    Interface_ActionSendSMS(QWidget* parent, ActionSendSMS* action);
    ~Interface_ActionSendSMS() override;
    void commitDisplayedProperties() override;

    // Shows the widgets the action's current kind of gateway uses and
    // relabels the server texts.
    void updateProtocolWidgets();

    static constexpr int kKannelPort = 13013;
    static constexpr int kAndroidPort = 9090;

private slots:
    void on_cmbProtocol_currentIndexChanged(int index);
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
    void on_sbTimeOut_valueChanged(int value);
    void on_cbRequiresLogin_clicked(bool checked);
    void on_rbSecondPin_clicked();
    void on_rbAbort_clicked();
    void on_leServer_editingFinished();
    void on_leURLParams_editingFinished();
    void on_leLogin_editingFinished();
    void on_lePassword_editingFinished();
    void on_rbWriteAllRows_clicked();
    void on_rbWriteSelectedRows_clicked();
    void on_pbTestVar_clicked();
    void on_leEqualValue_textChanged(const QString& text);

private:
    // The form is held out of line so that users of the panel need not see the generated header.
    std::unique_ptr<Ui_Interface_ActionSendSMS> form;
    Ui_Interface_ActionSendSMS& ui;
    ActionSendSMS* action;
    bool isInitializing = true;
};
