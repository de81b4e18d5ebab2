// The attachment table of the "SendEmail" panel: the model over the
// action's definitions, the delegate's editors and clicks (the file dialog
// scripted), painting into an image, and adding and removing rows.
#include "ActionSendEmails.h"
#include "AttachmentTableDelegate.h"
#include "AttachmentTableModel.h"
#include "Interface_ActionSendEmails.h"

#include "../support/PanelHarness.h"
#include "../support/QtTestApp.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>

// Tests the attachment table from the inside out: the model alone, then the delegate in a shown
// view, then the whole panel with its add and remove buttons. The definitions live in the action's
// attachments list, and model, delegate and panel are all given a pointer to that one action. A
// cell edit or click changes the list and is reported to the host, whose modified counter lets a
// test tell a change from a click without effect. Each test creates its RecordingHost before the
// action, although it is never passed on.
QUORVANE_TEST_APP(QApplication);

using namespace quorvane_test;

namespace {

using A = ActionSendEmails;
using M = AttachmentTableModel;

// Two opposite rows: row 0 has every attribute set, row 1 has none. Tests that need a row without
// a file use row 1.
const QString kTwo = QStringLiteral(
    "<SendEmail>\n  <Attach id='logo' file=':/img/logo.png' type='image/png' inlineFile='1'/>\n  <Attach/>\n</SendEmail>");

// Reads the action's list directly, past the model, so that a check sees what is stored and not
// what is displayed. A column other than ID and File gives the type.
QStringList column(const A& a, int col) {
    QStringList out;
    for (const AttachmentSpec& s : a.attachments)
        out << (col == M::IdColumn ? s.id : col == M::FileColumn ? s.file : s.type);
    return out;
}

// An empty file is shown as "<Click here!>", and the inline flag comes back as a bool rather than
// as text.
TEST(AttachmentTableModel, ShowsTheDefinitions) {
    RecordingHost host;
    auto action = makeAction<A>(kTwo);
    M model(nullptr, action.get());
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.columnCount(), 4);
    const QVariant expected[2][4] = {{"logo", ":/img/logo.png", "image/png", true},
                                     {"", "<Click here!>", "application/octet-stream", false}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(model.data(model.index(r, c)), expected[r][c]) << r << "," << c;
            // No edit role: editors read the display role.
            EXPECT_FALSE(model.data(model.index(r, c), Qt::EditRole).isValid());
            // The flag's cell is editable as well, although the delegate makes no editor for it
            // and changes it on a click.
            EXPECT_TRUE(model.flags(model.index(r, c)) & Qt::ItemIsEditable);
        }
    const char* headers[] = {"ID", "File", "MIME Type", "InlineFile?"};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(model.headerData(c, Qt::Horizontal).toString(), headers[c]);
        EXPECT_EQ(model.headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString(), headers[c]);
        // Rows have no header text, so a vertical section gives an invalid variant.
        EXPECT_FALSE(model.headerData(c, Qt::Vertical).isValid());
    }
    // Row 2 is one past the end; the model must answer with an invalid variant and not read beyond
    // the list.
    EXPECT_FALSE(model.data(model.index(2, 0)).isValid());
    EXPECT_EQ(host.modified, 0);
}

