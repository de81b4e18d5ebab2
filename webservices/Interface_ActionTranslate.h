#pragma once
#include "UpdateClassWidget.h"
#include <memory>

class QComboBox;
class Ui_Interface_ActionTranslate;

class ActionTranslate;

// The property panel of "GTranslate". Spin boxes and the key mark the
// document; edits that may change the output columns announce
// propertiesChanged.
class Interface_ActionTranslate : public UpdateClassWidget {
    Q_OBJECT
public:
    Interface_ActionTranslate(QWidget* parent, ActionTranslate* action);
    ~Interface_ActionTranslate() override;
    void commitDisplayedProperties() override;
    // Appends the languages (after "AUTO" for the source) and selects `code`.
    void fillLanguageCombo(QComboBox* combo, const QString& code, bool withAuto);

private slots:
    void on_pbText_clicked();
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
    void on_cmbSource_currentIndexChanged(int index);
    void on_cmbDestination_currentIndexChanged(int index);

private:
    std::unique_ptr<Ui_Interface_ActionTranslate> form;
    Ui_Interface_ActionTranslate& ui;
    ActionTranslate* action;
    bool isInitializing = true;
};
