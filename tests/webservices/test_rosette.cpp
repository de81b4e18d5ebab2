// "Rosette" run unchanged through `quorvane run` against the stand-in under
// the service's own name: the POST and its escaped body, the result rows of
// each job with their positions, the processed language, and the rows of
// skipped, empty, failed and result-less input rows.
#include "WebServiceRun.h"
#include "../support/QtTestApp.h"

QUORVANE_TEST_APP(QCoreApplication);

namespace {

using quorvane_test::RunResult;
using quorvane_test::WebServiceRun;

// Builds the whole expected request, with the length counted in bytes from the escaped body. The
// body {"content":"d"} would give a length of 15. Blanks after the colons are part of the
// comparison: two of the headers have none.
QByteArray postOf(const QByteArray& path, const QByteArray& key, const QByteArray& body) {
    return "POST /rest/v1/" + path + " HTTP/1.0\r\nX-RosetteAPI-Key: " + key +
           "\r\nContent-Type:application/json\r\nAccept:application/json\r\nUser-agent: Quorvane/1.59\r\n"
           "Host: api.rosette.com\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

TEST_F(WebServiceRun, BodyEscapesTheTextAndTheSource) {
    struct Case {
        QByteArray settings;
        QByteArray path, body;
    } cases[] = {
        // A quote, a backslash, a tab, a carriage return and a line feed.
        {"job='2'", "entities", "{\"content\":\"say \\\"hi\\\" a b c\\r\\nd\"}"},
        {"job='3' source='e\"n\\g'", "categories",
         "{\"language\":\"e\\\"n\\\\g\",\"content\":\"say \\\"hi\\\" a b c\\r\\nd\"}"},
    };
    for (const Case& c : cases) {
        writeGraph("<Rosette node='g' key='K-1' " + c.settings + "/>");
        // In the CSV, doubled quotes stand for one. The outer blanks are trimmed, the backslash
        // and the tab each turn into a blank, and the quotes, the carriage return and the line
        // feed are escaped. The source attribute differs: its backslash is kept and doubled.
        write(QStringLiteral("in.csv"), "ID,text\n1,\" say \"\"hi\"\" a\\b\tc\r\nd \"\n");
        RunResult r = run();
        ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    }
    QList<QByteArray> raw = rawRequests();
    // Both runs are checked together afterwards, so request i belongs to case i. The size must
    // hold before the list is indexed.
    ASSERT_EQ(raw.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(raw[i], postOf(cases[i].path, "K-1", cases[i].body));
        EXPECT_FALSE(requests()[i].contains(QStringLiteral("json_error")));
        EXPECT_EQ(requests()[i][QStringLiteral("sni")].toString(), QStringLiteral("api.rosette.com"));
    }
}

TEST_F(WebServiceRun, KeyWithAControlCharacterStopsTheSetUp) {
    // The two character references are a carriage return and a line feed. Put into the header as
    // they are, they would end the key's line and begin another header, so the set-up refuses the
    // key before any connection is made.
    writeGraph("<Rosette node='g' key='K&#13;&#10;X-Evil: 1'/>");
    write(QStringLiteral("in.csv"), "ID,text\n1,Apple\n");
    RunResult r = run();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.log.contains(QStringLiteral("control character"))) << r.log.toStdString();
    EXPECT_TRUE(services->records().isEmpty());
}

// A mention gives one row for each place where it occurs in the text, found without regard to case
// and also inside longer words.
TEST_F(WebServiceRun, SentimentRowsFollowEveryOccurrenceOfAMention) {
    writeGraph("<Rosette node='g' key='k' prefix='R_'/>");
    write(QStringLiteral("in.csv"), "ID:int,text\n7,\"  Apple sells apples; apple. Pear\"\n");
    RunResult r = run();
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    QList<QStringList> rows = output();
    // The header, three rows for "Apple" and one for "Pear".
    ASSERT_EQ(rows.size(), 5) << read("out.csv").toStdString();
    EXPECT_EQ(rows[0], (QStringList{"ID:int", "R_Sentiment_Status", "R_Sentiment_Language", "R_Sentiment_Doc_Label",
                                    "R_Sentiment_Doc_Confidence", "R_Sentiment_Entity_Mention",
                                    "R_Sentiment_Entity_Type", "R_Sentiment_Entity_ID", "R_Sentiment_Entity_Label",
                                    "R_Sentiment_Entity_Confidence", "R_Sentiment_Entity_Position:int"}));
    // The ten cells that the three occurrences share; the position alone differs. It is counted
    // from 0 in the trimmed text: "Apple" at 0, the start of "apples" at 12 and "apple" at 20.
    // Counting the two leading blanks would shift each by 2.
    const QStringList apple{"7", "OK", "eng", "pos", "0.7312", "Apple", "ORGANIZATION", "T0", "pos", "0.6123"};
    EXPECT_EQ(rows[1], apple + QStringList{"0"});
    EXPECT_EQ(rows[2], apple + QStringList{"12"});
    EXPECT_EQ(rows[3], apple + QStringList{"20"});
    EXPECT_EQ(rows[4], (QStringList{"7", "OK", "eng", "pos", "0.7312", "Pear", "ORGANIZATION", "T1", "neg", "0.6123",
                                    "27"}));
}

// Each search starts behind the token found before it. That is why the second "the" is placed at
// 12; a search from the beginning would find 0 again.
TEST_F(WebServiceRun, TokensAreLocatedOneAfterTheOther) {
    writeGraph("<Rosette node='g' key='k' job='1'/>");
    write(QStringLiteral("in.csv"), "ID,text\na,the cat and the dog\n");
    RunResult r = run();
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    EXPECT_EQ(column(QStringLiteral("POS_Token")), (QStringList{"the", "cat", "and", "the", "dog"}));
    EXPECT_EQ(column(QStringLiteral("POS_Token_Tag")), (QStringList{"DET", "NOUN", "CONJ", "DET", "NOUN"}));
    EXPECT_EQ(column(QStringLiteral("POS_Token_Position")), (QStringList{"0", "4", "8", "12", "16"}));
}

// Rows without a result still give one output row each, with position -1 and no language. The last
// row shows that nothing of this is carried over: its positions are found afresh in its own text.
TEST_F(WebServiceRun, PositionsComeBackAfterSkippedEmptyAndFailedRows) {
    writeGraph("<Rosette node='g' key='k' job='2' nMaxRetry='0' processAllRows='0' testCol='t' testValue='y'/>");
    write(QStringLiteral("in.csv"),
          "ID,t,text\n1,y,Bob met Ann\n2,n,Zed\n3,y,\"  \"\n4,y,Ann play=404\n5,y,Ann and Bob\n");
    RunResult r = run();
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    EXPECT_EQ(column(QStringLiteral("ID")), (QStringList{"1", "1", "2", "3", "4", "5", "5"}));
    // Row 4 fails with a 404 and no retry allowed, yet row 5 is processed normally. This differs
    // from a row that uses up its retries on a dead connection.
    EXPECT_EQ(column(QStringLiteral("Entity_Status")),
              (QStringList{"OK", "OK", "SKIPPED", "EMPTY TEXT", "HTTP ERROR", "OK", "OK"}));
    EXPECT_EQ(column(QStringLiteral("Entity_Mention")), (QStringList{"Bob", "Ann", "", "", "", "Ann", "Bob"}));
    EXPECT_EQ(column(QStringLiteral("Entity_Position")), (QStringList{"0", "8", "-1", "-1", "-1", "0", "8"}));
    EXPECT_EQ(column(QStringLiteral("Entity_Language")), (QStringList{"eng", "eng", "", "", "", "eng", "eng"}));
}

// An empty result list yields no output row, unlike a skipped or failed row. Rows 1 and 2 come
// before the first output and row 4 after the last, so both ends of the table are covered.
TEST_F(WebServiceRun, ARowWithoutResultsGivesNoRowAlsoWhenLast) {
    writeGraph("<Rosette node='g' key='k' job='3'/>");
    write(QStringLiteral("in.csv"), "ID,text\n1,a play=empty\n2,b play=empty\n3,c\n4,d play=empty\n");
    RunResult r = run();
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    EXPECT_EQ(column(QStringLiteral("ID")), (QStringList{"3", "3"}));
    EXPECT_EQ(column(QStringLiteral("Category_Label")), (QStringList{"TECHNOLOGY_AND_COMPUTING", "SCIENCE"}));
    EXPECT_EQ(column(QStringLiteral("Category_Confidence")), (QStringList{"0.7312", "0.1"}));
    // All four texts were sent; the missing rows come from the replies.
    EXPECT_EQ(requests().size(), 4);
}

TEST_F(WebServiceRun, LanguageComesFromTheHeadersOnly) {
    struct Case {
        const char* play;
        const char* language;
    } cases[] = {{"", "eng"}, {"play=lang-lower", "eng"}, {"play=lang-blanks", "eng"},
                 {"play=lang-short", ""},  {"play=no-lang", ""}};
    QByteArray table = "ID,text\n";
    // Each case becomes an input row with "Apple" in its text, so every row has a mention to look
    // for in the output.
    for (const Case& c : cases) table += QByteArray("1,Apple ") + c.play + "\n";
    // A body that names the header does not set the language.
    table += "2,\"Apple X-RosetteAPI-ProcessedLanguage: zzz play=no-lang\"\n";
    writeGraph("<Rosette node='g' key='k' job='2'/>");
    write(QStringLiteral("in.csv"), table);
    RunResult r = run();
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    QStringList expected;
    for (const Case& c : cases) expected << QString::fromLatin1(c.language);
    QStringList got;
    const QStringList ids = column(QStringLiteral("ID")), langs = column(QStringLiteral("Entity_Language")),
                      mentions = column(QStringLiteral("Entity_Mention"));
    // Other words of a text may be mentions too and give rows of their own. Keeping the "Apple"
    // rows leaves one language for each input row, in input order.
    for (int i = 0; i < ids.size(); ++i)
        if (mentions[i] == QLatin1String("Apple")) got << langs[i];
    // The sixth, empty entry belongs to the row whose text spells out the header's name.
    EXPECT_EQ(got, expected + QStringList{""});
    // A language that is missing or cannot be used does not spoil the row: the status stays OK
    // throughout.
    EXPECT_EQ(column(QStringLiteral("Entity_Status")).count(QStringLiteral("OK")), ids.size());
}

TEST_F(WebServiceRun, RepliesWithoutResultsAreNeverOk) {
    struct Case {
        const char* label;
        QByteArray body;
        // An empty list means that the input row gives no output row at all.
        QStringList statuses;  // Entity_Status of each output row
        const char* logged;
    } cases[] = {
        // An error answered with "200": one failed row, not a row per member.
        {"error", "{\"code\":\"unauthorized\",\"message\":\"authentication required\"}", {"HTTP ERROR"},
         "WARNING: the service answered with an error: unauthorized: authentication required"},
        {"deep", QByteArray(10000, '[') + QByteArray(10000, ']'), {"JSON ERROR"},
         "ERROR: JSON structure error 'nested deeper than 128 levels' at line 1"},
        // Neither the list nor an error: no element, so no row.
        {"other members", "{\"x\":1,\"y\":2}", {}, ""},
    };
    for (const Case& c : cases) {
        // Adds the label to each failure inside the loop, which would otherwise look the same for
        // all three cases.
        SCOPED_TRACE(c.label);
        write(QStringLiteral("reply.json"), c.body);
        ASSERT_TRUE(services->setControl("normal host=api.rosette.com body=" + path("reply.json").toUtf8() + "\n"));
        writeGraph("<Rosette node='g' key='k' job='2'/>");
        write(QStringLiteral("in.csv"), "ID,text\n1,Ann\n");
        RunResult r = run({QStringLiteral("--log-level"), QStringLiteral("2")});
        ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
        EXPECT_EQ(column(QStringLiteral("Entity_Status")), c.statuses) << r.log.toStdString();
        EXPECT_TRUE(r.log.contains(QString::fromUtf8(c.logged))) << r.log.toStdString();
    }
    // One request for each of the three runs: replies of this kind are not tried again.
    EXPECT_EQ(requests().size(), 3);
}

// An empty text is found at position 0 of any string, so an empty mention needs a rule of its own
// to get -1. A mention that is absent, or that does not occur in the text, gets -1 as well.
TEST_F(WebServiceRun, EmptyMentionHasNoPosition) {
    write(QStringLiteral("reply.json"),
          "{\"entities\": [{\"mention\": \"\", \"type\": \"A\"}, {\"type\": \"B\"}, {\"mention\": \"Ann\", \"type\": \"C\"},"
          " {\"mention\": \"Zoe\", \"type\": \"D\"}]}");
    ASSERT_TRUE(services->setControl("normal host=api.rosette.com body=" + path("reply.json").toUtf8() + "\n"));
    writeGraph("<Rosette node='g' key='k' job='2'/>");
    write(QStringLiteral("in.csv"), "ID,text\n1,Ann ann\n");
    RunResult r = run();
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    // Four entities give five rows, because "Ann" occurs twice in "Ann ann".
    EXPECT_EQ(column(QStringLiteral("Entity_Type")), (QStringList{"A", "B", "C", "C", "D"}));
    // Ann: first found with its case, further occurrences without.
    EXPECT_EQ(column(QStringLiteral("Entity_Position")), (QStringList{"-1", "-1", "0", "4", "-1"}));
}

// Once the retries of row 1 are used up, the later rows repeat its error cells, but each under its
// own ID.
TEST_F(WebServiceRun, ExhaustedRowIsRepeatedWithEachId) {
    ASSERT_TRUE(services->setControl("no-reply host=api.rosette.com\n"));
    writeGraph("<Rosette node='g' key='k' job='2' nMaxRetry='1' wait='0'/>");
    write(QStringLiteral("in.csv"), "ID,text\n1,Ann\n2,Bob\n3,Cy\n");
    RunResult r = run({QStringLiteral("--log-level"), QStringLiteral("2")});
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    EXPECT_EQ(column(QStringLiteral("ID")), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(column(QStringLiteral("Entity_Status")), (QStringList{"HTTP ERROR", "HTTP ERROR", "HTTP ERROR"}));
    EXPECT_EQ(column(QStringLiteral("Entity_Position")), (QStringList{"-1", "-1", "-1"}));
    EXPECT_TRUE(r.log.contains(QStringLiteral("WARNING: processing text on row 1 ('Ann') failed (still 1 attempt(s)")));
    // The line end in the expected text makes sure that the last message stops there and announces
    // no further wait.
    EXPECT_TRUE(r.log.contains(QStringLiteral("WARNING: processing text on row 1 ('Ann') failed.\n")));
    // The first try and one retry of row 1; rows 2 and 3 open no connection.
    EXPECT_EQ(services->records().size(), 2);
}

TEST_F(WebServiceRun, NoRemoteWorkSkipsEveryRow) {
    writeGraph("<Rosette node='g' key='k' job='2'/>");
    write(QStringLiteral("in.csv"), "ID,text\n1,Ann\n2,\"\"\n");
    RunResult r = run({QStringLiteral("--no-remote")});
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    // Row 2 has an empty text and is still SKIPPED: here the ban on remote work is looked at
    // before the text is.
    EXPECT_EQ(column(QStringLiteral("Entity_Status")), (QStringList{"SKIPPED", "SKIPPED"}));
    QThread::msleep(200);
    EXPECT_TRUE(services->records().isEmpty());
}

TEST_F(WebServiceRun, ThreeClonesShareTwoHundredRows) {
    writeGraph("<Rosette node='g' key='k' job='3'/>");
    QByteArray table = "ID:int,text\n";
    for (int i = 0; i < 200; ++i) table += QByteArray::number(i) + ",text " + QByteArray::number(i) + "\n";
    write(QStringLiteral("in.csv"), table);
    RunResult r = run({QStringLiteral("--parallel"), QStringLiteral("g=3")});
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    QStringList ids = column(QStringLiteral("ID"));
    // Each text gets two categories, so 200 input rows give 400 output rows.
    ASSERT_EQ(ids.size(), 400);
    for (int i = 0; i < 200; ++i) {
        // The two results of a row stay side by side and in input order, whichever clone handled
        // it.
        EXPECT_EQ(ids[2 * i], QString::number(i));
        EXPECT_EQ(ids[2 * i + 1], QString::number(i));
    }
    EXPECT_EQ(requests().size(), 200);

    writeGraph("<Rosette node='g' id='nope'/>");
    r = run({QStringLiteral("--parallel"), QStringLiteral("g=3")}, 20000);
    EXPECT_EQ(r.exitCode, 1);
    // Clones that waited on for a master whose set-up has failed would keep the run from ending in
    // time.
    EXPECT_LT(r.elapsedMs, 10000);
    EXPECT_TRUE(r.log.contains(QStringLiteral("ERROR: no column 'nope'?")));
}

}  // namespace

namespace {
// Rows go to whichever instance asks first: a master may see none, and its
// clones must neither wait for a set-up that never comes nor skip their rows.
TEST_F(WebServiceRun, FewerRowsThanClones) {
    // With four instances and two rows, at least two instances get no row, and the master may be
    // one of them.
    writeGraph("<Rosette node='g' key='k' job='2'/>");
    write(QStringLiteral("in.csv"), "ID,text\n1,Ann\n2,Bob\n");
    // Which instance takes a row depends on timing, so the run is repeated to meet different
    // distributions.
    for (int i = 0; i < 6; ++i) {
        RunResult r = run({QStringLiteral("--parallel"), QStringLiteral("g=4")}, 20000);
        ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
        EXPECT_EQ(column(QStringLiteral("Entity_Mention")), (QStringList{"Ann", "Bob"}));
    }
}
}  // namespace
