// EnhancedTableDelegate: the editor of each kind of column, the values it
// reads and writes, the clicks it handles itself, and what it paints
// (painted into an image and read back by pixel).
#include "EnhancedTableDelegate.h"

#include "../support/QtTestApp.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <cmath>
#include <memory>

// Puts values into a two-row model and hands the indexes straight to the delegate, with no view
// between them. DelegateTest holds the model and the delegate, and its helpers wrap single
// delegate calls, so a test plays the view's part: createEditor first, then setEditorData, then
// setModelData. The colour dialog is replaced by an override that answers from fields set
// beforehand. Painted cells start as a white image, and the checks then ask which pixels changed
// and to what colour.
QUORVANE_TEST_APP(QApplication);

namespace {

// The order gives the column numbers. Count comes last because it serves as the model's width,
// here 9.
enum Column { Check, Double, Int, Combo, Color, Date, Bar, Plain, EmptyCombo, Count };

// The delegate with its colour dialog scripted.
class Delegate : public EnhancedTableDelegate {
public:
    // Plain is in none of the lists, so it falls back to Qt's own handling. Choice columns and
    // item lists pair up by position, which leaves EmptyCombo without items.
    Delegate()
        : EnhancedTableDelegate({Check}, {Double}, {Int}, ComboBoxColumns{{Combo, EmptyCombo}, {{"a", "bbbb", "cc"}, {}}},
                                {Color}, {Date}, {Bar}) {}
    bool colorConfirmed = false;
    QRgb colorAnswer = 0;
    int colorDialogs = 0;
    // Fills in the answer even when the dialog counts as cancelled, so a delegate that ignored the
    // return value would store the colour and fail the click test.
    bool chooseColor(QRgb, QRgb* chosen) override {
        ++colorDialogs;
        *chosen = colorAnswer;
        return colorConfirmed;
    }
    // The choice editor now in use, or null once its value is written or the widget is destroyed.
    QComboBox* open() const { return openCombo; }
};

// Editors made here are children of parent but are also held by unique_ptr locals of a test. Those
// go before the fixture's members, and a dying widget leaves its parent's list, so nothing is
// deleted twice.
class DelegateTest : public ::testing::Test {
protected:
    QStandardItemModel model{2, Count};
    Delegate delegate;
    QWidget parent;

    QModelIndex at(int row, int col) { return model.index(row, col); }
    // QStandardItem keeps DisplayRole and EditRole as one value, so what is set here by default is
    // also what a read of EditRole returns.
    void set(int row, int col, const QVariant& v, int role = Qt::DisplayRole) { model.setData(at(row, col), v, role); }
    // Needs an earlier set() on the same cell: the model creates its items on demand, and item()
    // returns null for a cell that was never given a value.
    void readOnly(int row, int col) { model.item(row, col)->setEditable(false); }
    bool mouse(QEvent::Type type, Qt::MouseButton button, const QModelIndex& index) {
        // In Qt the buttons held during a release no longer include the one being released, hence
        // NoButton there.
        QMouseEvent e(type, QPointF(5, 5), button, type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                      Qt::NoModifier);
        QStyleOptionViewItem opt;
        return delegate.editorEvent(&e, &model, opt, index);
    }
    // Makes the editor for row 0 without loading a value; that takes a separate setEditorData
    // call, as in a view.
    std::unique_ptr<QWidget> editor(int col) {
        QStyleOptionViewItem opt;
        return std::unique_ptr<QWidget>(delegate.createEditor(&parent, opt, at(0, col)));
    }
    QImage paint(const QModelIndex& index, int width, int height = 30, QStyle::State extra = {}) {
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        QStyleOptionViewItem opt;
        opt.rect = QRect(0, 0, width, height);
        opt.state = QStyle::State_Enabled | extra;
        opt.font = QApplication::font();
        opt.fontMetrics = QFontMetrics(opt.font);
        delegate.paint(&p, opt, index);
        // Painting has to be finished before the image is handed out, since a painter must not
        // stay active on a device that goes away.
        p.end();
        return image;
    }
};

// True when the cell drew nothing at all: a single pixel other than opaque white is enough to make
// it false.
bool isBlank(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255)) return false;
    return true;
}

TEST_F(DelegateTest, PopupWidthsFollowTheLongestItem) {
    // The expected widths count 7 pixels a character: "bbbb" is the longest item with 4, giving
    // 28, and an empty list gives 0.
    EXPECT_EQ(delegate.popupWidths(), (QVector<int>{28, 0}));
    // New lists replace the old ones whole, so one width remains: 10 characters, 70 pixels.
    delegate.setComboBoxes({{Combo}, {{"abcdefghij"}}});
    EXPECT_EQ(delegate.popupWidths(), QVector<int>{70});
}

