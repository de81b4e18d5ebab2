/*
 * Paints and edits table cells according to the list that names their column; a column in none of
 * the lists is left to QItemDelegate. createEditor, setEditorData and setModelData test the lists
 * in the same order, so the casts in the latter two meet the editor type that the first one made.
 * Numbers, choices, checks and dates are read from the display role and stored through the edit
 * role, so the model has to connect the two. Choice columns also share openCombo: filling the
 * editor sets it, the mouse release drops its list down, and storing the value clears it.
 */
#include "EnhancedTableDelegate.h"
#include <QAbstractItemModel>
#include <QColorDialog>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSpinBox>
#include <algorithm>
#include <cmath>

// The day has two digits, the month one or two: 5 March 2024 is "05/3/2024". The date editor shows
// this form and setEditorData parses it, so the model's display text must have it too.
const char* const EnhancedTableDelegate::kDateFormat = "dd/M/yyyy";

EnhancedTableDelegate::EnhancedTableDelegate(QList<int> checkBoxColumns, QList<int> doubleColumns,
                                             QList<int> intColumns, ComboBoxColumns comboBoxes,
                                             QList<int> colorColumns, QList<int> dateColumns, QList<int> barColumns)
    : checkBoxColumns(std::move(checkBoxColumns)),
      doubleColumns(std::move(doubleColumns)),
      intColumns(std::move(intColumns)),
      colorColumns(std::move(colorColumns)),
      dateColumns(std::move(dateColumns)),
      barColumns(std::move(barColumns)) {
    // Through the setter, so that the pop-up widths are computed together with the lists.
    setComboBoxes(std::move(comboBoxes));
}

EnhancedTableDelegate::~EnhancedTableDelegate() = default;

// Keeps comboPopupWidths parallel to the item lists, which createEditor relies on when it uses one
// position for both. A longest item of 12 characters gives 84, an empty list 0.
void EnhancedTableDelegate::setComboBoxes(ComboBoxColumns boxes) {
    comboBoxes = std::move(boxes);
    comboPopupWidths.clear();
    for (const QStringList& items : comboBoxes.items) {
        int longest = 0;
        for (const QString& item : items) longest = std::max(longest, int(item.size()));
        comboPopupWidths << 7 * longest;
    }
}

bool EnhancedTableDelegate::isValid(const QModelIndex& index) {
    return index.row() >= 0 && index.column() >= 0 && index.model();
}

// A cancelled dialog returns an invalid colour; *chosen is then left untouched. The alpha channel
// is offered because the whole ARGB value is stored.
bool EnhancedTableDelegate::chooseColor(QRgb current, QRgb* chosen) {
    const QColor c = QColorDialog::getColor(QColor::fromRgba(current), nullptr, QString(),
                                            QColorDialog::ShowAlphaChannel);
    if (!c.isValid()) return false;
    *chosen = c.rgba();
    return true;
}

QWidget* EnhancedTableDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const {
    if (!isValid(index)) return QItemDelegate::createEditor(parent, option, index);
    const int col = index.column();
    // No editor is needed here: editorEvent toggles the value on the press itself.
    if (checkBoxColumns.contains(col)) return nullptr;
    if (doubleColumns.contains(col)) {
        auto* box = new QDoubleSpinBox(parent);
        // The upper bound is a protected member that a subclass can change; negative numbers
        // cannot be entered.
        box->setRange(0.0, doubleMaximum);
        return box;
    }
    if (intColumns.contains(col)) {
        auto* box = new QSpinBox(parent);
        box->setRange(0, intMaximum);
        return box;
    }
    const int k = comboBoxes.columns.indexOf(col);
    if (k >= 0) {
        const QStringList items = comboBoxes.items.value(k);
        // With nothing to choose from, the cell stays without an editor.
        if (items.isEmpty()) return nullptr;
        auto* combo = new QComboBox(parent);
        combo->setStyleSheet(QStringLiteral("QComboBox QAbstractItemView { min-width: %1px;}")
                                 .arg(comboPopupWidths.value(k)));
        combo->addItems(items);
        return combo;
    }
    if (dateColumns.contains(col)) {
        auto* edit = new QDateTimeEdit(parent);
        edit->setDisplayFormat(QLatin1String(kDateFormat));
        edit->setCalendarPopup(true);
        return edit;
    }
    return QItemDelegate::createEditor(parent, option, index);
}

