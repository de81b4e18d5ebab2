// Protected secrets of the actions' settings and the per-user key file.
#include "MainUI.h"
#include "SecretStore.h"
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <vector>

namespace {

// Runs SecretStore against real key files in temporary folders, chosen through XDG_CONFIG_HOME,
// and checks both the values and the file left on disk. SecretStoreTest switches that folder,
// clears the umask and installs a LogRecorder, which gathers log lines so that TearDown can search
// them for the test secrets. protect() makes the key file on first use and reveal() needs the same
// file later, so a test that changes folders must switch back before it opens earlier values. The
// last tests race threads, then forked processes, for that first use.
class LogRecorder : public MainUIBackend {
public:
    void addLog(int level, const QString& text) override {
        // One test calls the store from several threads, which may log at the same time.
        QMutexLocker lock(&mutex);
        lines << text;
    }
    QStringList all() {
        QMutexLocker lock(&mutex);
        return lines;
    }

private:
    QMutex mutex;
    QStringList lines;
};

// Each test gets its own config folder and a umask that takes no rights away,
// so the key file's mode is what the store asked for.
class SecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(config.isValid());
        // Must come before any use of the store, or the key would be looked up in the user's own
        // config folder.
        useConfig(config.path());
        savedUmask = ::umask(0);
        MainUI::setBackend(&log);
    }
    void TearDown() override {
        // Detached first, as log is a member of the fixture and dies with it.
        MainUI::setBackend(nullptr);
        ::umask(savedUmask);
        for (const QString& line : log.all())
            for (const QString& secret : secrets) EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
    static void useConfig(const QString& folder) { qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder)); }
    static QString keyPath(const QString& folder) { return folder + QStringLiteral("/Vexo/quorvane-secret.key"); }
    static QByteArray readAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // lstat does not follow links, so a symbolic link is reported as one. 0 means that there is
    // nothing at the path.
    static mode_t modeOf(const QString& path) {
        struct stat st;
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
    }
    // A protected value made under a key in another config folder.
    QString protectElsewhere(const QString& clear) {
        // This makes a key of its own in the other folder; the switch back lets the test continue
        // with its first key.
        useConfig(other.path());
        QString p = SecretStore::protect(clear);
        useConfig(config.path());
        return p;
    }

    QTemporaryDir config, other;
    LogRecorder log;
    mode_t savedUmask = 0;
    // The second secret mixes accented letters, the euro sign and a character outside the 16-bit
    // range, which takes two QChars, to test the way through UTF-8 and back.
    QStringList secrets{QStringLiteral("hunter2"), QStringLiteral("p\u00e4ssw\u00f6rd \u20ac\U0001F600")};
};

TEST_F(SecretStoreTest, RoundTripsWithFreshNonces) {
    const QString values[] = {secrets[0], secrets[1], QStringLiteral("quotes ' \" & <xml/>"), QStringLiteral(" spaced "),
                              QString(2000, QChar(u'k'))};
    for (const QString& value : values) {
        const QString p1 = SecretStore::protect(value);
        const QString p2 = SecretStore::protect(value);
        EXPECT_TRUE(SecretStore::isProtected(p1));
        EXPECT_FALSE(p1.contains(value));
        EXPECT_NE(p1, p2);  // a random nonce each time
        for (const QString& p : {p1, p2}) {
            bool ok = false;
            EXPECT_EQ(SecretStore::reveal(p, &ok), value);
            EXPECT_TRUE(ok);
        }
    }
    // Empty and null text are not sealed: the result is empty and carries no marker.
    EXPECT_TRUE(SecretStore::protect(QLatin1String("")).isEmpty());
    EXPECT_TRUE(SecretStore::protect(QString()).isEmpty());

    // The key file was made private on first use and is reused afterwards.
    const QString key = keyPath(config.path());
    EXPECT_TRUE(S_ISREG(modeOf(key)));
    // The mask takes in the setuid, setgid and sticky bits too. With the umask at 0, the mode is
    // exactly what the store requested.
    EXPECT_EQ(modeOf(key) & 07777, mode_t(0600));
    const QByteArray keyBytes = readAll(key);
    EXPECT_EQ(keyBytes.size(), int(crypto_secretbox_KEYBYTES));
    const QString p = SecretStore::protect(secrets[0]);
    EXPECT_EQ(SecretStore::reveal(p), secrets[0]);
    EXPECT_EQ(readAll(key), keyBytes);
    // Hidden files are listed as well, so a leftover temporary file would show up.
    EXPECT_EQ(QDir(config.path() + QStringLiteral("/Vexo")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("quorvane-secret.key")});
}

