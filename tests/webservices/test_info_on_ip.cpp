// "InfoOnIP" run unchanged through `quorvane run`: reverse look-ups of the
// namespace's hosts file, the IP geolocation stand-in over TLS, and Debian's
// whois (or small scripts) as the user's whois tool.
#include "WebServiceRun.h"
#include "../support/QtTestApp.h"

#include <QDateTime>
#include <QSettings>
#include <signal.h>

QUORVANE_TEST_APP(QCoreApplication);

namespace {

using quorvane_test::RunResult;
using quorvane_test::WebServiceRun;

// Compared byte for byte as part of the raw request, so an added header, another header order or a
// lost blank line at the end fails the cases that send a request.
const QByteArray kSuffix = " HTTP/1.0\r\nUser-agent: Quorvane/1.30\r\nHost: api.ip2location.com\r\n\r\n";

// Nothing may arrive on the plain HTTP port.
bool nothingOnPort80(const quorvane_test::RecordingStandIn& s) {
    // The key travels in the query string, so a request without TLS would expose it. With no
    // records at all the result is true as well, which lets the cases without a request share this
    // check.
    return s.matching([](const QJsonObject& r) { return r[QStringLiteral("event")].toString() == "plain"; }).isEmpty();
}

// `settings` is pasted into the element as raw XML attributes and `address` into the CSV unquoted,
// so both must already be well formed there. `cells` needs one entry per added column, because the
// final comparison includes the length.
struct GeoCase {
    const char* label;
    QByteArray settings;
    QByteArray address;    // as in.csv holds it
    QByteArray request;    // empty: no request
    QStringList cells;     // the added cells, "" for the missing cell, "?" any text
};
// GoogleTest finds this by argument-dependent look-up, so it must stay in the namespace of
// GeoCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const GeoCase& c, std::ostream* os) { *os << c.label; }

// WebServiceRun already is a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Geolocation : public WebServiceRun, public ::testing::WithParamInterface<GeoCase> {};

TEST_P(Geolocation, RequestAndCells) {
    const GeoCase& c = GetParam();
    // With no retries a wrongly judged reply cannot be covered up by a second request, and the
    // count of exactly one raw request below holds.
    writeGraph("<InfoOnIP node='g' job='1' prefix='G' nMaxRetry='0' " + c.settings + "/>");
    write(QStringLiteral("in.csv"), "address\n" + c.address + "\n");
    // The ampersand gives the key two uses: it must reach the request escaped as k%26y, and its
    // plain form can be searched for in the log. Handing it over as a variable also keeps a bare &
    // out of the XML.
    RunResult r = run({QStringLiteral("--var"), QStringLiteral("KEY=k&y")});
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    if (c.request.isEmpty()) {
        EXPECT_TRUE(requests().isEmpty());
    } else {
        ASSERT_EQ(rawRequests().size(), 1);
        EXPECT_EQ(rawRequests()[0], c.request);
        EXPECT_EQ(requests()[0][QStringLiteral("sni")].toString(), QStringLiteral("api.ip2location.com"));
    }
    EXPECT_TRUE(nothingOnPort80(*services));
    QList<QStringList> rows = output();
    // Header plus one data row. This also holds for the address with a line break inside its
    // quotes, which must stay a single record on the way out.
    ASSERT_EQ(rows.size(), 2);
    QStringList cells = rows[1].mid(1);
    // A "?" accepts only text that is there: an empty cell is left as it is and then fails against
    // the "?". Both bounds are tested so that a wrong number of cells shows up in the comparison
    // below instead of as an index out of range.
    for (int i = 0; i < cells.size() && i < c.cells.size(); ++i)
        if (c.cells[i] == QLatin1String("?") && !cells[i].isEmpty()) cells[i] = QStringLiteral("?");
    EXPECT_EQ(cells, c.cells);
    EXPECT_FALSE(r.log.contains(QStringLiteral("k&y")));
}

INSTANTIATE_TEST_SUITE_P(
    Packages, Geolocation,
    ::testing::Values(
        GeoCase{"CountryCodeOnly", "key='${KEY}'", "192.0.2.10", "GET /?ip=192.0.2.10&key=k%26y" + kSuffix, {"TK"}},
        // Blanks around, leading zeros read as decimal: the request carries the quad.
        GeoCase{"QuadRebuilt", "key='${KEY}' package='3'", "\" 010.0.2.009 \"",
                "GET /?ip=10.0.2.9&key=k%26y&package=WS10" + kSuffix,
                {"TK", "Testland 10", "Region 0", "City 2", "?", "?", "01009", "Test ISP 0", "host-9.test"}},
        GeoCase{"TwoFieldsOfNine", "key='k play=two-fields' package='3'", "192.0.2.10",
                "GET /?ip=192.0.2.10&key=k%20play%3Dtwo-fields&package=WS10" + kSuffix,
                {"TK", "Testland 192", "", "", "", "", "", "", ""}},
        GeoCase{"EmptySecondField", "key='k play=empty-second' package='1'", "192.0.2.10",
                "GET /?ip=192.0.2.10&key=k%20play%3Dempty-second&package=WS5" + kSuffix,
                {"TK", "", "Region 0", "City 2", "?", "?"}},
        // The service's error text stands in the first cell; no retry.
        GeoCase{"ErrorTextWhole", "package='2'", "192.0.2.10",
                "GET /?ip=192.0.2.10&key=&package=WS9" + kSuffix, {"INVALID ACCOUNT", "", "", "", "", "", ""}},
        GeoCase{"DomainIsNotIp", "key='k' package='1'", "host-a.test", "", {"NOT IP", "", "", "", "", ""}},
        GeoCase{"LineBreakInside", "key='k'", "\"192.0.\n2.10\"", "GET /?ip=192.0.2.10&key=k" + kSuffix, {"TK"}},
        GeoCase{"EmptyAddress", "key='k'", "\"  \"", "", {"EMPTY ADDRESS"}}),
    [](const ::testing::TestParamInfo<GeoCase>& info) { return std::string(info.param.label); });

// The stand-in's made-up latitude and longitude are not checked above; the
// package's columns are.
TEST_F(WebServiceRun, GeolocationColumnNames) {
    writeGraph("<InfoOnIP node='g' job='1' prefix='P' key='k' package='3'/>");
    write(QStringLiteral("in.csv"), "address\n192.0.2.10\n");
    RunResult r = run();
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    // These nine names are in the order of the nine cells that package 3 yields in the table
    // above; the prefix is joined to each with an underscore.
    EXPECT_EQ(output()[0], (QStringList{"address", "P_CountryCode", "P_Country", "P_Region", "P_City", "P_Latitude",
                                        "P_Longitude", "P_ZIP", "P_ISP", "P_Domain"}));
    EXPECT_FALSE(column(QStringLiteral("P_Latitude"))[0].isEmpty());
}

// The control lines are used up in order, so the fourth row takes three attempts: the handshake
// fails with 5 retries left, the short reply comes with 4 left, and the third attempt is answered.
TEST_F(WebServiceRun, GeolocationRetryWarningsAndHandshakeFailure) {
    // Rows 1 to 3 pass; the fourth meets a failed handshake, then a short reply.
    ASSERT_TRUE(services->setControl("normal count=3 host=api.ip2location.com\n"
                                     "wrong-name count=1 host=api.ip2location.com\n"
                                     "short count=1 host=api.ip2location.com\n"));
    writeGraph("<InfoOnIP node='g' job='1' key='k' nMaxRetry='5' wait='0'/>");
    write(QStringLiteral("in.csv"), "address\n192.0.2.1\n192.0.2.2\n192.0.2.3\n\" 192.0.2.4\"\n");
    RunResult r = run({QStringLiteral("--log-level"), QStringLiteral("2")});
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    EXPECT_TRUE(r.log.contains(QStringLiteral("WARNING: TCP/IP Connect Error: "))) << r.log.toStdString();
    EXPECT_TRUE(r.log.contains(QStringLiteral("WARNING: HTTP Error: response too short or no response")));
    // The log quotes the cell as it came in, leading blank included, although the same row is
    // answered in the end. Blanks are dropped for the request, not for the message.
    EXPECT_TRUE(r.log.contains(QStringLiteral("WARNING: geolocate IP address 4 (' 192.0.2.4') failed (still 5 "
                                              "attempt(s) before aborting)...Waiting 0 seconds")))
        << r.log.toStdString();
    EXPECT_TRUE(r.log.contains(QStringLiteral("WARNING: geolocate IP address 4 (' 192.0.2.4') failed (still 4 ")));
    EXPECT_EQ(column(QStringLiteral("GEOIP1_CountryCode")), (QStringList{"TK", "TK", "TK", "TK"}));
}

// One retry means two attempts. Row 1 uses the single normal reply, row 2 fails twice and gives
// up, and row 3 takes over row 2's error text without asking: 1 + 2 + 0 = 3 requests.
TEST_F(WebServiceRun, GeolocationGivesUpAndLaterRowsKeepItsCells) {
    ASSERT_TRUE(services->setControl("normal count=1 host=api.ip2location.com\n"
                                     "no-reply host=api.ip2location.com\n"));
    writeGraph("<InfoOnIP node='g' job='1' key='k' nMaxRetry='1' wait='0'/>");
    write(QStringLiteral("in.csv"), "address\n192.0.2.1\n192.0.2.2\n192.0.2.3\n");
    RunResult r = run();
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    // The full stop and line end tell the final message from the "failed (still ..." one that
    // precedes a retry.
    EXPECT_TRUE(r.log.contains(QStringLiteral("WARNING: geolocate IP address 2 ('192.0.2.2') failed.\n")));
    EXPECT_EQ(column(QStringLiteral("GEOIP1_CountryCode")), (QStringList{"TK", "HTTP ERROR", "HTTP ERROR"}));
    EXPECT_EQ(requests().size(), 3);  // the first row, then two attempts; none for the third
}

TEST_F(WebServiceRun, ReverseLookups) {
    writeGraph("<InfoOnIP node='g' prefix='R'/>");
    write(QStringLiteral("in.csv"),
          "address\n192.0.2.10\n\" 127.0.0.1 \"\n192.0.2.99\nhost-a.test\n\"\"\n192.0.2.256\n");
    RunResult r = run();
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    EXPECT_EQ(output()[0], (QStringList{"address", "R_URL"}));
    EXPECT_EQ(column(QStringLiteral("R_URL")),
              (QStringList{"host-a.test", "localhost", "", "NOT IP", "EMPTY ADDRESS", "NOT IP"}));
    EXPECT_TRUE(services->records().isEmpty());
}

// On a machine that cannot resolve the geolocation service, only job 1 needs
// it: the run goes under a hosts file without its name, in a mount namespace
// of its own.
TEST_F(WebServiceRun, OnlyGeolocationNeedsTheServiceHost) {
    QFile hosts(QStringLiteral("/etc/hosts"));
    ASSERT_TRUE(hosts.open(QIODevice::ReadOnly));
    QByteArray text = hosts.readAll();
    // The blank is removed together with the name, so the address and any other names on that line
    // keep working. Job 0 still needs host-a.test from this same file.
    text.replace(" api.ip2location.com", "");
    write(QStringLiteral("hosts"), text);
    write(QStringLiteral("in.csv"), "address\n192.0.2.10\n");
    // Points the child at a settings directory of the test's own, so a whois tool configured by
    // the user running the tests plays no part in job 2.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(path(QStringLiteral("config"))));
    struct Case { const char* job; bool resolves; } cases[] = {{"0", true}, {"2", true}, {"1", false}};
    for (const Case& c : cases) {
        writeGraph(QByteArray("<InfoOnIP node='g' key='k' job='") + c.job + "'/>");
        QProcess p;
        p.setWorkingDirectory(dir.path());
        // unshare -m gives the child its own mount table, so the bind mount over /etc/hosts is not
        // seen by the rest of the system. sh -c takes the first operand as $0, here the edited
        // hosts file, and leaves the runner with its arguments in "$@". The exec puts the runner
        // in the shell's place, so the exit code read below is the runner's.
        p.start(QStringLiteral("unshare"),
                {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("mount --bind \"$0\" /etc/hosts && exec \"$@\""), path(QStringLiteral("hosts")),
                 QStringLiteral(QUORVANE_RUNNER), QStringLiteral("run"), path(QStringLiteral("g.xml")),
                 QStringLiteral("--in"), QStringLiteral("g=") + path(QStringLiteral("in.csv")),
                 QStringLiteral("--out"), QStringLiteral("g=") + path(QStringLiteral("out.csv"))});
        ASSERT_TRUE(p.waitForFinished(30000)) << c.job;
        const QString log = QString::fromUtf8(p.readAllStandardError());
        const bool failed = log.contains(
            QStringLiteral("ERROR: Could not resolve host name for server 'api.ip2location.com'?"));
        // Message and exit code are checked in both directions: job 1 must fail with this very
        // error, and jobs 0 and 2 must neither print it nor fail.
        EXPECT_EQ(failed, !c.resolves) << c.job << log.toStdString();
        EXPECT_EQ(p.exitCode() == 0, c.resolves) << c.job << log.toStdString();
        if (*c.job == '0') EXPECT_EQ(column(QStringLiteral("GEOIP1_URL")), QStringList{"host-a.test"});
    }
    qunsetenv("XDG_CONFIG_HOME");
}

TEST_F(WebServiceRun, StoredValuesOutOfRangeStopTheRun) {
    // Package is tried just past both ends of its range, 4 and -1. Such a value has to end the run
    // with its message; falling back to a default would return exit code 0 and fail here.
    struct Case { QByteArray settings; const char* message; } cases[] = {
        {"job='3'", "ERROR: job 3 is not one of 0, 1, 2"},
        {"job='1' package='4'", "ERROR: package 4 is not one of 0, 1, 2, 3"},
        {"job='1' package='-1'", "ERROR: package -1 is not one of 0, 1, 2, 3"},
        {"address='nope'", "ERROR: no address column 'nope'?"},
    };
    for (const Case& c : cases) {
        writeGraph("<InfoOnIP node='g' " + c.settings + "/>");
        write(QStringLiteral("in.csv"), "address\n192.0.2.10\n127.0.0.1\n");
        RunResult r = run();
        EXPECT_NE(r.exitCode, 0) << c.settings.constData();
        EXPECT_TRUE(r.log.contains(QString::fromLatin1(c.message))) << r.log.toStdString();
    }
}

TEST_F(WebServiceRun, NoRemoteWorkSkipsEveryJob) {
    // The empty address is recognised before the skip, but the kind of address is not:
    // example.test, which jobs 0 and 1 would otherwise call NOT IP, is SKIPPED like the others.
    for (const char* job : {"0", "1", "2"}) {
        writeGraph(QByteArray("<InfoOnIP node='g' key='k' job='") + job + "'/>");
        write(QStringLiteral("in.csv"), "address\n192.0.2.10\n\"\"\nexample.test\n");
        RunResult r = run({QStringLiteral("--no-remote")});
        ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
        EXPECT_EQ(output()[1][1], QStringLiteral("SKIPPED")) << job;
        EXPECT_EQ(output()[2][1], QStringLiteral("EMPTY ADDRESS")) << job;
        EXPECT_EQ(output()[3][1], QStringLiteral("SKIPPED")) << job;
    }
    EXPECT_TRUE(services->records().isEmpty());
}

// Job 2: the user's whois tool, named in a settings file of a temporary
// XDG_CONFIG_HOME, Debian's whois pointed at the stand-in on port 43.
class WhoisRun : public WebServiceRun {
protected:
    void SetUp() override {
        WebServiceRun::SetUp();
        whois.reset(new quorvane_test::RecordingStandIn(QStringLiteral("whois_standin.py")));
        ASSERT_TRUE(whois->ok()) << whois->error().toStdString();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(path(QStringLiteral("config"))));
        qputenv("WHOIS_OPTIONS", "-h 127.0.0.1 -p 43 --no-recursion");
    }
    void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }
    // The QSettings object writes the file when it is destroyed at the end of this function, so a
    // run started afterwards finds the new tool.
    void setTool(const QString& tool) {
        QSettings s(path(QStringLiteral("config/Vexo/Quorvane.conf")), QSettings::IniFormat);
        s.setValue(QStringLiteral("whoisTool"), tool);
    }
    // The owner's execute bit is needed for the file to be started as a program. The returned path
    // can go straight to setTool().
    QString script(const QString& name, const QByteArray& body) {
        write(name, "#!/bin/sh\n" + body);
        QFile::setPermissions(path(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path(name);
    }
    // GoogleTest builds a new fixture for each test, so the records start empty and the query
    // counts need no reset.
    std::unique_ptr<quorvane_test::RecordingStandIn> whois;
};

TEST_F(WhoisRun, DebianWhoisAndTheMarkers) {
    setTool(QStringLiteral("/usr/bin/whois"));
    writeGraph("<InfoOnIP node='g' job='2' prefix='W'/>");
    write(QStringLiteral("in.csv"),
          "address\nexample.test\n\" twice.example.test \"\nnone.example.test\nnomarker.example.test\n"
          "lower.example.test\n--version\n192.0.2.10\n");
    RunResult r = run({QStringLiteral("--log-level"), QStringLiteral("2")});
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    const QStringList w = column(QStringLiteral("W_Whois"));
    ASSERT_EQ(w.size(), 7);
    EXPECT_TRUE(w[0].startsWith(QStringLiteral("Domain Name:"))) << w[0].toStdString();
    EXPECT_FALSE(w[0].contains(QStringLiteral("Last update"), Qt::CaseInsensitive));
    EXPECT_TRUE(w[0].endsWith(QStringLiteral(">>> "))) << w[0].toStdString();  // cut before the marker
    // Together with the next check this pins the cut: the cell begins at a marker and holds no
    // second one.
    EXPECT_EQ(w[1].count(QStringLiteral("Domain Name:")), 1);
    EXPECT_TRUE(w[1].startsWith(QStringLiteral("Domain Name:")));
    // A reply without the opening marker is not lost: the cell still has text, just none that
    // starts at a marker.
    EXPECT_FALSE(w[2].contains(QStringLiteral("Domain Name:")));
    EXPECT_FALSE(w[2].isEmpty());
    EXPECT_TRUE(w[3].startsWith(QStringLiteral("Domain Name:")));
    EXPECT_TRUE(w[3].contains(QStringLiteral("NOTICE")) || !w[3].isEmpty());
    // The marker is found whatever its case, and the text is passed on as received, not changed to
    // the usual capitals.
    EXPECT_TRUE(w[4].startsWith(QStringLiteral("domain name:"), Qt::CaseSensitive)) << w[4].toStdString();
    EXPECT_FALSE(w[4].contains(QStringLiteral("last update"), Qt::CaseInsensitive));
    // An option never reaches the tool: the missing cell and a warning.
    EXPECT_EQ(w[5], QString());
    EXPECT_TRUE(r.log.contains(QStringLiteral("WARNING: whois address '--version' begins with '-'")));
    EXPECT_FALSE(w[6].isEmpty());
    QStringList queries;
    for (const QJsonObject& q : whois->records()) queries << q[QStringLiteral("query")].toString();
    // Seven rows but six queries: --version is absent, and the blanks around twice.example.test
    // are gone.
    EXPECT_EQ(queries, (QStringList{"example.test", "twice.example.test", "none.example.test", "nomarker.example.test",
                                    "lower.example.test", "192.0.2.10"}));
    EXPECT_TRUE(services->records().isEmpty());  // job 2 sends nothing to the service
}

// Bad output is not a reason to retry: nMaxRetry is 2, yet each expected message must appear
// exactly twice, once for each of the two rows. The 10485760 bytes exceed the limit of 4194304 and
// give the missing cell, not a shortened text. The lone byte \377 is not valid UTF-8 and becomes
// the replacement character U+FFFD, while x and y around it survive.
TEST_F(WhoisRun, ToolsThatCannotRunOrMisbehave) {
    struct Case {
        const char* label;
        QString tool;
        QString cell;      // "" is the missing cell
        const char* log;   // expected in the log
    } cases[] = {
        {"EmptyPath", QString(), QString(), "ERROR: unable to run \"whois.exe\"."},
        {"NoSuchFile", path(QStringLiteral("none")), QString(), "ERROR: unable to run \"whois.exe\"."},
        // Standard input is empty: cat ends at once.
        {"ReadsStdin", script(QStringLiteral("stdin.sh"), "cat; echo \"Domain Name: $1\"; echo oops >&2\n"),
         QStringLiteral("Domain Name: a.test\n"), ""},
        {"TenMiB", script(QStringLiteral("big.sh"), "head -c 10485760 /dev/zero | tr '\\0' a\n"), QString(),
         "WARNING: whois output for 'a.test' is over 4194304 bytes"},
        {"BadUtf8", script(QStringLiteral("bad.sh"), "printf 'x\\377y'\n"), QString::fromUtf8("x\xEF\xBF\xBDy"), ""},
    };
    for (const Case& c : cases) {
        setTool(c.tool);
        writeGraph("<InfoOnIP node='g' job='2' nMaxRetry='2' wait='0'/>");
        write(QStringLiteral("in.csv"), "address\na.test\na.test\n");
        RunResult r = run({QStringLiteral("--log-level"), QStringLiteral("2")});
        ASSERT_EQ(r.exitCode, 0) << c.label << r.log.toStdString();
        EXPECT_EQ(column(QStringLiteral("GEOIP1_Whois")), (QStringList{c.cell, c.cell})) << c.label;
        if (*c.log) EXPECT_EQ(r.log.count(QString::fromUtf8(c.log)), 2) << c.label << r.log.toStdString();
        // What the tool writes to standard error must reach neither the log nor, by the exact
        // comparison above, the cell.
        EXPECT_FALSE(r.log.contains(QStringLiteral("oops")));
        EXPECT_FALSE(r.log.contains(QStringLiteral("failed (still"))) << c.label;  // none of these is retried
    }
}

TEST_F(WhoisRun, ToolPastTheTimeOutIsKilledAndRetried) {
    const QString pids = path(QStringLiteral("pids"));
    // exec keeps the process id, so the number written by the shell is that of the long sleep
    // itself. Without it the shell could be killed while its sleep lived on unnoticed.
    setTool(script(QStringLiteral("sleep.sh"), "echo $$ >> " + pids.toUtf8() + "\nexec sleep 100\n"));
    writeGraph("<InfoOnIP node='g' job='2' nMaxRetry='1' wait='0'/>");
    write(QStringLiteral("in.csv"), "address\nslow.test\nnext.test\n");
    RunResult r = run({QStringLiteral("--log-level"), QStringLiteral("2")}, 120000);
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    EXPECT_TRUE(r.log.contains(QStringLiteral("WARNING: whois URL address 1 ('slow.test') failed (still 1 "
                                              "attempt(s) before aborting)...Waiting 0 seconds")));
    EXPECT_TRUE(r.log.contains(QStringLiteral("WARNING: whois URL address 1 ('slow.test') failed.\n")));
    EXPECT_EQ(column(QStringLiteral("GEOIP1_Whois")), (QStringList{"", ""}));
    // Two attempts have to wait out their full time, so the lower bound covers both together; a
    // tool killed much sooner than half a minute after its start would fail here. The limit given
    // to run() leaves room above that.
    EXPECT_GE(r.elapsedMs, 59000);
    QFile f(pids);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Trimming removes the last line end, which would otherwise add an empty third entry to the
    // list.
    const QList<QByteArray> started = f.readAll().trimmed().split('\n');
    EXPECT_EQ(started.size(), 2);  // the give-up's later row runs no tool
    // Signal 0 delivers nothing and only asks whether the process exists. An unreaped zombie would
    // still answer, so this also requires that the runner collected its children.
    for (const QByteArray& pid : started) EXPECT_NE(::kill(pid.toInt(), 0), 0) << "left running: " << pid.constData();
}

// A host that is killed outright takes its whois child with it.
TEST_F(WhoisRun, ChildEndsWithAKilledHost) {
    const QString pids = path(QStringLiteral("pids"));
    setTool(script(QStringLiteral("sleep.sh"), "echo $$ >> " + pids.toUtf8() + "\nexec sleep 100\n"));
    writeGraph("<InfoOnIP node='g' job='2' nMaxRetry='0'/>");
    write(QStringLiteral("in.csv"), "address\nslow.test\n");
    QProcess host;
    // Started without waiting, unlike run(), because the test has to kill the runner while its
    // child is still asleep.
    start(host, {});
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(pids) && t.elapsed() < 10000) QThread::msleep(20);
    // The shell creates the file before echo writes into it, so its existence alone does not mean
    // that the number is there yet.
    QThread::msleep(100);
    QFile f(pids);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const int child = f.readAll().trimmed().toInt();
    // An empty or garbled file reads as 0, which is no child's process id, and stops the test
    // before the runner is killed.
    ASSERT_GT(child, 0);
    ::kill(pid_t(host.processId()), SIGKILL);
    ASSERT_TRUE(host.waitForFinished(5000));
    t.restart();
    // Not our child: gone (or a zombie of its new parent) once the signal landed.
    auto alive = [child] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
        if (!stat.open(QIODevice::ReadOnly)) return false;
        const QByteArray line = stat.readAll();
        // The state letter follows the command name, which stands in parentheses and may hold some
        // itself, hence the search for the last one. In "123 (sleep) Z 1" it is at index 10 and
        // the state at 12. If the process vanishes between open and read, the line is empty, the
        // index is -1 and the answer is "not alive".
        const int close = line.lastIndexOf(')');
        return close > 0 && line.mid(close + 2, 1) != "Z";
    };
    while (alive() && t.elapsed() < 3000) QThread::msleep(20);
    EXPECT_FALSE(alive());
}