// Writing a file also sets the ID to the text after the last slash and the type by the suffix.
// "C:/docs/logo.png" turns the ID "mine" into "logo.png" and the type into "image/png", reported
// as one dataChanged from column 0 to column 2. The ID, type and flag columns change only
// themselves, and an equal value changes nothing.
TEST(AttachmentTableModel, WritesEachColumnOnceOnAChange) {
    struct Case {
        const char* what;
        int col;
        QVariant value;
        QStringList ids, files, types;
        bool inlineFile;
        int firstChanged, lastChanged;  // -1: no change
    } cases[] = {
        {"a file sets the ID and the type", M::FileColumn, "C:/docs/logo.png", {"logo.png"}, {"C:/docs/logo.png"},
         {"image/png"}, false, 0, 2},
        {"the same file changes nothing", M::FileColumn, ":/a/old.pdf", {"mine"}, {":/a/old.pdf"}, {"text/x-mine"},
         false, -1, -1},
        {"an unknown or upper-case suffix", M::FileColumn, "dir/PHOTO.JPG", {"PHOTO.JPG"}, {"dir/PHOTO.JPG"},
         {"application/octet-stream"}, false, 0, 2},
        {"backslashes are no folders", M::FileColumn, "C:\\docs\\a.pdf", {"C:\\docs\\a.pdf"}, {"C:\\docs\\a.pdf"},
         {"application/pdf"}, false, 0, 2},
        {"a file without folder", M::FileColumn, "a.zip", {"a.zip"}, {"a.zip"}, {"application/zip"}, false, 0, 2},
        {"the ID", M::IdColumn, "x", {"x"}, {":/a/old.pdf"}, {"text/x-mine"}, false, 0, 0},
        {"any type text", M::TypeColumn, "text/x-own", {"mine"}, {":/a/old.pdf"}, {"text/x-own"}, false, 2, 2},
        {"the inline flag", M::InlineColumn, true, {"mine"}, {":/a/old.pdf"}, {"text/x-mine"}, true, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHost host;
        // This ID and type do not follow from "old.pdf", so a case that should leave them alone
        // fails if they are worked out again.
        auto action = makeAction<A>("<SendEmail><Attach id='mine' file=':/a/old.pdf' type='text/x-mine'/></SendEmail>");
        M model(nullptr, action.get());
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // setData returns true for an unchanged value too; whether anything happened shows only in
        // the signal and in the host's counter.
        EXPECT_TRUE(model.setData(model.index(0, c.col), c.value, Qt::EditRole));
        EXPECT_EQ(column(*action, M::IdColumn), c.ids);
        EXPECT_EQ(column(*action, M::FileColumn), c.files);
        EXPECT_EQ(column(*action, M::TypeColumn), c.types);
        EXPECT_EQ(action->attachments[0].inlineFile, c.inlineFile);
        const bool changes = c.firstChanged >= 0;
        EXPECT_EQ(host.modified, changes ? 1 : 0);
        // Must stop the test on a mismatch, because the lines below take the first recorded signal
        // and an empty spy has none.
        ASSERT_EQ(changed.count(), changes ? 1 : 0);
        if (changes) {
            EXPECT_EQ(changed[0][0].toModelIndex(), model.index(0, c.firstChanged));
            EXPECT_EQ(changed[0][1].toModelIndex(), model.index(0, c.lastChanged));
            // Written again: nothing more.
            model.setData(model.index(0, c.col), c.value, Qt::EditRole);
            EXPECT_EQ(host.modified, 1);
        }
    }
    RecordingHost host;
    auto action = makeAction<A>(kTwo);
    M model(nullptr, action.get());
    // Writes are taken for the edit role and a valid index; both calls here must leave the list
    // and the counter as they were.
    EXPECT_FALSE(model.setData(model.index(0, 0), "x", Qt::DisplayRole));
    EXPECT_FALSE(model.setData(QModelIndex(), "x", Qt::EditRole));
    EXPECT_EQ(action->attachments[0].id, "logo");
    EXPECT_EQ(host.modified, 0);
}

// The delegate with its file dialog scripted.
class Delegate : public AttachmentTableDelegate {
public:
    using AttachmentTableDelegate::AttachmentTableDelegate;
    // The path the dialog will return. Left empty, it stands for Cancel.
    QString answer;
    // One entry for each opening of the dialog, so an empty list proves that it did not open.
    QStringList startPaths;
    // Takes the place of the modal dialog, which would wait for a user and stop the test run.
    QString chooseFile(const QString& start) override {
        startPaths << start;
        return answer;
    }
    // Shows the tests which type editor the delegate holds as open, null for none.
    QComboBox* open() const { return openTypeCombo; }
};

// Members are destroyed in reverse order of declaration, so the delegate goes before the view it
// was built with, and the model before the action it points to. Keep that order when adding
// members.
class AttachmentDelegateTest : public ::testing::Test {
protected:
    RecordingHost host;
    QTemporaryDir dataDir;
    GlobalParameters context;
    std::unique_ptr<A> action;
    std::unique_ptr<M> model;
    QTableView view;
    std::unique_ptr<Delegate> delegate;

    void SetUp() override {
        host.pixels = 9;
        // A leading ":" in a stored file stands for this folder: ":/img/logo.png" opens the dialog
        // at img/logo.png below it.
        context.dataDir = dataDir.path();
        XMLNode node = XMLNode::parseString(kTwo);
        action = std::make_unique<A>(node, &context);
        model = std::make_unique<M>(nullptr, action.get());
        view.setModel(model.get());
        delegate = std::make_unique<Delegate>(&view, action.get());
        view.setItemDelegate(delegate.get());
        view.resize(700, 200);
        view.show();
        // Handles the pending show and layout events, so that the view is ready when a test opens
        // an editor in it.
        QCoreApplication::processEvents();
    }
    // Takes the delegate and the model out of the view while all three still exist.
    void TearDown() override {
        view.setItemDelegate(nullptr);
        view.setModel(nullptr);
    }
    // Passes an event straight to editorEvent, past the view, and returns whether the delegate
    // took it. A release carries no pressed buttons, as Qt reports it once the last button is up.
    // Row -1 makes an invalid index.
    bool mouse(QEvent::Type type, Qt::MouseButton button, int row, int col) {
        QMouseEvent e(type, QPointF(5, 5), button, type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                      Qt::NoModifier);
        QStyleOptionViewItem opt;
        return delegate->editorEvent(&e, model.get(), opt, model->index(row, col));
    }
    // The editor widget the view holds at a cell, null when none is open there.
    QWidget* editorAt(int row, int col) { return view.indexWidget(model->index(row, col)); }
};

// Takes the editor through the calls a view would make: createEditor, setEditorData, setModelData.
// The delegate must hold the combo box as open once it is filled, and let go of it once its text
// is stored.
TEST_F(AttachmentDelegateTest, TheTypeEditorOffersTheTypesAndTakesAnyText) {
    QStyleOptionViewItem opt;
    std::unique_ptr<QWidget> editor(delegate->createEditor(&view, opt, model->index(0, M::TypeColumn)));
    auto* combo = qobject_cast<QComboBox*>(editor.get());
    ASSERT_NE(combo, nullptr);
    EXPECT_TRUE(combo->isEditable());
    EXPECT_EQ(combo->styleSheet(), "QComboBox QAbstractItemView { min-width: 153px;}");
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    // The same twelve types that the suffix lookup gives, with its fallback first. The order is
    // part of the check.
    EXPECT_EQ(items, QStringList({"application/octet-stream", "application/pdf", "application/zip", "application/gzip",
                                  "application/xml", "image/jpg", "image/png", "image/gif", "image/tiff", "audio/mpeg",
                                  "audio/vnd.wave", "video/mpeg"}));
    delegate->setEditorData(combo, model->index(0, M::TypeColumn));
    EXPECT_EQ(combo->currentText(), "image/png");
    EXPECT_EQ(delegate->open(), combo);
    combo->setEditText("text/x-own");
    delegate->setModelData(combo, model.get(), model->index(0, M::TypeColumn));
    EXPECT_EQ(action->attachments[0].type, "text/x-own");
    EXPECT_EQ(delegate->open(), nullptr);
    EXPECT_EQ(host.modified, 1);
    // The other columns: a line editor for the ID and the file, none for the flag.
    std::unique_ptr<QWidget> id(delegate->createEditor(&view, opt, model->index(0, M::IdColumn)));
    EXPECT_NE(qobject_cast<QLineEdit*>(id.get()), nullptr);
    // A null editor is the delegate's way to tell the view that this cell has nothing to type
    // into.
    EXPECT_EQ(delegate->createEditor(&view, opt, model->index(0, M::InlineColumn)), nullptr);
}

// The click counts as handled whether or not a file is chosen, but only a choice changes the row
// and the host's counter.
TEST_F(AttachmentDelegateTest, ALeftClickOnAFileChoosesItThroughTheDialog) {
    // Cancelled: nothing changes.
    EXPECT_TRUE(mouse(QEvent::MouseButtonPress, Qt::LeftButton, 1, M::FileColumn));
    ASSERT_EQ(delegate->startPaths.size(), 1);
    EXPECT_EQ(delegate->startPaths[0], dataDir.path());  // no file yet: the read folder
    EXPECT_EQ(action->attachments[1].file, "");
    EXPECT_EQ(host.modified, 0);
    // Chosen in the data folder: stored in the host's short form, ID and type follow.
    delegate->answer = dataDir.filePath("pics/photo.jpeg");
    // The file does not exist and need not: the path is taken as the dialog returns it. With the
    // data folder cut off, "pics/photo.jpeg" below it is stored as ":/pics/photo.jpeg".
    EXPECT_TRUE(mouse(QEvent::MouseButtonPress, Qt::LeftButton, 1, M::FileColumn));
    EXPECT_EQ(action->attachments[1].file, ":/pics/photo.jpeg");
    EXPECT_EQ(action->attachments[1].id, "photo.jpeg");
    EXPECT_EQ(action->attachments[1].type, "image/jpg");
    // The folder of the chosen file becomes the read folder, which is where a row without a file
    // starts its dialog.
    EXPECT_EQ(context.dataDirRead(), dataDir.filePath("pics"));
    EXPECT_EQ(host.modified, 1);
    // A row with a file starts at that file, expanded.
    delegate->answer.clear();
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, 0, M::FileColumn);
    EXPECT_EQ(delegate->startPaths.last(), dataDir.filePath("img/logo.png"));
    // The empty answer means Cancel, so the row keeps its file in the short form although the
    // dialog was given the full path.
    EXPECT_EQ(action->attachments[0].file, ":/img/logo.png");
    EXPECT_EQ(host.modified, 1);
}