TEST_F(SecretStoreTest, ClearValuesOfOlderDocumentsPassThrough) {
    // The last three are near misses: no colon, capitals, a leading blank. The marker counts only
    // in its exact form at the very start.
    const QString values[] = {secrets[0], QLatin1String(""), QString(), QStringLiteral("qvsecret1"),
                              QStringLiteral("QVSECRET1:abc"), QStringLiteral(" qvsecret1:abc")};
    for (const QString& value : values) {
        bool ok = false;
        EXPECT_FALSE(SecretStore::isProtected(value));
        EXPECT_EQ(SecretStore::reveal(value, &ok), value);
        EXPECT_TRUE(ok);
    }
}

TEST_F(SecretStoreTest, DamagedOrForeignValuesFail) {
    const QString good = SecretStore::protect(secrets[1]);
    ASSERT_TRUE(SecretStore::isProtected(good));
    const int body = good.indexOf(QLatin1Char(':')) + 1;
    QString flipped = good;
    // Swaps one character for another valid base64 one, so decoding still succeeds and the
    // authentication has to catch it. Character 30 falls in bytes 22 and 23, the end of the
    // 24-byte nonce.
    flipped[body + 30] = flipped[body + 30] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    // Besides the flipped value: a shortened one, a bare marker, 20 characters or 15 bytes, which
    // is less than a nonce, an extended one, text that is not base64, clear text behind the
    // marker, and a value sealed under a different key.
    const QString damaged[] = {
        flipped,
        good.left(good.size() - 4),
        good.left(body),
        good.left(body + 20),
        good + QStringLiteral("AAAA"),
        QStringLiteral("qvsecret1:!!not base64!!"),
        QStringLiteral("qvsecret1:") + secrets[0],
        protectElsewhere(secrets[1]),
    };
    for (const QString& stored : damaged) {
        // Starts as true so that the failure must be reported actively.
        bool ok = true;
        const QString v = SecretStore::reveal(stored, &ok);
        EXPECT_FALSE(ok) << stored.toStdString();
        EXPECT_TRUE(v.isEmpty()) << stored.toStdString();
    }
    bool ok = false;
    // The failed attempts have not harmed the key: the undamaged value still opens.
    EXPECT_EQ(SecretStore::reveal(good, &ok), secrets[1]);
    EXPECT_TRUE(ok);
}

TEST_F(SecretStoreTest, UsesAKeyFileMadeByAnotherProcess) {
    unsigned char key[crypto_secretbox_KEYBYTES];
    // Gives 1, 8, 15 and so on up to 218, all different, so a key read shifted or in another order
    // would not match.
    for (size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
    ASSERT_TRUE(QDir().mkpath(config.path() + QStringLiteral("/Vexo")));
    const QString path = keyPath(config.path());
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(key), sizeof key);
        // With the umask at 0 the file would otherwise be open to others, and the store refuses
        // such a key.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    const QString stored = SecretStore::protect(secrets[1]);
    ASSERT_TRUE(stored.startsWith(QLatin1String("qvsecret1:")));
    // The form is the marker, then base64 of nonce and secretbox under that key.
    const QByteArray sealed = QByteArray::fromBase64(stored.mid(10).toLatin1());
    // More than 24 + 16 bytes, so there is at least one byte of text and the size computed next is
    // positive.
    ASSERT_GT(sealed.size(), int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES));
    QByteArray plain(sealed.size() - int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES), '\0');
    const auto* n = reinterpret_cast<const unsigned char*>(sealed.constData());
    // Opened with libsodium directly instead of reveal(), which pins the stored layout itself:
    // nonce first, then the box.
    ASSERT_EQ(crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), n + crypto_secretbox_NONCEBYTES,
                                         size_t(sealed.size()) - crypto_secretbox_NONCEBYTES, n, key),
              0);
    EXPECT_EQ(QString::fromUtf8(plain), secrets[1]);
    EXPECT_EQ(readAll(path), QByteArray(reinterpret_cast<const char*>(key), sizeof key));
}

