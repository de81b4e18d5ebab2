// "Geocode" run unchanged through `quorvane run` against the stand-ins under
// the services' own names: the request bytes of each service, the cells of
// the replies, the faults of the exchange, the retries, stops, no remote
// work, the row filter and clones.
#include "WebServiceRun.h"
#include "../support/QtTestApp.h"

#include <QMessageAuthenticationCode>
#include <QSet>

QUORVANE_TEST_APP(QCoreApplication);

namespace {

using quorvane_test::RunResult;
using quorvane_test::WebServiceRun;

// The expected requests are compared byte for byte, so the order, the case and the blanks of these
// headers are part of the check. The text begins with the blank that ends the request target and
// closes with the empty line that ends the headers.
const QByteArray kSuffixFarm = " HTTP/1.0\r\nUser-agent: Quorvane/2.71\r\nHost: www.geocode.farm\r\n\r\n";
const QByteArray kSuffixGoogle = " HTTP/1.0\r\nUser-agent: Quorvane/2.71\r\nHost: maps.googleapis.com\r\n\r\n";
// The stand-in's signing secret, URL-safe ("-" and "_").
const QByteArray kSigningSecret = "cXVvcnZhbmUtdGVzdC1zaWduaW5nLWtl----____";

// Signs with HMAC-SHA1 over the path and query alone: neither the method, the host nor the
// signature parameter is part of the signed text. The 20-byte digest comes back as 28 URL-safe
// characters, the last one "=".
QByteArray googleSignature(const QByteArray& pathAndQuery) {
    // Without the URL-safe option the decoder would skip every "-" and "_" of the secret as
    // foreign characters, and the shorter key would give another signature.
    const QByteArray key = QByteArray::fromBase64(kSigningSecret, QByteArray::Base64UrlEncoding);
    return QMessageAuthenticationCode::hash(pathAndQuery, key, QCryptographicHash::Sha1)
        .toBase64(QByteArray::Base64UrlEncoding);
}

struct RequestCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and hold
    // letters, digits and underscores alone.
    const char* label;
    QByteArray settings;  // attributes of the Geocode element
    QByteArray table;     // in.csv, one row
    QStringList vars;     // --var NAME=VALUE
    QByteArray request;   // the whole request the service gets
    QString status;       // P_Status of the row
    QString lat;          // P_Latitude of the row (empty: not checked)
    // The server name expected in the TLS handshake, compared apart from the Host header inside
    // the request bytes.
    QString host;
};
// GoogleTest finds this by argument-dependent lookup and prints the label for a failed case in
// place of a dump of the struct's bytes.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.label; }

class GeocodeRequests : public WebServiceRun, public ::testing::WithParamInterface<RequestCase> {};

// Runs one row through one node and compares what left the program with what came back into the
// cells. A case therefore has to be a table of a single row that passes the input check.
TEST_P(GeocodeRequests, RequestBytesAndCells) {
    const RequestCase& c = GetParam();
    writeGraph("<Geocode node='g' prefix='G' " + c.settings + "/>");
    write(QStringLiteral("in.csv"), c.table);
    QStringList extra;
    // Each variable takes two arguments, so {"KEY=k&y z"} becomes "--var" and "KEY=k&y z". The "&"
    // and the blank reach the program raw and must show up as "%26" and "%20" in the request.
    for (const QString& v : c.vars) extra << QStringLiteral("--var") << v;
    RunResult r = run(extra);
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    // Must stop the test here, because the next line takes the first request without a check of
    // its own.
    ASSERT_EQ(requests().size(), 1) << r.log.toStdString();
    const QJsonObject req = requests()[0];
    // The recorder hands the request over as JSON text. Turning it back into Latin-1 bytes lets
    // carriage returns, line feeds and percent codes be compared exactly.
    EXPECT_EQ(req[QStringLiteral("raw")].toString().toLatin1(), c.request);
    EXPECT_EQ(req[QStringLiteral("sni")].toString(), c.host);
    EXPECT_EQ(column(QStringLiteral("G_Status")), QStringList{c.status}) << read("out.csv").toStdString();
    if (!QString(c.lat).isEmpty()) EXPECT_EQ(column(QStringLiteral("G_Latitude")), QStringList{c.lat});
}

