/*
 * Downloads the tool with curl under a temporary name, checks the result, then moves it into place
 * and records its path. Each step returns early on failure, and the move and the setting come
 * last, so an earlier failure touches neither.
 */
#include "WhoisToolDownload.h"
#include "WhoisProcess.h"
#include "WhoisToolSetting.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <cstdio>

const char* const WhoisToolDownload::kUrl = "https://download.vexo.com/ThirdParty/whois.exe";

namespace {
QString cannotDownload() { return QStringLiteral("ERROR: cannot download \"whois.exe\" using curl.\n"); }
}  // namespace

// The bundled curl wins over the one in PATH; an empty result makes run give up before creating
// anything.
QString WhoisToolDownload::curlProgram(const QString& applicationFolder) {
    const QFileInfo bundled(applicationFolder + QStringLiteral("/../curl/curl"));
    if (bundled.isFile() && bundled.isExecutable()) return bundled.absoluteFilePath();
    return QStandardPaths::findExecutable(QStringLiteral("curl"));
}

WhoisToolDownload::Result WhoisToolDownload::run(const QString& applicationFolder, int startTimeoutMs,
                                                 int finishTimeoutMs) {
    Result r;
    // Set up front so that every early return carries the failure text; only the end of the
    // function replaces it.
    r.message = cannotDownload();
    const QString folder = QDir::cleanPath(QFileInfo(applicationFolder + QStringLiteral("/plugin")).absoluteFilePath());
    const QString program = curlProgram(applicationFolder);
    if (program.isEmpty() || !QDir().mkpath(folder)) return r;

    // curl writes into a name of its own; the tool in place is only replaced
    // by a complete file.
    QTemporaryFile part(folder + QStringLiteral("/whois.exe.XXXXXX"));
    if (!part.open()) return r;
    const QString partName = part.fileName();
    // Closing keeps the file on disk for curl to fill. It is deleted when part goes out of scope,
    // which cleans up after a failed download; after the rename the name no longer exists.
    part.close();

    WhoisProcess curl;
    curl.setWorkingDirectory(folder);
    curl.setStandardInputFile(QProcess::nullDevice());
    curl.setStandardOutputFile(QProcess::nullDevice());
    curl.setStandardErrorFile(QProcess::nullDevice());
    // No shell: the arguments reach curl as they are. Certificates are checked
    // (curl's default), and only HTTPS is followed.
    curl.start(program, {QStringLiteral("--fail"), QStringLiteral("--proto"), QStringLiteral("=https"),
                         QStringLiteral("--globoff"), QStringLiteral("--create-dirs"), QStringLiteral("-o"), partName,
                         QString::fromLatin1(kUrl)});
    if (!curl.waitForStarted(startTimeoutMs)) return r;
    if (!curl.waitForFinished(finishTimeoutMs)) {
        curl.kill();
        // Gives the killed child up to 5 seconds to be reaped before the QProcess is destroyed.
        curl.waitForFinished(5000);
        return r;
    }
    // Because of --fail, an HTTP error status also ends in a non-zero exit code instead of a saved
    // error page.
    if (curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) return r;
    QFile file(partName);
    if (file.size() <= 0) return r;
    // Done before the rename, so the tool is already executable when it appears under its final
    // name.
    if (!file.setPermissions(file.permissions() | QFileDevice::ReadOwner | QFileDevice::ExeOwner)) return r;
    const QString tool = folder + QStringLiteral("/whois.exe");
    // rename(2) replaces the old tool in one step.
    if (std::rename(QFile::encodeName(partName).constData(), QFile::encodeName(tool).constData()) != 0) return r;
    // Stored only after the rename, when the path names the new file.
    WhoisToolSetting::write(tool);
    r.ok = true;
    r.toolPath = tool;
    r.message = QStringLiteral("SUCCESS: whois.exe application is now set.\n");
    return r;
}
