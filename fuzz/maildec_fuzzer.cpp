// libFuzzer target of the fetched-mail decoder: the first byte chooses the
// input form (IMAP literal or POP3 lines) and the content bits; the rest is
// one mail. Images and attachments go into a private temporary folder that
// is emptied after every input; every name listed must be a file there, a
// name a file system takes (255 bytes, no control character), and no
// temporary file may be left.
#include "GetMailContentFlag.h"
#include "GetMailListener.h"
#include "MailDecoder.h"
#include "MailRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

class QuietListener : public GetMailListener {
public:
    void log(int level, const QString& text) override
    {
        if (level != 0 || text.size() > 1000)
            std::abort();  // only errors reach the listener, and they are short
    }
    void progress(int, const QString&) override {}
    bool sleep(int) override { return true; }
    bool isAborted() override { return false; }
};

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void checkSaved(const QString& folder, const QString& names)
{
    if (names.isEmpty())
        return;
    for (const QString& name : names.split(QLatin1Char('|'))) {
        check(!name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
              name != QLatin1String("..") && QFile::encodeName(name).size() <= 255);
        for (const QChar c : name)
            check(c.unicode() >= 0x20 && c.unicode() != 0x7f);
        check(QFileInfo(folder + QLatin1Char('/') + name).isFile());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir* root = new QTemporaryDir;
    static QuietListener listener;
    static MailDecoder* decoder = [] {
        auto* d = new MailDecoder;
        d->setListener(&listener);
        d->setFolders(root->filePath(QStringLiteral("images")), root->filePath(QStringLiteral("attachments")));
        return d;
    }();
    static MailRecord* mail = new MailRecord;
    if (size < 1)
        return 0;

    const uint8_t mode = data[0];
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    decoder->setContentFlags(mode & 0x3f);
    const bool pop3 = mode & 0x40;
    QList<QByteArray> lines;
    if (pop3) {
        lines = bytes.split('\n');
        for (QByteArray& line : lines)
            if (line.endsWith('\r'))
                line.chop(1);
    } else {
        lines = {QByteArrayLiteral("* 1 FETCH (BODY[] {0}"), bytes, QByteArrayLiteral(")")};
    }
    const bool ok = decoder->parseMail(lines, pop3 ? GetMailProtocolPop3 : GetMailProtocolImap, *mail);
    if (ok) {
        checkSaved(root->filePath(QStringLiteral("images")), mail->images);
        checkSaved(root->filePath(QStringLiteral("attachments")), mail->attachments);
    }

    // Nothing but the two folders, no temporary file in them; then empty them.
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (const QFileInfo& entry : QDir(root->path()).entryInfoList(all)) {
        check(entry.isDir() && (entry.fileName() == QLatin1String("images") ||
                                entry.fileName() == QLatin1String("attachments")));
        for (const QFileInfo& file : QDir(entry.filePath()).entryInfoList(all)) {
            check(!file.fileName().startsWith(QLatin1String(".maildec-")));
            QFile::remove(file.filePath());
        }
    }
    return 0;
}
