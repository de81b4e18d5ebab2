// quorvane edit: the panel opened and closed through the command line, the
// document rewritten only where the edited action's element is, and the
// column chooser behind the panel.
#include "ActionCheckSMS.h"
#include "ActionSendSMSsmpp.h"
#include "EditorHost.h"
#include "GraphEditor.h"
#include "PluginRegistry.h"
#include "GraphDocumentText.h"
#include "SecretStore.h"

#include "../support/QtTestApp.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QInputDialog>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include "../support/ScratchFolder.h"
#include <sys/stat.h>

QUORVANE_TEST_APP(QApplication);

namespace {

class Edit : public ::testing::Test, protected quorvane_test::ScratchFolder {
protected:
    QTemporaryDir sanitizerDir;
    struct Result {
        int code = -1;
        QString err;
    };
    // A GUI application that has loaded plug-ins leaves the offscreen
    // platform's screens unreachable at exit (Qt's exit order, not ours):
    // under LeakSanitizer the runner is given a suppression of just the
    // objects the platform's start made, with full stacks to match them by.
    QProcessEnvironment sanitizerEnvironment() const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        QString options = e.value(QStringLiteral("LSAN_OPTIONS"));
        QByteArray rules;
        QStringList kept;
        for (const QString& o : options.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            if (o.startsWith(QLatin1String("suppressions="))) {
                QFile f(o.mid(13));
                if (f.open(QIODevice::ReadOnly)) rules = f.readAll() + "\n";
            } else {
                kept << o;
            }
        }
        rules += "leak:QGuiApplicationPrivate::createPlatformIntegration\n";
        QFile supp(sanitizerDir.filePath(QStringLiteral("lsan.supp")));
        if (supp.open(QIODevice::WriteOnly)) supp.write(rules);
        kept << QStringLiteral("suppressions=") + QFileInfo(supp).absoluteFilePath() << QStringLiteral("fast_unwind_on_malloc=0");
        e.insert(QStringLiteral("LSAN_OPTIONS"), kept.join(QLatin1Char(':')));
        const QString asan = e.value(QStringLiteral("ASAN_OPTIONS"));
        e.insert(QStringLiteral("ASAN_OPTIONS"), asan + (asan.isEmpty() ? "" : ":") + "fast_unwind_on_malloc=0");
        // Panels that keep a user setting (the whois tool's path) write it
        // here, never into the user's own settings.
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        return e;
    }
    Result edit(const QStringList& args) const {
        QProcess p;
        p.setProcessEnvironment(sanitizerEnvironment());
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(QUORVANE_RUNNER), QStringList{QStringLiteral("edit")} + args);
        EXPECT_TRUE(p.waitForStarted());
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
    }
};

// Comments, odd spacing, quotes of both kinds, markup inside values and a
// Link: all of it must survive an edit of one action.
const QByteArray graph =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- orders <to> confirm -->\n"
    "<Graph>\n"
    "    <SMSQuery node='query'   server=\"a&gt;b\"  wait='20' />\n"
    "\t<SendSMSsmpp node='send' wait='%WAIT%' systemType=\"S/T &gt; 2\" server='smsc.example'/>\n"
    "  <!-- between the actions -->\n"
    "  <Link from='send' to='query'/>\n"
    "</Graph>\n";

QByteArray graphWithWait(const char* wait) { return QByteArray(graph).replace("%WAIT%", wait); }

