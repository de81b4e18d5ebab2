#pragma once
#include <QCoreApplication>
#include <QString>

// Fetches a whois tool from our download server with curl into
// F = the application folder + "/plugin" and, only when a non-empty file
// arrived, makes it executable for the user, moves it over F + "/whois.exe"
// and stores that path as the user's whois tool. A failed download leaves
// both the old tool and the setting as they were.
// Blocks the calling thread for at most startTimeoutMs + finishTimeoutMs.
class WhoisToolDownload {
public:
    static const char* const kUrl;

    struct Result {
        bool ok = false;
        QString message;   // the text of the panel's message box
        QString toolPath;  // F + "/whois.exe" on success
    };

    static Result run(const QString& applicationFolder = QCoreApplication::applicationDirPath(),
                      int startTimeoutMs = 30000, int finishTimeoutMs = 60000);

    // The curl that runs: the application folder + "/../curl/curl" when it is
    // an executable, else the system's curl (empty when there is none).
    static QString curlProgram(const QString& applicationFolder);
};