// This is the text that gets signed, in its encoded form: encoding after signing would make the
// signature fail. The "+" of the key "cli+1" has to be "%2B", since a bare "+" in a query is
// commonly read as a blank.
const QByteArray kWorkQuery = "/maps/api/geocode/json?client=cli%2B1&address=Main%20St";

INSTANTIATE_TEST_SUITE_P(
    Services, GeocodeRequests,
    ::testing::Values(
        RequestCase{"FarmForwardWithoutKey", "", "address\n\"Grand Place 1, Brussels\"\n", {},
                    "GET /v3/json/forward/?addr=Grand%20Place%201%2C%20Brussels" + kSuffixFarm, "SUCCESS", "",
                    "www.geocode.farm"},
        // The key comes from a variable and is encoded in the query string.
        RequestCase{"FarmReverseDoubleAndTrimmedText", "forward='0' key='${KEY}'",
                    "Latitude:double,Longitude\n50.8466,\" 4.3528 \"\n", {"KEY=k&y z"},
                    "GET /v3/json/reverse/?key=k%26y%20z&lat=50.8466&lon=4.3528" + kSuffixFarm, "SUCCESS", "50.8466",
                    "www.geocode.farm"},
        // Integer coordinates are read as numbers, not as text cells.
        RequestCase{"GoogleReverseIntegers", "forward='0' server='1' key='k'", "Latitude:int,Longitude:int\n50,4\n", {},
                    "GET /maps/api/geocode/json?key=k&result_type=street_address&latlng=50,4" + kSuffixGoogle, "OK",
                    "50.0", "maps.googleapis.com"},
        // A cell cannot add a parameter or end the request line.
        RequestCase{"GoogleReverseCellsEncoded", "forward='0' server='1' key='k'",
                    "Latitude,Longitude\n\"50.8&x=1\",\"4 HTTP/1.1\r\nX: y\"\n", {},
                    "GET /maps/api/geocode/json?key=k&result_type=street_address&latlng=50.8%26x%3D1,"
                    "4%20HTTP%2F1.1%0D%0AX%3A%20y" + kSuffixGoogle,
                    "INVALID_REQUEST", "", "maps.googleapis.com"},
        // The URL-safe secret signs the path and query; the stand-in checks it.
        RequestCase{"GoogleForWorkSigned", "server='2' key='cli+1' secret='" + kSigningSecret + "'",
                    "address\nMain St\n", {},
                    "GET " + kWorkQuery + "&signature=" + googleSignature(kWorkQuery) + kSuffixGoogle, "OK", "",
                    "maps.googleapis.com"}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.label); });

// Three rows take three ways: a full reply, a blank address that is answered without the service,
// and a reply that lacks the account part.
TEST_F(WebServiceRun, FarmReplyFillsEveryColumn) {
    writeGraph("<Geocode node='g' prefix='G'/>");
    write(QStringLiteral("in.csv"), "id,address\n1,Rue Neuve 2\n2,\"  \"\n3,play=no-account\n");
    RunResult r = run();
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    QList<QStringList> rows = output();
    ASSERT_EQ(rows.size(), 4);
    // The input columns come first and unchanged, then the seven prefixed ones. This order fixes
    // the indexes used below: 2 is the latitude, 5 the status, 8 the remaining queries.
    EXPECT_EQ(rows[0], (QStringList{"id", "address", "G_Latitude", "G_Longitude", "G_Accuracy", "G_Status",
                                    "G_AddressReturned", "G_Access", "G_RemainingQueries:int"}));
    // Starts at the accuracy, index 4. The coordinates are left out of the exact comparison, and
    // the latitude is merely required to be there.
    EXPECT_EQ(rows[1].mid(4), (QStringList{"EXACT_MATCH", "SUCCESS", "Rue Neuve 2", "FREE_USER, ACCESS_GRANTED",
                                           "249"}));
    EXPECT_FALSE(rows[1][2].isEmpty());
    // An empty address: no request, its status, missing cells and -1.
    EXPECT_EQ(rows[2].mid(2), (QStringList{"", "", "", "EMPTY ADDRESS", "", "", "-1"}));
    // No account in the reply: -1 remaining.
    EXPECT_EQ(rows[3][5], QStringLiteral("SUCCESS"));
    EXPECT_EQ(rows[3][8], QStringLiteral("-1"));
    // Rows 1 and 3 were sent; the address of two blanks was not.
    EXPECT_EQ(requests().size(), 2);
}

