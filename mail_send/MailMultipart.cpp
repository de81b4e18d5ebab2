#include "MailMultipart.h"

#include <QByteArrayMatcher>
#include <QRandomGenerator>

namespace {
// Indexed by the MailMultipartKind value, so the order must match the enum.
const char* const kKindTypes[] = {
    "multipart/mixed",  "multipart/digest", "multipart/alternative", "multipart/related",
    "multipart/report", "multipart/signed", "multipart/encrypted",
};
constexpr int kKindCount = int(sizeof(kKindTypes) / sizeof(kKindTypes[0]));
}  // namespace

MailMultipart::MailMultipart(MailMultipartKind kind) : kind(kind) {
    setContentType(contentTypeOf(kind));
    setEncoding(MailEncoding8Bit);
    boundary = newBoundary();
}

QString MailMultipart::contentTypeOf(MailMultipartKind kind) {
    const int index = int(kind);
    return QString::fromLatin1(kKindTypes[index >= 0 && index < kKindCount ? index : int(MultipartRelated)]);
}

QString MailMultipart::newBoundary() {
    quint32 bits[4];
    QRandomGenerator::system()->fillRange(bits);
    // Sixteen bytes become 32 hex digits, which need no quotes in the boundary parameter.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bits), sizeof bits).toHex());
}

void MailMultipart::clear() {
    parts.clear();
    unprepare();
}

bool MailMultipart::appendRendering(QByteArray& out, QString* error) {
    const int start = out.size();
    // A clash of 128 random bits with a part's text means that text was made
    // to match; a few draws always get past it.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The header names the rejected boundary, so it is cut off along with the parts.
        if (attempt > 0) out.truncate(start);
        boundary = drawBoundary();
        const QByteArray mark = boundary.toLatin1();
        const QByteArrayMatcher matcher(mark);
        appendHeader(out, MailEncoding8Bit, boundary);
        bool clash = false;
        for (MailPart* part : parts) {
            if (!reserveRoom(out, mark.size() + 4, error)) {
                out.truncate(start);
                return false;
            }
            out.append("--").append(mark).append("\r\n");
            const int partStart = out.size();
            if (!part->appendRendering(out, error)) {
                out.truncate(start);
                return false;
            }
            // Searching from partStart skips the header and the delimiter, which hold the boundary
            // themselves.
            if (matcher.indexIn(out, partStart) >= 0) {
                clash = true;
                break;
            }
        }
        if (clash) continue;
        // Closing delimiter and blank line: 2 + 32 + 4 + 2 = 40 bytes.
        if (!reserveRoom(out, mark.size() + 8, error)) {
            out.truncate(start);
            return false;
        }
        out.append("--").append(mark).append("--\r\n");
        out.append("\r\n");
        return true;
    }
    out.truncate(start);
    if (error) *error = QStringLiteral("no multipart boundary could be found");
    return false;
}

bool MailMultipart::checkHeaderValues(QString* error) const {
    if (!MailPart::checkHeaderValues(error)) return false;
    for (const MailPart* part : parts)
        if (!part->checkHeaderValues(error)) return false;
    return true;
}