TEST_F(AttachmentDelegateTest, ARightClickEditsTheCellAsText) {
    EXPECT_TRUE(mouse(QEvent::MouseButtonPress, Qt::RightButton, 1, M::FileColumn));
    EXPECT_TRUE(delegate->startPaths.isEmpty());
    auto* line = qobject_cast<QLineEdit*>(editorAt(1, M::FileColumn));
    ASSERT_NE(line, nullptr);
    // The placeholder is not offered as a path.
    EXPECT_EQ(line->text(), "");
    // Stands in for finishing the edit by key: the view answers this signal by having the delegate
    // write the editor's text to the model. The text is still empty, like the stored file, so
    // nothing may change.
    emit delegate->commitData(line);
    EXPECT_EQ(action->attachments[1].file, "");
    EXPECT_EQ(host.modified, 0);
    line->setText("a/b.gif");
    emit delegate->commitData(line);
    // Typed text goes the same way as a chosen file, so the ID and the type follow from "a/b.gif".
    EXPECT_EQ(action->attachments[1].id, "b.gif");
    EXPECT_EQ(action->attachments[1].type, "image/gif");
    EXPECT_EQ(host.modified, 1);
}

// The press opens the editor and the release that follows drops its list down, so one click does
// both. The delegate keeps a pointer to the open combo box between the two events.
TEST_F(AttachmentDelegateTest, TheTypeListDropsDownOnReleaseOnlyWhileItsEditorIsOpen) {
    EXPECT_TRUE(mouse(QEvent::MouseButtonPress, Qt::RightButton, 0, M::TypeColumn));
    auto* combo = qobject_cast<QComboBox*>(editorAt(0, M::TypeColumn));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(delegate->open(), combo);
    EXPECT_TRUE(mouse(QEvent::MouseButtonRelease, Qt::RightButton, 0, M::TypeColumn));
    EXPECT_TRUE(combo->view()->isVisible());
    combo->hidePopup();
    // Escape closes the editor without a commit; a later release touches nothing.
    emit delegate->closeEditor(combo, QAbstractItemDelegate::RevertModelCache);
    // The view deletes a closed editor later, through a posted event. No event loop runs here, so
    // the event is sent by hand to make the combo box really go away.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(delegate->open(), nullptr);
    // The release finds no open editor. A pointer kept from before would now lead to a deleted
    // widget.
    EXPECT_TRUE(mouse(QEvent::MouseButtonRelease, Qt::LeftButton, 1, M::TypeColumn));
    EXPECT_EQ(action->attachments[0].type, "image/png");
    EXPECT_EQ(host.modified, 0);
}