TEST_F(DelegateTest, EachKindOfColumnGetsItsEditor) {
    // A check box is toggled by the click itself, and a choice without items has nothing to offer,
    // so neither opens an editor.
    EXPECT_EQ(editor(Check), nullptr);
    EXPECT_EQ(editor(EmptyCombo), nullptr);
    auto d = editor(Double);
    auto* ds = qobject_cast<QDoubleSpinBox*>(d.get());
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->minimum(), 0.0);
    EXPECT_EQ(ds->maximum(), 300.0);
    auto i = editor(Int);
    auto* is = qobject_cast<QSpinBox*>(i.get());
    ASSERT_NE(is, nullptr);
    EXPECT_EQ(is->maximum(), 300);
    auto c = editor(Combo);
    auto* cb = qobject_cast<QComboBox*>(c.get());
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(cb->count(), 3);
    EXPECT_EQ(cb->itemText(1), "bbbb");
    // The 28 is the entry of popupWidths() for this column, which keeps the popup wide enough for
    // its longest item.
    EXPECT_EQ(cb->styleSheet(), "QComboBox QAbstractItemView { min-width: 28px;}");
    auto t = editor(Date);
    auto* de = qobject_cast<QDateTimeEdit*>(t.get());
    ASSERT_NE(de, nullptr);
    EXPECT_EQ(de->displayFormat(), "dd/M/yyyy");
    EXPECT_TRUE(de->calendarPopup());
    set(0, Plain, "text");
    auto p = editor(Plain);
    EXPECT_NE(qobject_cast<QLineEdit*>(p.get()), nullptr);
}

TEST_F(DelegateTest, EditorsReadAndWriteTheirValues) {
    set(0, Int, 12.7);
    // 12.7 arrives in the whole-number editor as 12: the fraction is cut off, not rounded to 13.
    auto i = editor(Int);
    delegate.setEditorData(i.get(), at(0, Int));
    EXPECT_EQ(static_cast<QSpinBox*>(i.get())->value(), 12);
    static_cast<QSpinBox*>(i.get())->setValue(40);
    delegate.setModelData(i.get(), &model, at(0, Int));
    EXPECT_EQ(at(0, Int).data(Qt::EditRole), QVariant(40));

    set(0, Combo, 2);
    // A choice cell holds the position of its item, not the text, so 2 stands for "cc".
    auto c = editor(Combo);
    delegate.setEditorData(c.get(), at(0, Combo));
    EXPECT_EQ(static_cast<QComboBox*>(c.get())->currentIndex(), 2);
    // Loading the editor makes it the open one; writing its value back below clears that again.
    EXPECT_EQ(delegate.open(), c.get());
    static_cast<QComboBox*>(c.get())->setCurrentIndex(1);
    delegate.setModelData(c.get(), &model, at(0, Combo));
    EXPECT_EQ(at(0, Combo).data(), QVariant(1));
    EXPECT_EQ(delegate.open(), nullptr);

    // Text in the form dd/M/yyyy is understood, so "07/3/2015" is 7 March. Anything else, ISO
    // dates and empty text included, shows today.
    struct DateCase {
        const char* text;
        QDate shown;
    } dates[] = {{"07/3/2015", QDate(2015, 3, 7)}, {"2015-03-07", QDate::currentDate()}, {"", QDate::currentDate()}};
    for (const auto& dc : dates) {
        SCOPED_TRACE(dc.text);
        set(0, Date, dc.text);
        // A new editor for each text, so that no date can be left over from the case before.
        auto d = editor(Date);
        delegate.setEditorData(d.get(), at(0, Date));
        EXPECT_EQ(static_cast<QDateTimeEdit*>(d.get())->date(), dc.shown);
    }
}

