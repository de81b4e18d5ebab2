/*
 * Fills a dialog with a terms page read from the program's embedded resources; if that cannot be
 * opened, the dialog still appears, without the page's text.
 */
#include "Interface_GoogleWarning.h"
#include "ui_Interface_GoogleWarning.h"
#include <QFile>

Interface_GoogleWarning::Interface_GoogleWarning(QWidget* parent)
    : QDialog(parent), form(new Ui_Interface_GoogleWarning) {
    form->setupUi(this);
    QFile terms(QStringLiteral(":/EmailSMS/google_warning.html"));
    if (terms.open(QIODevice::ReadOnly)) form->text->setHtml(QString::fromUtf8(terms.readAll()));
}

Interface_GoogleWarning::~Interface_GoogleWarning() = default;

void Interface_GoogleWarning::on_pbOK_clicked() { close(); }
