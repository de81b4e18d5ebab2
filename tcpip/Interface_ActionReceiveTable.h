#pragma once
#include "UpdateClassWidget.h"
#include <memory>

class ActionReceiveTable;
class Ui_Interface_ActionReceiveTable;

// The property panel of "TcpIPReceiveTable". Edits are written into the
// action at once; the port and the debug mode (which adds an input pin)
// announce propertiesChanged, every other edit marks the document.
class Interface_ActionReceiveTable : public UpdateClassWidget {
    Q_OBJECT
public:
    Interface_ActionReceiveTable(QWidget* parent, ActionReceiveTable* action);
    ~Interface_ActionReceiveTable() override;
    void commitDisplayedProperties() override;

private slots:
    void on_lePort_textChanged(const QString& text);
    void on_leNBuffers_textChanged(const QString& text);
    void on_leMinConnection_textChanged(const QString& text);
    void on_cbDebugMode_clicked(bool checked);
    void on_cbLimitToOne_clicked(bool checked);
    void on_sbTimeOutRead_valueChanged(int value);
    void on_sbTimeOutConnect_valueChanged(int value);
    void on_sbNewConnectionTimeOut_valueChanged(int value);

private:
    std::unique_ptr<Ui_Interface_ActionReceiveTable> form;
    Ui_Interface_ActionReceiveTable& ui;
    ActionReceiveTable* action;
    bool isInitializing = true;
};