TEST_F(DelegateTest, ClicksOnCheckBoxAndColourCells) {
    QSignalSpy clicked(&delegate, &EnhancedTableDelegate::cbClicked);
    QSignalSpy right(&delegate, &EnhancedTableDelegate::rightClickPressed);
    set(0, Check, false);
    // True means that the delegate has dealt with the press itself. The value flips on the press,
    // not on the release, and each flip emits cbClicked once.
    EXPECT_TRUE(mouse(QEvent::MouseButtonPress, Qt::LeftButton, at(0, Check)));
    EXPECT_EQ(at(0, Check).data().toBool(), true);
    EXPECT_TRUE(mouse(QEvent::MouseButtonPress, Qt::LeftButton, at(0, Check)));
    EXPECT_EQ(at(0, Check).data().toBool(), false);
    EXPECT_EQ(clicked.count(), 2);
    // A read-only cell toggles nothing.
    set(1, Check, false);
    readOnly(1, Check);
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, at(1, Check));
    EXPECT_EQ(at(1, Check).data().toBool(), false);
    EXPECT_EQ(clicked.count(), 2);

    set(0, Color, int(qRgba(1, 2, 3, 4)), Qt::UserRole);
    // The present colour was stored under UserRole, so EditRole is still empty here and shows
    // whether the delegate has written a choice.
    delegate.colorAnswer = qRgba(10, 20, 30, 40);
    delegate.colorConfirmed = false;
    EXPECT_TRUE(mouse(QEvent::MouseButtonPress, Qt::LeftButton, at(0, Color)));
    EXPECT_FALSE(at(0, Color).data(Qt::EditRole).isValid());  // cancelled: unchanged
    delegate.colorConfirmed = true;
    EXPECT_TRUE(mouse(QEvent::MouseButtonPress, Qt::LeftButton, at(0, Color)));
    EXPECT_EQ(at(0, Color).data(Qt::EditRole), QVariant(int(qRgba(10, 20, 30, 40))));
    // The cancelled dialog counts too. The same number after the right click below proves that no
    // third one was opened.
    EXPECT_EQ(delegate.colorDialogs, 2);

    // A right click reports its row and opens nothing.
    set(1, Color, 0, Qt::UserRole);
    mouse(QEvent::MouseButtonPress, Qt::RightButton, at(1, Color));
    ASSERT_EQ(right.count(), 1);
    // The first argument of the signal is the row of the cell.
    EXPECT_EQ(right.at(0).at(0).toInt(), 1);
    EXPECT_EQ(delegate.colorDialogs, 2);
    // Releases are taken everywhere; an invalid index takes everything.
    EXPECT_TRUE(mouse(QEvent::MouseButtonRelease, Qt::LeftButton, at(0, Plain)));
    EXPECT_TRUE(mouse(QEvent::MouseButtonPress, Qt::LeftButton, QModelIndex()));
}

TEST_F(DelegateTest, AClosedComboEditorIsNotTouched) {
    set(0, Combo, 0);
    auto c = editor(Combo);
    delegate.setEditorData(c.get(), at(0, Combo));
    c.reset();  // the view destroys the editor on Escape
    EXPECT_EQ(delegate.open(), nullptr);
    // A click on another choice cell after the editor has gone must still be answered, without
    // reaching for the destroyed widget.
    EXPECT_TRUE(mouse(QEvent::MouseButtonRelease, Qt::LeftButton, at(1, Combo)));
}

TEST_F(DelegateTest, ChoiceCellsShowTheirItemOrDashes) {
    // Its sole item is "--", so painting item 0 with it yields the exact picture that the delegate
    // under test must draw for a position outside its list.
    Delegate dashes;
    dashes.setComboBoxes({{Combo}, {{"--"}}});
    set(0, Combo, 0);
    // Called on the spot, while the cell still holds 0; the loop below overwrites that value.
    auto reference = [&] {
        QImage image(120, 30, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        QStyleOptionViewItem opt;
        opt.rect = QRect(0, 0, 120, 30);
        opt.state = QStyle::State_Enabled;
        opt.font = QApplication::font();
        dashes.paint(&p, opt, at(0, Combo));
        return image;
    }();
    // Positions 0 to 2 exist, so 3 is the first one past the end.
    for (int outside : {5, -1, 3}) {
        SCOPED_TRACE(outside);
        set(0, Combo, outside);
        EXPECT_EQ(paint(at(0, Combo), 120), reference);
    }
    set(0, Combo, 1);
    // Guards against a delegate that draws dashes for everything.
    EXPECT_NE(paint(at(0, Combo), 120), reference);
    set(0, Combo, QVariant());
    EXPECT_TRUE(isBlank(paint(at(0, Combo), 120)));
}

TEST_F(DelegateTest, CheckBoxesOnlyInEditableCells) {
    set(0, Check, true);
    const QImage editable = paint(at(0, Check), 60);
    EXPECT_FALSE(isBlank(editable));
    // Starts at the image width and sinks to the smallest x of a pixel that is not white. The
    // blank check above ensures that there is one.
    int leftmost = 60;
    for (int y = 0; y < editable.height(); ++y)
        for (int x = 0; x < editable.width(); ++x)
            if (editable.pixel(x, y) != qRgb(255, 255, 255)) leftmost = std::min(leftmost, x);
    EXPECT_GE(leftmost, EnhancedTableDelegate::kCheckBoxOffset);
    set(1, Check, true);
    readOnly(1, Check);
    EXPECT_TRUE(isBlank(paint(at(1, Check), 60)));
}

// Columns of the bar's colour along the middle line of the cell.
QString barLine(const QImage& image) {
    // One letter for each pixel of the middle row: r for pure red, g for pure green, a dot for any
    // other colour, blended edges and text included.
    QString s;
    const int y = image.height() / 2;
    for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        s += p == qRgb(255, 0, 0) ? 'r' : p == qRgb(0, 255, 0) ? 'g' : '.';
    }
    return s;
}