// Separates a row that has no usable coordinates, which is settled without a request, from a row
// the service was asked about and found nothing for.
TEST_F(WebServiceRun, GoogleEmptyResultsAndNanCoordinates) {
    writeGraph("<Geocode node='g' prefix='G' server='1' key='k' forward='0'/>");
    ASSERT_TRUE(services->setControl("zero-results host=maps.googleapis.com\n"));
    // The first row has "nan" in a text column, the second in a double column, and the third has
    // no longitude at all. All three count as empty coordinates, so "5,4" is the one pair that is
    // sent.
    write(QStringLiteral("in.csv"), "Latitude,Longitude:double\nnan,1\n2,nan\n3,\n5,4\n");
    RunResult r = run();
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    EXPECT_EQ(column(QStringLiteral("G_Status")),
              (QStringList{"EMPTY COORDINATES", "EMPTY COORDINATES", "EMPTY COORDINATES", "ZERO_RESULTS"}));
    EXPECT_EQ(column(QStringLiteral("G_Latitude")), (QStringList{"", "", "", ""}));
    // The ZERO_RESULTS status therefore comes from the service's reply, and the three others from
    // the input check.
    EXPECT_EQ(requests().size(), 1);
}

// One row through a fault of the stand-in, with one retry allowed.
struct FaultCase {
    const char* label;
    QByteArray control;    // the stand-in's control file ("" : the play marker in the address)
    QByteArray play;       // the marker
    // With one retry allowed, 2 means that the first failure was tried again and 1 that it was
    // taken as final.
    int requests;          // connections the row made
    QString status;
    const char* warning;   // in the log
    QByteArray body = {};  // the reply's body in place of the service's own
    bool farm = false;     // Geocode Farm in place of Google
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.label; }

// `levels` objects ("{") or arrays ("[") inside one another.
QByteArray nested(char open, int levels) {
    const bool object = open == '{';
    QByteArray b;
    for (int i = 0; i < levels; ++i) b += object ? "{\"a\":" : "[";
    // The closing marks match the opening ones: nested('[', 2) gives "[[1]]" and nested('{', 2)
    // gives "{\"a\":{\"a\":1}}". The text is well-formed, so a reader that rejects it does so for
    // its depth and not for its syntax.
    return b + "1" + QByteArray(levels, object ? '}' : ']');
}

class GeocodeFaults : public WebServiceRun, public ::testing::WithParamInterface<FaultCase> {};