TEST_F(AttachmentDelegateTest, ALeftClickTogglesTheInlineFlag) {
    EXPECT_TRUE(mouse(QEvent::MouseButtonPress, Qt::LeftButton, 1, M::InlineColumn));
    EXPECT_TRUE(action->attachments[1].inlineFile);
    EXPECT_TRUE(mouse(QEvent::MouseButtonPress, Qt::LeftButton, 1, M::InlineColumn));
    EXPECT_FALSE(action->attachments[1].inlineFile);
    EXPECT_EQ(host.modified, 2);
    // An invalid index must not be used to look up a row; the click still counts as handled.
    EXPECT_TRUE(mouse(QEvent::MouseButtonPress, Qt::LeftButton, -1, M::InlineColumn));
}

// Paints one cell without a view, so the option that a view would fill in is set up by hand. The
// white ground and fixed size make two cells comparable pixel by pixel.
QImage paintCell(AttachmentTableDelegate& delegate, const QModelIndex& index) {
    QImage image(120, 30, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QStyleOptionViewItem opt;
    opt.rect = QRect(0, 0, 120, 30);
    opt.state = QStyle::State_Enabled;
    opt.font = QApplication::font();
    opt.fontMetrics = QFontMetrics(opt.font);
    delegate.paint(&p, opt, index);
    // Painting has to be over before the image is returned, as the painter works on this very
    // image.
    p.end();
    return image;
}

// Counts pixels with a grey value below 128 from column fromX to the right edge; light shading
// does not count.
int darkPixels(const QImage& image, int fromX = 0) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = fromX; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) ++n;
    return n;
}