TEST_F(Edit, ClosingWithoutAnEditLeavesTheDocumentUntouched) {
    const QByteArray doc = graphWithWait("30");
    write("g.xml", doc);
    struct stat before {};
    ASSERT_EQ(::stat(path("g.xml").toLocal8Bit().constData(), &before), 0);
    for (const char* node : {"send", "query"}) {
        SCOPED_TRACE(node);
        Result r = edit({path("g.xml"), node, "--close-after", "50"});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
    }
    EXPECT_EQ(read("g.xml").toStdString(), doc.toStdString());
    struct stat after {};
    ASSERT_EQ(::stat(path("g.xml").toLocal8Bit().constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // not even rewritten with the same bytes
}

// Every action's panel, opened on the defaults of a bare element and closed,
// leaves the document as it was.
TEST_F(Edit, EveryPanelClosedWithoutAnEditLeavesTheDocument) {
    const char* const types[] = {"SendEmail",      "SendSMSsmpp",       "SendSMSHttp", "GetEmails",
                                 "Geocode",        "GTranslate",        "InfoOnIP",    "SMSQuery",
                                 "TcpIPSendTable", "TcpIPReceiveTable", "Rosette",     "NaiveIPServer",
                                 "WebReply"};
    QByteArray doc = "<Graph>\n";
    for (const char* t : types) doc += QByteArray("  <") + t + " node='" + QByteArray(t).toLower() + "'/>\n";
    doc += "</Graph>\n";
    write("all.xml", doc);
    for (const char* t : types) {
        SCOPED_TRACE(t);
        Result r = edit({path("all.xml"), QString::fromLatin1(t).toLower(), "--close-after", "50"});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
    }
    EXPECT_EQ(read("all.xml").toStdString(), doc.toStdString());
}

TEST_F(Edit, AChangedSettingRewritesOnlyItsElement) {
    // 2 is below the panel's minimum: closing the panel commits it as 5.
    write("g.xml", graphWithWait("2"));
    Result r = edit({path("g.xml"), "send", "--close-after", "50", "--screenshot", path("send.png")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QByteArray after = read("g.xml");
    const int begin = after.indexOf("\t<SendSMSsmpp");
    ASSERT_GE(begin, 0) << after.toStdString();
    const int end = after.indexOf("/>", begin) + 2;
    const QByteArray element = after.mid(begin + 1, end - begin - 1);
    EXPECT_TRUE(element.contains("wait='5'")) << element.toStdString();
    EXPECT_TRUE(element.contains("node='send'")) << element.toStdString();
    EXPECT_TRUE(element.contains("server='smsc.example'")) << element.toStdString();
    EXPECT_TRUE(element.contains("systemType='S/T &gt; 2'")) << element.toStdString();
    QByteArray rest = after;
    rest.replace(begin + 1, end - begin - 1, "ELEMENT");
    QByteArray expected = graphWithWait("2");
    const int b0 = expected.indexOf("<SendSMSsmpp");
    expected.replace(b0, expected.indexOf("/>", b0) + 2 - b0, "ELEMENT");
    EXPECT_EQ(rest.toStdString(), expected.toStdString());
    // No temporary file is left beside the document.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2) << QDir(dir.path()).entryList().join(' ').toStdString();
    QImage shot(path("send.png"));
    EXPECT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 600);
    // The rewritten document opens again and stays as it is.
    r = edit({path("g.xml"), "send", "--close-after", "0"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(read("g.xml"), after);
}

TEST_F(Edit, BadCommandLinesAndNodes) {
    write("g.xml", graphWithWait("30"));
    struct Case {
        QStringList args;
        int code;
        const char* message;
    } cases[] = {
        {{path("g.xml")}, 2, "no node given"},
        {{path("g.xml"), "nobody", "--close-after", "0"}, 2, "no action named 'nobody'"},
        {{path("g.xml"), "send", "--out", "send=x.csv"}, 2, "--out is not an option of edit"},
        {{path("g.xml"), "send", "--close-after", "-1"}, 2, "--close-after takes"},
        {{path("g.xml"), "send", "--in", "send=" + path("missing.csv"), "--close-after", "0"}, 2, "missing.csv"},
        {{path("latin1.xml"), "q", "--close-after", "0"}, 2, "only a UTF-8 document can be edited"},
        {{path("port.xml"), "m", "--close-after", "0"}, 2, "node 'm': the setting 'port' is 'abc', not a whole number"},
        // What only a run needs does not keep the panel shut: the variables
        // of a run, a secret to type again.
        {{path("pending.xml"), "m", "--close-after", "0"}, 0, ""},
    };
    write("latin1.xml", "<?xml version='1.0' encoding='ISO-8859-1'?>\n<Graph><SMSQuery node='q' server='\xE9'/></Graph>\n");
    write("port.xml", "<Graph><SendEmail node='m' port='abc'/></Graph>\n");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(path("their-config")));
    const QString foreign = SecretStore::protect(QStringLiteral("theirs"));
    qputenv("XDG_CONFIG_HOME", savedConfig);
    write("pending.xml", "<Graph><SendEmail node='m' login='${U}' password='" + foreign.toUtf8() + "'/></Graph>\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        Result r = edit(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.err.contains(QLatin1String(c.message))) << r.err.toStdString();
    }
    EXPECT_EQ(read("g.xml"), graphWithWait("30"));
}

// A password that cannot be protected (the key file is readable by others,
// which the store refuses) keeps the whole document as it was; one already
// stored in protected form goes back as it was read.
TEST_F(Edit, ASettingThatCannotBeSavedLeavesTheDocumentAsItWas) {
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(path("config")));
    bool ok = false;
    const QString stored = SecretStore::protect(QStringLiteral("kept"), &ok);
    qputenv("XDG_CONFIG_HOME", savedConfig);
    ASSERT_TRUE(ok);
    ASSERT_EQ(::chmod(QFile::encodeName(path("config/Vexo/quorvane-secret.key")).constData(), 0644), 0);
    struct Case {
        const char* label;
        QString password;
        int code;
    };
    const Case cases[] = {
        {"typed in clear", QStringLiteral("pw1"), 2},
        {"stored protected", stored, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QByteArray doc = "<Graph>\n  <SendSMSsmpp node='send' wait='2' password='" + c.password.toUtf8() +
                               "'/>\n</Graph>\n";
        write("g.xml", doc);
        // Closing commits the wait of 2 as the panel's minimum, 5.
        Result r = edit({path("g.xml"), "send", "--close-after", "50"});
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("pw1"));
        if (c.code == 0) {
            const QByteArray after = read("g.xml");
            EXPECT_TRUE(after.contains("password='" + stored.toUtf8() + "'")) << after.toStdString();
            EXPECT_TRUE(after.contains("wait='5'")) << after.toStdString();
            continue;
        }
        EXPECT_TRUE(r.err.contains("the setting 'password' cannot be protected")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("the document is left as it was")) << r.err.toStdString();
        EXPECT_EQ(read("g.xml").toStdString(), doc.toStdString());
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"g.xml"});
    }
}

// A text with a character that an XML document cannot hold would make a
// document that no longer opens: it is refused, naming the setting.
TEST_F(Edit, ATextADocumentCannotHoldIsRefused) {
    write("g.xml", graphWithWait("30"));
    PluginRegistry registry;
    registry.addPrototype(new ActionCheckSMS(XMLNode(), nullptr));
    registry.addPrototype(new ActionSendSMSsmpp(XMLNode(), nullptr));
    struct Case {
        QString server;
        const char* named;
    };
    const Case cases[] = {
        {QStringLiteral("smsc\u0001.example"), "U+0001"},
        {QStringLiteral("smsc") + QChar(0) + QStringLiteral(".example"), "U+0000"},
        {QStringLiteral("smsc.example") + QChar(0xD800), "U+D800"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        GraphEditor editor(&registry);
        ASSERT_TRUE(editor.open(path("g.xml"), "query", {}, {})) << editor.error().toStdString();
        static_cast<ActionCheckSMS*>(editor.action())->server = c.server;
        editor.host.modified = true;
        EXPECT_FALSE(editor.writeBack());
        EXPECT_TRUE(editor.error().contains(QStringLiteral("the setting 'server' holds the character %1")
                                                .arg(QLatin1String(c.named))))
            << editor.error().toStdString();
        EXPECT_EQ(read("g.xml"), graphWithWait("30"));
    }
    // A tab, a line break and a character beyond the first plane are written
    // as references or as they are, and read back.
    GraphEditor editor(&registry);
    ASSERT_TRUE(editor.open(path("g.xml"), "query", {}, {}));
    const QString fine = QStringLiteral("a\tb\nc \U0001D11E");
    static_cast<ActionCheckSMS*>(editor.action())->server = fine;
    editor.host.modified = true;
    ASSERT_TRUE(editor.writeBack()) << editor.error().toStdString();
    GraphEditor again(&registry);
    ASSERT_TRUE(again.open(path("g.xml"), "query", {}, {})) << again.error().toStdString();
    EXPECT_EQ(static_cast<ActionCheckSMS*>(again.action())->server, fine);
}

TEST(GraphDocumentText, FindsTheRootsChildElements) {
    struct Case {
        const char* doc;
        QStringList names;
    } cases[] = {
        {"<Graph/>", {}},
        {"<Graph><A/><B x='/>'></B></Graph>", {"A", "B"}},
        {"<?xml version='1.0'?><!-- <A/> --><Graph>\n<A><C/><C></C></A><![CDATA[<D/>]]><B/></Graph>", {"A", "B"}},
        {"<Graph><A x=\"'>\" y='\"'/><Link from='a' to='b'/></Graph>", {"A", "Link"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.doc);
        GraphDocumentText t;
        ASSERT_TRUE(t.setBytes(c.doc)) << t.error().toStdString();
        QStringList names;
        for (const auto& s : t.children()) names << QString::fromUtf8(s.name);
        EXPECT_EQ(names, c.names);
    }
    GraphDocumentText t;
    ASSERT_TRUE(t.setBytes("<Graph>\n  <A x='1'/>\n  <B><C/></B>\n</Graph>\n"));
    ASSERT_TRUE(t.replaceChild(1, QStringLiteral("<B y='é'/>")));
    EXPECT_EQ(t.bytes().toStdString(), "<Graph>\n  <A x='1'/>\n  <B y='\xC3\xA9'/>\n</Graph>\n");
    EXPECT_FALSE(t.replaceChild(2, QStringLiteral("<C/>")));
    EXPECT_FALSE(GraphDocumentText().setBytes("<Graph><A x='1></Graph>"));
}

TEST_F(Edit, TheChooserOffersTheColumnsOfTheTablesBehindEachPin) {
    write("g.xml", graphWithWait("30"));
    write("send.csv", "smsTo,smsText,shop\n1,2,3\n");
    write("query.csv", "SMSC_SMS_ID,when\n");
    // The actions linked in, not loaded as a plug-in: a GUI application
    // that has loaded plug-ins leaves unreachable screens at exit.
    PluginRegistry registry;
    registry.addPrototype(new ActionSendSMSsmpp(XMLNode(), nullptr));
    registry.addPrototype(new ActionCheckSMS(XMLNode(), nullptr));
    struct Case {
        const char* node;
        QList<GraphRunner::PinRef> inputs;
        QStringList pin0;
    } cases[] = {
        {"send", {{"send", 0, path("send.csv")}}, {"smsTo", "smsText", "shop"}},
        // Linked from "send": the columns "send" passes on.
        {"query", {{"send", 0, path("send.csv")}}, {"smsTo", "smsText", "shop"}},
        // A table given for the pin itself comes first.
        {"query", {{"send", 0, path("send.csv")}, {"query", 0, path("query.csv")}}, {"SMSC_SMS_ID", "when"}},
        {"query", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        GraphEditor editor(&registry);
        ASSERT_TRUE(editor.open(path("g.xml"), c.node, c.inputs, {})) << editor.error().toStdString();
        EXPECT_EQ(editor.host.columnsByPin.value(0), c.pin0);
    }
    GraphEditor editor(&registry);
    EXPECT_FALSE(editor.open(path("g.xml"), "send", {{"send", 3, path("send.csv")}}, {}));
    EXPECT_TRUE(editor.error().contains("no input pin 3")) << editor.error().toStdString();
}

// Answers the next input dialog: picks `item` and accepts, or cancels.
void answerDialog(const QString& item, bool accept) {
    QTimer::singleShot(0, [=] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<QInputDialog*>(w);
            if (!d || !d->isVisible()) continue;
            if (!accept) return d->reject();
            EXPECT_TRUE(d->comboBoxItems().contains(item)) << d->comboBoxItems().join(',').toStdString();
            d->setTextValue(item);
            return d->accept();
        }
        ADD_FAILURE() << "no chooser shown";
    });
}

TEST(EditorHost, ChooserOffersThePinsColumns) {
    EditorHost host;
    host.columnsByPin.insert(0, {"smsTo", "smsText", "other"});
    bool confirmed = true;
    answerDialog("other", false);
    EXPECT_EQ(host.selectColumn(nullptr, nullptr, "smsTo", 0, nullptr, &confirmed, nullptr), "smsTo");
    EXPECT_FALSE(confirmed);
    answerDialog("other", true);
    EXPECT_EQ(host.selectColumn(nullptr, nullptr, "smsTo", 0, nullptr, &confirmed, nullptr), "other");
    EXPECT_TRUE(confirmed);
    EXPECT_FALSE(host.modified);
}

}  // namespace
