// quorvane run: graph documents, CSV in and out, links, exit codes and stops.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <csignal>
#include <sys/resource.h>
#include <gtest/gtest.h>
#include "../support/QuorvaneRun.h"
#include "../support/ScratchFolder.h"

namespace {

using Result = quorvane_test::RunResult;

// Runs the quorvane program as a child process against small graph documents and CSV tables, then
// checks its exit code, its messages and the tables it wrote. Each test writes its input into the
// scratch folder, starts the program with that folder as its working folder, and reads the results
// back from there. run() puts the "run" command in front and goes through runRaw(), which hands
// back the finished result; start() leaves a live process to tests that must redirect, signal or
// re-environ it. In these tests code 2 means the command line, graph or table files were refused,
// and 1 that the run itself failed or was stopped.
class Runner : public ::testing::Test, protected quorvane_test::ScratchFolder {
protected:
    // Environment and redirection must be set on `p` before this call, since QProcess applies them
    // when it starts. The return type has to stay void: ASSERT_TRUE leaves the function with a
    // plain return.
    void start(QProcess& p, const QStringList& args) const {
        p.setWorkingDirectory(dir.path());
        p.start(quorvane_test::quorvaneProgram(), QStringList{QStringLiteral("run")} + args);
        ASSERT_TRUE(p.waitForStarted());
    }
    Result run(const QStringList& args) const { return runRaw(QStringList{QStringLiteral("run")} + args); }
    // Without the "run" command; `env` changes the environment ("NAME=" removes NAME).
    Result runRaw(const QStringList& args, const QStringList& env = {}) const {
        return quorvane_test::runQuorvane(args, env, dir.path(), 60000);
    }
};

// One CSV difficulty per row: a comma inside quotes, doubled quotes, a quoted empty text with
// empty numbers, a bare empty text, then characters beyond ASCII and a line break inside a field.
// carol's `""` and dave's bare empty field are different values, and the round trip must keep them
// apart.
const QByteArray table =
    "recipient,note,n:int,x:double\n"
    "alice,\"a, b\",1,0.5\n"
    "bob,\"say \"\"hi\"\"\",-2,1e300\n"
    "carol,\"\",,\n"
    "dave,,3,-0.25\n"
    "\"é ✓ 𝄞\",\"two\nlines\",4,2\n";

}  // namespace

