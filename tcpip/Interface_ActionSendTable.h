#pragma once
#include "UpdateClassWidget.h"
#include <memory>

class ActionSendTable;
class Ui_Interface_ActionSendTable;

// The property panel of "TcpIPSendTable". Every edit is written into the
// action at once and marks the document; switching between one destination
// and a table of destinations also changes the action's input pins.
class Interface_ActionSendTable : public UpdateClassWidget {
    Q_OBJECT
public:
    Interface_ActionSendTable(QWidget* parent, ActionSendTable* action);
    ~Interface_ActionSendTable() override;
    void commitDisplayedProperties() override;

private slots:
    void on_leServerName_textChanged(const QString& text);
    void on_lePort_textChanged(const QString& text);
    void on_pbSelectionCol_clicked();
    void on_pbDestinationCol_clicked();
    void on_pbPortCol_clicked();
    void on_pbValueCol_clicked();
    void on_rbOneDestination_clicked();
    void on_rbManyDestinations_clicked();
    void on_sbNMaxRetry_valueChanged(int value);
    void on_sbWaitBeforeReConnection_valueChanged(int value);
    void on_sbTimeOutConnection_valueChanged(int value);
    void on_sbTimeOut_valueChanged(int value);
    void on_rbProcessAllColumns_clicked();
    void on_rbProcessSelectedColumns_clicked();
    void on_pbColumnSelectionList_clicked();
    void on_cbCheckNameCollision_clicked(bool checked);
    void on_cbCompress_clicked(bool checked);
    void on_rbWriteAllRows_clicked();
    void on_rbWriteSelectedRows_clicked();
    void on_pbTestVar_clicked();
    void on_leEqualValue_textChanged(const QString& text);
    void on_sbNThread_valueChanged(int value);
    void on_sbNBlock_valueChanged(int value);
    void on_sbBlockSize_valueChanged(int value);

private:
    void setDestinationMode(bool one);
    // Stores a changed thread count; each compression thread holds a block,
    // so the cache is raised to keep two more than there are threads.
    void storeThreadCount(int value);

    std::unique_ptr<Ui_Interface_ActionSendTable> form;
    Ui_Interface_ActionSendTable& ui;
    ActionSendTable* action;
    bool isInitializing = true;
};
