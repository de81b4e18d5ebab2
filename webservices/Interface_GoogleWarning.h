#pragma once
#include <QDialog>
#include <memory>

class Ui_Interface_GoogleWarning;

// The map service's terms of use, shown modally before a Google service is chosen.
class Interface_GoogleWarning : public QDialog {
    Q_OBJECT
public:
    explicit Interface_GoogleWarning(QWidget* parent);
    ~Interface_GoogleWarning() override;

private slots:
    void on_pbOK_clicked();

private:
    std::unique_ptr<Ui_Interface_GoogleWarning> form;
};
