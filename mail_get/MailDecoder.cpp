#include "MailDecoder.h"

#include "GetMailContentFlag.h"
#include "GetMailListener.h"
#include "MailAddressList.h"
#include "MailFileSaver.h"
#include "MailHeaderIndex.h"
#include "MailHeaderValue.h"
#include "MailRecord.h"

#include <QDebug>
#include <QHash>
#include <QTextCodec>
#include <QVector>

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

// Raw header bytes: senders that write 8-bit text into a header mean
// UTF-8; what is not valid UTF-8 (Qt's codec refuses overlong forms,
// surrogates and anything above U+10FFFF) is read as Latin-1. As in
// QString::fromUtf8 of a QByteArray, a NUL ends the text and null stays null.
QString headerText(const QByteArray& raw)
{
    if (raw.isNull())
        return QString();
    static QTextCodec* const utf8 = QTextCodec::codecForMib(106);
    QTextCodec::ConverterState state;
    const QString text = utf8->toUnicode(raw.constData(), raw.size(), &state);
    if (state.invalidChars || state.remainingChars)
        return QString::fromLatin1(raw);
    return text.left(text.indexOf(QChar(0)));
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
    // A multipart being read: its delimiter line ("--" + boundary).
    struct Level {
        QByteArray delimiter;
        bool digest;   // its parts default to message/rfc822
        int shadowed;  // the outer level with the same delimiter, or -1
    };

    bool nextLine(Line& line);
    int delimiterLevel(const char* s, int n, bool* closing) const;
    void pushLevel(const QByteArray& delimiter, bool digest);
    void popLevels(int kept);
    void skipToDelimiter();
    bool headerLine(const Line& line);
    void completeHeader();
    void startBody(int bodyStart);
    void bodyLine(const Line& line);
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

    QVector<Level> levels_;
    // Delimiter -> the innermost level that has it.
    QHash<QByteArray, int> levelOf_;
    bool inHeader_ = true;
    bool topLevel_ = true;
    bool inDigest_ = false;
    int currentHeader_ = -1;
    QByteArray headerValue_;
    // Header indexes met in the current header block (bit per index).
    quint32 seenHeaders_ = 0;

    QByteArray contentType_;
    QByteArray transferEncoding_;
    QByteArray disposition_;
    bool hasContentType_ = false;

    Kind kind_ = Skipped;
    bool keep_ = false;
    bool message_ = false;
    QByteArray charset_;
    QByteArray encodingName_;
    MailTransferDecoder::Encoding encoding_ = MailTransferDecoder::Identity;
    QString fileName_;
    int bodyStart_ = 0;
};

