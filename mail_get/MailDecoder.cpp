#include "MailDecoder.h"

#include "GetMailContentFlag.h"
#include "GetMailListener.h"
#include "MailFileSaver.h"
#include "MailHeaderIndex.h"
#include "MailHeaderValue.h"
#include "MailRecord.h"

#include <QDebug>
#include <QTextCodec>

#include <cstring>
#include <strings.h>

namespace {

constexpr int kReservedPartBytes = 1024 * 1024;
// Texts from the mail that go into a log line are cut to this length.
constexpr int kMaxLoggedBytes = 200;

const char* const kHeaderNames[] = {"date",         "from",         "to",
                                    "cc",           "subject",      "mime-version",
                                    "content-type", "content-transfer-encoding",
                                    "content-disposition"};
constexpr int kHeaderNameCount = 9;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

int headerIndex(const char* name, int length)
{
    for (int i = 0; i < kHeaderNameCount; ++i) {
        if (static_cast<int>(std::strlen(kHeaderNames[i])) == length &&
            strncasecmp(name, kHeaderNames[i], length) == 0)
            return i;
    }
    return -1;
}

bool startsWith(const char* data, int size, const QByteArray& prefix)
{
    return size >= prefix.size() && std::memcmp(data, prefix.constData(), prefix.size()) == 0;
}

QString latin1UpToZero(const char* data, int size)
{
    const void* zero = std::memchr(data, 0, size);
    if (zero)
        size = static_cast<int>(static_cast<const char*>(zero) - data);
    return QString::fromLatin1(data, size);
}

}  // namespace

// The state of one call of parseMail.
class MailDecoder::Parse {
public:
    enum Kind { Skipped, Text, Html, Image, Attachment };

    Parse(MailDecoder& decoder, MailRecord& mail) : d(decoder), mail(mail) {}

    bool run(const char* literal, int literalSize, const QList<QByteArray>* lines);

private:
    struct Line {
        const char* data;
        int size;
        int start;  // offset of the line in the literal
    };

    bool nextLine(Line& line);
    void skipToDelimiter();
    bool isDelimiter(const Line& line) const;
    void headerLine(const Line& line);
    void completeHeader();
    void startBody();
    bool endPart(bool atDelimiter, int delimiterStart);
    bool flushPart(const char* data, int size);
    void resetPart();

    MailDecoder& d;
    MailRecord& mail;

    // Literal input (IMAP) or one element per line (POP3).
    const char* data_ = nullptr;
    int size_ = 0;
    int offset_ = 0;
    const QList<QByteArray>* lines_ = nullptr;
    int lineIndex_ = 0;

    QList<QByteArray> delimiters_;
    bool inHeader_ = true;
    bool topLevel_ = true;
    int currentHeader_ = -1;
    QByteArray headerValue_;

    QByteArray contentType_;
    QByteArray transferEncoding_;
    QByteArray disposition_;
    bool hasContentType_ = false;

    Kind kind_ = Skipped;
    bool keep_ = false;
    QByteArray charset_;
    QByteArray encodingName_;
    MailTransferDecoder::Encoding encoding_ = MailTransferDecoder::Identity;
    QByteArray fileName_;
    int bodyStart_ = 0;
};

bool MailDecoder::Parse::run(const char* literal, int literalSize, const QList<QByteArray>* lines)
{
    data_ = literal;
    size_ = literalSize;
    lines_ = lines;
    Line line;
    while (nextLine(line)) {
        if (isDelimiter(line)) {
            const bool closing = startsWith(line.data + delimiters_.last().size(),
                                            line.size - delimiters_.last().size(), QByteArrayLiteral("--"));
            if (!endPart(true, line.start))
                return false;
            if (closing) {
                // What follows a closing delimiter up to the enclosing
                // multipart's next delimiter is an epilogue, not content.
                delimiters_.removeLast();
                inHeader_ = false;
                kind_ = Skipped;
                keep_ = false;
                bodyStart_ = offset_;
                skipToDelimiter();
            } else {
                inHeader_ = true;
            }
            continue;
        }
        if (inHeader_) {
            if (line.size == 0) {
                completeHeader();
                startBody();
                skipToDelimiter();
            } else {
                headerLine(line);
            }
            continue;
        }
        if (lines_ && keep_) {
            d.partBuffer_.append(line.data, line.size);
            d.partBuffer_.append("\r\n", 2);
        }
    }
    // A multipart left open: the end stands for its missing delimiter.
    const bool open = !delimiters_.isEmpty();
    if (open)
        d.log(0, QStringLiteral("Boundary not found?? ") + QString::fromLatin1(delimiters_.last().left(kMaxLoggedBytes)));
    return endPart(open, size_);
}

