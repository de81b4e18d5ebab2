// The runner's CSV tables: numbers of typed columns, and texts through the
// writer and back.
#include "CellCodec.h"
#include "CsvReader.h"
#include "CsvWriter.h"
#include "HostFunctions.h"
#include "../support/FileSizeLimit.h"
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <thread>

namespace {

class Csv : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    void write(const char* name, const QByteArray& bytes) const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray read(const char* name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

struct NumberCase {
    const char* field;
    const char* type;   // the header suffix
    bool ok;
    double value;       // the cell read (ints as doubles)
    const char* error;  // a part of the message when not ok
};

const NumberCase numberCases[] = {
    {"42", "int", true, 42, ""},
    {"-2147483648", "int", true, -2147483648.0, ""},
    {"2147483647", "int", true, 2147483647.0, ""},
    {"2147483648", "int", false, 0, "column 'v': '2147483648' is out of the range of a 32-bit integer"},
    {"-2147483649", "int", false, 0, "out of the range of a 32-bit integer"},
    {"99999999999999999999", "int", false, 0, "out of the range of a 32-bit integer"},
    {"1.5", "int", false, 0, "column 'v' needs an integer, not '1.5'"},
    {"abc", "int", false, 0, "column 'v' needs an integer, not 'abc'"},
    {"1.5", "double", true, 1.5, ""},
    {"-0.25e3", "double", true, -250, ""},
    {"1e308", "double", true, 1e308, ""},
    {"1e999", "double", false, 0, "column 'v': '1e999' is out of the range of a double"},
    {"-1e999", "double", false, 0, "out of the range of a double"},
    {"1e-999", "double", true, 0, ""},  // too small: the nearest double
    {"inf", "double", true, HUGE_VAL, ""},
    {"\"1,5\"", "double", false, 0, "column 'v' needs a number, not '1,5'"},
    {"\"\"", "double", false, 0, "needs a number, not ''"},  // the empty text is not a number
};

TEST_F(Csv, TypedColumnsTakeOnlyNumbersInTheirRange) {
    for (const NumberCase& c : numberCases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.field);
        write("t.csv", QByteArray("name,v:") + c.type + "\nfirst,\nsecond," + c.field + "\n");
        CsvReader reader;
        ASSERT_TRUE(reader.open(path("t.csv"))) << reader.error().toStdString();
        EXPECT_EQ(reader.header().colName(1), QStringLiteral("v"));
        OwnedRow row;
        ASSERT_TRUE(reader.next(row));
        EXPECT_TRUE(row.row.isMissing(1));  // an empty field of a typed column is missing
        EXPECT_EQ(reader.next(row), c.ok);
        if (c.ok) {
            bool ok = false;
            EXPECT_EQ(row.row.colAsDouble(1, &ok), c.value);
            EXPECT_TRUE(ok);
        } else {
            EXPECT_TRUE(reader.error().contains(QString::fromUtf8(c.error))) << reader.error().toStdString();
            EXPECT_TRUE(reader.error().contains(QStringLiteral("t.csv:3:"))) << reader.error().toStdString();
        }
    }
}

// A double column is written as the shortest text that reads back as the
// same double, bit for bit: -0 included.
TEST_F(Csv, DoublesRoundTripThroughTheWriter) {
    struct DoubleCase { double value; const char* text; };
    const DoubleCase cases[] = {
        {-0.0, "-0"}, {0.0, "0"}, {0.1, "0.1"}, {-2.5e-320, "-2.5e-320"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    OneRow row;
    row.setNumberOfColumns(1);
    row.setColName(0, QStringLiteral("x"));
    row.setMetaType(0, MetaInfo(70, 8));
    char cell[8];
    row.getAllColForWrite()[0] = cell;
    QByteArray expected = "x:double\n";
    {
        CsvWriter writer;
        ASSERT_TRUE(writer.open(path("d.csv")));
        for (const DoubleCase& c : cases) {
            CellCodec::writeDouble(cell, c.value);
            writer.write(row);
            expected += QByteArray(c.text) + "\n";
        }
        writer.finish(&row);
        EXPECT_TRUE(writer.error().isEmpty());
    }
    EXPECT_EQ(read("d.csv").toStdString(), expected.toStdString());
    CsvReader reader;
    ASSERT_TRUE(reader.open(path("d.csv"))) << reader.error().toStdString();
    OwnedRow in;
    for (const DoubleCase& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(reader.next(in)) << reader.error().toStdString();
        const double got = in.row.colAsDouble(0);
        EXPECT_EQ(std::memcmp(&got, &c.value, sizeof got), 0) << got;
    }
}

// Every text, well-formed or not, is written as UTF-8 that reads back as the
// same text (ill-formed parts as U+FFFD).
TEST_F(Csv, TextsRoundTripThroughTheWriter) {
    struct TextCase { QString text; QString readBack; };
    const QChar lone[] = {QChar(0xD800), QChar(u'x'), QChar(0xDC00)};
    const TextCase cases[] = {
        {QStringLiteral("plain"), QStringLiteral("plain")},
        {QString::fromUtf8("caf\u00e9 \u20ac \U0001D11E"), QString::fromUtf8("caf\u00e9 \u20ac \U0001D11E")},
        {QStringLiteral("a, \"b\"\nc\r\nd"), QStringLiteral("a, \"b\"\nc\r\nd")},
        {QString(lone, 3), QString::fromUtf8("\uFFFDx\uFFFD")},
        {QString(200, QChar(u'\u00e9')), QString(200, QChar(u'\u00e9'))},
        {QLatin1String(""), QLatin1String("")},
    };
    RowBuffer buffer;
    OneRow row;
    row.setNumberOfColumns(1);
    row.setColName(0, QString::fromUtf8("t\u00e9xt"));
    {
        CsvWriter writer;
        ASSERT_TRUE(writer.open(path("out.csv")));
        for (const TextCase& c : cases) {
            row.getAllColForWrite()[0] = bytesFromQString(buffer, c.text);
            writer.write(row);
        }
        writer.finish(&row);
        EXPECT_TRUE(writer.error().isEmpty());
    }
    CsvReader reader;
    ASSERT_TRUE(reader.open(path("out.csv"))) << reader.error().toStdString();
    EXPECT_EQ(reader.header().colName(0), QString::fromUtf8("t\u00e9xt"));
    OwnedRow in;
    for (const TextCase& c : cases) {
        ASSERT_TRUE(reader.next(in)) << reader.error().toStdString();
        const QString got = in.row.colAsString(0);
        EXPECT_FALSE(got.isNull());
        EXPECT_EQ(got, c.readBack);
    }
    EXPECT_FALSE(reader.next(in));
    EXPECT_FALSE(reader.failed());
}

// A write that fails part way through a row (here a file size limit, as a
// full disk would) ends the table: the file keeps the whole rows before it,
// the reason is the system's, and nothing more is written.
TEST_F(Csv, AFailedWriteEndsTheTableWithItsWholeRows) {
    RowBuffer buffer;
    OneRow row;
    row.setNumberOfColumns(1);
    row.setColName(0, QStringLiteral("t"));
    const QString text(40, QLatin1Char('x'));  // 41 bytes a row
    CsvWriter writer;
    ASSERT_TRUE(writer.open(path("part.csv"), QStringLiteral("shown.csv")));
    int written = 0;
    bool again = true, finished = true;
    {
        const quorvane_test::FileSizeLimit limit(100);  // the header and two rows, and part of a third
        ASSERT_TRUE(limit.ok());
        for (int i = 0; i < 5; ++i) {
            row.getAllColForWrite()[0] = bytesFromQString(buffer, text);
            if (!writer.write(row)) break;
            ++written;
        }
        again = writer.write(row);
        finished = writer.finish(&row);
    }
    EXPECT_EQ(written, 2);
    EXPECT_FALSE(again);
    EXPECT_FALSE(finished);
    EXPECT_EQ(writer.error(), QStringLiteral("cannot write 'shown.csv': File too large"));
    EXPECT_EQ(read("part.csv"), "t\n" + text.toLatin1() + "\n" + text.toLatin1() + "\n");
}

// Bytes that are not UTF-8 are an error naming the file, line and column
// (and the byte), never a text the table did not hold.
TEST_F(Csv, IllFormedUtf8IsAnErrorWithItsPlace) {
    struct Case { QByteArray bytes; bool ok; const char* textOrError; };
    const Case cases[] = {
        {"\xC3\xA9", true, "\u00e9"},
        {"\xF0\x9D\x84\x9E", true, "\U0001D11E"},
        {"\xEF\xBF\xBD", true, "\uFFFD"},  // U+FFFD itself is text
        {"caf\xE9", false, "u.csv:3: column 't' is not UTF-8 text (byte 4 is 0xe9)"},  // Latin-1
        {"\xC0\xAF", false, "(byte 1 is 0xc0)"},          // overlong
        {"\xED\xA0\x80", false, "(byte 1 is 0xed)"},      // a surrogate
        {"\xF4\x90\x80\x80", false, "(byte 1 is 0xf4)"},  // above U+10FFFF
        {"ab\xE2\x82", false, "(byte 3 is 0xe2)"},         // cut short at the end of the field
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        write("u.csv", "t,n\nfirst,1\n\"" + c.bytes + "\",2\n");
        CsvReader reader;
        ASSERT_TRUE(reader.open(path("u.csv")));
        OwnedRow row;
        ASSERT_TRUE(reader.next(row));
        const bool ok = reader.next(row);
        if (c.ok) {
            ASSERT_TRUE(ok) << reader.error().toStdString();
            EXPECT_EQ(row.row.colAsString(0), QString::fromUtf8(c.textOrError));
        } else {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(reader.error().contains(QString::fromUtf8(c.textOrError))) << reader.error().toStdString();
        }
    }
    // A header name too: the table cannot be opened.
    write("u.csv", "t,caf\xE9\nfirst,1\n");
    CsvReader reader;
    EXPECT_FALSE(reader.open(path("u.csv")));
    EXPECT_EQ(reader.error(), path("u.csv") + QStringLiteral(":1: the name of column 2 is not UTF-8 text (byte 4 is 0xe9)"));
}

}  // namespace

// A table read through a pipe (`--in NODE=/dev/stdin`) cannot be rewound: the
// bytes read while looking for a byte-order mark must come back.
TEST_F(Csv, APipedTableKeepsItsFirstBytes) {
    struct Case { QByteArray bytes; QByteArray firstName; };
    const Case cases[] = {
        {"partition,v\nA,1\n", "partition"},
        {"\xEF\xBB\xBFpartition,v\nA,1\n", "partition"},
        {"\xEF\xBB\x80,v\nA,1\n", "\xEF\xBB\x80"},  // a mark begun, not finished
        {"\xEF\xBC\xA1,v\nA,1\n", "\xEF\xBC\xA1"},
    };
    const QByteArray fifo = QFile::encodeName(path("pipe"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        QFile::remove(path("pipe"));
        ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
        std::thread writer([&] {
            FILE* f = std::fopen(fifo.constData(), "wb");
            std::fwrite(c.bytes.constData(), 1, size_t(c.bytes.size()), f);
            std::fclose(f);
        });
        CsvReader reader;
        const bool opened = reader.open(path("pipe"));
        OwnedRow row;
        const bool gotRow = opened && reader.next(row);
        writer.join();
        ASSERT_TRUE(opened) << reader.error().toStdString();
        EXPECT_EQ(reader.header().colName(0), QString::fromUtf8(c.firstName));
        EXPECT_EQ(reader.header().colName(1), QStringLiteral("v"));
        ASSERT_TRUE(gotRow);
        EXPECT_EQ(row.row.colAsString(0), QStringLiteral("A"));
    }
}