// Sends one address through one fault and checks the four things a user can see of it: the status
// cell, the warning, the number of connections and the missing coordinates.
TEST_P(GeocodeFaults, StatusRetriesAndWarning) {
    const FaultCase& c = GetParam();
    const char* host = c.farm ? "www.geocode.farm" : "maps.googleapis.com";
    if (!c.control.isEmpty()) ASSERT_TRUE(services->setControl(c.control));
    // The body travels as a file named in the control line, so the file is written first and both
    // are in place before the run starts.
    if (!c.body.isEmpty()) {
        write(QStringLiteral("reply.json"), c.body);
        ASSERT_TRUE(services->setControl("normal host=" + QByteArray(host) + " body=" + path("reply.json").toUtf8() + "\n"));
    }
    // A wait of 0 makes the retry follow at once, and the short time-out keeps the case that
    // stalls from holding up the suite.
    writeGraph(QByteArray("<Geocode node='g' prefix='G' server='") + (c.farm ? "0" : "1") +
               "' key='k' nMaxRetry='1' wait='0' connectionTimeOut='800'/>");
    write(QStringLiteral("in.csv"), "address\n\"Main St " + c.play + "\"\n");
    RunResult r = run({QStringLiteral("--log-level"), QStringLiteral("2")});
    // A fault of the exchange ends in the row's status cell and in the log; it does not make the
    // run fail.
    EXPECT_EQ(r.exitCode, 0) << r.log.toStdString();
    EXPECT_EQ(column(QStringLiteral("G_Status")), QStringList{c.status}) << r.log.toStdString();
    EXPECT_TRUE(r.log.contains(QString::fromUtf8(c.warning))) << r.log.toStdString();
    // A record counts when its host or its TLS server name fits. A handshake that breaks off over
    // the certificate's name has no HTTP Host header to go by, yet it must count as an attempt.
    const int connections = services->matching([host](const QJsonObject& o) {
        return o[QStringLiteral("host")].toString() == QLatin1String(host) ||
               o[QStringLiteral("sni")].toString() == QLatin1String(host);
    }).size();
    EXPECT_EQ(connections, c.requests) << r.log.toStdString();
    if (c.status != QLatin1String("OK")) EXPECT_EQ(column(QStringLiteral("G_Latitude")), QStringList{""});
}

INSTANTIATE_TEST_SUITE_P(
    Exchange, GeocodeFaults,
    ::testing::Values(
        FaultCase{"NineBytes", "", "play=short", 2, "HTTP ERROR", "WARNING: HTTP Error 5: response too short"},
        FaultCase{"StatusLineOnly", "", "play=status-only", 2, "HTTP ERROR", "WARNING: HTTP Error 7: empty packet"},
        FaultCase{"NotFoundIsNotRetried", "", "play=404", 1, "HTTP ERROR", "WARNING: HTTP Error 6: HTTP/1.0 404"},
        FaultCase{"NoReply", "", "play=no-reply", 2, "HTTP ERROR", "WARNING: TCP/IP Read Error 4: "},
        FaultCase{"Stall", "", "play=stall", 2, "HTTP ERROR", "WARNING: TCP/IP Read Error 4: "},
        // A cut body is a read failure, not half a reply.
        FaultCase{"TruncatedBody", "", "play=truncated", 2, "HTTP ERROR", "WARNING: TCP/IP Read Error 4: "},
        FaultCase{"BrokenJson", "", "play=broken-json", 1, "JSON ERROR", "ERROR: JSON structure error '"},
        // Only the action's own "[" before the reply may stay open.
        FaultCase{"UnclosedJsonIsACutReply", "", "play=unclosed-json", 2, "HTTP ERROR",
                  "WARNING: TCP/IP Read Error 4: the reply ended inside its JSON text"},
        FaultCase{"CutInsideATextWithoutLength", "", "play=cut-unannounced", 2, "HTTP ERROR",
                  "WARNING: TCP/IP Read Error 4: the reply ended inside its JSON text"},
        FaultCase{"CutOnceThenWhole", "cut-unannounced count=1 host=maps.googleapis.com\n", "", 2, "OK",
                  "WARNING: TCP/IP Read Error 4: the reply ended inside its JSON text"},
        FaultCase{"CertificateWithoutTheName", "wrong-name host=maps.googleapis.com\n", "", 2, "HTTP ERROR",
                  "WARNING: TCP/IP Connect Error 2: "},
        // Replies that hold no result: never "OK", never an empty status.
        FaultCase{"NestedTooDeep", "", "", 1, "JSON ERROR", "ERROR: JSON structure error 'nested deeper than 128 levels'",
                  "{\"status\":\"OK\",\"results\":" + nested('[', 10000) + "}"},
        FaultCase{"FarmNestedTooDeep", "", "", 1, "JSON ERROR", "ERROR: JSON structure error 'nested deeper than 128 levels'",
                  nested('{', 10000), true},
        FaultCase{"AnErrorInPlaceOfAResult", "", "", 1, "HTTP ERROR",
                  "WARNING: the service answered with an error: 403: The provided API key is invalid.",
                  "{\"error\":{\"code\":403,\"message\":\"The provided API key is invalid.\"}}"},
        FaultCase{"NoStatus", "", "", 1, "JSON ERROR", "ERROR: the reply holds no status", "{\"results\":[]}"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.label); });

