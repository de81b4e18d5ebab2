// "GTranslate" run unchanged through `quorvane run` against the stand-in
// under the service's own name.
#include "WebServiceRun.h"
#include "../support/QtTestApp.h"

#include <QSet>

// Drives the GTranslate element end to end: a graph and an in.csv are written, the run is made,
// and the translated text, source language and status of each row are compared. The settings and
// the text travel in the query of a GET request, so the exact bytes sent are pinned by a table of
// cases. Other tests steer the reply, by play= words in the text or by setControl() before the
// run, to cover failed reads, retries and rows that are never sent. The last ones share rows among
// several instances.
QUORVANE_TEST_APP(QCoreApplication);

namespace {

using quorvane_test::RunResult;
using quorvane_test::WebServiceRun;

// Ends each expected request. The blank line closes the headers, and no body follows.
const QByteArray kSuffix = " HTTP/1.0\r\nUser-agent: Quorvane/1.54\r\nHost: www.googleapis.com\r\n\r\n";

// The label becomes part of the test's name, where GoogleTest accepts letters, digits and
// underscores, and it must be unique among the cases.
struct RequestCase {
    const char* label;
    QByteArray settings;
    QByteArray request;
    QStringList cells;  // Translated, SourceLanguage, Status
};
// GoogleTest finds this by argument type, so it has to stay in the namespace of RequestCase.
// Failures then show the label and not a dump of the object's bytes.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.label; }

// WebServiceRun already is a GoogleTest fixture, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class TranslateRequests : public WebServiceRun, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(TranslateRequests, RequestBytesAndCells) {
    const RequestCase& c = GetParam();
    // The key is filled in from --var, so its "&" needs no XML escape here, but it must reach the
    // query as %26.
    writeGraph("<GTranslate node='g' prefix='T_' key='${KEY}' " + c.settings + "/>");
    write(QStringLiteral("in.csv"), "text\n\" bonjour été \"\n");
    RunResult r = run({QStringLiteral("--var"), QStringLiteral("KEY=k&x")});
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    ASSERT_EQ(rawRequests().size(), 1);
    EXPECT_EQ(rawRequests()[0], c.request);
    EXPECT_EQ(requests()[0][QStringLiteral("sni")].toString(), QStringLiteral("www.googleapis.com"));
    QList<QStringList> rows = output();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], (QStringList{"text", "T_Translated", "T_SourceLanguage", "T_Status"}));
    // The first cell is the copied input text, so the three cells of the case start at index 1.
    EXPECT_EQ(rows[1].mid(1), c.cells);
}

// Without a source setting the request has no source parameter and the SourceLanguage cell comes
// from the reply ("fr"); with one, the cell shows the given code. The target is "en" unless set.
// The text loses its outer blanks, and each "é" is sent as its two UTF-8 bytes, %C3%A9.
INSTANTIATE_TEST_SUITE_P(
    Requests, TranslateRequests,
    ::testing::Values(
        RequestCase{"AutoSource", "",
                    "GET /language/translate/v2?key=k%26x&format=text&target=en&q=bonjour%20%C3%A9t%C3%A9" + kSuffix,
                    {QString::fromUtf8("[en] bonjour été"), "fr", "OK"}},
        RequestCase{"GivenSource", "source='it' destination='de'",
                    "GET /language/translate/v2?key=k%26x&format=text&target=de&source=it&q=bonjour%20%C3%A9t%C3%A9" +
                        kSuffix,
                    {QString::fromUtf8("[de] bonjour été"), "it", "OK"}},
        // Codes are encoded like the text: they cannot add a parameter.
        RequestCase{"CodesEncoded", "source='fr&amp;q=x' destination='en&amp;key=y'",
                    "GET /language/translate/v2?key=k%26x&format=text&target=en%26key%3Dy&source=fr%26q%3Dx"
                    "&q=bonjour%20%C3%A9t%C3%A9" + kSuffix,
                    {QString::fromUtf8("[en&key=y] bonjour été"), "fr&q=x", "OK"}}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.label); });

// Here geocodeAllRows='0' is what turns on the test column. The blank text in row 2 also fails
// that test (t is 0) but is reported as EMPTY TEXT, so emptiness is decided first. The given "fr"
// must not appear on rows that were not translated.
TEST_F(WebServiceRun, GivenSourceOnlyOnTranslatedRows) {
    writeGraph("<GTranslate node='g' key='k' source='fr' nMaxRetry='0' geocodeAllRows='0' testCol='t' testValue='1'/>");
    write(QStringLiteral("in.csv"), "text,t:int\nbonjour,1\n\"  \",0\nsalut,0\nplay=404,1\nmerci,1\n");
    RunResult r = run();
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    EXPECT_EQ(column(QStringLiteral("Status")), (QStringList{"OK", "EMPTY TEXT", "SKIPPED", "HTTP ERROR", "OK"}));
    EXPECT_EQ(column(QStringLiteral("SourceLanguage")), (QStringList{"fr", "", "", "", "fr"}));
    EXPECT_EQ(column(QStringLiteral("Translated")), (QStringList{"[en] bonjour", "", "", "", "[en] merci"}));
}