// The casts rely on createEditor of this class having made the editor. A subclass with an editor
// of another type in one of these columns must fill and store it itself.
void EnhancedTableDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (!isValid(index)) return QItemDelegate::setEditorData(editor, index);
    const int col = index.column();
    const QVariant value = index.data(Qt::DisplayRole);
    if (doubleColumns.contains(col)) {
        static_cast<QDoubleSpinBox*>(editor)->setValue(value.toDouble());
    } else if (intColumns.contains(col)) {
        // Read as a double and cut, so a display text of "3.7" opens as 3; a text that is no
        // number opens as 0.
        static_cast<QSpinBox*>(editor)->setValue(int(value.toDouble()));
    } else if (comboBoxes.columns.contains(col)) {
        auto* combo = static_cast<QComboBox*>(editor);
        combo->setCurrentIndex(int(value.toDouble()));
        // Remembered for the mouse release that follows the press, where editorEvent opens the
        // list. The member is mutable because this method is const.
        openCombo = combo;
    } else if (dateColumns.contains(col)) {
        const QDate date = QDate::fromString(value.toString(), QLatin1String(kDateFormat));
        // An empty or differently formatted text opens the calendar at the current date.
        static_cast<QDateTimeEdit*>(editor)->setDate(date.isValid() ? date : QDate::currentDate());
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        line->setText(value.toString());
    } else {
        QItemDelegate::setEditorData(editor, index);
    }
}

void EnhancedTableDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    if (!isValid(index)) return QItemDelegate::setModelData(editor, model, index);
    const int col = index.column();
    if (doubleColumns.contains(col)) {
        model->setData(index, static_cast<QDoubleSpinBox*>(editor)->value(), Qt::EditRole);
    } else if (intColumns.contains(col)) {
        model->setData(index, static_cast<QSpinBox*>(editor)->value(), Qt::EditRole);
    } else if (comboBoxes.columns.contains(col)) {
        // The position in the item list is stored, not the text; paint turns it back into the
        // text.
        model->setData(index, static_cast<QComboBox*>(editor)->currentIndex(), Qt::EditRole);
        openCombo = nullptr;
    } else if (dateColumns.contains(col)) {
        model->setData(index, static_cast<QDateTimeEdit*>(editor)->date(), Qt::EditRole);
    } else {
        QItemDelegate::setModelData(editor, model, index);
    }
}

bool EnhancedTableDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) {
    // The event counts as handled, so nothing further happens for an invalid index.
    if (!isValid(index)) return true;
    const int col = index.column();
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->buttons() & Qt::RightButton) {
            emit rightClickPressed(index.row());
            return QItemDelegate::editorEvent(event, model, option, index);
        }
        if (model->flags(index) & Qt::ItemIsEditable) {
            // Sent for a press on an editable cell of any column, and before the value changes, so
            // a receiver still finds the old one in the model.
            emit cbClicked();
            if (checkBoxColumns.contains(col)) {
                model->setData(index, !index.data(Qt::DisplayRole).toBool(), Qt::EditRole);
                return true;
            }
            if (colorColumns.contains(col)) {
                QRgb chosen = 0;
                // The current colour comes from the user role as an int holding the ARGB bits, and
                // the new one is stored the same way: opaque red, 0xffff0000, becomes -65536.
                if (chooseColor(QRgb(index.data(Qt::UserRole).toInt()), &chosen))
                    model->setData(index, int(chosen), Qt::EditRole);
                return true;
            }
        }
        return QItemDelegate::editorEvent(event, model, option, index);
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        // Opening on the release spares the user a second click. The pointer is null when no
        // combo-box editor is open, and then there is nothing to drop down.
        if (comboBoxes.columns.contains(col) && openCombo) openCombo->showPopup();
        return true;
    }
    return QItemDelegate::editorEvent(event, model, option, index);
}

void EnhancedTableDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    if (!isValid(index)) return;
    QStyleOptionViewItem opt = setOptions(index, option);
    const bool selected = opt.state & QStyle::State_Selected;
    if (selected) {
        const QPalette::ColorGroup group = (opt.state & QStyle::State_Enabled)
                                               ? ((opt.state & QStyle::State_Active) ? QPalette::Normal : QPalette::Inactive)
                                               : QPalette::Disabled;
        // Painted first because the check box, choice and colour branches draw without
        // QItemDelegate::paint, which would otherwise supply the highlight.
        painter->fillRect(opt.rect, opt.palette.brush(group, QPalette::Highlight));
    }
    const int col = index.column();
    const QVariant value = index.data(Qt::DisplayRole);

    if (checkBoxColumns.contains(col)) {
        // A read-only or empty cell shows no box, only the highlight if it is selected.
        if (!(index.flags() & Qt::ItemIsEditable) || !value.isValid()) return;
        painter->save();
        QRect box = doCheck(opt, opt.rect, value);
        box.translate(kCheckBoxOffset, 0);
        drawCheck(painter, opt, box, value.toBool() ? Qt::Checked : Qt::Unchecked);
        painter->restore();
        return;
    }
    if (doubleColumns.contains(col) || intColumns.contains(col)) {
        opt.displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
        QItemDelegate::paint(painter, opt, index);
        return;
    }
    const int k = comboBoxes.columns.indexOf(col);
    if (k >= 0) {
        if (!value.isValid()) return;
        const int i = value.toInt();
        const QStringList items = comboBoxes.items.value(k);
        // A position outside the list is shown as "--" instead of being used as an index.
        drawDisplay(painter, opt, opt.rect, i >= 0 && i < items.size() ? items[i] : QStringLiteral("--"));
        return;
    }
    if (colorColumns.contains(col) && value.canConvert<QBrush>()) {
        const QPoint origin = painter->brushOrigin();
        // A patterned or textured brush then starts at the cell's corner. The old origin is put
        // back because the painter goes on to other cells.
        painter->setBrushOrigin(opt.rect.topLeft());
        painter->fillRect(opt.rect, value.value<QBrush>());
        painter->setBrushOrigin(origin);
        return;
    }
    if (barColumns.contains(col)) {
        paintBar(painter, opt, index);
        return;
    }
    QItemDelegate::paint(painter, opt, index);
}

// Splits the cell into the number on the left and the bar on the right. A value that is not a
// number draws neither.
void EnhancedTableDelegate::paintBar(QPainter* painter, const QStyleOptionViewItem& opt,
                                     const QModelIndex& index) const {
    bool ok = false;
    const double v = index.data(Qt::DisplayRole).toDouble(&ok);
    if (!ok || std::isnan(v)) return;
    const QRect r = opt.rect;
    // The number takes 30 percent of the cell, at most 150 pixels: 60 of 200, but 150 of 600.
    const int t = std::min(int(r.width() * 0.3), 150);

    QStyleOptionViewItem number = opt;
    number.rect = QRect(r.x(), r.y(), t, r.height());
    number.displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
    QItemDelegate::paint(painter, number, index);

    const QRect rest(r.x() + t, r.y(), r.width() - t, r.height());
    if (opt.state & QStyle::State_Selected)
        painter->fillRect(rest, opt.palette.brush(QPalette::Highlight));
    else
        painter->fillRect(rest, index.data(Qt::BackgroundRole).value<QBrush>());

    const double min = index.data(Qt::UserRole).toDouble();
    const double max = index.data(Qt::UserRole + 1).toDouble();
    const double range = max - min;
    // An empty or unbounded range has no scale to draw on.
    if (!(range != 0.0) || !std::isfinite(range)) return;
    // Leaves 5 pixels free on both sides of the bar area: a cell 600 wide has t = 150, so the area
    // starts at x + 155 and is 440 wide.
    const int left = r.x() + t + 5;
    const int width = r.width() - t - 10;
    // Beyond this a bar leaves every screen; the bound keeps the int conversions defined.
    auto px = [](double d) { return int(std::max(-1.0e7, std::min(1.0e7, d))); };
    const double length = v / range * width;
    // An infinite value still has its number painted but gets no bar.
    if (!std::isfinite(length)) return;
    int from, to;  // inclusive
    // Positive bars start at the zero point and negative ones end just before it. With a range of
    // -100 to 100 on 200 pixels, 50 covers left + 100 to left + 149, and -50 covers left + 50 to
    // left + 99.
    if (v > 0) {
        from = px(left - min / range * width);
        to = from + px(length) - 1;
    } else {
        from = px((v - min) / range * width + left);
        to = from - px(length) - 1;
    }
    // Zero gives to = from - 1, so no bar; a minimum above the maximum ends here as well.
    if (to < from) return;
    const int top = r.y() + 5, bottom = r.y() + r.height() - 6;
    painter->fillRect(QRect(QPoint(from, top), QPoint(to, bottom)), index.row() % 2 == 0 ? Qt::red : Qt::green);
}
