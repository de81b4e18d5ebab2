// The mailbox chooser: which listing lines give rows, and what it returns.
#include "Interface_SelectMailbox.h"
#include "MailboxTableModel.h"

#include "../support/QtTestApp.h"
#include "../webservices/PanelTestSupport.h"

#include <QHeaderView>
#include <QTableView>

// Checks the mailbox dialog from the raw listing line up to the name it returns. parseLine() and
// shownName() are tested alone with tables; then whole dialogs are built from kListing, whose
// usable lines become table rows, and are driven by selecting rows and clicking buttons. Two forms
// of a name run side by side: the decoded one the table shows and the encoded one kept for the
// result. A dialog is either shown, so that the test stays in control, or run with exec() and
// operated from a timer.
QUORVANE_TEST_APP(QApplication);

using namespace panel_test;

namespace {

TEST(SelectMailbox, ListingLinesGiveRows) {
    // The lines are mostly raw strings with single backslashes, while the expected columns are
    // ordinary literals with doubled ones. Attributes keep their order, joined by a blank, once
    // the ones about children are taken out. A literal's count must be met by the bytes that
    // follow: {8} covers exactly A "b" \c, {9} with three bytes left is refused, and {3}abc passes
    // even without the line break.
    const struct {
        QByteArray line;
        bool row;
        const char* name;
        const char* attributes;
    } cases[] = {
        {R"((\HasNoChildren \Inbox) "/" "INBOX")", true, "INBOX", "\\Inbox"},
        {R"((\HasNoChildren \Sent) "/" "[Folder]/Sent Mail")", true, "[Folder]/Sent Mail", "\\Sent"},
        // Only what cannot be selected is left out; whether a mailbox has
        // children is not shown, in any letter case.
        {R"((\HasChildren \Noselect) "/" "[Folder]")", false, "", ""},
        {R"((\NonExistent \HasChildren) "/" "Gone")", false, "", ""},
        {R"((\hasChildren \NOSELECT) "/" "Shared")", false, "", ""},
        {R"((\HasChildren \Inbox) "/" "INBOX")", true, "INBOX", "\\Inbox"},
        {R"((\hasCHILDREN) "/" "Parent")", true, "Parent", ""},
        {R"((\HasNoChildren) "." "INBOX.Archive")", true, "INBOX.Archive", ""},
        {R"((\Sent \HasNoChildren \Marked) "/" "Sent")", true, "Sent", "\\Sent \\Marked"},
        {R"(() "/" "Notes")", true, "Notes", ""},
        // As dovecot sends them: plain names as atoms.
        {R"((\HasNoChildren) "/" INBOX)", true, "INBOX", ""},
        {R"((\HasNoChildren \Trash) "/" Trash)", true, "Trash", "\\Trash"},
        {R"((\Noselect \HasNoChildren) NIL Public)", false, "", ""},
        // Quoted names: blanks, quotes and backslashes, the escapes resolved.
        {R"((\HasNoChildren) "/" "My  Box ")", true, "My  Box ", ""},
        {R"((\HasNoChildren) "/" "say \"hi\"")", true, "say \"hi\"", ""},
        {R"((\HasNoChildren) "/" "a\\b")", true, "a\\b", ""},
        {R"((\HasNoChildren) "\\" "Work\\Done")", true, "Work\\Done", ""},
        // A literal: its bytes, as they are.
        {QByteArray("(\\HasNoChildren) \"/\" {8}\r\nA \"b\" \\c"), true, "A \"b\" \\c", ""},
        {QByteArray("(\\HasNoChildren) \"/\" {3}abc"), true, "abc", ""},
        // Other shapes: no row.
        {"", false, "", ""},
        {"garbage", false, "", ""},
        {R"((\HasNoChildren "/" "x")", false, "", ""},
        {R"((\HasNoChildren) "/")", false, "", ""},
        {R"((\HasNoChildren) "/" )", false, "", ""},
        {R"((\HasNoChildren) "/" "unterminated)", false, "", ""},
        {R"((\HasNoChildren) "/" "x" trailing)", false, "", ""},
        {R"((\HasNoChildren) "/" two words)", false, "", ""},
        {R"((\HasNoChildren) "/" "")", false, "", ""},
        {QByteArray("(\\HasNoChildren) \"/\" {9}\r\nabc"), false, "", ""},
        {QByteArray("(\\HasNoChildren) \"/\" {x}\r\nabc"), false, "", ""},
        {R"(()", false, "", ""},
        {")", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        QString name, attributes;
        ASSERT_EQ(Interface_SelectMailbox::parseLine(c.line, &name, &attributes), c.row);
        // For a refused line the two outputs are not looked at.
        if (!c.row) continue;
        EXPECT_EQ(name, QString::fromLatin1(c.name));
        EXPECT_EQ(attributes, QString::fromLatin1(c.attributes));
    }
}

// Names in the modified UTF-7 of IMAP as a user reads them.
TEST(SelectMailbox, NamesAreShownDecoded) {
    // Between "&" and "-" stands base64 of UTF-16: "APw" gives the bytes 00 FC, which is ü.
    // "2DTfAA" gives D834 DF00, a surrogate pair for one character, and "&-" is a plain "&". The
    // last four lack the closing "-", hold only 12 bits, end in half a pair, or contain a
    // character outside the alphabet; each comes back unchanged.
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"Entw&APw-rfe", "Entw\xc3\xbcrfe"},
        {"&ZeVnLIqe-", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
        {"[Gmail]/&AMk-l&AOk-ments envoy&AOk-s", "[Gmail]/\xc3\x89l\xc3\xa9ments envoy\xc3\xa9s"},
        {"&2DTfAA-x", "\xf0\x9d\x8c\x80x"},
        {"Tom &- Jerry", "Tom & Jerry"},
        {"Plain", "Plain"},
        // Not well formed: shown as the server gives it.
        {"&APw", "&APw"},
        {"&AP-", "&AP-"},
        {"&2DQ-", "&2DQ-"},
        {"&AP*-", "&AP*-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Interface_SelectMailbox::shownName(QString::fromLatin1(c.name)), QString::fromUtf8(c.shown))
            << c.name;
}

// Six lines but four rows: "[Folder]" cannot be selected and "no shape" is no listing line. The
// row numbers used in the tests below count only the remaining four, so adding or moving a line
// here shifts them.
const QList<QByteArray> kListing = {
    R"((\HasChildren \Inbox) "/" "Posteingang")",
    R"((\HasChildren \Noselect) "/" "[Folder]")",
    R"((\HasNoChildren \Sent) "/" "[Folder]/Sent Mail")",
    "no shape",
    R"(() "/" Notes)",
    R"((\HasNoChildren) "/" "Entw&APw-rfe")",
};

TEST(SelectMailbox, TheTableShowsTheSelectableMailboxesInOrder) {
    Interface_SelectMailbox chooser(nullptr, kListing);
    EXPECT_EQ(chooser.windowTitle(), "Interface_SelectMailbox");
    const MailboxTableModel* m = chooser.model();
    // An ASSERT, since the checks below address rows up to 3.
    ASSERT_EQ(m->rowCount(), 4);
    EXPECT_EQ(m->columnCount(), 2);
    EXPECT_EQ(m->data(m->index(0, 0), Qt::DisplayRole).toString(), "Posteingang");
    EXPECT_EQ(m->data(m->index(0, 1), Qt::DisplayRole).toString(), "\\Inbox");
    EXPECT_EQ(m->data(m->index(1, 0), Qt::DisplayRole).toString(), "[Folder]/Sent Mail");
    EXPECT_EQ(m->data(m->index(2, 0), Qt::DisplayRole).toString(), "Notes");
    EXPECT_EQ(m->data(m->index(2, 1), Qt::DisplayRole).toString(), "");
    EXPECT_EQ(m->data(m->index(3, 0), Qt::DisplayRole).toString(), QString::fromUtf8("Entw\xc3\xbcrfe"));
    // The model keeps the name as the server sent it next to the decoded one on display; the
    // server knows the mailbox only by the former.
    EXPECT_EQ(m->names()[3], "Entw&APw-rfe");
    EXPECT_FALSE(m->data(m->index(0, 0), Qt::EditRole).isValid());
    EXPECT_FALSE(m->data(QModelIndex(), Qt::DisplayRole).isValid());
    for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)}) {
        EXPECT_EQ(m->headerData(0, Qt::Horizontal, role).toString(), "Mailbox name");
        EXPECT_EQ(m->headerData(1, Qt::Horizontal, role).toString(), "Mailbox Special-Use attributes");
        // Row headers count from 1, so section 2 reads 3.
        EXPECT_EQ(m->headerData(2, Qt::Vertical, role).toInt(), 3);
    }
    EXPECT_FALSE(m->headerData(0, Qt::Horizontal, Qt::FontRole).isValid());
    auto* view = child<QTableView>(&chooser, "tableView");
    EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(view->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(view->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
    EXPECT_EQ(view->horizontalHeader()->sectionResizeMode(1), QHeaderView::Stretch);
    screenshot(&chooser, QStringLiteral("Interface_SelectMailbox"));
}

// What the chooser returns: -1 selects no row; "close" closes by the frame.
TEST(SelectMailbox, ReturnsTheChoice) {
    // Row 0 is displayed as "Posteingang" but comes back as "INBOX"; it is the row marked \Inbox.
    // Row 3 comes back in its encoded form, not as displayed. Cancel and closing the frame give an
    // empty result although a row is selected, and OK without a row leaves the dialog open.
    const struct {
        int row;
        const char* button;
        const char* result;
        bool closed;
    } cases[] = {
        {0, "pbOk", "INBOX", true},
        {1, "pbOk", "[Folder]/Sent Mail", true},
        {2, "pbOk", "Notes", true},
        {3, "pbOk", "Entw&APw-rfe", true},
        {1, "pbCancel", "", true},
        {1, "close", "", true},
        {-1, "pbOk", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + c.button);
        Interface_SelectMailbox chooser(nullptr, kListing);
        // show() instead of exec() returns at once, so the test can go on to click and then ask
        // whether the dialog is still visible.
        chooser.show();
        if (c.row >= 0) child<QTableView>(&chooser, "tableView")->selectRow(c.row);
        // Has to exist before the click: click() runs the button's handler directly, and a modal
        // warning would hold it up until something closes it.
        ModalCloser closer;
        if (QByteArray(c.button) == "close") chooser.close();
        else child<QPushButton>(&chooser, c.button)->click();
        EXPECT_EQ(chooser.selectedMailbox, QString::fromLatin1(c.result));
        EXPECT_EQ(chooser.isVisible(), !c.closed);
        EXPECT_EQ(closer.titles.size(), c.closed ? 0u : 1u);
        if (!c.closed) EXPECT_EQ(closer.titles[0], "Select Mailbox");
    }
}

TEST(SelectMailbox, OkWithoutARowWarnsAndCancelThenGivesNothing) {
    Interface_SelectMailbox chooser(nullptr, kListing);
    // exec() blocks, so the clicks are queued first and run once its event loop starts. Capturing
    // the chooser by reference is fine because exec() returns before it goes out of scope.
    QTimer::singleShot(0, [&] {
        ModalCloser* closer = new ModalCloser;
        child<QPushButton>(&chooser, "pbOk")->click();
        EXPECT_EQ(closer->titles.size(), 1u);
        EXPECT_TRUE(chooser.isVisible());
        // Removed before Cancel is clicked, so that the button alone ends the dialog, which is
        // itself modal here.
        delete closer;
        child<QPushButton>(&chooser, "pbCancel")->click();
    });
    EXPECT_EQ(chooser.exec(), QDialog::Rejected);
    EXPECT_EQ(chooser.selectedMailbox, "");
}

}  // namespace