// The first row uses up its attempts, and the rows after it get the same error cells without being
// tried. Retrying each row of a long table against a dead service would multiply the waits.
TEST_F(WebServiceRun, TwoRetriesThenEveryLaterRowRepeatsTheErrorCells) {
    ASSERT_TRUE(services->setControl("no-reply host=www.geocode.farm\n"));
    writeGraph("<Geocode node='g' prefix='G' nMaxRetry='2' wait='1'/>");
    write(QStringLiteral("in.csv"), "address\nA St\nB St\nC St\n");
    RunResult r = run({QStringLiteral("--log-level"), QStringLiteral("2")});
    EXPECT_EQ(r.exitCode, 0) << r.log.toStdString();
    EXPECT_EQ(requests().size() + services->matching([](const QJsonObject& o) {
        return o[QStringLiteral("event")].toString() != QLatin1String("request");
    }).size(), 3) << r.log.toStdString();
    EXPECT_TRUE(r.log.contains(QStringLiteral("WARNING: geocoding address 1 ('A%20St') failed (still 2 attempt(s) "
                                              "before aborting)...Waiting 1 seconds before attempting again...")))
        << r.log.toStdString();
    // The number counts down with each failure: 2 left, then 1 left, then the plain "failed." of
    // the last attempt.
    EXPECT_TRUE(r.log.contains(QStringLiteral("failed (still 1 attempt(s)")));
    EXPECT_TRUE(r.log.contains(QStringLiteral("WARNING: geocoding address 1 ('A%20St') failed.")));
    EXPECT_EQ(column(QStringLiteral("G_Status")), (QStringList{"HTTP ERROR", "HTTP ERROR", "HTTP ERROR"}));
    EXPECT_EQ(column(QStringLiteral("G_RemainingQueries")), (QStringList{"-1", "-1", "-1"}));
}

// A negative count acts like zero: one attempt, no wait and no message about attempts left.
TEST_F(WebServiceRun, NegativeRetriesGiveUpAtTheFirstFailure) {
    writeGraph("<Geocode node='g' prefix='G' nMaxRetry='-3' wait='5'/>");
    write(QStringLiteral("in.csv"), "address\nA play=no-reply\nB St\n");
    RunResult r = run({QStringLiteral("--log-level"), QStringLiteral("2")});
    EXPECT_EQ(r.exitCode, 0) << r.log.toStdString();
    // One wait of 5 seconds would already break this limit, so the time shows that no wait took
    // place.
    EXPECT_LT(r.elapsedMs, 4000);
    EXPECT_FALSE(r.log.contains(QStringLiteral("attempt(s)")));
    EXPECT_TRUE(r.log.contains(QStringLiteral("WARNING: geocoding address 1 ('A%20play%3Dno-reply') failed.")));
    EXPECT_EQ(column(QStringLiteral("G_Status")), (QStringList{"HTTP ERROR", "HTTP ERROR"}));
    EXPECT_EQ(requests().size(), 1);  // the later row made none
}

// The stop is sent once the log shows that the wait has begun. Sleeping out the 60 seconds would
// go far beyond the 3 seconds allowed, so the wait has to notice the stop while it lasts.
TEST_F(WebServiceRun, StopEndsARetryWaitAtOnce) {
    ASSERT_TRUE(services->setControl("no-reply host=www.geocode.farm\n"));
    writeGraph("<Geocode node='g' prefix='G' nMaxRetry='3' wait='60'/>");
    write(QStringLiteral("in.csv"), "address\nA St\n");
    qint64 stopMs = 0;
    RunResult r = runAndStop([](const QString& log) { return log.contains(QLatin1String("Waiting 60 seconds")); },
                             &stopMs);
    EXPECT_LT(stopMs, 3000) << r.log.toStdString();
}

