#pragma once
#include "UpdateClassWidget.h"
#include <memory>

class Ui_Interface_ActionWebServer;

class ActionWebServer;

// The property panel of "NaiveIPServer". The port and the protocol decide
// the server's columns and announce propertiesChanged; the other edits mark
// the document.
class Interface_ActionWebServer : public UpdateClassWidget {
    Q_OBJECT
public:
    Interface_ActionWebServer(QWidget* parent, ActionWebServer* action);
    ~Interface_ActionWebServer() override;
    void commitDisplayedProperties() override;

private slots:
    void on_leAcceptPort_textChanged(const QString& text);
    void on_cmbProtocol_currentIndexChanged(int index);
    void on_sbBufferSize_valueChanged(int value);
    void on_cbEnableSupervisor_clicked(bool checked);
    void on_sbPortSupervisor_valueChanged(int value);
    void on_lePasswordSupervisor_editingFinished();

private:
    std::unique_ptr<Ui_Interface_ActionWebServer> form;
    Ui_Interface_ActionWebServer& ui;
    ActionWebServer* action;
    bool isInitializing = true;
};