TEST_F(WhoisRun, ThreeClonesRunTheirOwnChildren) {
    const QString log = path(QStringLiteral("runs"));
    // Each child logs its start, sleeps a second, logs its end and only then becomes the real
    // whois, so overlapping children can be read from the order of the lines. Appending keeps them
    // from overwriting one another's entries.
    setTool(script(QStringLiteral("slow.sh"), "echo \"start $1\" >> " + log.toUtf8() +
                                                  "\nsleep 1\necho \"end $1\" >> " + log.toUtf8() +
                                                  "\nexec /usr/bin/whois \"$1\"\n"));
    writeGraph("<InfoOnIP node='g' job='2'/>");
    QByteArray table = "address\n";
    for (int i = 0; i < 8; ++i) table += "d" + QByteArray::number(i) + ".test\n";
    write(QStringLiteral("in.csv"), table);
    RunResult r = run({QStringLiteral("--parallel"), QStringLiteral("g=3")});
    ASSERT_EQ(r.exitCode, 0) << r.log.toStdString();
    const QStringList w = column(QStringLiteral("GEOIP1_Whois"));
    ASSERT_EQ(w.size(), 8);
    // Row i must hold the answer for address i, so this also shows that the clones' results come
    // back in input order. Either spelling of the name is accepted.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(w[i].startsWith(QStringLiteral("Domain Name: D%1.TEST").arg(i)) ||
                                            w[i].startsWith(QStringLiteral("Domain Name: d%1.test").arg(i)))
                                    << w[i].toStdString();
    // Serial runs would take 8 s; the most children at once shows the clones.
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    int running = 0, most = 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // Replays the log as a running count and keeps its peak: start, start, end, start, start
        // gives 1, 2, 1, 2, 3 and so a peak of 3.
        if (line.startsWith("start")) most = std::max(most, ++running);
        else if (line.startsWith("end")) --running;
    }
    EXPECT_GE(most, 3);
    EXPECT_LE(most, 4);
    EXPECT_LT(r.elapsedMs, 6000);
    EXPECT_EQ(whois->records().size(), 8);
}

}  // namespace
