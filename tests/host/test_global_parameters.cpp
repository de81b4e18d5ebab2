// Expansion of variables in settings and of file names against the data folder.
#include "GlobalParameters.h"
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Checks how GlobalParameters expands variables in texts, resolves file names against the data
// folder and shortens them again. The variables and folder set here serve the case tables of
// expandString and expandFile, while contractFile is tried with several data folders and each
// result is sent back through expandFile. The last test follows the folder for reading, which
// equals dataDir until setDataDirRead moves it.
void fill(GlobalParameters& g) {
    g.dataDir = QStringLiteral("/data/proj");
    g.variables.insert(QStringLiteral("A"), QStringLiteral("alpha"));
    g.variables.insert(QStringLiteral("REF"), QStringLiteral("${A}"));
    g.variables.insert(QStringLiteral("EMPTY"), QString());
    g.variables.insert(QStringLiteral("DIR"), QStringLiteral("/other"));
    g.variables.insert(QStringLiteral("SUB"), QStringLiteral("rel/sub"));
}

struct Case { const char* in; const char* out; };

TEST(GlobalParameters, ExpandString) {
    GlobalParameters g;
    fill(g);
    // Names match by exact case, and an unknown, empty or unclosed reference stays as written. In
    // "$${A}}" the first '$' has no '{' after it and is copied, ${A} becomes alpha and the last
    // '}' is plain text, giving "$alpha}".
    const Case cases[] = {
        {"x${A}y", "xalphay"}, {"${A}${A}", "alphaalpha"}, {"${UNKNOWN}", "${UNKNOWN}"},
        {"${REF}", "${A}"},  // values are not expanded again
        {"${EMPTY}z", "z"}, {"${A", "${A"}, {"$A {A}", "$A {A}"}, {"$${A}}", "$alpha}"}, {"${}", "${}"},
        {"${a}", "${a}"}, {"", ""}, {"plain", "plain"},
    };
    for (const Case& c : cases) EXPECT_EQ(g.expandString(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    EXPECT_EQ(GlobalParameters().expandString(QStringLiteral("${A}")), QStringLiteral("${A}"));
}

TEST(GlobalParameters, ExpandFile) {
    GlobalParameters g;
    fill(g);
    // Variables are expanded before the path is judged: ${DIR}/x.csv becomes the absolute
    // /other/x.csv and is kept, while ${SUB}/x is still relative and gets the data folder in
    // front. An empty name stays empty instead of turning into the folder.
    const Case cases[] = {
        {"in/x.csv", "/data/proj/in/x.csv"}, {"/abs/x.csv", "/abs/x.csv"}, {"${DIR}/x.csv", "/other/x.csv"},
        {"${SUB}/x", "/data/proj/rel/sub/x"}, {"", ""},
        // The host's notation for the data folder, as in the default folders of downloaded mails.
        {":/images", "/data/proj/images"}, {":/attachments", "/data/proj/attachments"}, {":/", "/data/proj"},
        {":/${SUB}", "/data/proj/rel/sub"}, {"${DIR}:/x", "/other:/x"},
    };
    for (const Case& c : cases) EXPECT_EQ(g.expandFile(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    // Without a data folder the ":/" is dropped whole; a slash left behind would make the name
    // absolute.
    g.dataDir.clear();
    EXPECT_EQ(g.expandFile(QStringLiteral("${SUB}/x")), QStringLiteral("rel/sub/x"));
    EXPECT_EQ(g.expandFile(QStringLiteral(":/images")), QStringLiteral("images"));
}

TEST(GlobalParameters, ContractFileUndoesExpandFile) {
    struct DirCase { const char* dataDir; const char* in; const char* out; };
    const DirCase cases[] = {
        {"/data/proj", "/data/proj/in/x.csv", ":/in/x.csv"},
        {"/data/proj/", "/data/proj/in/x.csv", ":/in/x.csv"},
        {"/data/proj", "/data/proj/../proj/in/x.csv", ":/in/x.csv"},
        {"/data/proj", "/data/proj/images", ":/images"},
        {"/data/proj", "/data/proj/images/", ":/images"},
        {"/data/proj", "/data/projX/a.csv", "/data/projX/a.csv"},  // a sibling with the same prefix
        {"/data/proj", "/data/proj", ":/"},
        {"/data/proj", "/other/x.csv", "/other/x.csv"},
        {"/", "/etc/x.csv", ":/etc/x.csv"},
        {"", "/data/proj/in/x.csv", "/data/proj/in/x.csv"},
    };
    for (const DirCase& c : cases) {
        GlobalParameters g;
        g.dataDir = QString::fromUtf8(c.dataDir);
        const QString contracted = g.contractFile(QString::fromUtf8(c.in));
        EXPECT_EQ(contracted, QString::fromUtf8(c.out)) << c.dataDir << " " << c.in;
        // Both sides are cleaned because the round trip keeps the place, not the spelling:
        // "/data/proj/images/" comes back without its last slash.
        EXPECT_EQ(QDir::cleanPath(g.expandFile(contracted)), QDir::cleanPath(QString::fromUtf8(c.in)))
            << c.dataDir << " " << c.in;
    }
    GlobalParameters g;
    g.dataDir = QStringLiteral("/data/proj");
    EXPECT_EQ(g.contractFile(QStringLiteral(":/images")), QStringLiteral(":/images"));  // already short
}

TEST(GlobalParameters, ReadFolderStartsAtTheDataFolder) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir(tmp.path()).mkpath(QStringLiteral("sub")));
    GlobalParameters g;
    g.dataDir = QStringLiteral("/data/proj");
    EXPECT_EQ(g.dataDirRead(), QStringLiteral("/data/proj"));
    // Only the folder sub exists, file.txt does not, so the path is no folder and its parent is
    // taken.
    g.setDataDirRead(tmp.filePath(QStringLiteral("sub/file.txt")));
    EXPECT_EQ(g.dataDirRead(), tmp.filePath(QStringLiteral("sub")));
    g.setDataDirRead(tmp.path());  // a chosen folder is the folder itself
    EXPECT_EQ(g.dataDirRead(), tmp.path());
}

}  // namespace