TEST_F(Runner, TableRoundTripsThroughAPassingAction) {
    write("g.xml", "<Graph>\n  <TestRequest node='t'/>\n</Graph>\n");
    write("in.csv", table);
    // Runs without --no-remote, so the action makes its attempt and reports OK,1; the tests that
    // pass the option see SKIPPED,0 instead. "t:0" names output pin 0 explicitly.
    Result r = run({path("g.xml"), "--in", "t=" + path("in.csv"), "--out", "t:0=" + path("out.csv")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Not byte for byte the input: 1e300 comes back as 1e+300, and the last recipient loses its
    // quotes because nothing in it needs them. The action's two columns follow the table's own.
    QByteArray expected =
        "recipient,note,n:int,x:double,TEST_STATUS,TEST_ATTEMPTS:int\n"
        "alice,\"a, b\",1,0.5,OK,1\n"
        "bob,\"say \"\"hi\"\"\",-2,1e+300,OK,1\n"
        "carol,\"\",,,OK,1\n"
        "dave,,3,-0.25,OK,1\n"
        "é ✓ 𝄞,\"two\nlines\",4,2,OK,1\n";
    EXPECT_EQ(read("out.csv").toStdString(), expected.toStdString());
}

// No --out is given, so the one output that no link consumes, that of 'second', goes to standard
// output. 'first' is linked onward and must not be printed as well.
TEST_F(Runner, LinkedActionsAndStandardOutput) {
    write("g.xml",
          "<Graph>\n"
          "  <TestRequest node='first'/>\n"
          "  <TestRequest node='second' recipientCol='note'/>\n"
          "  <Link from='first' to='second'/>\n"
          "</Graph>\n");
    write("in.csv", "recipient,note\nx,1\ny,2\n");
    Result r = run({path("g.xml"), "--in", "first=" + path("in.csv"), "--no-remote"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Both actions append columns of the same names; the second pair neither replaces the first
    // nor gets renamed.
    EXPECT_EQ(r.out, QStringLiteral(
        "recipient,note,TEST_STATUS,TEST_ATTEMPTS:int,TEST_STATUS,TEST_ATTEMPTS:int\n"
        "x,1,SKIPPED,0,SKIPPED,0\n"
        "y,2,SKIPPED,0,SKIPPED,0\n"));
}

TEST_F(Runner, SecondPinIsReadWholeAndItsRowsStay) {
    // Pin 1 comes through an action from a table longer than any buffer the
    // runner reuses; the rows an action kept must still read as they were.
    write("g.xml",
          "<Graph>\n"
          "  <TestRequest node='files' recipientCol='name'/>\n"
          "  <TestAttach node='mail'/>\n"
          "  <Link from='files' to='mail' toPin='1'/>\n"
          "</Graph>\n");
    QByteArray files = "name\n", joined;
    // The names differ in length, so a row read from a reused buffer would show up as a wrong
    // text. For i = 41 one 'x' is added, as 41 % 40 = 1, which gives "file-41x.pdf".
    for (int i = 0; i < 300; ++i) {
        QByteArray name = "file-" + QByteArray::number(i) + QByteArray(i % 40, 'x') + ".pdf";
        files += name + "\n";
        joined += (i ? "|" : "") + name;
    }
    write("files.csv", files);
    write("rows.csv", "to\na@x\nb@x\n");
    Result r = run({path("g.xml"), "--in", "files=" + path("files.csv"), "--in", "mail=" + path("rows.csv"),
                    "--out", "mail=" + path("out.csv"), "--no-remote"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Each row of pin 0 carries all 300 names in their order, so pin 1 must have been read to its
    // end before the first row went out.
    EXPECT_EQ(read("out.csv").toStdString(), ("to,ATTACHED\na@x," + joined + "\nb@x," + joined + "\n").toStdString());
}

// The first graph splits at 'a' and joins again at 'm' by way of 'b' and 'c'; the second links 'a'
// straight to both pins.
TEST_F(Runner, ASourceFeedingBothPinsOfAnActionDoesNotHang) {
    // The second pin is read whole first; rows reaching pin 0 meanwhile must
    // not hold up the source that also feeds the second pin.
    const char* graphs[] = {
        "<Graph><TestRequest node='a'/><TestRequest node='b'/><TestRequest node='c'/><TestAttach node='m'/>"
        "<Link from='a' to='b'/><Link from='b' to='m'/><Link from='a' to='c'/><Link from='c' to='m' toPin='1'/></Graph>",
        "<Graph><TestRequest node='a'/><TestAttach node='m'/>"
        "<Link from='a' to='m'/><Link from='a' to='m' toPin='1'/></Graph>",
    };
    QByteArray rows = "recipient\n", joined, expected;
    for (int i = 0; i < 50; ++i) {
        rows += "r" + QByteArray::number(i) + "\n";
        joined += (i ? "|r" : "r") + QByteArray::number(i);
    }
    write("in.csv", rows);
    for (const char* g : graphs) {
        write("g.xml", g);
        Result r = run({path("g.xml"), "--in", "a=" + path("in.csv"), "--out", "m=" + path("out.csv"), "--no-remote"});
        ASSERT_EQ(r.code, 0) << g << "\n" << r.err.toStdString();
        QList<QByteArray> lines = read("out.csv").split('\n');
        ASSERT_EQ(lines.size(), 52) << g;  // header, 50 rows, and the last line end
        EXPECT_TRUE(lines[1].startsWith("r0,")) << g;
        EXPECT_TRUE(lines[50].startsWith("r49,")) << g;
        // The comma before the joined text pins down where the field starts, so a list that lost
        // its first names would not pass.
        EXPECT_TRUE(lines[50].endsWith("," + joined)) << g;
    }
}

TEST_F(Runner, ErrorsAndBadInput) {
    write("in.csv", "who\nx\n");
    write("ok.xml", "<Graph><TestRequest node='t'/></Graph>");
    struct Case { const char* doc; QStringList extra; int code; const char* message; };
    // A null `doc` means the valid ok.xml. The numbers between colons are lines of the graph
    // document, so the line breaks inside the texts matter. in.csv has the column 'who' and no
    // 'recipient', so a run that gets as far as reading it ends with 1; that is also why the last
    // case expects 1, although its subject is only a warning.
    const Case cases[] = {
        {"<Graph><TestRequest node='t'/>", {}, 2, ":1:"},
        {"<Graph>\n<Nope node='n'/></Graph>", {}, 2, ":2: unknown action type 'Nope'"},
        {"<Graph>\n<TestRequest/></Graph>", {}, 2, ":2: action element 'TestRequest' has no 'node' name"},
        {"<Graph><TestRequest node='a'/>\n<Link from='a' to='b'/></Graph>", {}, 2, "unknown action 'b'"},
        {"<Graph><TestRequest node='a'/><TestRequest node='b'/><Link from='a' to='b'/><Link from='b' to='a'/></Graph>", {}, 2, "cycle"},
        {nullptr, {"--in", "zz=in.csv"}, 2, "no action with the node name 'zz'"},
        {nullptr, {"--bogus"}, 2, "unknown option"},
        {nullptr, {"--in", "t=in.csv"}, 1, "[t] ERROR: column 'recipient' not found."},
        {nullptr, {"--in", "t=missing.csv"}, 2, "missing.csv"},
        {nullptr, {"--threads", "0"}, 2, "--threads takes a number"},
        {nullptr, {"--parallel", "zz=2"}, 2, "no action with the node name 'zz'"},
        {nullptr, {"--parallel", "t=2", "--in", "t=in.csv"}, 1, "WARNING: 't' cannot run in parallel"},
    };
    for (const Case& c : cases) {
        QString doc = QStringLiteral("ok.xml");
        if (c.doc) {
            doc = QStringLiteral("case.xml");
            write(doc, c.doc);
        }
        QStringList args{path(doc)};
        // Turns a table argument into one with a full path: "t=in.csv" is cut at the first '=' and
        // becomes "t=" plus the path of in.csv in the scratch folder. Other arguments, such as
        // "--threads" and "0", pass unchanged.
        for (const QString& a : c.extra) args << (a.endsWith(QLatin1String(".csv")) ? a.section('=', 0, 0) + "=" + path(a.section('=', 1)) : a);
        Result r = run(args);
        EXPECT_EQ(r.code, c.code) << c.message << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.message))) << c.message << "\n" << r.err.toStdString();
    }
}

TEST_F(Runner, CsvReaderToleratesBomAndCrLfAndRefusesInvalidUtf8) {
    // A byte-order mark before a quoted header and CR LF line ends are read;
    // a Latin-1 byte ends the run with its place, never read as U+FFFD.
    write("g.xml", "<Graph><TestRequest node='t'/></Graph>");
    write("in.csv", "\xEF\xBB\xBF\"recipient\",note\r\nr,\xF0\x9D\x84\x9E\r\n");
    Result r = run({path("g.xml"), "--in", "t=" + path("in.csv"), "--out", "t=" + path("out.csv"), "--no-remote"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(read("out.csv").toStdString(), "recipient,note,TEST_STATUS,TEST_ATTEMPTS:int\nr,\xF0\x9D\x84\x9E,SKIPPED,0\n");

    write("in.csv", "recipient,note\r\nr,caf\xE9\r\n");
    r = run({path("g.xml"), "--in", "t=" + path("in.csv"), "--out", "t=" + path("out.csv"), "--no-remote"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("in.csv:2: column 'note' is not UTF-8 text (byte 4 is 0xe9)"))) << r.err.toStdString();
}

TEST_F(Runner, NumbersReadTheSameInAnyLocale) {
    // The process takes its locale from the environment; a locale with a
    // decimal comma must not change how the table's numbers are read.
    QDir().mkpath(path("locale"));
    // Builds the locale in the scratch folder, so the test does not depend on which ones are
    // installed. Whether the result exists decides, not localedef's exit code; without it the test
    // is skipped.
    QProcess def;
    def.start(QStringLiteral("localedef"), {"-i", "de_DE", "-f", "UTF-8", path("locale/de_DE.UTF-8")});
    if (!def.waitForStarted() || !def.waitForFinished(60000) || !QFile::exists(path("locale/de_DE.UTF-8")))
        GTEST_SKIP() << "cannot build a German locale";
    write("g.xml", "<Graph><TestRequest node='t'/></Graph>");
    // Under a decimal comma, a locale-bound conversion would stop at the point and read 1.5 as 1.
    // The same values are expected in the output, so writing must not follow the locale either.
    const QByteArray table = "recipient,x:double,n:int\na,1.5,3\nb,-0.25,-7\nc,1e+300,0\n";
    write("in.csv", table);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // glibc looks for locales in LOCPATH, and LC_ALL outranks LANG and the single LC_ variables,
    // so the tester's own settings cannot interfere.
    env.insert("LOCPATH", path("locale"));
    env.insert("LC_ALL", "de_DE.UTF-8");
    p.setProcessEnvironment(env);
    start(p, {path("g.xml"), "--in", "t=" + path("in.csv"), "--out", "t=" + path("out.csv"), "--no-remote"});
    p.waitForFinished(60000);
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(read("out.csv").toStdString(),
              "recipient,x:double,n:int,TEST_STATUS,TEST_ATTEMPTS:int\n"
              "a,1.5,3,SKIPPED,0\nb,-0.25,-7,SKIPPED,0\nc,1e+300,0,SKIPPED,0\n");
}

TEST_F(Runner, AnOutputThatCannotBeWrittenFailsTheRun) {
    write("g.xml", "<Graph><TestRequest node='t'/></Graph>");
    write("in.csv", "recipient\na\n");
    // /dev/full opens like a normal file, but each write to it fails with "no space left", so the
    // error can only come from writing.
    Result r = run({path("g.xml"), "--in", "t=" + path("in.csv"), "--out", "t=/dev/full", "--no-remote"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QLatin1String("/dev/full"))) << r.err.toStdString();

    // The same failure on standard output, which needs a process of its own because run() has no
    // way to redirect it.
    QProcess p;
    p.setStandardOutputFile(QStringLiteral("/dev/full"));
    start(p, {path("g.xml"), "--in", "t=" + path("in.csv"), "--no-remote"});
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(p.readAllStandardError().contains("ERROR"));
}

TEST_F(Runner, BadCsvNamesTheLine) {
    write("g.xml", "<Graph><TestRequest node='t'/></Graph>");
    write("in.csv", "recipient,n:int\na,1\nb,notanumber\n");
    Result r = run({path("g.xml"), "--in", "t=" + path("in.csv"), "--out", "t=" + path("out.csv")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("in.csv:3: column 'n' needs an integer"))) << r.err.toStdString();
}

TEST_F(Runner, SigtermDuringARetryPauseEndsWithinASecond) {
    // Row 2 is in a retry pause when the stop comes. On one thread the
    // output ends before it; on three the rows after it are done and kept,
    // in order, and the log names the row that has no output.
    struct Case { QString graph; QStringList args; QByteArray rows; };
    const Case cases[] = {
        {"<Graph><TestRequest node='t' failCol='fail' wait='60'/></Graph>", {}, "a,0,OK,1\n"},
        {"<Graph><TestRequest node='t' failCol='fail' wait='60' style='2'/></Graph>", {"--threads", "3"},
         "a,0,OK,1\nc,0,OK,1\nd,0,OK,1\ne,0,OK,1\n"},
    };
    write("in.csv", "recipient,fail:int\na,0\nb,5\nc,0\nd,0\ne,0\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.graph.toStdString());
        write("g.xml", c.graph.toUtf8());
        QProcess p;
        start(p, QStringList{path("g.xml"), "--in", "t=" + path("in.csv"), "--out", "t=" + path("out.csv")} + c.args);
        // Wait until the action is in its pause.
        QByteArray err;
        QElapsedTimer wait;
        wait.start();
        while (!err.contains("Waiting 60 seconds") && wait.elapsed() < 20000) {
            p.waitForReadyRead(200);
            err += p.readAllStandardError();
        }
        ASSERT_TRUE(err.contains("Waiting 60 seconds")) << err.toStdString();
        QThread::msleep(300);  // the other threads' rows
        QElapsedTimer t;
        t.start();
        ::kill(pid_t(p.processId()), SIGTERM);
        ASSERT_TRUE(p.waitForFinished(5000));
        EXPECT_LT(t.elapsed(), 1000);
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 1);
        err += p.readAllStandardError();
        EXPECT_EQ(read("out.csv").toStdString(), "recipient,fail:int,TEST_STATUS,TEST_ATTEMPTS:int\n" + c.rows.toStdString());
        EXPECT_TRUE(err.contains("[t] WARNING: rows 2 of 't' were not finished: the run was stopped\n")) << err.toStdString();
    }
}

// A file-size limit (as `ulimit -f` sets) ends the run with its error, and
// the output, moved into place, holds whole rows: the runner is not killed
// by SIGXFSZ.
TEST_F(Runner, AFileSizeLimitEndsTheRunWithItsErrorAndWholeRows) {
    class LimitedProcess : public QProcess {
    protected:
        void setupChildProcess() override {
            rlimit limit{400, 400};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_DFL);
        }
    };
    QByteArray in = "recipient\n";
    for (int i = 0; i < 100; ++i) in += "someone" + QByteArray::number(i) + "\n";
    write("in.csv", in);
    write("g.xml", "<Graph><TestRequest node='t'/></Graph>");
    LimitedProcess p;
    start(p, {path("g.xml"), "--in", "t=" + path("in.csv"), "--out", "t=" + path("out.csv"), "--no-remote"});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(": File too large")) << err.toStdString();
    const QByteArray out = read("out.csv");
    ASSERT_TRUE(out.startsWith("recipient,TEST_STATUS,TEST_ATTEMPTS:int\n")) << out.toStdString();
    ASSERT_TRUE(out.endsWith("\n")) << out.toStdString();
    const QList<QByteArray> lines = out.split('\n');
    for (int i = 1; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i], "someone" + QByteArray::number(i - 1) + ",SKIPPED,0");
    EXPECT_GT(lines.size(), 3);
}

// An action whose output columns follow from its input's writes the header
// alone for a header alone: the same header as with one row.
TEST_F(Runner, AHeaderAloneGivesItsOutputHeader) {
    struct Case { const char* graph; QStringList args; };
    const Case cases[] = {
        {"<Graph><TestRequest node='s'/></Graph>", {}},
        {"<Graph><TestRequest node='s' style='2'/></Graph>", {"--threads", "3"}},
        {"<Graph><TestRequest node='s'/><TestRequest node='t'/><Link from='s' to='t'/></Graph>", {"--no-remote"}},
        {"<Graph><Geocode node='s'/></Graph>", {"--no-remote"}},
        {"<Graph><Rosette node='s' id='recipient' text='address'/></Graph>", {"--no-remote"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.graph);
        write("g.xml", c.graph);
        const QString last = QLatin1String(c.graph).contains(QLatin1String("node='t'")) ? "t" : "s";
        const QStringList args = QStringList{path("g.xml"), "--in", "s=" + path("in.csv"), "--out", last + "=" + path("out.csv")} + c.args;
        write("in.csv", "recipient,address\nr,somewhere\n");
        Result r = run(args);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        const QByteArray header = read("out.csv").split('\n').value(0) + "\n";
        ASSERT_GT(header.size(), 20) << header.toStdString();
        write("in.csv", "recipient,address\n");
        r = run(args);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(read("out.csv").toStdString(), header.toStdString());
    }
}

TEST_F(Runner, HelpGoesToStandardOutput) {
    // No g.xml is written here, so the third form also shows that --help is answered before the
    // graph is opened.
    for (const QStringList& args : {QStringList{"--help"}, QStringList{"run", "--help"}, QStringList{"run", "g.xml", "--help"}}) {
        Result r = runRaw(args);
        EXPECT_EQ(r.code, 0) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.startsWith("usage: quorvane run GRAPH.xml")) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("--log-level N")) << r.out.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    }
}

