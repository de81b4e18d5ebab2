// Tests of the shared helpers that need no socket: column
// look-ups, UTF-8 assignment, percent-encoding, HTTP body search, the IPv4
// test and its decimal address, and the table-selection helpers.
#include "SharedHelpers.h"

#include "ActionItem.h"
#include "GlobalParameters.h"
#include "MainUI.h"
#include "OneRow.h"
#include "XMLNode.h"

#include <QApplication>
#include <QMutex>
#include <QStandardItemModel>
#include <QTableView>
#include <QUrl>
#include <gtest/gtest.h>
#include "../support/QtTestApp.h"
#include "../support/RecordingBackend.h"
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

// LeakSanitizer (QUORVANE_SANITIZE): fontconfig, which the widgets load, keeps
// a cache it never frees; that is the system library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// The selection tests create a QTableView, and widgets need a full QApplication rather than a
// QCoreApplication.
QUORVANE_TEST_APP(QApplication);

// The smallest concrete ActionItem: it has an empty node and no settings, so newInstance can
// ignore the node it gets. The look-up helpers need an action to flag, and the tests read hasError
// and hasWarning from it.
class TinyAction : public ActionItem {
public:
    explicit TinyAction(GlobalParameters* context) : ActionItem(XMLNode(), context) {}
    const char* getTypeName() override { return "Tiny"; }
    ActionItem* newInstance(XMLNode, GlobalParameters* context) override { return new TinyAction(context); }
};

using quorvane_test::RecordingBackend;

// Gives each look-up test a three-column row, a context in the running state and a backend that
// records log calls. The backend is installed through a static setter, so it must be withdrawn in
// TearDown, before the fixture that holds it is destroyed.
class ColumnLookup : public ::testing::Test {
protected:
    void SetUp() override {
        MainUI::setBackend(&backend);
        // Starting from Running lets a test tell a look-up that stopped the run from one that left
        // it alone.
        context.runState = GlobalParameters::Running;
        row.setNumberOfColumns(3);
        row.setColName(0, "NAME");
        row.setColName(1, "PHONE");
        row.setColName(2, "");  // a column without a name
    }
    void TearDown() override { MainUI::setBackend(nullptr); }

    RecordingBackend backend;
    GlobalParameters context;
    // Takes the address of context, so context has to stay declared above it: members are built in
    // order of declaration and destroyed in reverse.
    TinyAction action{&context};
    OneRow row;
};

// ---------------------------------------------------------------- column look-ups

struct LookupCase {
    const char* name;
    int index;
};

// A hit must have no side effects: no log entry, no error flag and an unchanged run state.
TEST_F(ColumnLookup, FailFindsPresentColumnsSilently) {
    for (const LookupCase& c : {LookupCase{"NAME", 0}, LookupCase{"PHONE", 1}}) {
        EXPECT_EQ(findColumnOrFail(&row, c.name, &action), c.index) << c.name;
    }
    EXPECT_TRUE(backend.logs.empty());
    EXPECT_EQ(action.hasError, 0);
    EXPECT_EQ(context.runState.load(), int(GlobalParameters::Running));
}

TEST_F(ColumnLookup, FailOnMissingColumnLogsAndStopsTheRun) {
    // For a failed look-up these tests check the sign, not an exact value; callers can rely on
    // "below zero".
    EXPECT_LT(findColumnOrFail(&row, "EMAIL", &action), 0);
    ASSERT_EQ(backend.logs.size(), 1u);
    // The first half of a log entry is 1 for an error and 2 for a warning (see the Warn test
    // below), so severity is checked as well as text.
    EXPECT_EQ(backend.logs[0].first, 1);
    EXPECT_EQ(backend.logs[0].second, QString("ERROR: column 'EMAIL' not found."));
    EXPECT_EQ(action.hasError, 1);
    EXPECT_EQ(action.hasWarning, 0);
    // A missing required column takes the state from Running to 5, whereas the warning variant
    // leaves it at Running.
    EXPECT_EQ(context.runState.load(), 5);
}

// "name" differs from the existing "NAME" in case alone, and that is enough to make it a missing
// column.
TEST_F(ColumnLookup, FailIsCaseSensitive) {
    EXPECT_LT(findColumnOrFail(&row, "name", &action), 0);
    EXPECT_EQ(action.hasError, 1);
}