bool MailDecoder::Parse::nextLine(Line& line)
{
    if (lines_) {
        if (lineIndex_ >= lines_->size())
            return false;
        const QByteArray& l = lines_->at(lineIndex_++);
        line = {l.constData(), l.size(), 0};
        return true;
    }
    if (offset_ >= size_)
        return false;
    const char* start = data_ + offset_;
    const auto* lf = static_cast<const char*>(std::memchr(start, '\n', size_ - offset_));
    int size = lf ? static_cast<int>(lf - start) : size_ - offset_;
    line = {start, size, offset_};
    offset_ += lf ? size + 1 : size;
    if (lf && size > 0 && start[size - 1] == '\r')
        --line.size;
    return true;
}

// A literal's body is not read line by line: the reader jumps to the next
// line that starts with the innermost delimiter (or to the end).
void MailDecoder::Parse::skipToDelimiter()
{
    if (lines_)
        return;
    if (delimiters_.isEmpty()) {
        offset_ = size_;
        return;
    }
    const QByteArray& delimiter = delimiters_.last();
    if (startsWith(data_ + offset_, size_ - offset_, delimiter))
        return;
    const QByteArray needle = '\n' + delimiter;
    const void* found = ::memmem(data_ + offset_, size_ - offset_, needle.constData(), needle.size());
    offset_ = found ? static_cast<int>(static_cast<const char*>(found) - data_) + 1 : size_;
}

bool MailDecoder::Parse::isDelimiter(const Line& line) const
{
    return !delimiters_.isEmpty() && startsWith(line.data, line.size, delimiters_.last());
}

void MailDecoder::Parse::headerLine(const Line& line)
{
    const char* s = line.data;
    const int n = line.size;
    const void* colonAt = std::memchr(s, ':', n);
    const bool isHeader = !isBlank(s[0]) && !(n >= 2 && s[0] == '-' && s[1] == '-') && colonAt && colonAt != s;
    if (!isHeader) {
        // A folded line (or a stray one) continues the header before it.
        if (currentHeader_ < 0)
            return;
        int skip = 0;
        if (headerValue_.isEmpty())
            while (skip < n && isBlank(s[skip]))
                ++skip;
        headerValue_.append(s + skip, n - skip);
        return;
    }
    completeHeader();
    const int colon = static_cast<int>(static_cast<const char*>(colonAt) - s);
    int nameEnd = colon;
    while (nameEnd > 0 && isBlank(s[nameEnd - 1]))
        --nameEnd;
    currentHeader_ = headerIndex(s, nameEnd);
    if (currentHeader_ < 0)
        return;
    int valueStart = colon + 1;
    while (valueStart < n && isBlank(s[valueStart]))
        ++valueStart;
    headerValue_ = QByteArray(s + valueStart, n - valueStart);
}

void MailDecoder::Parse::completeHeader()
{
    const int index = currentHeader_;
    currentHeader_ = -1;
    if (index < 0)
        return;
    switch (index) {
    case MailHeaderContentType:
        contentType_ = headerValue_;
        hasContentType_ = true;
        break;
    case MailHeaderContentTransferEncoding:
        transferEncoding_ = headerValue_;
        break;
    case MailHeaderContentDisposition:
        disposition_ = headerValue_;
        break;
    default:
        break;
    }
    // The record's headers are the mail's own; a part's headers only steer
    // the part.
    if (topLevel_)
        mail.headers[index] = d.decodeEncodedWords(QString::fromLatin1(headerValue_));
    headerValue_.clear();
}

