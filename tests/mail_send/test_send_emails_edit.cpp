// `quorvane edit` on a SendEmail action with attachment definitions: the
// panel opened and closed through the command line leaves an unedited
// document as it was, byte for byte, and a value committed on closing
// rewrites the element with its Attach children kept.
#include "../support/QtTestApp.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

// Runs the real editor program as a child process on a small graph file in a temporary directory,
// then judges the run by its exit code and by what is left on disk. The fixture supplies the file
// helpers and the child's environment, and both tests fill the same template with a different wait
// value. The graph has to be written before the child starts, because the file is all that passes
// between them.
QUORVANE_TEST_APP(QCoreApplication);

namespace {

class SendEmailEdit : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Separate from dir, so the suppression file stays out of the child's working directory. As a
    // fixture member it outlives each child run, which needs the file on disk.
    QTemporaryDir sanitizerDir;
    QString path(const QString& name) const { return dir.filePath(name); }
    // A failed ASSERT here returns from write() only and the test body carries on. The file is
    // flushed and closed when f goes out of scope, before a child can read it.
    void write(const QString& name, const QByteArray& text) const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QByteArray read(const QString& name) const {
        QFile f(path(name));
        // The marker makes an unreadable file show up in a failed comparison instead of passing
        // for an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Under LeakSanitizer: the offscreen platform's screens, which a GUI
    // application that loaded plug-ins leaves unreachable at exit, are
    // suppressed by their allocation stack.
    QProcessEnvironment environment() const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QByteArray rules;
        QStringList kept;
        // An inherited suppression file is merged into the new one, while other options pass
        // through. With "suppressions=/a.supp:verbosity=1", verbosity=1 is kept and the rules of
        // /a.supp are copied; 13 is the length of "suppressions=".
        for (const QString& o : e.value(QStringLiteral("LSAN_OPTIONS")).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            if (!o.startsWith(QLatin1String("suppressions="))) {
                kept << o;
                continue;
            }
            QFile f(o.mid(13));
            // The added newline keeps a last rule without a line end from running into the rule
            // appended below.
            if (f.open(QIODevice::ReadOnly)) rules = f.readAll() + "\n";
        }
        rules += "leak:QGuiApplicationPrivate::createPlatformIntegration\n";
        QFile supp(sanitizerDir.filePath(QStringLiteral("lsan.supp")));
        if (supp.open(QIODevice::WriteOnly)) supp.write(rules);
        // The slow unwinder records full allocation stacks even through libraries built without
        // frame pointers; with a truncated stack the rule's function name might not be found.
        kept << QStringLiteral("suppressions=") + QFileInfo(supp).absoluteFilePath()
             << QStringLiteral("fast_unwind_on_malloc=0");
        e.insert(QStringLiteral("LSAN_OPTIONS"), kept.join(QLatin1Char(':')));
        const QString asan = e.value(QStringLiteral("ASAN_OPTIONS"));
        e.insert(QStringLiteral("ASAN_OPTIONS"), asan + (asan.isEmpty() ? "" : ":") + "fast_unwind_on_malloc=0");
        return e;
    }
    // A crash gives -1, so it can't be mistaken for an exit code of 0. The checks are EXPECT
    // because ASSERT doesn't compile in a function returning a value.
    int edit(const QStringList& args, QString* err) const {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(QUORVANE_RUNNER), QStringList{QStringLiteral("edit")} + args);
        EXPECT_TRUE(p.waitForStarted());
        EXPECT_TRUE(p.waitForFinished(60000));
        *err = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
};

// Tabs, double quotes, an escaped value and Attach children of every form.
const QByteArray kGraph =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Graph>\n"
    "\t<SendEmail node='mail' server=\"smtp.example\" wait='%WAIT%' subject='Sub &amp; ject'>\n"
    "    <Attach id='logo' file=':/logo.png' type='image/png' inlineFile='1'/>\n"
    "  <Attach file=\"list.txt\"   />\n"
    "  <Attach/>\n"
    "\t</SendEmail>\n"
    "</Graph>\n";

// Replaces in a copy, since replace() changes the array it is called on and kGraph is shared.
QByteArray graphWithWait(const char* wait) { return QByteArray(kGraph).replace("%WAIT%", wait); }

TEST_F(SendEmailEdit, ClosingWithoutAnEditLeavesTheDocumentByteIdentical) {
    const QByteArray doc = graphWithWait("30");
    write("g.xml", doc);
    struct stat before {};
    ASSERT_EQ(::stat(path("g.xml").toLocal8Bit().constData(), &before), 0);
    QString err;
    ASSERT_EQ(edit({path("g.xml"), "mail", "--close-after", "100", "--screenshot", path("mail.png")}, &err), 0)
        << err.toStdString();
    EXPECT_EQ(read("g.xml").toStdString(), doc.toStdString());
    struct stat after {};
    ASSERT_EQ(::stat(path("g.xml").toLocal8Bit().constData(), &after), 0);
    // Equal bytes alone would not reveal a rewrite with the same content: replacing the file by
    // renaming gives a new inode, and writing in place moves the modification time.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    const QImage shot(path("mail.png"));
    // A null image means no readable screenshot was written, so this shows that the panel was
    // really drawn.
    EXPECT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 470);
}

TEST_F(SendEmailEdit, AValueCommittedOnClosingRewritesTheElementWithItsAttachments) {
    // 0 is below the panel's minimum wait: closing commits it as 1.
    write("g.xml", graphWithWait("0"));
    QString err;
    ASSERT_EQ(edit({path("g.xml"), "mail", "--close-after", "50"}, &err), 0) << err.toStdString();
    const QByteArray after = read("g.xml");
    EXPECT_TRUE(after.contains("wait='1'")) << after.toStdString();
    EXPECT_TRUE(after.contains("node='mail'")) << after.toStdString();
    EXPECT_TRUE(after.contains("subject='Sub &amp; ject'")) << after.toStdString();
    EXPECT_TRUE(after.contains("  <Attach id='logo' file=':/logo.png' type='image/png' inlineFile='1'/>\n"))
        << after.toStdString();
    // This child went in with double quotes and spaces before the slash; the rewrite gives it
    // single quotes and drops the spaces.
    EXPECT_TRUE(after.contains("  <Attach file='list.txt'/>\n")) << after.toStdString();
    EXPECT_TRUE(after.contains("  <Attach/>\n")) << after.toStdString();
    EXPECT_TRUE(after.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Graph>\n\t<SendEmail"))
        << after.toStdString();
    EXPECT_TRUE(after.endsWith("</SendEmail>\n</Graph>\n")) << after.toStdString();
    // Opened again, it stays as it is now.
    ASSERT_EQ(edit({path("g.xml"), "mail", "--close-after", "0"}, &err), 0) << err.toStdString();
    // The wait is now 1, within the panel's range, so closing has nothing left to correct.
    EXPECT_EQ(read("g.xml"), after);
}

}  // namespace