TEST_F(ColumnLookup, FailWithEmptyNameLooksItUp) {
    // Present: the unnamed column is found, nothing logged.
    EXPECT_EQ(findColumnOrFail(&row, "", &action), 2);
    EXPECT_TRUE(backend.logs.empty());
    // Absent: the error text with nothing between the apostrophes.
    OneRow named;
    // The fixture's row has an unnamed column at index 2, so the absent case needs a row of its
    // own without one.
    named.setNumberOfColumns(1);
    named.setColName(0, "A");
    EXPECT_LT(findColumnOrFail(&named, "", &action), 0);
    ASSERT_EQ(backend.logs.size(), 1u);
    EXPECT_EQ(backend.logs[0].second, QString("ERROR: column '' not found."));
    EXPECT_EQ(context.runState.load(), 5);
    EXPECT_EQ(action.hasError, 1);
}

// With a null context there is no run state to change, but the negative result, the error flag and
// the log entry must still come.
TEST_F(ColumnLookup, FailWithoutRunContextStillFlagsTheAction) {
    TinyAction orphan(nullptr);
    EXPECT_LT(findColumnOrFail(&row, "MISSING", &orphan), 0);
    EXPECT_EQ(orphan.hasError, 1);
    EXPECT_EQ(backend.logs.size(), 1u);
}

TEST_F(ColumnLookup, WarnFindsPresentColumnsSilently) {
    EXPECT_EQ(findColumnOrWarn(&row, "PHONE", &action), 1);
    EXPECT_TRUE(backend.logs.empty());
    EXPECT_EQ(action.hasWarning, 0);
}

// The warning variant reports the miss in the log and in hasWarning and lets the run go on;
// hasError must stay 0, so the two flags are not interchangeable.
TEST_F(ColumnLookup, WarnOnMissingColumnLogsAndFlagsWarning) {
    EXPECT_LT(findColumnOrWarn(&row, "SENDER", &action), 0);
    ASSERT_EQ(backend.logs.size(), 1u);
    EXPECT_EQ(backend.logs[0].first, 2);
    EXPECT_EQ(backend.logs[0].second, QString("WARNING: column 'SENDER' not found."));
    EXPECT_EQ(action.hasWarning, 1);
    EXPECT_EQ(action.hasError, 0);
    EXPECT_EQ(context.runState.load(), int(GlobalParameters::Running));
}

// The same row and the same empty name give 2 from findColumnOrFail. Here the result is -1, with
// neither a log entry nor a flag.
TEST_F(ColumnLookup, WarnWithEmptyNameIsNotAskedFor) {
    // Even though an unnamed column exists, an empty name means "not asked for".
    EXPECT_EQ(findColumnOrWarn(&row, "", &action), -1);
    EXPECT_TRUE(backend.logs.empty());
    EXPECT_EQ(action.hasWarning, 0);
}

// Both flags are set beforehand and two successful look-ups follow. A later hit must not wipe out
// the trace of an earlier miss in the same action.
TEST_F(ColumnLookup, FlagsAreNeverCleared) {
    action.hasWarning = 1;
    action.hasError = 1;
    EXPECT_EQ(findColumnOrWarn(&row, "NAME", &action), 0);
    EXPECT_EQ(findColumnOrFail(&row, "NAME", &action), 0);
    EXPECT_EQ(action.hasWarning, 1);
    EXPECT_EQ(action.hasError, 1);
}

// ---------------------------------------------------------------- assignUtf8

TEST(AssignUtf8, ReplacesContentsWithUtf8) {
    // The old contents are longer than the new text, so a leftover tail would show in the
    // comparison.
    QByteArray target("old contents that are longer");
    assignUtf8(&target, QString::fromUtf8("Ab\xC3\xA9\xE2\x82\xAC"));
    EXPECT_EQ(target, QByteArray("Ab\xC3\xA9\xE2\x82\xAC"));
    // Bytes, not characters: two ASCII letters take 2, the accented e takes 2 and the euro sign
    // takes 3.
    EXPECT_EQ(target.size(), 7);
    // A null string empties the target instead of leaving the previous contents in place.
    assignUtf8(&target, QString());
    EXPECT_TRUE(target.isEmpty());
    assignUtf8(nullptr, "x");  // no crash
}

