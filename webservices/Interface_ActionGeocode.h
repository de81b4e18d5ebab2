#pragma once
#include "UpdateClassWidget.h"
#include <memory>

class Ui_Interface_ActionGeocode;

class ActionGeocode;

// The property panel of "Geocode". Spin boxes and the key fields mark the
// document; edits that may change the output columns announce
// propertiesChanged. Leaving Geocode Farm for a Google service first shows
// the Google terms of use.
class Interface_ActionGeocode : public UpdateClassWidget {
    Q_OBJECT
public:
    Interface_ActionGeocode(QWidget* parent, ActionGeocode* action);
    ~Interface_ActionGeocode() override;
    void commitDisplayedProperties() override;
    // Shows the key label, the private-key widgets and the logo of the chosen service.
    void refreshServerWidgets();

private slots:
    void on_pbAddress_clicked();
    void on_pbLatitude_clicked();
    void on_pbLongitude_clicked();
    void on_dsbMaxTroughput_valueChanged(double value);
    void on_sbNMaxRetry_valueChanged(int value);
    void on_sbWaitBeforeReConnection_valueChanged(int value);
    void on_sbTimeOut_valueChanged(int value);
    void on_leKey_editingFinished();
    void on_lePrivate_editingFinished();
    void on_lePrefix_editingFinished();
    void on_rbWriteAllRows_clicked();
    void on_rbWriteSelectedRows_clicked();
    void on_pbTestVar_clicked();
    void on_leEqualValue_editingFinished();
    void on_cmbTask_currentIndexChanged(int index);
    void on_cmbServer_currentIndexChanged(int index);
    void on_labelPoweredBy_linkActivated(const QString& link);

private:
    void showTerms();

    std::unique_ptr<Ui_Interface_ActionGeocode> form;
    Ui_Interface_ActionGeocode& ui;
    ActionGeocode* action;
    bool isInitializing = true;
};
