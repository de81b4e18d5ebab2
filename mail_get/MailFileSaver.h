#pragma once

#include <QString>

// Writes the images and attachments of a mail into their folder. A file
// appears under its final name only once every byte is on disk: it is
// written under a hidden temporary name and then renamed, so a failure
// leaves nothing behind.
class MailFileSaver {
public:
    // The name a mail gives, reduced to a plain name: everything up to its
    // last "/", "\" or ":" goes, so the file stays inside the folder; "|"
    // and the control characters (below U+0020, and U+007F) become "_". A
    // name left empty, "." or ".." becomes the fallback.
    static QString plainName(const QString& name, const QString& fallback);

    // Saves the bytes as folder/name, making the folder when it is missing.
    // A name longer than a file name may be (255 bytes) is cut at the end
    // of its stem, whole characters only, keeping its extension. Without
    // overwrite a taken name gets "_2", "_3", ... before its extension, the
    // stem cut further where the number would not fit. On success name is
    // the one used; on failure error says what failed and nothing is left
    // on disk.
    static bool save(const QString& folder, QString& name, const char* data, qint64 size,
                     bool overwrite, QString& error);
};
