#pragma once
#include "ComboBoxColumns.h"
#include <QItemDelegate>
#include <QList>
#include <QPointer>
#include <QVector>

class QComboBox;

// An item delegate for the panels' table views. Each list names the columns
// of one kind, painted and edited in a way of its own: check boxes (no
// editor, a click on an editable cell toggles), right-aligned numbers with
// spin boxes, the text of a choice with a combo box that drops down on the
// first click, a colour fill edited with the colour dialog, a date with a
// calendar, and a bar from the user-role minimum to the user-role + 1
// maximum. Other columns behave as in QItemDelegate. Subclasses add editors
// of their own and hand the rest to this class.
class EnhancedTableDelegate : public QItemDelegate {
    Q_OBJECT
public:
    EnhancedTableDelegate(QList<int> checkBoxColumns, QList<int> doubleColumns, QList<int> intColumns,
                          ComboBoxColumns comboBoxes, QList<int> colorColumns = {}, QList<int> dateColumns = {},
                          QList<int> barColumns = {});
    ~EnhancedTableDelegate() override;

    // Replaces the choice columns; each pop-up list is made 7 pixels per
    // character of its longest item wide.
    void setComboBoxes(ComboBoxColumns comboBoxes);
    const QVector<int>& popupWidths() const { return comboPopupWidths; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    static constexpr int kCheckBoxOffset = 15;  // pixels the check box is moved to the right
    static const char* const kDateFormat;

signals:
    void rightClickPressed(int row);
    void cbClicked();

protected:
    static bool isValid(const QModelIndex& index);
    // The colour dialog; a subclass or a test may stand in for it. False when cancelled.
    virtual bool chooseColor(QRgb current, QRgb* chosen);

    QList<int> checkBoxColumns;
    QList<int> doubleColumns;
    QList<int> intColumns;
    QList<int> colorColumns;
    QList<int> dateColumns;
    QList<int> barColumns;
    int intMaximum = 300;
    double doubleMaximum = 300.0;
    ComboBoxColumns comboBoxes;
    QVector<int> comboPopupWidths;
    // The combo-box editor showing the model's value; QPointer: it becomes
    // null when the view destroys the editor first (Escape).
    mutable QPointer<QComboBox> openCombo;

private:
    void paintBar(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
};