TEST_F(AttachmentDelegateTest, PaintsTextAndCheckBoxes) {
    // The placeholder and the type are drawn as text.
    EXPECT_GT(darkPixels(paintCell(*delegate, model->index(1, M::FileColumn))), 0);
    EXPECT_GT(darkPixels(paintCell(*delegate, model->index(0, M::TypeColumn))), 0);
    // The flag is a check box moved right, no text; checked and unchecked differ.
    const QImage checked = paintCell(*delegate, model->index(0, M::InlineColumn));
    // Row 1 has the flag off, row 0 has it on.
    const QImage unchecked = paintCell(*delegate, model->index(1, M::InlineColumn));
    EXPECT_NE(checked, unchecked);
    // All dark pixels less those from the offset onwards leaves the ones to its left, and there
    // must be none.
    EXPECT_EQ(darkPixels(checked) - darkPixels(checked, EnhancedTableDelegate::kCheckBoxOffset), 0);
    // The tick adds dark pixels to an otherwise equal box.
    EXPECT_GT(darkPixels(checked), darkPixels(unchecked));
}

// The members initialize each other in order: the panel needs the action, and the table is looked
// up in the panel. The IDs equal the first row numbers, so what is left names the rows that were
// removed.
class AttachmentRows : public ::testing::Test {
protected:
    RecordingHost host;
    std::unique_ptr<A> action =
        makeAction<A>("<SendEmail><Attach id='0'/><Attach id='1'/><Attach id='2'/><Attach id='3'/><Attach id='4'/></SendEmail>");
    Interface_ActionSendEmails panel{nullptr, action.get()};
    QTableView* table = child<QTableView>(&panel, "tableView");