bool MailDecoder::Parse::run(const char* literal, int literalSize, const QList<QByteArray>* lines)
{
    data_ = literal;
    size_ = literalSize;
    lines_ = lines;
    Line line;
    while (nextLine(line)) {
        bool closing = false;
        const int level = delimiterLevel(line.data, line.size, &closing);
        if (level >= 0) {
            if (!endPart(true, line.start))
                return false;
            // A delimiter of an enclosing multipart also ends the ones
            // inside it that were left open.
            popLevels(level + 1);
            if (closing) {
                // What follows a closing delimiter up to the enclosing
                // multipart's next delimiter is an epilogue, not content.
                popLevels(level);
                inHeader_ = false;
                kind_ = Skipped;
                keep_ = false;
                bodyStart_ = offset_;
                skipToDelimiter();
            } else {
                inHeader_ = true;
                inDigest_ = levels_.last().digest;
            }
            continue;
        }
        if (inHeader_) {
            if (line.size == 0) {
                completeHeader();
                startBody(offset_);
                skipToDelimiter();
            } else if (!headerLine(line)) {
                // A header block that ends without its empty line: the
                // line is the first of the body.
                completeHeader();
                startBody(line.start);
                bodyLine(line);
                skipToDelimiter();
            }
            continue;
        }
        bodyLine(line);
    }
    // A multipart left open: the end stands for its missing delimiter.
    const bool open = !levels_.isEmpty();
    if (open)
        d.log(0, QStringLiteral("Boundary not found?? ") +
                     QString::fromLatin1(levels_.last().delimiter.left(kMaxLoggedBytes)));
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

// The level whose delimiter the line is, the innermost first, or -1. A
// delimiter line is the delimiter alone, "--" after it for the closing
// one, and blanks after that.
int MailDecoder::Parse::delimiterLevel(const char* s, int n, bool* closing) const
{
    if (levels_.isEmpty() || n < 2 || s[0] != '-' || s[1] != '-')
        return -1;
    while (n > 2 && isBlank(s[n - 1]))
        --n;
    auto found = levelOf_.constFind(QByteArray::fromRawData(s, n));
    *closing = false;
    if (found == levelOf_.constEnd() && n >= 4 && s[n - 1] == '-' && s[n - 2] == '-') {
        found = levelOf_.constFind(QByteArray::fromRawData(s, n - 2));
        *closing = true;
    }
    return found == levelOf_.constEnd() ? -1 : found.value();
}

void MailDecoder::Parse::pushLevel(const QByteArray& delimiter, bool digest)
{
    const int level = levels_.size();
    levels_.append({delimiter, digest, levelOf_.value(delimiter, -1)});
    levelOf_.insert(delimiter, level);
}

void MailDecoder::Parse::popLevels(int kept)
{
    while (levels_.size() > kept) {
        const Level& top = levels_.last();
        if (top.shadowed >= 0)
            levelOf_.insert(top.delimiter, top.shadowed);
        else
            levelOf_.remove(top.delimiter);
        levels_.removeLast();
    }
}

// A literal's body is not read line by line: the reader jumps to the next
// line that is a delimiter (or to the end).
void MailDecoder::Parse::skipToDelimiter()
{
    if (lines_)
        return;
    if (levels_.isEmpty()) {
        offset_ = size_;
        return;
    }
    // offset_ is at the start of a line; a delimiter line starts with "--".
    int pos = offset_;
    while (pos < size_) {
        const auto* dash = static_cast<const char*>(std::memchr(data_ + pos, '-', size_ - pos));
        if (!dash)
            break;
        const int at = static_cast<int>(dash - data_);
        pos = at + 1;
        if (at + 1 >= size_ || data_[at + 1] != '-' || (at > offset_ && data_[at - 1] != '\n'))
            continue;
        const auto* lf = static_cast<const char*>(std::memchr(dash, '\n', size_ - at));
        int end = lf ? static_cast<int>(lf - data_) : size_;
        if (lf && end > at && data_[end - 1] == '\r')
            --end;
        bool closing = false;
        if (delimiterLevel(dash, end - at, &closing) >= 0) {
            offset_ = at;
            return;
        }
        pos = end;
    }
    offset_ = size_;
}

// False when the line is neither a header line nor the continuation of one.
bool MailDecoder::Parse::headerLine(const Line& line)
{
    const char* s = line.data;
    const int n = line.size;
    if (isBlank(s[0])) {
        // A folded line continues the header before it.
        if (currentHeader_ < 0)
            return true;
        int skip = 0;
        if (headerValue_.isEmpty())
            while (skip < n && isBlank(s[skip]))
                ++skip;
        headerValue_.append(s + skip, n - skip);
        return true;
    }
    if (n >= 5 && std::memcmp(s, "From ", 5) == 0) {
        // An mbox envelope line left in the mail: no header.
        completeHeader();
        return true;
    }
    // A header name is printable ASCII without blanks, up to the colon.
    int colon = 0;
    while (colon < n && s[colon] != ':' && static_cast<unsigned char>(s[colon]) > 0x20 &&
           static_cast<unsigned char>(s[colon]) < 0x7f)
        ++colon;
    if (colon >= n || s[colon] != ':')
        return false;
    completeHeader();
    // A line without a name is dropped with what continues it.
    currentHeader_ = colon == 0 ? -1 : headerIndex(s, colon);
    if (currentHeader_ < 0)
        return true;
    int valueStart = colon + 1;
    while (valueStart < n && isBlank(s[valueStart]))
        ++valueStart;
    headerValue_ = QByteArray(s + valueStart, n - valueStart);
    return true;
}

void MailDecoder::Parse::completeHeader()
{
    const int index = currentHeader_;
    currentHeader_ = -1;
    if (index < 0)
        return;
    // Of a header given twice the first counts, as readers take it; every
    // address header is kept, the lists joined.
    const bool first = (seenHeaders_ & (1u << index)) == 0;
    seenHeaders_ |= 1u << index;
    if (first) {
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
    }
    // The record's headers are the mail's own; a part's headers only steer
    // the part.
    if (topLevel_) {
        QString& kept = mail.headers[index];
        if (index == MailHeaderFrom || index == MailHeaderTo || index == MailHeaderCc) {
            const QString list = MailAddressList::decoded(headerText(headerValue_), d);
            if (!list.isEmpty() && !kept.isEmpty())
                kept += QLatin1String(", ");
            kept += list;
        } else if (first) {
            kept = d.decodeEncodedWords(headerText(headerValue_));
        }
    }
    headerValue_.clear();
}

// The header block of the mail or of a part has ended: what the part is
// follows from its headers, a missing Content-Type meaning text/plain (in a
// digest message/rfc822). A text or HTML part marked as an attachment, and
// every part that is neither text, HTML nor an image, is saved as a file.
void MailDecoder::Parse::startBody(int bodyStart)
{
    inHeader_ = false;
    topLevel_ = false;
    bodyStart_ = bodyStart;

    const MailHeaderValue type(contentType_);
    QByteArray mediaType;
    if (!hasContentType_)
        mediaType = inDigest_ ? QByteArrayLiteral("message/rfc822") : QByteArrayLiteral("text/plain");
    else if ((mediaType = type.token()).count('/') != 1)
        mediaType = QByteArrayLiteral("text/plain");
    const MailHeaderValue disposition(disposition_);
    const bool attached = disposition.token() == "attachment";

    kind_ = Skipped;
    message_ = false;
    QByteArray unusedCharset;
    if (mediaType.startsWith("multipart/")) {
        QByteArray boundary = type.parameter("boundary");
        if (boundary.isEmpty())
            boundary = type.extendedParameter("boundary", &unusedCharset);
        while (!boundary.isEmpty() && isBlank(boundary.back()))
            boundary.chop(1);
        if (!boundary.isEmpty())
            pushLevel("--" + boundary, mediaType == "multipart/digest");
    } else if (!attached && mediaType == "text/plain") {
        kind_ = Text;
    } else if (!attached && mediaType == "text/html") {
        kind_ = Html;
    } else if (!attached && mediaType.startsWith("image/")) {
        kind_ = Image;
    } else {
        kind_ = Attachment;
        message_ = mediaType == "message/rfc822" || mediaType == "message/global";
    }

    static const int kFlagOfKind[] = {0, GetMailContentText, GetMailContentHtml, GetMailContentImages,
                                      GetMailContentAttachments};
    keep_ = (d.contentFlags_ & kFlagOfKind[kind_]) != 0;
    if (!keep_)
        return;

    charset_ = type.parameter("charset");
    if (charset_.isEmpty())
        charset_ = type.extendedParameter("charset", &unusedCharset);
    charset_ = charset_.toLower();
    if (charset_.size() >= 2 && charset_.startsWith('\'') && charset_.endsWith('\''))
        charset_ = charset_.mid(1, charset_.size() - 2);
    if (charset_.isEmpty())
        charset_ = QByteArrayLiteral("us-ascii");
    encodingName_ = transferEncoding_.trimmed();
    encoding_ = MailTransferDecoder::encodingFor(encodingName_);
    if (kind_ == Image || kind_ == Attachment)
        fileName_ = d.fileNameOf(disposition, type);
}

void MailDecoder::Parse::bodyLine(const Line& line)
{
    if (lines_ && keep_) {
        d.partBuffer_.append(line.data, line.size);
        d.partBuffer_.append("\r\n", 2);
    }
}

bool MailDecoder::Parse::endPart(bool atDelimiter, int delimiterStart)
{
    if (inHeader_) {
        // The part ends inside its header block: a part without a body.
        completeHeader();
        startBody(delimiterStart);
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
    // An attached mail opens in a mail reader under its extension.
    const QString fallback = image ? QStringLiteral("image")
                             : message_ ? QStringLiteral("attachment.eml")
                                        : QStringLiteral("attachment");
    QString name = MailFileSaver::plainName(fileName_, fallback);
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
    seenHeaders_ = 0;
    keep_ = false;
    kind_ = Skipped;
    fileName_.clear();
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

QString MailDecoder::fileNameOf(const MailHeaderValue& disposition, const MailHeaderValue& type)
{
    const struct {
        const MailHeaderValue& value;
        const char* parameter;
    } sources[] = {{disposition, "filename"}, {type, "name"}};
    for (const auto& source : sources) {
        const QByteArray plain = source.value.parameter(source.parameter);
        if (!plain.isEmpty())
            return decodeEncodedWords(headerText(plain)).trimmed();
        QByteArray charset;
        const QByteArray extended = source.value.extendedParameter(source.parameter, &charset);
        if (!extended.isEmpty())
            return (charset.isEmpty() ? headerText(extended)
                                      : decodeText(extended.constData(), extended.size(), charset,
                                                   MailTransferDecoder::Identity))
                .trimmed();
    }
    return QString();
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
    bool afterWord = false;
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

        // White space between two encoded words is not text, whatever
        // their charsets.
        const QStringRef gap = value.midRef(end, from - end);
        bool blank = true;
        for (const QChar c : gap)
            blank = blank && (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') ||
                              c == QLatin1Char('\n'));
        if (!(afterWord && blank))
            result.append(gap);
        afterWord = true;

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
