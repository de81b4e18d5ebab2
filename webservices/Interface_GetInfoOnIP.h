#pragma once
#include "UpdateClassWidget.h"
#include <memory>

class Ui_Interface_GetInfoOnIP;

class ActionGetInfoOnIP;

// The property panel of "InfoOnIP". Spin boxes and the key mark the
// document; edits that may change the output columns announce
// propertiesChanged. The whois tool's path is the user's setting, not the
// graph's: editing it marks nothing.
class Interface_GetInfoOnIP : public UpdateClassWidget {
    Q_OBJECT
public:
    Interface_GetInfoOnIP(QWidget* parent, ActionGetInfoOnIP* action);
    ~Interface_GetInfoOnIP() override;
    void commitDisplayedProperties() override;
    // Shows the address label and the page of the current job.
    void updateJobWidgets();

private slots:
    void on_pbAddress_clicked();
    void on_dsbMaxTroughput_valueChanged(double value);
    void on_sbNMaxRetry_valueChanged(int value);
    void on_sbWaitBeforeReConnection_valueChanged(int value);
    void on_sbTimeOut_valueChanged(int value);
    void on_leKey_editingFinished();
    void on_lePrefix_editingFinished();
    void on_rbWriteAllRows_clicked();
    void on_rbWriteSelectedRows_clicked();
    void on_pbTestVar_clicked();
    void on_leEqualValue_editingFinished();
    void on_cmbJob_currentIndexChanged(int index);
    void on_cmbPackage_currentIndexChanged(int index);
    void on_leWhoisTool_editingFinished();
    void on_pbBrowse_clicked();
    void on_labelDownload_linkActivated(const QString& link);

private:
    std::unique_ptr<Ui_Interface_GetInfoOnIP> form;
    Ui_Interface_GetInfoOnIP& ui;
    ActionGetInfoOnIP* action;
    bool isInitializing = true;
};