    QStringList ids() const { return column(*action, M::IdColumn); }
};

TEST_F(AttachmentRows, AddAppendsADefaultRow) {
    click("pbAddAttachment")(&panel);
    ASSERT_EQ(action->attachments.size(), 6u);
    EXPECT_EQ(table->model()->rowCount(), 6);
    // Five rows were there, so the new one is row 5, at the end.
    const QModelIndex added = table->model()->index(5, 0);
    EXPECT_EQ(added.data().toString(), "");
    EXPECT_EQ(added.sibling(5, M::FileColumn).data().toString(), "<Click here!>");
    EXPECT_EQ(added.sibling(5, M::TypeColumn).data().toString(), "application/octet-stream");
    EXPECT_EQ(added.sibling(5, M::InlineColumn).data().toBool(), false);
    EXPECT_EQ(host.modified, 1);
    // The new definition holds nothing but defaults, so it is saved as an element without
    // attributes.
    EXPECT_TRUE(saved(*action).contains("  <Attach/>\n")) << saved(*action).toStdString();
    // The column widths stay.
    EXPECT_EQ(table->horizontalHeader()->sectionSize(M::FileColumn), 250);
}

// One selected cell stands for its whole row. The selected rows 3 and 1 must both go by their old
// numbers: taking out row 1 first and then row 3 of the shorter list would remove "4" and leave
// "3".
TEST_F(AttachmentRows, RemoveTakesTheSelectedRowsOrTheCurrentOne) {
    table->selectionModel()->select(table->model()->index(3, 1), QItemSelectionModel::Select);
    table->selectionModel()->select(table->model()->index(1, 2), QItemSelectionModel::Select);
    click("pbRemoveAttachment")(&panel);
    EXPECT_EQ(ids(), QStringList({"0", "2", "4"}));
    EXPECT_EQ(table->model()->rowCount(), 3);
    // Two rows went, but the host hears of one change.
    EXPECT_EQ(host.modified, 1);
    // Nothing selected and no current cell: nothing removed, still marked.
    table->selectionModel()->clear();
    click("pbRemoveAttachment")(&panel);
    EXPECT_EQ(ids(), QStringList({"0", "2", "4"}));
    EXPECT_EQ(host.modified, 2);
    // Nothing selected: the current cell's row.
    table->selectionModel()->setCurrentIndex(table->model()->index(1, 0), QItemSelectionModel::NoUpdate);
    // NoUpdate moved the current cell without selecting it, so the button has to fall back on the
    // current row.
    click("pbRemoveAttachment")(&panel);
    // After the first removal row 1 holds "2", so that is the ID to disappear.
    EXPECT_EQ(ids(), QStringList({"0", "4"}));
    EXPECT_EQ(host.modified, 3);
}

// The headers do not depend on rows. Removing from an empty list takes nothing out and still
// reports one change to the host.
TEST(AttachmentRowsEmpty, NoDefinitionsShowHeadersOnly) {
    RecordingHost host;
    auto action = makeAction<A>("<SendEmail/>");
    Interface_ActionSendEmails panel(nullptr, action.get());
    auto* table = child<QTableView>(&panel, "tableView");
    EXPECT_EQ(table->model()->rowCount(), 0);
    EXPECT_EQ(table->model()->headerData(3, Qt::Horizontal).toString(), "InlineFile?");
    click("pbRemoveAttachment")(&panel);
    EXPECT_TRUE(action->attachments.empty());
    EXPECT_EQ(host.modified, 1);
}

}  // namespace
