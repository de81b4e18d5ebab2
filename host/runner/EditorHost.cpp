/*
 * Answers the property panel's requests for column names with Qt dialogs and filters its log
 * lines. Both choosers look the pin up in columnsByPin, which GraphEditor::open fills before the
 * panel is shown. When the user cancels they hand back the old value and set *confirmed, if given,
 * to false.
 */
#include "EditorHost.h"
#include <QInputDialog>

void EditorHost::addLog(int level, const QString& text) {
    // A higher level is less urgent: with logLevel 4, levels 1 to 4 pass and 5 is dropped.
    if (level <= logLevel) MainUIBackend::addLog(level, text);
}

// With no table known for the pin the user types the name.
QString EditorHost::selectColumn(QWidget* parent, QuorvaneGraph*, const QString& current, int pin, ActionItem*,
                                 bool* confirmed, PinOutMetaData*) {
    const QStringList columns = columnsByPin.value(pin);
    const QString label = QStringLiteral("Column of input pin %1:").arg(pin);
    bool ok = false;
    QString chosen;
    if (columns.isEmpty()) {
        chosen = QInputDialog::getText(parent, QStringLiteral("Column"), label, QLineEdit::Normal, current, &ok);
    } else {
        // indexOf gives -1 for a name the table lacks and max turns that into entry 0; the list is
        // editable, so another name can still be typed.
        chosen = QInputDialog::getItem(parent, QStringLiteral("Column"), label, columns,
                                       std::max(0, int(columns.indexOf(current))), true, &ok);
    }
    if (confirmed) *confirmed = ok;
    return ok ? chosen : current;
}

QStringList EditorHost::selectColumns(QWidget* parent, QuorvaneGraph*, const QStringList& current, int pin,
                                      ActionItem*, bool* confirmed, PinOutMetaData*) {
    QString label = QStringLiteral("Columns of input pin %1, separated by commas:").arg(pin);
    const QStringList columns = columnsByPin.value(pin);
    if (!columns.isEmpty()) label += QStringLiteral("\n(") + columns.join(QStringLiteral(", ")) + QStringLiteral(")");
    bool ok = false;
    const QString text = QInputDialog::getText(parent, QStringLiteral("Columns"), label, QLineEdit::Normal,
                                               current.join(QStringLiteral(",")), &ok);
    if (confirmed) *confirmed = ok;
    if (!ok) return current;
    QStringList out;
    for (const QString& c : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) out << c.trimmed();
    return out;
}