// ---------------------------------------------------------------- percentEncode

struct EncodeCase {
    const char* utf8;
    const char* expected;
};

// Letters, digits and -._~ pass unchanged; each other UTF-8 byte becomes a percent sign and two
// upper-case hex digits. A blank gives %20, and a literal plus sign gives %2B, so the two cannot
// be confused.
TEST(PercentEncode, Table) {
    const EncodeCase cases[] = {
        {"", ""},
        {" ", "%20"},
        {"&", "%26"},
        {"=", "%3D"},
        {"\xC3\xA9", "%C3%A9"},
        {"-._~", "-._~"},
        {"+", "%2B"},
        {"AZaz09", "AZaz09"},
        {"a b&c=d", "a%20b%26c%3Dd"},
        {"/?#%:@!*'()", "%2F%3F%23%25%3A%40%21%2A%27%28%29"},
        {"\xE2\x82\xAC", "%E2%82%AC"},
        {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},  // a surrogate pair becomes one 4-byte sequence
        {"\n\t", "%0A%09"},
    };
    for (const EncodeCase& c : cases)
        EXPECT_EQ(percentEncode(QString::fromUtf8(c.utf8)), QString(c.expected)) << c.utf8;
}

TEST(PercentEncode, MatchesQtWithBlankIncluded) {
    QString all;
    // Covers the code points 1 to 0x17F: one-byte UTF-8 below 0x80 and two-byte sequences from
    // there on.
    for (int u = 1; u < 0x180; ++u) all.append(QChar(u));
    // The second argument of Qt's function lists characters to leave alone, none here; the third
    // lists those to encode in any case, here the blank.
    EXPECT_EQ(percentEncode(all), QString::fromLatin1(QUrl::toPercentEncoding(all, "", " ")));
    EXPECT_FALSE(percentEncode(all).contains(' '));
}

// ---------------------------------------------------------------- findHttpBodyStart

// Runs findHttpBodyStart on an exact-size heap copy, so that AddressSanitizer
// catches any read at or past `length`.
int bodyStart(const QByteArray& data) {
    std::unique_ptr<char[]> copy(new char[size_t(std::max(1, data.size()))]);
    std::memcpy(copy.get(), data.constData(), size_t(data.size()));
    return findHttpBodyStart(copy.get(), data.size());
}

struct BodyCase {
    const char* what;
    QByteArray data;
    int expected;
};

// The result is the offset just past the first blank line, or the full length when none is found.
// Input of 15 bytes or less gives its own length, even if it consists of line ends. Two LF, two CR
// LF pairs, or CR LF followed by a CR end the headers; CR LF followed by a lone LF does not.
TEST(FindHttpBodyStart, Table) {
    const QByteArray status = "HTTP/1.0 200 OK";  // 15 bytes
    ASSERT_EQ(status.size(), 15);
    // For example, "CR LF headers" is 15 bytes of status, 2 of line end, 4 of "A: b" and 4 for the
    // blank line, so the body starts at 25. With bare LF the same reply gives 15 + 1 + 4 + 2 = 22.
    const std::vector<BodyCase> cases = {
        {"empty", "", 0},
        {"status line only", status, 15},
        {"15 bytes with blank lines", "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\n", 15},
        {"CR LF headers", status + "\r\nA: b\r\n\r\nxyz", 25},
        {"LF headers", status + "\nA: b\n\nxyz", 22},
        {"no headers, CR LF", status + "\r\n\r\nbody", 19},
        {"no blank line", status + "\r\nA: b\r\nC: d\r\n", status.size() + 14},
        {"ends after CR LF CR LF", status + "\r\nA: b\r\n\r\n", 25},
        {"ends after CR LF CR", status + "\r\nA: b\r\n\r", 24},
        {"ends after CR LF", status + "\r\nA: b\r\n", 23},
        {"ends after CR", status + "\r\nA: b\r", 22},
        {"ends after LF", status + "\nA: b\n", 21},
        {"CR LF CR without LF", status + "\r\nA: b\r\n\rxyz", 24},
        {"first blank line wins", status + "\r\n\r\nA\r\n\r\nB", 19},
        {"LF after CR LF is skipped", status + "\r\n\nbody", 22},
        {"bare CRs", status + "\rA\r\rB", 20},
    };
    for (const BodyCase& c : cases) EXPECT_EQ(bodyStart(c.data), c.expected) << c.what;
}