TEST_F(Runner, ATableFileIsUsedOnceAndAtMostOneOutputGoesToStandardOutput) {
    write("in.csv", "recipient\na\n");
    write("old.csv", "kept\n");
    write("one.xml", "<Graph><TestRequest node='t'/></Graph>");
    write("two.xml", "<Graph><TestRequest node='t'/><TestRequest node='u'/></Graph>");
    write("pins.xml", "<Graph><TestStep node='t' bothPins='1'/></Graph>");
    struct Case { const char* graph; QStringList args; const char* message; };
    // The same file is also given under other spellings, through the parent folder and as
    // "./old.csv", so comparing the arguments as text would not be enough. In the last case
    // neither 't' nor 'u' has an --out, and two tables would end up mixed on standard output.
    const Case cases[] = {
        {"one.xml", {"--in", "t=in.csv", "--out", "t=in.csv"}, "is already used by --in t:0"},
        {"one.xml", {"--in", "t=in.csv", "--out", "t=../" + QFileInfo(dir.path()).fileName() + "/in.csv"}, "is already used"},
        {"pins.xml", {"--in", "t=in.csv", "--out", "t:0=old.csv", "--out", "t:1=./old.csv"}, "is already used by --out t:0"},
        {"two.xml", {"--in", "t=in.csv", "--in", "u=old.csv"}, "at most one output may go to standard output"},
    };
    for (const Case& c : cases) {
        Result r = run(QStringList{path(c.graph)} + c.args);
        EXPECT_EQ(r.code, 2) << c.message << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.message))) << c.message << "\n" << r.err.toStdString();
        // A refused command must leave both tables as they were, even where one of them was named
        // as an output.
        EXPECT_EQ(read("in.csv"), "recipient\na\n");
        EXPECT_EQ(read("old.csv"), "kept\n");
    }
    EXPECT_EQ(QDir(dir.path()).entryList({"*.part"}, QDir::Files | QDir::Hidden), QStringList());
    // A clean run replaces the old table; nothing is left beside it.
    Result r = run({path("pins.xml"), "--in", "t=in.csv", "--out", "t:0=old.csv", "--out", "t:1=new.csv"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(read("old.csv"), "recipient,SETUP,INSTANCE\na,1 columns; first a,master\n");
    EXPECT_EQ(read("new.csv"), "recipient,SETUP,INSTANCE\n");  // no row, the header kept
    EXPECT_EQ(QDir(dir.path()).entryList({"*.part"}, QDir::Files | QDir::Hidden), QStringList());
}

// The process id of a process that ran and has ended.
qint64 endedProcess() {
    QProcess p;
    p.start(QStringLiteral("/bin/true"), QStringList());
    const qint64 pid = p.waitForStarted() ? p.processId() : 0;
    p.waitForFinished();
    return pid;
}

// A beside-file of the output left by a process that no longer runs (a
// killed run) is moved to a visible name, never over a file there, and
// logged; an empty one goes; those of a running process or of another
// output stay.
TEST_F(Runner, RowsBesideAnOutputLeftByAnEndedProcessAreMovedToAVisibleFile) {
    const qint64 killed = endedProcess(), early = endedProcess();
    ASSERT_GT(killed, 0);
    ASSERT_GT(early, 0);
    const QByteArray rows = "recipient,TEST_STATUS,TEST_ATTEMPTS:int\nold,OK,1\n";
    const QString moved = QStringLiteral("out.unfinished-%1_2.csv").arg(killed);
    const struct {
        QString name;
        QByteArray bytes;
        QString after;  // where the bytes are after the run, "" gone
    } files[] = {
        {QStringLiteral(".out.csv.%1.part").arg(killed), rows, moved},
        {QStringLiteral("out.unfinished-%1.csv").arg(killed), "kept\n", QStringLiteral("out.unfinished-%1.csv").arg(killed)},
        {QStringLiteral(".out.csv.%1.part").arg(early), "", ""},
        {QStringLiteral(".out.csv.1.part"), rows, QStringLiteral(".out.csv.1.part")},
        {QStringLiteral(".other.csv.%1.part").arg(killed), rows, QStringLiteral(".other.csv.%1.part").arg(killed)},
    };
    for (const auto& f : files) write(f.name, f.bytes);
    write("g.xml", "<Graph><TestRequest node='t'/></Graph>");
    write("in.csv", "recipient\na\n");
    Result r = run({path("g.xml"), "--in", "t=in.csv", "--out", "t=out.csv"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(read("out.csv"), "recipient,TEST_STATUS,TEST_ATTEMPTS:int\na,OK,1\n");
    for (const auto& f : files) {
        if (f.after != f.name) EXPECT_FALSE(QFileInfo::exists(path(f.name))) << f.name.toStdString();
        if (!f.after.isEmpty()) EXPECT_EQ(read(f.after), f.bytes) << f.after.toStdString();
    }
    EXPECT_EQ(r.err.count(QStringLiteral("are now in")), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("(process %1) are now in '%2'").arg(killed).arg(path(moved))))
        << r.err.toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*unfinished*")}, QDir::Files).size(), 2);
}

TEST_F(Runner, AChildProcessOfAnActionCanBeStoppedBySignals) {
    write("g.xml", "<Graph><TestStep node='t' spawn='1'/></Graph>");
    write("in.csv", "name\na\n");
    Result r = run({path("g.xml"), "--in", "t=in.csv", "--out", "t=out.csv"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    QByteArray line = read("out.csv").split('\n').value(1);
    // Takes the hexadecimal digits after "SigBlk:", which is 7 characters long, up to the next
    // comma, and trims the white space.
    QByteArray mask = line.mid(line.indexOf("SigBlk:") + 7).split(',').value(0).trimmed();
    bool ok = false;
    qulonglong blocked = mask.toULongLong(&ok, 16);
    ASSERT_TRUE(ok) << line.toStdString();
    // Signal n is bit n - 1 of the mask: SIGINT (2) is 0x2 and SIGTERM (15) is 0x4000, so the mask
    // may have no bit of 0x4002. A child inherits blocked signals through fork and exec, so one
    // started with these blocked would not react to them.
    EXPECT_EQ(blocked & ((1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1))), 0u) << line.toStdString();
}

TEST_F(Runner, PluginsAreFoundWithoutAnyVariable) {
    write("g.xml", "<Graph><TestRequest node='t'/></Graph>");
    write("bad.xml", "<Graph><Nope node='n'/></Graph>");
    write("in.csv", "recipient\na\n");
    // "QUORVANE_PLUGINS=" removes the variable, so the action type must be found through the
    // program's own search.
    Result r = runRaw({"run", path("g.xml"), "--in", "t=in.csv", "--no-remote"}, {"QUORVANE_PLUGINS="});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "recipient,TEST_STATUS,TEST_ATTEMPTS:int\na,SKIPPED,0\n");
    // A folder that does not exist costs a warning only; the plug-in is still found elsewhere.
    r = runRaw({"run", path("g.xml"), "--in", "t=in.csv", "--no-remote"}, {"QUORVANE_PLUGINS=" + path("nowhere")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("WARNING: the folder '" + path("nowhere") + "' of QUORVANE_PLUGINS does not exist"))
        << r.err.toStdString();
    // When an action type is unknown, the message lists the folders searched, including the one
    // from the variable, so a wrong path can be spotted.
    r = runRaw({"run", path("bad.xml")}, {"QUORVANE_PLUGINS=" + path("nowhere")});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains("plug-in folders searched: ")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(path("nowhere"))) << r.err.toStdString();
}

TEST_F(Runner, AnInputWithoutSourceIsReported) {
    write("g.xml", "<Graph><TestStep node='t'/></Graph>");
    Result r = run({path("g.xml")});
    // A pin without a source counts as empty input, not as an error: the code stays 0.
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("WARNING: input pin 0 of 't' has no source")) << r.err.toStdString();
}

TEST_F(Runner, ThreadsFromTheCommandLine) {
    write("g.xml", "<Graph><TestStep node='w' parallel='1' delayCol='d'/></Graph>");
    QByteArray in = "name,d:int\n", expected = "name,d:int,SETUP,INSTANCE\n";
    // The delays go round 1, 2, 3, so neighbouring rows take different times and may finish out of
    // order.
    for (int i = 0; i < 40; ++i) {
        in += "r" + QByteArray::number(i) + "," + QByteArray::number(i % 3 + 1) + "\n";
        expected += "r" + QByteArray::number(i) + ",";
    }
    write("in.csv", in);
    // Both ways of asking for three threads: for the whole run, and for the node 'w' alone.
    for (const QStringList& extra : {QStringList{"--threads", "3"}, QStringList{"--parallel", "w=3"}}) {
        Result r = run(QStringList{path("g.xml"), "--in", "w=in.csv", "--out", "w=out.csv"} + extra);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        QList<QByteArray> lines = read("out.csv").split('\n');
        // The header, 40 rows and the empty piece after the last line end.
        ASSERT_EQ(lines.size(), 42);
        QByteArray names;
        for (int i = 1; i <= 40; ++i) names += lines[i].split(',')[0] + ",";
        // After its header line `expected` holds just "r0,r1,...", so this compares the order of
        // the rows and leaves out the columns that depend on which instance took a row.
        EXPECT_EQ(names, expected.mid(expected.indexOf('\n') + 1)) << extra.join(' ').toStdString();
        // At least one row must come from an instance other than the master; otherwise the order
        // would be kept simply because nothing ran in parallel.
        EXPECT_TRUE(read("out.csv").contains(",clone\n")) << extra.join(' ').toStdString();
    }
}
