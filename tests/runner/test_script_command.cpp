// quorvane script: a script evaluated with the plug-ins' script objects, its
// print() output, its uncaught exceptions and the exit status.
#include "../peers/PeerProcess.h"
#include "../support/QuorvaneRun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Result = quorvane_test::RunResult;

// Runs the quorvane script command and judges it by exit code, standard output and standard error.
// The fixture owns a temporary directory; write() puts a script there and run() passes that
// directory along, so the tests name scripts by bare file name. Exit code 0 stands for a clean
// end, 1 for an uncaught exception and 2 for a bad command line or a script that cannot be read.
// The last test also starts a local SMTP peer and counts the mails it recorded.
class ScriptCommand : public ::testing::Test {
protected:
    QTemporaryDir dir;

    QString write(const QString& name, const QByteArray& text) const {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The text is flushed when f is destroyed on return, so the script is complete on disk
        // before run() starts.
        f.write(text);
        return f.fileName();
    }
    Result run(const QStringList& args) const { return quorvane_test::runQuorvane(args, {}, dir.path(), 60000); }
};

TEST_F(ScriptCommand, ExitStatusAndOutput) {
    const struct {
        const char* what;
        QByteArray script;  // null: no file is written
        int code;
        const char* out;  // the whole of standard output
        const char* err;  // a part of standard error
    } cases[] = {
        {"ends cleanly", "print('kinds', SendMail_NoEncryption, SendMail_SSL, SendMail_StartTLS);\nprint(typeof SendMail);\n",
         0, "kinds 0 1 2\nfunction\n", ""},
        {"thrown error", "print('before');\nvar a = 1;\nthrow new Error('boom');\nprint('after');\n", 1, "before\n",
         "script.js:3: uncaught exception: Error: boom"},
        {"error of the plug-in's class", "\n\nSendMail('host only');\n", 1, "",
         "script.js:3: uncaught exception: Error: no host, no ''from'' address?"},
        {"syntax error", "var x = ;\n", 1, "", "script.js:1: uncaught exception: SyntaxError"},
        {"no such file", QByteArray(), 2, "", "cannot read the script"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one directory. Without this, "no such file" would find the script of the
        // syntax error case and end with 1 instead of 2.
        QFile::remove(dir.filePath("script.js"));
        if (!c.script.isNull()) write("script.js", c.script);
        const Result r = run({"script", "script.js"});
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        // Compared whole, so "before\n" also proves that print('after') was not reached.
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
    }
}

TEST_F(ScriptCommand, BadCommandLines) {
    // In turn: no script name, an unknown option, one argument too many.
    for (const QStringList& args : {QStringList{"script"}, QStringList{"script", "--x"}, QStringList{"script", "a.js", "b"}}) {
        const Result r = run(args);
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("usage:")) << r.err.toStdString();
    }
}

// The whole way: the plug-in loaded by the runner sends through a local server.
TEST_F(ScriptCommand, SendsAMail) {
    // Kept apart from the script's directory, so the count at the end sees just what the peer
    // wrote.
    QTemporaryDir record;
    quorvane_test::PeerProcess peer("smtp_peer.py", {"plain", "--record", record.path()});
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    write("send.js", QStringLiteral("var m = new SendMail('127.0.0.1', 'me@example.org', SendMail_NoEncryption, %1);\n"
                                    "print(m.send('you@example.org', 'Hello', 'From a script'));\n")
                         .arg(peer.port())
                         .toUtf8());
    const Result r = run({"script", "send.js"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "1\n");
    EXPECT_TRUE(r.err.contains("Connection with SMTP server '127.0.0.1' successful.")) << r.err.toStdString();
    EXPECT_EQ(QDir(record.path()).entryList({"*.eml"}, QDir::Files).size(), 1);
}

}  // namespace