// The header block of the mail or of a part has ended: what the part is
// follows from its headers, a missing Content-Type meaning text/plain.
void MailDecoder::Parse::startBody()
{
    inHeader_ = false;
    topLevel_ = false;
    bodyStart_ = offset_;

    const MailHeaderValue type(contentType_);
    QByteArray mediaType = hasContentType_ ? type.token() : QByteArray();
    if (!mediaType.contains('/'))
        mediaType = QByteArrayLiteral("text/plain");
    const MailHeaderValue disposition(disposition_);

    kind_ = Skipped;
    if (mediaType.startsWith("multipart/")) {
        const QByteArray boundary = type.parameter("boundary");
        if (!boundary.isEmpty())
            delimiters_.append("--" + boundary);
    } else if (disposition.token() == "attachment") {
        kind_ = Attachment;
    } else if (mediaType == "text/plain") {
        kind_ = Text;
    } else if (mediaType == "text/html") {
        kind_ = Html;
    } else if (mediaType.startsWith("image/")) {
        kind_ = Image;
    }

    static const int kFlagOfKind[] = {0, GetMailContentText, GetMailContentHtml, GetMailContentImages,
                                      GetMailContentAttachments};
    keep_ = (d.contentFlags_ & kFlagOfKind[kind_]) != 0;
    if (!keep_)
        return;

    charset_ = type.parameter("charset").toLower();
    if (charset_.size() >= 2 && charset_.startsWith('\'') && charset_.endsWith('\''))
        charset_ = charset_.mid(1, charset_.size() - 2);
    if (charset_.isEmpty())
        charset_ = QByteArrayLiteral("us-ascii");
    encodingName_ = transferEncoding_.trimmed();
    encoding_ = MailTransferDecoder::encodingFor(encodingName_);
    fileName_ = disposition.parameter("filename");
}

bool MailDecoder::Parse::endPart(bool atDelimiter, int delimiterStart)
{
    if (inHeader_) {
        // The part ends inside its header block: a part without a body.
        completeHeader();
        startBody();
    }
    bool ok = true;
    if (keep_) {
        if (lines_) {
            // The line end before a delimiter belongs to the delimiter.
            int size = d.partBuffer_.size();
            if (atDelimiter && size >= 2)
                size -= 2;
            ok = flushPart(d.partBuffer_.constData(), size);
        } else {
            int end = atDelimiter ? delimiterStart : size_;
            if (atDelimiter && end > bodyStart_ && data_[end - 1] == '\n')
                --end;
            if (atDelimiter && end > bodyStart_ && data_[end - 1] == '\r')
                --end;
            ok = flushPart(data_ + bodyStart_, qMax(0, end - bodyStart_));
        }
    }
    resetPart();
    return ok;
}

bool MailDecoder::Parse::flushPart(const char* data, int size)
{
    if (encoding_ == MailTransferDecoder::Unknown)
        d.log(2, QStringLiteral("Unknown CTE %1!").arg(QString::fromLatin1(encodingName_.left(kMaxLoggedBytes))));
    if (kind_ == Text || kind_ == Html) {
        const QString text = d.decodeText(data, size, charset_, encoding_);
        (kind_ == Text ? mail.text : mail.html).append(text);
        return true;
    }

    // An unknown transfer encoding is saved as received rather than lost.
    QByteArray decoded;
    if (encoding_ == MailTransferDecoder::Base64)
        decoded = MailTransferDecoder::decodeBase64(data, size);
    else if (encoding_ == MailTransferDecoder::QuotedPrintable)
        decoded = MailTransferDecoder::decodeQuotedPrintable(data, size);
    else
        decoded = QByteArray::fromRawData(data, size);

    const bool image = kind_ == Image;
    QString name = MailFileSaver::plainName(QString::fromLatin1(fileName_),
                                            image ? QStringLiteral("image") : QStringLiteral("attachment"));
    const int overwriteFlag = image ? GetMailContentOverwriteImages : GetMailContentOverwriteAttachments;
    QString error;
    if (!MailFileSaver::save(image ? d.imageFolder_ : d.attachmentFolder_, name, decoded.constData(),
                             decoded.size(), (d.contentFlags_ & overwriteFlag) != 0, error)) {
        d.log(0, error);
        return false;
    }
    QString& names = image ? mail.images : mail.attachments;
    if (!names.isEmpty())
        names += QLatin1Char('|');
    names += name;
    return true;
}

