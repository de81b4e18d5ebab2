#include "MailFileSaver.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QAtomicInteger<unsigned> temporaryCounter;

// A name from a mail may be of any length; a log line shows its start.
QString shown(const QString& path)
{
    return path.size() > 300 ? path.left(300) + QStringLiteral("...") : path;
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// lstat does not follow links, so a dangling symbolic link counts as existing too.
bool pathExists(const QByteArray& path)
{
    struct stat info;
    return ::lstat(path.constData(), &info) == 0 || errno != ENOENT;
}

// Moves the finished file to its name; without overwrite an existing file
// is never replaced, even one that appeared since the name was chosen.
int moveIntoPlace(const QByteArray& from, const QByteArray& to, bool overwrite)
{
    if (!overwrite) {
#ifdef RENAME_NOREPLACE
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return 0;
        // These two codes mean that the kernel or the file system lacks the no-replace rename; the
        // check and plain rename below take over.
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
#endif
        if (pathExists(to))
            return EEXIST;
    }
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

// What Linux file systems take as one name, in the bytes the name is
// handed to the system as.
constexpr int kMaxNameBytes = 255;

int nameBytes(const QString& name)
{
    return QFile::encodeName(name).size();
}

// The longest start of text, in whole characters, that takes at most
// `room` bytes as a file name.
QString cutToBytes(const QString& text, int room)
{
    if (room <= 0)
        return QString();
    // Every character takes a byte at least.
    QString cut = text.left(room);
    while (!cut.isEmpty() && nameBytes(cut) > room) {
        cut.chop(1);
        if (!cut.isEmpty() && cut.at(cut.size() - 1).isHighSurrogate())
            cut.chop(1);
    }
    if (!cut.isEmpty() && cut.at(cut.size() - 1).isHighSurrogate())
        cut.chop(1);
    return cut;
}

// stem + suffix + extension, the stem cut where the whole would be too
// long for a file name. An extension that leaves no room for a character
// of the stem is no extension to keep: then the name is cut as a whole.
QString fittedName(const QString& stem, const QString& suffix, const QString& extension)
{
    const QString whole = stem + suffix + extension;
    if (nameBytes(whole) <= kMaxNameBytes)
        return whole;
    const QString cutStem = cutToBytes(stem, kMaxNameBytes - nameBytes(suffix) - nameBytes(extension));
    if (!cutStem.isEmpty())
        return cutStem + suffix + extension;
    return cutToBytes(stem + extension, kMaxNameBytes - nameBytes(suffix)) + suffix;
}

int writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop advances by what was accepted.
        const ssize_t n = ::write(fd, data, static_cast<size_t>(qMin<qint64>(size, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        data += n;
        size -= n;
    }
    return 0;
}

}  // namespace

QString MailFileSaver::plainName(const QString& name, const QString& fallback)
{
    int cut = -1;
    for (int i = name.size() - 1; i >= 0; --i) {
        const QChar c = name.at(i);
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')) {
            cut = i;
            break;
        }
    }
    QString plain = name.mid(cut + 1);
    // The record lists names joined with "|", so a name may not hold one;
    // nor a zero, which would end the path short of the name listed, nor a
    // line end, tab or escape, which a listing or terminal would act on.
    for (QChar& c : plain) {
        if (c == QLatin1Char('|') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('_');
    }
    if (plain.isEmpty() || plain == QLatin1String(".") || plain == QLatin1String(".."))
        return fallback;
    return plain;
}

bool MailFileSaver::save(const QString& folder, QString& name, const char* data, qint64 size,
                         bool overwrite, QString& error)
{
    QString base = folder;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("Error (1) Saving File: %1 (cannot make the folder)").arg(shown(base + name));
        return false;
    }

    const QByteArray temporary = QFile::encodeName(
        base + QStringLiteral(".maildec-%1-%2.tmp").arg(::getpid()).arg(temporaryCounter.fetchAndAddRelaxed(1)));
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int failure = errno;
        error = QStringLiteral("Error (1) Saving File: %1 (%2)").arg(shown(base + name), systemError(failure));
        return false;
    }
    int failure = writeAll(fd, data, size);
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure != 0) {
        ::unlink(temporary.constData());
        error = QStringLiteral("Error (2) Saving File: %1 (%2)").arg(shown(base + name), systemError(failure));
        return false;
    }

    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // No more than the first 255 bytes of either can be kept, so each
    // numbered candidate is made of bounded parts.
    const QString stem = cutToBytes(dot < 0 ? name : name.left(dot), kMaxNameBytes);
    const QString extension = dot < 0 ? QString() : cutToBytes(name.mid(dot), kMaxNameBytes);
    QString candidate = fittedName(stem, QString(), extension);
    for (int n = 2;; ++n) {
        const int moved = moveIntoPlace(temporary, QFile::encodeName(base + candidate), overwrite);
        if (moved == 0)
            break;
        if (moved != EEXIST || overwrite) {
            ::unlink(temporary.constData());
            error = QStringLiteral("Error (1) Saving File: %1 (%2)").arg(shown(base + candidate), systemError(moved));
            return false;
        }
        candidate = fittedName(stem, QLatin1Char('_') + QString::number(n), extension);
    }
    name = candidate;
    return true;
}