TEST(FindHttpBodyStart, NeverReadsPastLength) {
    // A byte array whose next byte (beyond length) is a line feed: the terminating
    // zero rule gives length, and the line feed must not be looked at.
    QByteArray data = "HTTP/1.0 200 OK\r\nA: b\r\n\r\n";
    // The array holds 25 bytes, so length is 24 and the byte at index 24 is the line feed. Looking
    // at it would give 25.
    const int length = data.size() - 1;  // the data ends with CR LF CR
    EXPECT_EQ(findHttpBodyStart(data.constData(), length), length);
    EXPECT_EQ(bodyStart(data.left(length)), length);
    // A null pointer is treated like data without a body: the given length comes back and nothing
    // is read.
    EXPECT_EQ(findHttpBodyStart(nullptr, 40), 40);
}

// ---------------------------------------------------------------- isIPv4Address

struct IpCase {
    const char* text;
    bool valid;
    const char* address;  // the decimal address when valid
};

// Valid text has four dot-separated groups of one to three digits, each at most 255, with white
// space allowed around a group. Four digits are refused even when the value is small, as in
// "0001".
TEST(IsIPv4Address, Table) {
    const IpCase cases[] = {
        {"1.2.3.4", true, "1.2.3.4"},
        {" 1 . 2 . 3 . 4 ", true, "1.2.3.4"},
        {"010.000.255.009", true, "10.0.255.9"},
        {"\t127.0.0.1\r\n", true, "127.0.0.1"},
        {"0.0.0.0", true, "0.0.0.0"},
        {"255.255.255.255", true, "255.255.255.255"},
        {"192.168.001.010", true, "192.168.1.10"},
        {"1.2.3", false, nullptr},
        {"256.1.1.1", false, nullptr},
        {"1.2.3.256", false, nullptr},
        {"1.2.3.4.5", false, nullptr},
        {"1..2.34", false, nullptr},
        {"10.20.30.", false, nullptr},
        {"1.2.3.4 x", false, nullptr},
        {"1234.1.1.1", false, nullptr},
        {"0001.1.1.1", false, nullptr},
        {"a.b.c.d", false, nullptr},
        {"", false, nullptr},
        {"1.2.3  ", false, nullptr},     // 7 characters, three groups
        {"1 2.3.4.5", false, nullptr},
        {"1.2.3.-4", false, nullptr},
        {"+1.2.3.4", false, nullptr},
        {"1,2,3,4", false, nullptr},
        {"1.2.3.4/24", false, nullptr},
        {"::1", false, nullptr},
        {"localhost", false, nullptr},
        {"\xEF\xBC\x91.2.3.4", false, nullptr},  // a full-width digit one
        {"1.2.3.\xD9\xA4", false, nullptr},      // an Arabic-Indic digit four
    };
    for (const IpCase& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(isIPv4Address(text), c.valid) << c.text;
        const QHostAddress address = ipv4AddressFromDecimalText(text);
        if (c.valid) {
            // The expected address is written without leading zeros, so Qt's own parser reads it
            // the same way as the helper.
            EXPECT_EQ(address, QHostAddress(QString(c.address))) << c.text;
            EXPECT_EQ(address.protocol(), QAbstractSocket::IPv4Protocol) << c.text;
        } else {
            // Both helpers must agree: text that the test refuses must not turn into a usable
            // address.
            EXPECT_TRUE(address.isNull()) << c.text;
        }
    }
}

TEST(IsIPv4Address, DecimalNotOctal) {
    // Qt's parser reads "010" as octal 8 (where it accepts it at all); the helper reads decimal.
    EXPECT_EQ(ipv4AddressFromDecimalText("127.0.0.010").toString(), QString("127.0.0.10"));
    // Read in decimal, the groups are 10, 0, 255 and 9, which are the bytes 0A, 00, FF and 09.
    EXPECT_EQ(ipv4AddressFromDecimalText("010.000.255.009").toIPv4Address(), 0x0A00FF09u);
}

// ---------------------------------------------------------------- selection helpers