TEST_F(SecretStoreTest, RefusesUnsafeKeyFiles) {
    // A well-formed value made before the loop, so that opening it below can fail on account of
    // the key file alone.
    const QString foreign = protectElsewhere(secrets[0]);
    const QByteArray goodKey(int(crypto_secretbox_KEYBYTES), 'k');
    struct Case { const char* label; mode_t mode; int size; bool directory; bool symlink; };
    const Case cases[] = {
        {"mode 0644", 0644, int(crypto_secretbox_KEYBYTES), false, false},
        {"mode 0640", 0640, int(crypto_secretbox_KEYBYTES), false, false},
        {"mode 0602", 0602, int(crypto_secretbox_KEYBYTES), false, false},
        {"short", 0600, int(crypto_secretbox_KEYBYTES) - 1, false, false},
        {"long", 0600, int(crypto_secretbox_KEYBYTES) + 1, false, false},
        {"directory", 0700, 0, true, false},
        {"symbolic link", 0600, int(crypto_secretbox_KEYBYTES), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir folder;
        ASSERT_TRUE(QDir().mkpath(folder.path() + QStringLiteral("/Vexo")));
        const QString path = keyPath(folder.path());
        const QByteArray native = QFile::encodeName(path);
        if (c.directory) {
            ASSERT_EQ(::mkdir(native.constData(), c.mode), 0);
        } else {
            // The link's target has the right size and mode, so being a link is the sole ground
            // for refusal.
            const QString target = c.symlink ? folder.filePath(QStringLiteral("real.key")) : path;
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // For 33 bytes this writes 32 times k and one x; for 31 the second part is empty.
            f.write(goodKey.left(c.size) + QByteArray(qMax(0, c.size - goodKey.size()), 'x'));
            f.close();
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), c.mode), 0);
            if (c.symlink) {
                ASSERT_TRUE(QFile::link(target, path));
            }
        }
        const mode_t before = modeOf(path);
        useConfig(folder.path());

        // Without a usable key the result is empty; the secret does not come back in clear text.
        EXPECT_TRUE(SecretStore::protect(secrets[0]).isEmpty());
        bool ok = true;
        EXPECT_TRUE(SecretStore::reveal(foreign, &ok).isEmpty());
        EXPECT_FALSE(ok);
        EXPECT_EQ(SecretStore::reveal(secrets[0], &ok), secrets[0]);  // clear values need no key
        EXPECT_TRUE(ok);
        EXPECT_EQ(modeOf(path), before);  // left as found
        // Switches back while the case's folder still exists; it is removed at the end of this
        // pass.
        useConfig(config.path());
    }
}

TEST_F(SecretStoreTest, ConcurrentFirstUseMakesOneKey) {
    // Sized in advance, so each thread writes to a slot of its own and no lock is needed.
    std::vector<QString> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&results, i, this] { results[i] = SecretStore::protect(secrets[1]); });
    for (std::thread& t : threads) t.join();
    for (const QString& r : results) {
        bool ok = false;
        // Had two threads made different keys, the values sealed under the one that lost would not
        // open with the file on disk.
        EXPECT_EQ(SecretStore::reveal(r, &ok), secrets[1]);
        EXPECT_TRUE(ok);
    }
    EXPECT_EQ(modeOf(keyPath(config.path())) & 07777, mode_t(0600));
}

}  // namespace

namespace {

// Reads what a child wrote into its pipe until the child closes it.
QByteArray readPipe(int fd) {
    QByteArray all;
    char buffer[512];
    for (;;) {
        // A signal may interrupt the read, which is then repeated. 0 means that no write end of
        // the pipe is open any more.
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        all.append(buffer, int(n));
    }
    return all;
}

}  // namespace

TEST_F(SecretStoreTest, ProcessesStartingTogetherMakeOneKey) {
    constexpr int kProcesses = 6;
    // A race may go well by chance, so it is run four times, each in a new folder without a key.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        QTemporaryDir folder;
        useConfig(folder.path());
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> children;
        std::vector<int> outputs;
        for (int i = 0; i < kProcesses; ++i) {
            int out[2];
            ASSERT_EQ(::pipe(out), 0);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // Every child waits for the same byte-less signal (the write
                // end closing), then makes its first protected value.
                ::close(go[1]);
                ::close(out[0]);
                char c;
                // The read returns 0 once no process holds the write end, which is why the child
                // closed its own copy first.
                while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
                }
                const QByteArray sealed = SecretStore::protect(QStringLiteral("shared")).toLatin1();
                // The child leaves through _exit, so it runs neither the remaining tests nor the
                // destructors that would remove the shared folder.
                ssize_t written = ::write(out[1], sealed.constData(), size_t(sealed.size()));
                ::_exit(written == sealed.size() ? 0 : 1);
            }
            ::close(out[1]);
            // The parent has closed its copy of the write end by now, before the next fork, so no
            // later child inherits it and keeps readPipe from reaching the end.
            children.push_back(pid);
            outputs.push_back(out[0]);
        }
        ::close(go[0]);
        ::close(go[1]);  // all children start now
        std::vector<QString> sealed;
        for (int fd : outputs) {
            // Read to the end before the children are waited for, so none can be stuck on a full
            // pipe.
            sealed.push_back(QString::fromLatin1(readPipe(fd)));
            ::close(fd);
        }
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        // Every child's value opens with the one key left on disk.
        for (const QString& s : sealed) {
            bool ok = false;
            EXPECT_EQ(SecretStore::reveal(s, &ok), QStringLiteral("shared")) << s.toStdString();
            EXPECT_TRUE(ok);
        }
        EXPECT_EQ(QDir(folder.path() + QStringLiteral("/Vexo")).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("quorvane-secret.key")});
        EXPECT_EQ(modeOf(keyPath(folder.path())) & 07777, mode_t(0600));
    }
    useConfig(config.path());
}