TEST_F(WebServiceRun, StopDuringAReadIsLoggedAsAStop) {
    // With retries left and with none: a stop is never a give-up of the row.
    for (const char* retries : {"3", "0"}) {
        ASSERT_TRUE(services->setControl("stall host=www.geocode.farm\n"));
        // The time-out lies far above the 3 seconds allowed below, so a quick end can come from
        // the stop but not from the time-out.
        writeGraph(QByteArray("<Geocode node='g' prefix='G' nMaxRetry='") + retries +
                   "' wait='60' connectionTimeOut='20000'/>");
        write(QStringLiteral("in.csv"), "address\nA St\n");
        qint64 stopMs = 0;
        // The fixture keeps ownership; the plain pointer is there for the lambda to copy and is
        // used while the fixture lives.
        auto* s = services.get();
        // The second pass still sees the request of the first. Without this count its condition
        // would hold at once, and the stop would come before the read had begun.
        const int before = s->requests().size();
        RunResult r = runAndStop([s, before](const QString&) { return s->requests().size() > before; }, &stopMs);
        EXPECT_LT(stopMs, 3000) << retries << r.log.toStdString();
        EXPECT_TRUE(r.log.contains(QLatin1String("the request was not finished: the run was stopped")))
            << retries << r.log.toStdString();
        // The read that the stop cuts short must not show up as a network fault, nor the row as
        // given up.
        EXPECT_FALSE(r.log.contains(QLatin1String("Read Error"))) << retries << r.log.toStdString();
        EXPECT_FALSE(r.log.contains(QLatin1String("failed."))) << retries << r.log.toStdString();
    }
}

TEST_F(WebServiceRun, StopEndsAThrottleSleepAtOnce) {
    // One request a minute: the second row would wait 60 s.
    writeGraph("<Geocode node='g' prefix='G' maxTroughput='1'/>");
    write(QStringLiteral("in.csv"), "address\nA St\nB St\n");
    qint64 stopMs = 0;
    auto* s = services.get();
    // Once the first request is recorded, the next thing that could hold the run for long is the
    // throttle before "B St".
    RunResult r = runAndStop([s](const QString&) { return s->requests().size() >= 1; }, &stopMs);
    EXPECT_LT(stopMs, 3000) << r.log.toStdString();
    // The stop ends the sleep without letting the second row through.
    EXPECT_EQ(requests().size(), 1);
}

// The empty address keeps its own status, so the input check comes before the decision to skip
// remote work. The Google for Work settings show that a signing set-up does not connect either.
TEST_F(WebServiceRun, NoRemoteWorkOpensNoSocket) {
    writeGraph("<Geocode node='g' prefix='G' server='2' key='c' secret='" + kSigningSecret + "'/>");
    write(QStringLiteral("in.csv"), "address\nA St\n\"\"\n");
    RunResult r = run({QStringLiteral("--no-remote")});
    EXPECT_EQ(r.exitCode, 0) << r.log.toStdString();
    EXPECT_EQ(column(QStringLiteral("G_Status")), (QStringList{"SKIPPED", "EMPTY ADDRESS"}));
    // Gives a connection that was opened late the time to be recorded, so the empty list below
    // means something.
    QThread::msleep(200);
    // Looks at every record and not just at requests, because a bare connection would break the
    // rule too.
    EXPECT_TRUE(services->records().isEmpty());
}

TEST_F(WebServiceRun, RowFilterComesAfterTheInputCheck) {
    // An integer test column is compared as its decimal text.
    writeGraph("<Geocode node='g' prefix='G' server='1' key='k' geocodeAllRows='0' testCol='t' testValue='7'/>");
    // Row by row: 7 matches the test value, 8 does not, the third row fails both checks and
    // reports the empty address, and the last matches again. Two requests follow from this.
    write(QStringLiteral("in.csv"), "address,t:int\nA St,7\nB St,8\n\"\",8\nC St,7\n");
    RunResult r = run();
    EXPECT_EQ(r.exitCode, 0) << r.log.toStdString();
    EXPECT_EQ(column(QStringLiteral("G_Status")), (QStringList{"OK", "SKIPPED", "EMPTY ADDRESS", "OK"}));
    EXPECT_EQ(requests().size(), 2);

    // The comparison heeds upper and lower case: "yes" is skipped and "Yes" is sent.
    writeGraph("<Geocode node='g' prefix='G' geocodeAllRows='0' testCol='t' testValue='Yes'/>");
    write(QStringLiteral("in.csv"), "address,t\nA St,yes\nB St,Yes\n");
    r = run();
    EXPECT_EQ(column(QStringLiteral("G_Status")), (QStringList{"SKIPPED", "SUCCESS"}));
}