class Selection : public ::testing::Test {
protected:
    // Setting the model gives the view the selection model through which the tests work. The view
    // is declared after the model and is therefore destroyed first.
    void SetUp() override {
        ASSERT_NE(QApplication::instance(), nullptr);
        model = std::make_unique<QStandardItemModel>(12, 3);
        view = std::make_unique<QTableView>();
        view->setModel(model.get());
    }
    // Adds one cell to the selection; the Select flag keeps what was selected before, and the
    // current index does not move.
    void selectCell(int row, int column) {
        QModelIndex i = model->index(row, column);
        view->selectionModel()->select(QItemSelection(i, i), QItemSelectionModel::Select);
    }
    // Names just the cells of column 0; the Rows flag widens the range to whole rows.
    void selectRows(int first, int last) {
        view->selectionModel()->select(QItemSelection(model->index(first, 0), model->index(last, 0)),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    std::unique_ptr<QStandardItemModel> model;
    std::unique_ptr<QTableView> view;
};

// Row 5 is selected before row 2, so the expected order shows sorting and not the order of
// selection.
TEST_F(Selection, SelectedRowsAscendingFromCells) {
    selectCell(5, 1);
    selectCell(2, 2);
    EXPECT_EQ(selectedRows(view.get()), (QVector<int>{2, 5}));
}

// The cell (8, 2) lies inside the rows 7 to 9, which are already selected, so row 8 must not be
// reported twice.
TEST_F(Selection, SelectedRowsCountsEachRowOnce) {
    selectRows(7, 9);
    selectCell(8, 2);
    selectCell(0, 0);
    EXPECT_EQ(selectedRows(view.get()), (QVector<int>{0, 7, 8, 9}));
}

TEST_F(Selection, SelectedRowsFallsBackToCurrentIndex) {
    // NoUpdate moves the current index without selecting anything, which is the state the fallback
    // is for.
    view->selectionModel()->setCurrentIndex(model->index(3, 1), QItemSelectionModel::NoUpdate);
    ASSERT_FALSE(view->selectionModel()->hasSelection());
    EXPECT_EQ(selectedRows(view.get()), (QVector<int>{3}));
}

// Row 3 is current and row 6 is selected. The fallback must not add row 3 to a real selection.
TEST_F(Selection, SelectedRowsPrefersSelectionOverCurrent) {
    view->selectionModel()->setCurrentIndex(model->index(3, 1), QItemSelectionModel::NoUpdate);
    selectCell(6, 0);
    EXPECT_EQ(selectedRows(view.get()), (QVector<int>{6}));
}

TEST_F(Selection, SelectedRowsEmpty) {
    view->selectionModel()->clearCurrentIndex();
    EXPECT_TRUE(selectedRows(view.get()).isEmpty());
    EXPECT_TRUE(selectedRows(nullptr).isEmpty());
    QTableView noModel;
    EXPECT_TRUE(selectedRows(&noModel).isEmpty());
}

// After rows 7 to 9 the answer is 9. Selecting row 2 as well makes it 2, although row 9 is still
// selected: the latest range counts, not the highest row.
TEST_F(Selection, LastSelectedRowIsBottomOfLatestRange) {
    EXPECT_EQ(lastSelectedRow(view.get()), -1);
    selectRows(7, 9);
    EXPECT_EQ(lastSelectedRow(view.get()), 9);
    selectRows(2, 2);
    EXPECT_EQ(lastSelectedRow(view.get()), 2);
}

// In single-selection mode selectRow replaces the selection, so the answer follows the second call
// up to row 1.
TEST_F(Selection, LastSelectedRowOfSingleRowSelection) {
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->selectRow(4);
    EXPECT_EQ(lastSelectedRow(view.get()), 4);
    view->selectRow(1);
    EXPECT_EQ(lastSelectedRow(view.get()), 1);
}

// Unlike selectedRows, this helper does not fall back to the current index: a current row without
// a selection gives -1, as do a null view and a cleared selection.
TEST_F(Selection, LastSelectedRowNothing) {
    view->selectionModel()->setCurrentIndex(model->index(3, 1), QItemSelectionModel::NoUpdate);
    EXPECT_EQ(lastSelectedRow(view.get()), -1);
    EXPECT_EQ(lastSelectedRow(nullptr), -1);
    selectRows(7, 9);
    view->clearSelection();
    EXPECT_EQ(lastSelectedRow(view.get()), -1);
}

}  // namespace