TEST_F(DelegateTest, BarsRunFromZeroTowardTheValue) {
    struct Case {
        const char* what;
        int row;
        // min is stored under UserRole, max under UserRole + 1 and the value under the display
        // role.
        double min, max, value;
        int width;
        int from, to;  // inclusive; from > to: no bar
    } cases[] = {
        // 157 pixels: 47 for the number, the bar area from 52, 100 wide.
        {"half of 0..100", 0, 0, 100, 50, 157, 52, 101},
        {"left of the middle", 0, -100, 100, -50, 157, 77, 101},
        {"odd rows in green", 1, 0, 100, 100, 157, 52, 151},
        {"zero", 0, 0, 100, 0, 157, 1, 0},
        {"empty range", 0, 5, 5, 3, 157, 1, 0},
        {"unbounded range", 0, 0, INFINITY, 3, 157, 1, 0},
        {"not a number", 0, 0, 100, NAN, 157, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set(c.row, Bar, c.value);
        set(c.row, Bar, c.min, Qt::UserRole);
        set(c.row, Bar, c.max, Qt::UserRole + 1);
        set(c.row, Bar, QBrush(Qt::white), Qt::BackgroundRole);
        const QString line = barLine(paint(at(c.row, Bar), c.width));
        QString expected(c.width, '.');
        const char colour = c.row % 2 == 0 ? 'r' : 'g';
        // For -50 in -100..100, zero lies 50 pixels into the bar area, at x 102, and the value 25
        // pixels in, at x 77, so 77 to 101 are coloured. With from 1 and to 0 the loop does not
        // run and the line stays all dots.
        for (int x = c.from; x <= c.to; ++x) expected[x] = colour;
        EXPECT_EQ(line.toStdString(), expected.toStdString());
    }
}

TEST_F(DelegateTest, TheNumberOfABarTakesThirtyPercentUpTo150Pixels) {
    // 30 percent of 200 is 60; of 600 it would be 180, which is held at 150.
    for (auto wt : {std::pair<int, int>{200, 60}, {600, 150}}) {
        SCOPED_TRACE(wt.first);
        set(0, Bar, 1.0);
        set(0, Bar, 0.0, Qt::UserRole);
        set(0, Bar, 0.0, Qt::UserRole + 1);  // no bar: only the background is filled
        set(0, Bar, QBrush(Qt::blue), Qt::BackgroundRole);
        const QImage image = paint(at(0, Bar), wt.first);
        // The number is drawn right-aligned in its part; the rest is background.
        int rightmostText = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != qRgb(0, 0, 255)) rightmostText = std::max(rightmostText, x);
        // The last text pixel must lie inside the number's part and within 12 pixels of its right
        // edge: 48 to 59 for the narrow cell, 138 to 149 for the wide one.
        EXPECT_LT(rightmostText, wt.second);
        EXPECT_GE(rightmostText, wt.second - 12);
    }
}

TEST_F(DelegateTest, NumbersAreRightAlignedAndColoursFilled) {
    set(0, Int, 7);
    const QImage number = paint(at(0, Int), 200);
    int leftmost = 200;
    for (int y = 0; y < number.height(); ++y)
        for (int x = 0; x < number.width(); ++x)
            if (number.pixel(x, y) != qRgb(255, 255, 255)) leftmost = std::min(leftmost, x);
    EXPECT_GT(leftmost, 150);
    set(0, Color, QColor(Qt::darkCyan));
    const QImage colour = paint(at(0, Color), 50);
    // Two opposite corners of the 50 by 30 cell show that the colour fills it to the edges,
    // without a margin.
    EXPECT_EQ(colour.pixel(0, 0), QColor(Qt::darkCyan).rgb());
    EXPECT_EQ(colour.pixel(49, 29), QColor(Qt::darkCyan).rgb());
    EXPECT_TRUE(isBlank(paint(QModelIndex(), 50)));
}

}  // namespace