// Each case names the column that is looked up and not found. In the second and third the columns
// checked earlier exist, so the message shows that the check got as far as the intended one.
TEST_F(WebServiceRun, MissingColumnsEndTheRun) {
    struct Case {
        QByteArray settings;
        const char* message;
    } cases[] = {
        {"", "ERROR: no address column 'address'?"},
        {"forward='0' latitude='lat'", "ERROR: no longitude column 'Longitude'?"},
        {"address='a' geocodeAllRows='0' testCol='t'", "ERROR: no test column 't'?"},
    };
    for (const Case& c : cases) {
        writeGraph("<Geocode node='g' " + c.settings + "/>");
        // The table has just "a" and "lat". The defaults "address" and "Longitude" are thus
        // missing unless a setting points elsewhere.
        write(QStringLiteral("in.csv"), "a,lat\nx,1\n");
        RunResult r = run();
        EXPECT_EQ(r.exitCode, 1) << c.message;
        EXPECT_TRUE(r.log.contains(QString::fromUtf8(c.message))) << r.log.toStdString();
    }
    // Counted over all three runs: the columns are checked before anything is sent.
    EXPECT_TRUE(requests().isEmpty());
}

// Splits 200 rows over three instances and checks that none is lost, doubled or out of order, and
// then that a set-up that fails ends all of them.
TEST_F(WebServiceRun, ThreeClonesShareTwoHundredRows) {
    writeGraph("<Geocode node='g' prefix='G' server='2' key='c' secret='" + kSigningSecret + "'/>");
    QByteArray table = "n,address\n";
    for (int i = 0; i < 200; ++i) table += QByteArray::number(i) + ",Street " + QByteArray::number(i) + "\n";
    write(QStringLiteral("in.csv"), table);
    RunResult r = run({QStringLiteral("--parallel"), QStringLiteral("g=3")});
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    QList<QStringList> rows = output();
    ASSERT_EQ(rows.size(), 201);
    for (int i = 0; i < 200; ++i) {
        // Row 0 is the header, so input row i is expected at i + 1. The clones finish in no fixed
        // order, and the output has to restore that of the input.
        EXPECT_EQ(rows[i + 1][0], QString::number(i));
        EXPECT_EQ(rows[i + 1][5], QStringLiteral("OK")) << i;  // each clone signs with the master's key
        EXPECT_EQ(rows[i + 1][6], QStringLiteral("Street %1").arg(i));
    }
    QSet<QString> asked;
    QSet<int> peers;
    for (const QJsonObject& q : requests()) {
        asked.insert(q[QStringLiteral("params")].toObject()[QStringLiteral("address")].toString());
    }
    EXPECT_EQ(requests().size(), 200);
    // 200 requests with 200 different addresses: no row was sent twice and none was left out.
    EXPECT_EQ(asked.size(), 200);

    // A failed set-up of the master ends the clones too.
    writeGraph("<Geocode node='g' address='nope'/>");
    r = run({QStringLiteral("--parallel"), QStringLiteral("g=3")}, 20000);
    EXPECT_EQ(r.exitCode, 1);
    // A clone that kept waiting for the master's set-up would hold the run open, so the time
    // matters here as much as the exit code.
    EXPECT_LT(r.elapsedMs, 10000);
    EXPECT_TRUE(r.log.contains(QStringLiteral("ERROR: no address column 'nope'?")));
}

}  // namespace