TEST_F(WebServiceRun, RepliesWithoutValuesAndCutBodies) {
    struct Case {
        const char* text;
        QStringList cells;
    } cases[] = {
        {"a play=no-detected", {"[en] a play=no-detected", "", "OK"}},
        {"b play=empty", {"", "", "OK"}},
        // Half a translation under the full Content-Length is a failed read,
        // and so is a reply whose JSON ends inside a text or an open node.
        {"c play=truncated", {"", "", "HTTP ERROR"}},
        {"d play=unclosed-json", {"", "", "HTTP ERROR"}},
        {"e play=broken-json", {"", "", "JSON ERROR"}},
        {"f play=cut-unannounced", {"", "", "HTTP ERROR"}},
    };
    // Each text gets a run of its own, so the cells checked come from its own reply. The run ends
    // with code 0 even when the row fails; the failure shows in the status alone.
    for (const Case& c : cases) {
        writeGraph("<GTranslate node='g' key='k' nMaxRetry='-1'/>");
        write(QStringLiteral("in.csv"), QByteArray("text\n") + c.text + "\n");
        RunResult r = run();
        EXPECT_EQ(r.exitCode, 0) << r.log.toStdString();
        ASSERT_EQ(output().size(), 2) << c.text;
        EXPECT_EQ(output()[1].mid(1), c.cells) << c.text;
    }
}

TEST_F(WebServiceRun, AnErrorInPlaceOfATranslationFailsTheRow) {
    write(QStringLiteral("reply.json"), "{\"error\":{\"code\":403,\"message\":\"Daily Limit Exceeded\"}}");
    ASSERT_TRUE(services->setControl("normal host=www.googleapis.com body=" + path("reply.json").toUtf8() + "\n"));
    writeGraph("<GTranslate node='g' key='k'/>");
    write(QStringLiteral("in.csv"), "text\nbonjour\n");
    RunResult r = run({QStringLiteral("--log-level"), QStringLiteral("2")});
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    ASSERT_EQ(output().size(), 2);
    EXPECT_EQ(output()[1].mid(1), (QStringList{"", "", "HTTP ERROR"}));
    EXPECT_TRUE(r.log.contains(QStringLiteral("WARNING: the service answered with an error: 403: Daily Limit Exceeded")))
        << r.log.toStdString();
    EXPECT_EQ(requests().size(), 1);
}

TEST_F(WebServiceRun, RetryWarningShowsTheEncodedText) {
    // Only the first request gets the bare status, so the first retry succeeds. That makes two
    // requests, and the warning still counts both allowed retries.
    ASSERT_TRUE(services->setControl("status-only count=1 host=www.googleapis.com\n"));
    writeGraph("<GTranslate node='g' key='k' nMaxRetry='2' wait='0'/>");
    write(QStringLiteral("in.csv"), "text\nété x\n");
    RunResult r = run({QStringLiteral("--log-level"), QStringLiteral("2")});
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    EXPECT_TRUE(r.log.contains(QStringLiteral("WARNING: translating text on row 1 ('%C3%A9t%C3%A9%20x') failed "
                                              "(still 2 attempt(s) before aborting)...Waiting 0 seconds")))
        << r.log.toStdString();
    EXPECT_EQ(column(QStringLiteral("Status")), QStringList{"OK"});
    EXPECT_EQ(requests().size(), 2);
}

// An empty text keeps its own status here, while the row with text becomes SKIPPED.
TEST_F(WebServiceRun, NoRemoteWorkLooksNothingUpAndSendsNothing) {
    writeGraph("<GTranslate node='g' key='k'/>");
    write(QStringLiteral("in.csv"), "text\nbonjour\n\"\"\n");
    RunResult r = run({QStringLiteral("--no-remote")});
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    EXPECT_EQ(column(QStringLiteral("Status")), (QStringList{"SKIPPED", "EMPTY TEXT"}));
    // Gives a stray request time to show up before the records are checked.
    QThread::msleep(200);
    EXPECT_TRUE(services->records().isEmpty());
}

TEST_F(WebServiceRun, ThreeClonesShareTwoHundredRows) {
    writeGraph("<GTranslate node='g' key='k' source='fr'/>");
    QByteArray table = "n,text\n";
    for (int i = 0; i < 200; ++i) table += QByteArray::number(i) + ",mot " + QByteArray::number(i) + "\n";
    write(QStringLiteral("in.csv"), table);
    RunResult r = run({QStringLiteral("--parallel"), QStringLiteral("g=3")});
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    QList<QStringList> rows = output();
    ASSERT_EQ(rows.size(), 201);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(rows[i + 1], (QStringList{QString::number(i), QStringLiteral("mot %1").arg(i),
                                            QStringLiteral("[en] mot %1").arg(i), "fr", "OK"}));
    // The number of requests alone would miss one text sent twice and another left out. With 200
    // requests and 200 different texts, each row was sent exactly once.
    QSet<QString> asked;
    for (const QJsonObject& q : requests()) asked.insert(q[QStringLiteral("params")].toObject()[QStringLiteral("q")].toString());
    EXPECT_EQ(requests().size(), 200);
    EXPECT_EQ(asked.size(), 200);

    // The missing column is found during set-up, and all three instances have to give up promptly
    // rather than wait for each other.
    writeGraph("<GTranslate node='g' text='nope'/>");
    r = run({QStringLiteral("--parallel"), QStringLiteral("g=3")}, 20000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_LT(r.elapsedMs, 10000);
    EXPECT_TRUE(r.log.contains(QStringLiteral("ERROR: no text column 'nope'?")));
}

}  // namespace

namespace {
// Rows go to whichever instance asks first: a master may see none, and its
// clones must neither wait for a set-up that never comes nor skip their rows.
TEST_F(WebServiceRun, FewerRowsThanClones) {
    writeGraph("<GTranslate node='g' key='k'/>");
    write(QStringLiteral("in.csv"), "text\none\ntwo\n");
    // Repeated because the split of two rows among four instances varies with timing; the order of
    // the output must not.
    for (int i = 0; i < 6; ++i) {
        RunResult r = run({QStringLiteral("--parallel"), QStringLiteral("g=4")}, 20000);
        ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
        EXPECT_EQ(column(QStringLiteral("Translated")), (QStringList{"[en] one", "[en] two"}));
    }
}
}  // namespace
