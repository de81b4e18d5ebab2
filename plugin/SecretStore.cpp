#include "SecretStore.h"
#include "MainUI.h"
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <mutex>
#include <sodium.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QLatin1String marker("qvsecret1:");
constexpr size_t keySize = crypto_secretbox_KEYBYTES;

// The key of the last key file loaded; reloaded when the config folder changes.
std::mutex keyLock;
QString loadedPath;
unsigned char loadedKey[keySize];
bool keyLoaded = false;

QString keyFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Vexo/quorvane-secret.key");
}

QString systemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

bool writeAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Fills a newly made key file. The umask can only take rights away; the owner
// keeps read and write.
bool writeKey(int fd, const unsigned char* key) {
    return ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, key, keySize) && ::fsync(fd) == 0;
}

// Reads an existing key file; refuses anything but a regular file of the key's
// size that only its owner can read or write; *why tells the reason of a refusal.
bool readKeyFile(const QByteArray& path, unsigned char* key, QString* why) {
    int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = systemError(errno);
        return false;
    }
    struct stat st;
    bool ok = false;
    if (::fstat(fd, &st) != 0) *why = systemError(errno);
    else if (!S_ISREG(st.st_mode)) *why = QStringLiteral("not a regular file");
    else if (st.st_mode & (S_IRWXG | S_IRWXO)) *why = QStringLiteral("readable or writable by others");
    else if (st.st_size != off_t(keySize)) *why = QStringLiteral("wrong size");
    else {
        size_t got = 0;
        while (got < keySize) {
            ssize_t n = ::read(fd, key + got, keySize - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
        }
        ok = got == keySize;
        if (!ok) *why = QStringLiteral("short read");
    }
    ::close(fd);
    if (!ok) sodium_memzero(key, keySize);
    return ok;
}

// Makes a new key file: the key is written to a private temporary file that is
// then linked under the final name, so no process ever sees a partial key and
// an existing key is never replaced. Returns false with *raced set when
// another process made the file first.
bool createKeyFile(const QByteArray& path, unsigned char* key, bool* raced, QString* why) {
    *raced = false;
    randombytes_buf(key, keySize);
    unsigned char tag[8];
    randombytes_buf(tag, sizeof tag);
    const QByteArray tmp = path + ".tmp-" + QByteArray(reinterpret_cast<const char*>(tag), sizeof tag).toHex();
    int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    bool direct = false;
    if (fd < 0) {
        *why = systemError(errno);
        return false;
    }
    bool ok = writeKey(fd, key);
    if (!ok) *why = systemError(errno);
    ::close(fd);
    if (ok && ::link(tmp.constData(), path.constData()) != 0) {
        ok = false;
        if (errno == EEXIST) *raced = true;
        else direct = true;  // a file system without hard links
    }
    ::unlink(tmp.constData());
    if (direct) {
        fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd < 0) {
            if (errno == EEXIST) *raced = true;
            else *why = systemError(errno);
        } else {
            ok = writeKey(fd, key);
            if (!ok) {
                *why = systemError(errno);
                ::unlink(path.constData());
            }
            ::close(fd);
        }
    }
    if (!ok) sodium_memzero(key, keySize);
    return ok;
}

// Copies the user's key into `key`, loading or making the key file as needed.
bool getKey(unsigned char* key) {
    static const bool sodiumReady = sodium_init() >= 0;
    if (!sodiumReady) {
        MainUI::addLog(2, QStringLiteral("WARNING: the cryptography library cannot be initialised; secrets cannot be protected."));
        return false;
    }
    const QString path = keyFilePath();
    std::lock_guard<std::mutex> lock(keyLock);
    if (!keyLoaded || loadedPath != path) {
        keyLoaded = false;
        const QByteArray native = QFile::encodeName(path);
        QString why;
        bool ok = false;
        if (::access(native.constData(), F_OK) == 0 || errno != ENOENT) {
            ok = readKeyFile(native, loadedKey, &why);
        } else if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            why = QStringLiteral("cannot create its folder");
        } else {
            bool raced = false;
            ok = createKeyFile(native, loadedKey, &raced, &why);
            if (!ok && raced) ok = readKeyFile(native, loadedKey, &why);
        }
        if (!ok) {
            MainUI::addLog(2, QStringLiteral("WARNING: the key file '%1' cannot be used (%2); secrets cannot be "
                                             "protected or read.").arg(path, why));
            return false;
        }
        loadedPath = path;
        keyLoaded = true;
    }
    std::memcpy(key, loadedKey, keySize);
    return true;
}

// A key copy on the stack that is wiped when it goes out of scope.
struct KeyCopy {
    unsigned char bytes[keySize];
    ~KeyCopy() { sodium_memzero(bytes, keySize); }
};

}  // namespace

bool SecretStore::isProtected(const QString& stored) { return stored.startsWith(marker); }

QString SecretStore::protect(const QString& clear, bool* ok) {
    if (ok) *ok = true;
    if (clear.isEmpty()) return clear;
    KeyCopy key;
    if (!getKey(key.bytes)) {
        if (ok) *ok = false;
        return QString();
    }
    QByteArray plain = clear.toUtf8();
    QByteArray sealed(int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + plain.size(), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.constData()),
                          size_t(plain.size()), nonce, key.bytes);
    sodium_memzero(plain.data(), size_t(plain.size()));
    return marker + QString::fromLatin1(sealed.toBase64());
}

QString SecretStore::reveal(const QString& stored, bool* ok) {
    if (ok) *ok = true;
    if (!isProtected(stored)) return stored;
    if (ok) *ok = false;
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        stored.midRef(marker.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray& sealed = decoded.decoded;
    const int overhead = int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok || sealed.size() < overhead) {
        MainUI::addLog(2, QStringLiteral("WARNING: a protected setting is damaged and is left empty."));
        return QString(QLatin1String(""));
    }
    KeyCopy key;
    if (!getKey(key.bytes)) return QString(QLatin1String(""));
    QByteArray plain(sealed.size() - overhead, Qt::Uninitialized);
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   size_t(sealed.size()) - crypto_secretbox_NONCEBYTES, nonce, key.bytes) != 0) {
        MainUI::addLog(2, QStringLiteral("WARNING: a protected setting cannot be read (made by another user or "
                                         "damaged) and is left empty."));
        return QString(QLatin1String(""));
    }
    QString clear = QString::fromUtf8(plain);
    sodium_memzero(plain.data(), size_t(plain.size()));
    if (ok) *ok = true;
    return clear;
}
