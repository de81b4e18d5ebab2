#pragma once
#include "UpdateClassWidget.h"
#include <memory>

class Ui_Interface_ActionWebReply;

class ActionWebReply;

// The property panel of "WebReply". Every edit marks the document, except
// the status column's name, which changes the output columns and announces
// propertiesChanged. Texts are stored as typed.
class Interface_ActionWebReply : public UpdateClassWidget {
    Q_OBJECT
public:
    Interface_ActionWebReply(QWidget* parent, ActionWebReply* action);
    ~Interface_ActionWebReply() override;
    void commitDisplayedProperties() override;

private slots:
    void on_pbSocket_clicked();
    void on_pbData_clicked();
    void on_cmbProtocol_currentIndexChanged(int index);
    void on_cmbEncoding_currentIndexChanged(int index);
    void on_cmbMimeType_editTextChanged(const QString& text);
    void on_rbWriteAllRows_clicked();
    void on_rbWriteSelectedRows_clicked();
    void on_pbTestVar_clicked();
    void on_leEqualValue_textChanged(const QString& text);
    void on_leStatusName_textChanged(const QString& text);

private:
    std::unique_ptr<Ui_Interface_ActionWebReply> form;
    Ui_Interface_ActionWebReply& ui;
    ActionWebReply* action;
    bool isInitializing = true;
};