void MailDecoder::Parse::resetPart()
{
    d.partBuffer_.resize(0);
    contentType_.clear();
    transferEncoding_.clear();
    disposition_.clear();
    hasContentType_ = false;
    keep_ = false;
    kind_ = Skipped;
}

MailDecoder::MailDecoder()
{
    partBuffer_.reserve(kReservedPartBytes);
}

void MailDecoder::setFolders(const QString& imageFolder, const QString& attachmentFolder)
{
    imageFolder_ = imageFolder;
    attachmentFolder_ = attachmentFolder;
}

void MailDecoder::log(int level, const QString& text)
{
    if (level >= verbosity_)
        return;
    if (listener_)
        listener_->log(level, text);
    else
        qDebug().noquote() << text;
}

bool MailDecoder::parseMail(const QList<QByteArray>& responseLines, GetMailProtocol protocol, MailRecord& mail)
{
    partBuffer_.resize(0);
    mail.clear();
    mail.rawLines = responseLines;
    const bool lineInput = protocol != GetMailProtocolImap;
    if (!lineInput && responseLines.size() < 2)
        return false;

    qint64 size = 0;
    if (lineInput) {
        for (const QByteArray& line : responseLines)
            size += line.size() + 2;
    } else {
        size = responseLines.at(1).size();
    }
    if (size > maxMailBytes_) {
        log(0, QStringLiteral("Mail of %1 bytes is over the limit of %2 bytes, not read").arg(size).arg(maxMailBytes_));
        return false;
    }

    Parse parse(*this, mail);
    const bool ok = lineInput ? parse.run(nullptr, 0, &responseLines)
                              : parse.run(responseLines.at(1).constData(), responseLines.at(1).size(), nullptr);
    partBuffer_.resize(0);
    if (!ok)
        return false;
    mail.date = parseDate(mail.headers[MailHeaderDate]);
    return true;
}

QTextCodec* MailDecoder::codecFor(const QByteArray& charset)
{
    if (charset != lastCharset_ || !lastCodec_) {
        lastCharset_ = charset;
        lastCodec_ = QTextCodec::codecForName(charset);
    }
    return lastCodec_;
}

QString MailDecoder::decodeText(const char* data, int size, const QByteArray& charset,
                                MailTransferDecoder::Encoding encoding)
{
    QByteArray decoded;
    if (encoding == MailTransferDecoder::Base64) {
        decoded = MailTransferDecoder::decodeBase64(data, size);
        data = decoded.constData();
        size = decoded.size();
    } else if (encoding == MailTransferDecoder::QuotedPrintable) {
        decoded = MailTransferDecoder::decodeQuotedPrintable(data, size);
        data = decoded.constData();
        size = decoded.size();
    }
    if (size <= 0 || data[0] == 0)
        return QString();
    if (charset == "us-ascii")
        return latin1UpToZero(data, size);
    if (QTextCodec* codec = codecFor(charset))
        return codec->toUnicode(data, size);
    log(2, QStringLiteral("Unknown encoding: %1!").arg(QString::fromLatin1(charset.left(kMaxLoggedBytes))));
    return latin1UpToZero(data, size);
}

namespace {

bool isEncodedWordSpecial(QChar c)
{
    switch (c.unicode()) {
    case '?': case ' ': case '(': case ')': case '<': case '>': case '@': case ',':
    case ';': case ':': case '/': case '.': case '=': case '[': case ']':
        return true;
    default:
        return false;
    }
}

// Length of "=?charset?encoding?text?=" at position p, 0 when none starts
// there; the three fields are returned as [start, end) pairs.
int matchEncodedWord(const QString& s, int p, int fields[6])
{
    const int n = s.size();
    if (p + 1 >= n || s.at(p) != QLatin1Char('=') || s.at(p + 1) != QLatin1Char('?'))
        return 0;
    int i = p + 2;
    for (int f = 0; f < 2; ++f) {
        fields[2 * f] = i;
        while (i < n && !isEncodedWordSpecial(s.at(i)))
            ++i;
        if (i == fields[2 * f] || i >= n || s.at(i) != QLatin1Char('?'))
            return 0;
        fields[2 * f + 1] = i++;
    }
    fields[4] = i;
    while (i < n && s.at(i) != QLatin1Char('?') && s.at(i) != QLatin1Char(' '))
        ++i;
    if (i == fields[4] || i + 1 >= n || s.at(i) != QLatin1Char('?') || s.at(i + 1) != QLatin1Char('='))
        return 0;
    fields[5] = i;
    return i + 2 - p;
}

}  // namespace

QString MailDecoder::decodeEncodedWords(const QString& value)
{
    int from = value.indexOf(QLatin1String("=?"));
    if (from < 0)
        return value;
    QString result;
    result.reserve(value.size());
    int end = 0;
    QByteArray previousCharset;
    int fields[6];
    while (from >= 0) {
        const int length = matchEncodedWord(value, from, fields);
        if (length == 0) {
            from = value.indexOf(QLatin1String("=?"), from + 1);
            continue;
        }
        const QByteArray charset = value.mid(fields[0], fields[1] - fields[0]).toLatin1().toLower();
        const QString encoding = value.mid(fields[2], fields[3] - fields[2]).toLower();
        QByteArray text = value.mid(fields[4], fields[5] - fields[4]).toLatin1();

        QStringRef gap = value.midRef(end, from - end);
        int blankEnd = gap.size();
        while (blankEnd > 0 && (gap.at(blankEnd - 1) == QLatin1Char('\r') || gap.at(blankEnd - 1) == QLatin1Char('\n')))
            --blankEnd;
        while (blankEnd > 0 && gap.at(blankEnd - 1) == QLatin1Char(' '))
            --blankEnd;
        const bool dropGap = !previousCharset.isEmpty() && charset == previousCharset && blankEnd == 0;
        previousCharset = charset;
        if (!dropGap)
            result.append(gap);

        if (encoding == QLatin1String("b")) {
            result += decodeText(text.constData(), text.size(), charset, MailTransferDecoder::Base64);
        } else {
            text.replace('_', ' ');
            result += decodeText(text.constData(), text.size(), charset, MailTransferDecoder::QuotedPrintable);
        }
        end = from + length;
        from = value.indexOf(QLatin1String("=?"), end);
    }
    result.append(value.midRef(end));
    return result;
}

QDate MailDecoder::parseDate(const QString& value)
{
    static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QString& s = value;
    auto isDigit = [&s](int i) { return i < s.size() && s.at(i) >= QLatin1Char('0') && s.at(i) <= QLatin1Char('9'); };
    auto word = [&s](int i, const char* const* words, int count) {
        for (int k = 0; k < count; ++k)
            if (s.midRef(i, 3) == QLatin1String(words[k]))
                return k;
        return -1;
    };
    if (word(0, kDays, 7) < 0 || s.midRef(3, 2) != QLatin1String(", "))
        return QDate();
    int i = 5;
    int day = 0;
    int digits = 0;
    while (digits < 2 && isDigit(i)) {
        day = day * 10 + s.at(i++).unicode() - '0';
        ++digits;
    }
    if (digits == 0 || i >= s.size() || s.at(i) != QLatin1Char(' '))
        return QDate();
    const int month = word(++i, kMonths, 12) + 1;
    i += 3;
    if (month == 0 || i >= s.size() || s.at(i) != QLatin1Char(' '))
        return QDate();
    ++i;
    int year = 0;
    for (int k = 0; k < 4; ++k, ++i) {
        if (!isDigit(i))
            return QDate();
        year = year * 10 + s.at(i).unicode() - '0';
    }
    const QDate date(year, month, day);
    if (!date.isValid())
        log(0, QStringLiteral("Can't set date %1 %2 %3!").arg(day).arg(month).arg(year));
    return date;
}
