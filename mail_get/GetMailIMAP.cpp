/*
 * Runs the IMAP side of a mail session: readResponse takes in one reply at a time and files it,
 * tagged ones in pendingTags_ and untagged ones in untagged_ or, for a mail being fetched, in
 * fetchReplies_. command sends and waits, while sendTagged and finishTagged split the two so that
 * fetches and flag changes can overlap. A session goes through connect, login, selectMailbox and
 * listMails before mails are fetched or purged. Flags for saved mails move from heldMarks_ to
 * marks_ and leave once the server answers; doFinishSession waits for those answers before it
 * sends EXPUNGE.
 */
#include "GetMailIMAP.h"

#include "GetMailListener.h"
#include "ModifiedUtf7.h"

#include <QDateTime>
#include <QSslSocket>

namespace {

// Texts from the server that go into a log line are cut to this length.
constexpr int kMaxLoggedChars = 200;

// The cut counts bytes and comes before the decoding, so a multi-byte character that straddles it
// shows up as a replacement character.
QString shown(const QByteArray& bytes) {
    return QString::fromUtf8(bytes.left(kMaxLoggedChars));
}

bool isUpperWordChar(char c) {
    return (c >= 'A' && c <= 'Z') || c == '-';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads [A-Z-]+ at *pos; the word, empty when there is none.
QByteArray upperWord(const QByteArray& line, int* pos, bool withDash) {
    // On return *pos stands at the first character that is not part of the word, which callers
    // test for a space or a bracket. With the dash allowed, "READ-ONLY]" gives READ-ONLY; without
    // it, READ.
    const int start = *pos;
    while (*pos < line.size() && (withDash ? isUpperWordChar(line[*pos]) : (line[*pos] >= 'A' && line[*pos] <= 'Z')))
        ++*pos;
    return line.mid(start, *pos - start);
}

// A message number or a UID as the server may send it: 1 to 10 plain
// decimal digits, a value from 1 to 2^32 - 1.
bool isMessageNumber(const QByteArray& word) {
    // Ten digits at most fit 64 bits easily, so the conversion below cannot overflow; 4294967296
    // has ten digits and is turned away by the range check.
    if (word.isEmpty() || word.size() > 10) return false;
    for (char c : word)
        if (!isDigit(c)) return false;
    const qulonglong v = word.toULongLong();
    return v >= 1 && v <= 0xFFFFFFFFull;
}

// The length of a literal announced at the end of `text` ("...{123}"), or -1
// when none is announced; -2 when the count is not a plain decimal below the cap.
qint64 announcedLiteral(const QByteArray& text, qint64 cap) {
    // For "(UID 7 BODY[] {123}" the last brace opens the count and the size less both braces gives
    // "123", so the result is 123.
    if (!text.endsWith('}')) return -1;
    const int open = text.lastIndexOf('{');
    if (open < 0) return -1;
    const QByteArray digits = text.mid(open + 1, text.size() - open - 2);
    // Empty braces, or braces around anything but digits, are ordinary text that happens to end in
    // a brace: the reply line is complete.
    if (digits.isEmpty()) return -1;
    for (char c : digits)
        if (!isDigit(c)) return -1;
    if (digits.size() > 10) return -2;
    const qulonglong n = digits.toULongLong();
    // The bound of 2^31 holds whatever cap the caller gives, so an accepted count also fits a
    // signed 32-bit size.
    if (n >= (1ull << 31) || qint64(n) > cap) return -2;
    return qint64(n);
}

// The inverse of readQuoted: a"b becomes "a\"b". The reserve covers the two outer quotes, and
// escapes may still make the buffer grow.
QByteArray quoteBytes(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// A quoted string at *pos (the opening quote); its unescaped bytes. False
// when it does not close.
bool readQuoted(const QByteArray& text, int* pos, QByteArray* value) {
    // *pos moves just past the closing quote on success and stays put on failure, when *value may
    // hold part of the text.
    value->clear();
    int i = *pos + 1;
    while (i < text.size()) {
        const char c = text[i];
        // A backslash makes the next byte literal, so an escaped quote does not end the string. A
        // backslash as the very last byte has nothing to escape, and the string then counts as not
        // closed.
        if (c == '\\' && i + 1 < text.size()) {
            *value += text[i + 1];
            i += 2;
        } else if (c == '"') {
            *pos = i + 1;
            return true;
        } else {
            *value += c;
            ++i;
        }
    }
    return false;
}

// The value of the UID item in the text pieces of a FETCH reply, or "".
QByteArray fetchedUid(const QList<QByteArray>& pieces) {
    // Pieces alternate between text and literal, text at the even places. The step of two keeps a
    // mail body that contains "UID 5" from being taken for the server's answer.
    for (int i = 0; i < pieces.size(); i += 2) {
        const QByteArray& t = pieces[i];
        for (int at = t.indexOf("UID "); at >= 0; at = t.indexOf("UID ", at + 1)) {
            // The item must start after a bracket or a space, so the tail of a longer word ending
            // in UID does not match.
            if (at > 0 && t[at - 1] != '(' && t[at - 1] != ' ') continue;
            int end = at + 4;
            while (end < t.size() && isDigit(t[end])) ++end;
            if (end > at + 4) return t.mid(at + 4, end - at - 4);
        }
    }
    return QByteArray();
}

// The index of the piece holding the BODY[] literal, or -1.
int bodyLiteral(const QList<QByteArray>& pieces) {
    // Literals sit at the odd places and the text before each ends with its announcement. For
    // "(UID 7 BODY[] {123}" the part left of the brace ends with "BODY[] ", so the next piece is
    // the mail.
    for (int i = 1; i < pieces.size(); i += 2) {
        const QByteArray& before = pieces[i - 1];
        const int open = before.lastIndexOf('{');
        if (open >= 0 && before.left(open).endsWith("BODY[] ")) return i;
    }
    return -1;
}

}  // namespace

// Seeding from the clock makes the tag prefixes differ between runs. Setting protocol_ here lets
// parseMail() use the IMAP layout of the reply lines.
GetMailIMAP::GetMailIMAP() : random_(quint32(QDateTime::currentMSecsSinceEpoch())) {
    protocol_ = GetMailProtocolImap;
}

GetMailIMAP::~GetMailIMAP() {
    // Must run here and not be left to the base destructor: by then this part of the object is
    // gone and the virtual doAbandonSession would resolve to the base's version.
    abandonSession();
}

void GetMailIMAP::makeTagPrefix() {
    // n lies between 4096 and 65535, so it has four hexadecimal digits, the first not zero. Each
    // digit becomes a letter from A to P: 4096, hexadecimal 1000, gives "BAAA". With letters alone
    // in the prefix, the counter's digits that follow are easy to split off.
    const quint32 n = random_.generate() % 61440 + 4096;
    tagPrefix_.clear();
    for (int shift = 12; shift >= 0; shift -= 4) tagPrefix_ += QLatin1Char(char('A' + ((n >> shift) & 0xF)));
}

QString GetMailIMAP::newTag() {
    const QString tag = tagPrefix_ + QString::number(tagCounter_++);
    // The entry has to exist before any reply is read, since readResponse treats a tag missing
    // from this table as a sign that the link is out of step.
    pendingTags_.insert(tag, PendingReply());
    return tag;
}

void GetMailIMAP::addUntagged(const QByteArray& key, const Untagged& reply) {
    untagged_[key].append(reply);
}

QList<GetMailIMAP::Untagged> GetMailIMAP::takeResponse(const QByteArray& key) {
    // Taking the replies out keeps them from being mistaken for the answer to a later command.
    // Their pieces also land in responseLines_ as one flat list, in order of arrival; with no
    // reply that list is empty.
    const QList<Untagged> replies = untagged_.take(key);
    responseLines_.clear();
    for (const Untagged& u : replies) responseLines_ += u.pieces;
    return replies;
}

bool GetMailIMAP::unexpected(const QByteArray& line) {
    log(0, QStringLiteral("Unexpected response: ") + QString::fromLatin1(line.left(kMaxLoggedChars)));
    dropOutOfStep(QStringLiteral("a reply line of no known form"));
    // The pause comes before the failure is passed up, so whatever the caller tries next is
    // already delayed.
    if (listener) listener->sleep(reconnectWait_ * 1000);
    // readResponse returns this value as its own, so false becomes its 0.
    return false;
}

// Takes in one complete reply, literals included. The result 1 means that a reply was read, even a
// NO or BAD; 0 means that reading cannot go on. The judgement of a command is left to waitForTag
// and judgeTagged.
int GetMailIMAP::readResponse(bool) {
    if (!GetMail::readResponse(false)) {
        // LOGOUT commits nothing: a link lost during it costs nothing.
        log(loggingOut_ ? LogInfo : LogError, QStringLiteral("Bad!"));
        return 0;
    }
    const QByteArray line = response_;
    QByteArray key;
    QByteArray data;
    QByteArray number;
    PendingReply* pending = nullptr;
    bool tagged = false;

    // Tagged: PREFIX digits SP WORD SP text.
    const QByteArray prefix = tagPrefix_.toLatin1();
    // Every line starts with an empty prefix, so without the first test all lines would pass for
    // tagged ones before a prefix exists.
    if (!prefix.isEmpty() && line.startsWith(prefix)) {
        int pos = prefix.size();
        while (pos < line.size() && isDigit(line[pos])) ++pos;
        // A line that has the prefix but not the full shape falls through to the untagged branch,
        // where it matches no form and ends as unexpected.
        if (pos > prefix.size() && pos < line.size() && line[pos] == ' ') {
            const QString tag = QString::fromLatin1(line.left(pos));
            int w = pos + 1;
            const QByteArray word = upperWord(line, &w, false);
            if (!word.isEmpty() && w < line.size() && line[w] == ' ') {
                auto it = pendingTags_.find(tag);
                if (it == pendingTags_.end()) {
                    // The reply of a command given up on (a time-out), or of
                    // none sent: the link is out of step.
                    log(0, QStringLiteral("Unexpected tag ") + tag);
                    dropOutOfStep(QStringLiteral("a reply to no command waited for"));
                    return 0;
                }
                key = word;
                data = line.mid(w + 1);
                // The pointer into the table holds because nothing is inserted or removed before
                // the reply is written through it further down.
                pending = &it.value();
                tagged = true;
            }
        }
    }
    if (!tagged) {
        if (line.startsWith("* ") && line.size() > 2 && isUpperWordChar(line[2])) {
            int pos = 2;
            key = upperWord(line, &pos, true);
            if (pos < line.size() && line[pos] != ' ') return unexpected(line);
            // A bare "* SEARCH" is accepted: the position is then at the end of the line and the
            // data comes out empty.
            data = line.mid(pos + 1);
        } else if (line.startsWith("* ") && line.size() > 2 && isDigit(line[2])) {
            int pos = 2;
            while (pos < line.size() && isDigit(line[pos])) ++pos;
            // "* 12 FETCH (UID 7)" splits into number 12, key FETCH and data "(UID 7)".
            number = line.mid(2, pos - 2);
            if (pos >= line.size() || line[pos] != ' ') return unexpected(line);
            ++pos;
            key = upperWord(line, &pos, true);
            if (key.isEmpty() || (pos < line.size() && line[pos] != ' ')) return unexpected(line);
            data = line.mid(pos + 1);
        } else if (line == "+" || line.startsWith("+ ")) {
            // The client sends no literal: no command asked for this.
            dropOutOfStep(QStringLiteral("a continuation request no command asked for"));
            return 0;
        } else {
            return unexpected(line);
        }

        // Literals: each announced count is read as it arrives, then the
        // line that goes on after it.
        Untagged reply;
        reply.number = number;
        qint64 total = 0;
        // For "(UID 7 BODY[] {3}", then the bytes abc, then ")", the pieces become those three
        // strings in that order. A reply may hold several literals, so the line after each one is
        // checked for a further announcement.
        for (;;) {
            const qint64 n = announcedLiteral(data, kMaxLiteralBytes);
            if (n == -1) break;
            if (n == -2) {
                log(0, QStringLiteral("Literal size refused: ") + shown(data.right(40)));
                // The refused bytes are still on their way and would be read as reply lines, so
                // the link cannot be used any further.
                socket_->abort();
                return 0;
            }
            // Text and literals are added up over the whole reply, so many literals that are each
            // below the limit cannot pass it together.
            total += n + data.size();
            if (total > kMaxLiteralBytes) {
                log(0, QStringLiteral("Reply larger than %1 bytes refused").arg(kMaxLiteralBytes));
                socket_->abort();
                return 0;
            }
            if (!getBytes(n)) {
                log(0, QStringLiteral("Error getting bytes!"));
                return 0;
            }
            reply.pieces << data << literal_;
            literal_.resize(0);
            // This line continues the same reply and has no "* " in front, so it is read raw and
            // not through readResponse.
            if (!readLine()) return 0;
            data = lineBuffer_;
        }
        // The closing text is added even when empty. A reply therefore has an odd number of pieces
        // and at least one, which fetchedUid, bodyLiteral and capability count on.
        reply.pieces << data;
        // Replies for mails in flight are kept by UID, because the answer for the mail fetched
        // ahead may arrive while another command is waited for and would be lost when takeResponse
        // clears FETCH.
        if (key == "FETCH" && !inFlight_.isEmpty()) {
            const QString uid = QString::fromLatin1(fetchedUid(reply.pieces));
            if (inFlight_.contains(uid)) {
                fetchReplies_[uid].append(reply);
                // Emptied pieces mark the reply as already filed, so it does not go into untagged_
                // as well.
                reply.pieces.clear();
            }
        }
        if (!reply.pieces.isEmpty()) addUntagged(key, reply);
    } else {
        // The answer is just noted here. It may belong to a command other than the one being
        // waited for, and that command's own waitForTag finds it later.
        pending->status = QString::fromLatin1(key);
        pending->text = data;
        pending->done = true;
    }

    if (key == "OK" || key == "NO" || key == "BAD") {
        if (data.startsWith('[') && data.endsWith(']')) {
            int pos = 1;
            const QByteArray code = upperWord(data, &pos, true);
            // The closing bracket stops upperWord, so data[pos] is within the data. "[UIDNEXT 12]"
            // files the piece "12" under UIDNEXT, and "[READ-ONLY]" files an empty piece under
            // READ-ONLY.
            if (!code.isEmpty() && (data[pos] == ']' || data[pos] == ' ') && data.indexOf(']') == data.size() - 1) {
                Untagged reply;
                reply.pieces << (data[pos] == ' ' ? data.mid(pos + 1, data.size() - pos - 2) : QByteArray());
                addUntagged(code, reply);
            }
        }
        if (!tagged && data.startsWith("[UIDVALIDITY ")) {
            // 13 is the length of the text "[UIDVALIDITY " just matched. A value that is no valid
            // number leaves uidValidity_ as it was, and 0 stands for unknown.
            int pos = 13;
            while (pos < data.size() && isDigit(data[pos])) ++pos;
            const QByteArray v = data.mid(13, pos - 13);
            if (isMessageNumber(v)) uidValidity_ = quint32(v.toULongLong());
        }
    }
    // The BYE that comes before LOGOUT's OK is the expected goodbye.
    if (key == "NO" || key == "BAD" || key == "BYE")
        log(key == "BYE" && loggingOut_ ? LogInfo : LogError,
            QStringLiteral("%1! %2").arg(QString::fromLatin1(key), shown(data)));
    // Untagged replies set status_ too, so it tells a command's outcome only after waitForTag has
    // put the tagged status back.
    status_ = QString::fromLatin1(key);
    responseLines_.clear();
    responseLines_ << data;
    return 1;
}

// Reads replies until the one for this tag is in. Answers to other tags met on the way are stored
// in their entries, so a later wait for one of those returns without reading.
bool GetMailIMAP::waitForTag(const QString& tag) {
    for (;;) {
        auto it = pendingTags_.find(tag);
        // An empty tag from a failed sendTagged ends here too, as does one whose entry was
        // removed.
        if (it == pendingTags_.end()) return false;
        if (it->done) break;
        if (readResponse(false) == 0) {
            // With the entry gone, a reply that still comes for this tag counts as an unexpected
            // tag and drops the link.
            pendingTags_.remove(tag);
            return false;
        }
    }
    const PendingReply reply = pendingTags_.take(tag);
    status_ = reply.status;
    responseLines_.clear();
    responseLines_ << reply.text;
    return true;
}

bool GetMailIMAP::turnedReadOnly() {
    // After EXAMINE a READ-ONLY is what was asked for. Otherwise the entry stays in untagged_ and
    // blocks each further command until a new connect or mailbox selection clears the table.
    if (!hasUntagged("READ-ONLY") || readOnly_) return false;
    log(0, QStringLiteral("Mailbox changed to READ-ONLY!\n"));
    return true;
}

// Reads status_, so it must follow waitForTag with no other reply read in between. An untagged BYE
// fails the command even when its own answer was OK.
bool GetMailIMAP::judgeTagged(bool byeExpected) {
    if (!byeExpected && hasUntagged("BYE")) {
        log(0, QStringLiteral("Bye!"));
        return false;
    }
    return status_ != QLatin1String("BAD") && status_ != QLatin1String("NO");
}

// Sends without waiting and returns the tag for finishTagged, or an empty string when nothing went
// out. The trace shows the line in full, as maskedCommand_ has no effect here.
QString GetMailIMAP::sendTagged(const QString& name, const QString& arguments) {
    if (turnedReadOnly()) return QString();
    const QString tag = newTag();
    const QString line = tag + QLatin1Char(' ') + name + QLatin1Char(' ') + arguments;
    if (tracing()) log(2, QStringLiteral("> ") + line);
    if (!writeLine(line)) {
        pendingTags_.remove(tag);
        return QString();
    }
    return tag;
}

bool GetMailIMAP::finishTagged(const QString& tag, bool byeExpected) {
    return waitForTag(tag) && judgeTagged(byeExpected);
}

int GetMailIMAP::command(const QString& name, const QString& arguments, bool) {
    // Left from earlier commands, these would be taken for replies to this one. BYE and READ-ONLY
    // stay, since they concern the whole session.
    untagged_.remove("OK");
    untagged_.remove("NO");
    untagged_.remove("BAD");
    if (turnedReadOnly()) return 0;
    const QString tag = newTag();
    // The text shown in place of the command gets the same tag as the real line, so both can be
    // matched in the log.
    if (!maskedCommand_.isEmpty()) maskedCommand_ = tag + QLatin1Char(' ') + maskedCommand_;
    if (GetMail::command(tag + QLatin1Char(' ') + name, arguments, false) == 0) {
        pendingTags_.remove(tag);
        return 0;
    }
    const bool logout = name == QLatin1String("LOGOUT");
    // After a goodbye the tagged answer may not come, so there is no wait for it. For LOGOUT the
    // BYE is part of the normal exchange and its OK is still read.
    if (!logout && hasUntagged("BYE")) {
        log(0, QStringLiteral("Bye!"));
        pendingTags_.remove(tag);
        return 0;
    }
    return finishTagged(tag, logout) ? 1 : 0;
}

bool GetMailIMAP::connect(const QString& server, int port, bool ssl) {
    if (!GetMail::connect(server, port, ssl)) return false;
    tagCounter_ = 0;
    readOnly_ = false;
    // A BYE or READ-ONLY left from the old link would fail the first command on the new one.
    untagged_.clear();
    pendingTags_.clear();
    // Replies still due on the old link never come: what was fetched ahead
    // is fetched again, flags not confirmed are sent again.
    inFlight_.clear();
    fetchReplies_.clear();
    for (Mark& m : marks_) m.tag.clear();
    capabilities_.clear();
    makeTagPrefix();
    // The greeting arrives unasked, so it is read directly and judged by the keyword it was filed
    // under.
    if (readResponse(false) == 0) return false;
    if (hasUntagged("PREAUTH")) {
        state_ = GetMailAuthenticated;
    } else if (hasUntagged("OK")) {
        state_ = GetMailConnected;
    } else {
        log(0, QStringLiteral("Not welcomed!"));
        return false;
    }
    // The result needs no check: capabilities_ was emptied above, so a failure leaves the list
    // empty and the test below refuses the server.
    capability();
    if (hasCapability(capabilities_, "IMAP4REV1") || hasCapability(capabilities_, "IMAP4")) return true;
    log(0, QStringLiteral("Server is not IMAP4 compliant!"));
    return false;
}

bool GetMailIMAP::hasCapability(const QStringList& list, const char* name) {
    for (const QString& c : list)
        if (c.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return true;
    return false;
}

bool GetMailIMAP::capability() {
    if (!command(QStringLiteral("CAPABILITY"), QString())) return false;
    const QList<Untagged> replies = takeResponse("CAPABILITY");
    if (replies.isEmpty()) {
        log(0, QStringLiteral("Couldn't get capabilities from server!"));
        return false;
    }
    // The last reply counts, so the answer to this command outranks a list filed earlier, with the
    // greeting for example. "IMAP4rev1 XLIST" becomes two entries.
    capabilities_ = QString::fromLatin1(replies.last().pieces.last()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return true;
}

QString GetMailIMAP::quoteString(const QString& text) {
    QString out = text;
    // Backslashes go first: done after the quotes, this step would double the backslashes just put
    // before them, and a"b would end up with two.
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

bool GetMailIMAP::login(const QString& user, const QString& password) {
    if (state_ != GetMailAuthenticated && !linkEncrypted() && hasCapability(capabilities_, "LOGINDISABLED")) {
        // LOGIN would carry the password in clear over this link.
        log(0, QStringLiteral("Could not login! The server disables LOGIN on an unencrypted connection "
                              "(LOGINDISABLED): use TLS"));
        return false;
    }
    maskedCommand_ = QStringLiteral("LOGIN ") + quoteString(user) + QStringLiteral(" \"*****\"");
    if (command(QStringLiteral("LOGIN"), quoteString(user) + QLatin1Char(' ') + quoteString(password)))
        state_ = GetMailAuthenticated;
    // Left set, it would be logged in place of the next command, with a second tag in front.
    maskedCommand_.clear();
    if (state_ != GetMailAuthenticated) log(0, QStringLiteral("Could not login!"));
    return state_ == GetMailAuthenticated;
}

bool GetMailIMAP::selectMailbox(const QString& name) {
    // A read run without a post-action changes nothing on the server, so the mailbox is opened
    // read-only with EXAMINE. Purge runs and runs that set flags need SELECT.
    return selectOrExamine(name, action_ == 0 && postAction_ == 0);
}

bool GetMailIMAP::selectOrExamine(const QString& mailbox, bool examine) {
    // Has to come before the command: an old READ-ONLY would make turnedReadOnly refuse it.
    // readOnly_ is set early for the same reason, and the zeroed uidValidity_ stays unknown if the
    // server names none.
    untagged_.clear();
    readOnly_ = examine;
    uidValidity_ = 0;
    // A name typed with letters beyond ASCII goes out in IMAP's own form; one
    // the chooser took from the server's listing is in that form already.
    if (!command(examine ? QStringLiteral("EXAMINE") : QStringLiteral("SELECT"),
                 quoteString(ModifiedUtf7::serverForm(mailbox))))
        return false;
    if (status_ != QLatin1String("OK")) {
        log(0, QStringLiteral("Mailbox already selected?"));
        state_ = GetMailAuthenticated;
        return true;
    }
    state_ = GetMailSelected;
    // Flags could not be set in a mailbox that opened read-only, so the run fails here and not at
    // its first STORE.
    if (hasUntagged("READ-ONLY") && !examine) {
        log(0, QStringLiteral("Mailbox is not writeable!"));
        return false;
    }
    // Matters after a reconnect with mails still to process. A 0 on either side means that the
    // value is unknown and lets the session go on.
    if (!indexes_.isEmpty() && listedValidity_ != 0 && uidValidity_ != 0 && uidValidity_ != listedValidity_) {
        // The UIDs listed before name other mails now, or none.
        log(0, QStringLiteral("Mailbox UIDVALIDITY changed from %1 to %2: the mails listed before are unknown")
                   .arg(listedValidity_)
                   .arg(uidValidity_));
        return false;
    }
    // UID STORE needs a selected mailbox, so flags left from a lost link go out at this point at
    // the earliest.
    resendMarks();
    return true;
}

bool GetMailIMAP::search(const QString& criteria) {
    if (!command(QStringLiteral("UID SEARCH"), criteria)) return false;
    // The numbers end up in responseLines_, where listMails picks them up. Without a SEARCH line
    // the list is empty, which means no mails and not a failure.
    takeResponse("SEARCH");
    return true;
}

bool GetMailIMAP::listMails() {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    QString criteria;
    if (action_ == 0) {
        criteria = getUnseenOnly_ ? QStringLiteral("unseen") : QStringLiteral("all");
    } else {
        criteria = deleteSeenOnly_ ? QStringLiteral("seen") : QStringLiteral("all");
        if (olderThanDays_ > 0) {
            // With today_ on the 15th of March and olderThanDays_ at 10 this adds "BEFORE 5-Mar-"
            // and the year, so mails of the 5th itself stay. The month names come from a fixed
            // table because IMAP wants the English ones whatever the locale.
            const QDate d = today_.addDays(-olderThanDays_);
            criteria += QStringLiteral(" BEFORE %1-%2-%3")
                            .arg(d.day())
                            .arg(QLatin1String(kMonths[d.month() - 1]))
                            .arg(d.year());
        }
    }
    if (!search(criteria)) return false;
    // Cleared after the search has succeeded, so a failed one leaves the earlier list intact.
    // Mails are worked off from the end of this list, the last one listed first.
    indexes_.clear();
    for (const QByteArray& text : responseLines_) {
        for (const QByteArray& word : text.split(' ')) {
            if (word.isEmpty()) continue;
            if (isMessageNumber(word))
                indexes_.append(QString::fromLatin1(word));
            else  // "1:*" sent back in a STORE would hit every mail
                log(0, QStringLiteral("SEARCH word \"%1\" is no message number, skipped").arg(shown(word)));
        }
    }
    // The UIDs just listed hold for this UIDVALIDITY alone; later sessions compare theirs with it.
    listedValidity_ = uidValidity_;
    return true;
}

bool GetMailIMAP::fetch(const QString& uid, const QString& item) {
    return command(QStringLiteral("UID FETCH"), uid + QLatin1Char(' ') + item);
}

QString GetMailIMAP::sendFetch(const QString& uid) {
    // Leftovers of an earlier attempt would otherwise be read as part of the new answer.
    fetchReplies_.remove(uid);
    // PEEK keeps the server from setting \Seen by itself; the flag is sent separately once the
    // mail was taken.
    const QString tag = sendTagged(QStringLiteral("UID FETCH"), uid + QStringLiteral(" (BODY.PEEK[])"));
    // Entered before any further reply is read, so that readResponse already files this mail's
    // FETCH under its UID.
    if (!tag.isEmpty()) inFlight_.insert(uid, tag);
    return tag;
}

bool GetMailIMAP::fetchMail(const QString& uid) {
    // Collects flag answers that have already come in, without waiting for the others.
    reapMarks(false);
    // A tag is found here when the previous call fetched this mail ahead; its reply may even be
    // complete already.
    QString tag = inFlight_.value(uid);
    if (tag.isEmpty()) tag = sendFetch(uid);
    // The next mail's FETCH goes out before this reply is read, so the
    // server works on it while this mail is read and decoded. One ahead
    // only: a mail fetched ahead is output even when another client
    // expunges it meanwhile.
    if (!tag.isEmpty() && action_ == 0 && indexes_.size() >= 2 && indexes_.last() == uid) {
        const QString& next = indexes_.at(indexes_.size() - 2);
        if (!inFlight_.contains(next)) sendFetch(next);  // when it fails, it is sent again in its turn
    }
    const bool ok = !tag.isEmpty() && finishTagged(tag);
    // Removed on failure too, so that a new attempt sends a new FETCH and does not wait for the
    // old tag.
    inFlight_.remove(uid);
    const QList<Untagged> replies = fetchReplies_.take(uid);
    // Every other FETCH reply leaves the table (flag changes, other mails).
    takeResponse("FETCH");
    responseLines_.clear();
    if (!ok) return false;
    const QByteArray wanted = uid.toLatin1();
    bool answered = false;
    for (const Untagged& reply : replies) {
        if (fetchedUid(reply.pieces) != wanted) continue;
        answered = true;
        const int body = bodyLiteral(reply.pieces);
        // A reply with this UID but no body, such as a flag change, shows that the mail exists;
        // the search for the body goes on.
        if (body < 0) continue;
        responseLines_ << reply.pieces[body - 1] << reply.pieces[body]
                       << (body + 1 < reply.pieces.size() ? reply.pieces[body + 1] : QByteArray());
        if (!parseMail()) return false;
        // Held after parseMail has succeeded, so a mail that could not be decoded or saved is not
        // marked as read.
        if (postAction_ != 0) holdMark(uid, QStringLiteral("\\Seen"));
        return true;
    }
    // A UID FETCH of an expunged mail is answered OK with no FETCH reply.
    vanished_ = !answered;
    if (answered) log(0, QStringLiteral("FETCH gave no mail body for UID %1").arg(uid));
    return false;
}

bool GetMailIMAP::store(const QString& uid, const QString& item, const QString& value) {
    if (!command(QStringLiteral("UID STORE"), uid + QLatin1Char(' ') + item + QStringLiteral(" (") + value +
                                                  QLatin1Char(')')))
        return false;
    // The replies with the new flags are dropped, as the tagged status already tells the outcome.
    takeResponse("FETCH");
    return true;
}

bool GetMailIMAP::deleteMail(const QString& uid) {
    // A read run deletes a mail just saved: the flag waits until the mail
    // was taken, then goes out without a wait; it counts at once, and a
    // refusal takes the count back.
    if (action_ == 0) {
        holdMark(uid, QStringLiteral("\\Deleted"));
        return true;
    }
    // A purge waits for each answer, because purgeMails keeps the refused mails for another pass.
    return store(uid, QStringLiteral("+FLAGS"), QStringLiteral("\\Deleted"));
}

void GetMailIMAP::holdMark(const QString& uid, const QString& flag) {
    // The empty tag means not sent yet; resendMarks and reapMarks go by it.
    heldMarks_.append(Mark{uid, flag, QString()});
}

void GetMailIMAP::lastMailTaken() {
    for (const Mark& m : qAsConst(heldMarks_)) {
        marks_.append(m);
        // On a broken link the flag waits for the next session's SELECT.
        if (socketConnected()) sendMark(marks_.size() - 1);
    }
    heldMarks_.clear();
}

void GetMailIMAP::sendMark(int i) {
    Mark& m = marks_[i];
    // SILENT asks the server to leave out the FETCH reply with the new flags. If sending fails the
    // tag stays empty, and resendMarks tries again in the next session.
    m.tag = sendTagged(QStringLiteral("UID STORE"), m.uid + QStringLiteral(" +FLAGS.SILENT (") + m.flag +
                                                        QLatin1Char(')'));
}

void GetMailIMAP::resendMarks() {
    if (marks_.isEmpty() || readOnly_) return;
    if (uidValidity_ != 0 && listedValidity_ != 0 && uidValidity_ != listedValidity_) {
        log(0, QStringLiteral("Mailbox UIDVALIDITY changed: %1 flags of saved mails not set").arg(marks_.size()));
        // These mails were counted when their flags were queued, so the count goes back: 5 counted
        // with 2 \Deleted marks open leaves 3 for EXPUNGE.
        deletedCount_ = qMax(0, deletedCount_ - countMarks(marks_, QStringLiteral("\\Deleted")));
        marks_.clear();
        return;
    }
    for (int i = 0; i < marks_.size(); ++i)
        if (marks_[i].tag.isEmpty()) sendMark(i);
}

// Settles the marks whose answers are in, or with wait set, all that were sent. The index moves on
// only past marks that stay, since removeAt brings the next one to the same place.
void GetMailIMAP::reapMarks(bool wait) {
    for (int i = 0; i < marks_.size();) {
        Mark& m = marks_[i];
        auto pending = m.tag.isEmpty() ? pendingTags_.end() : pendingTags_.find(m.tag);
        // Not sent, or its entry is gone: the cleared tag keeps the mark for resendMarks.
        if (pending == pendingTags_.end()) {
            m.tag.clear();
            ++i;
            continue;
        }
        if (!pending->done && !wait) {
            ++i;
            continue;
        }
        if (!waitForTag(m.tag)) {
            m.tag.clear();  // the link broke: sent again in the next session
            return;
        }
        // A refused flag is logged and given up, not sent again. A confirmed \Deleted stays in
        // deletedCount_ until EXPUNGE.
        if (!judgeTagged()) {
            log(0, QStringLiteral("Message %1 not flagged %2").arg(m.uid, m.flag));
            if (m.flag == QLatin1String("\\Deleted") && deletedCount_ > 0) --deletedCount_;
        } else if (m.flag == QLatin1String("\\Seen")) {
            ++seenCount_;
        }
        marks_.removeAt(i);
    }
}

// One pass over the list from its end: 1 when nothing is left, 2 when some mails were flagged and
// others refused, 0 when none was. With 3, 5, 8 and 5 refused, the pass returns 2 and leaves 5; if
// 5 is refused again, the next returns 0.
int GetMailIMAP::purgeMails() {
    QStringList failed;
    int deleted = 0;
    while (!indexes_.isEmpty()) {
        const QString n = indexes_.last();
        if (deleteMail(n)) {
            ++deletedCount_;
            ++deleted;
        } else {
            failed.append(n);
        }
        indexes_.removeLast();
    }
    indexes_ = failed;
    if (indexes_.isEmpty()) return 1;
    return deleted == 0 ? 0 : 2;
}

bool GetMailIMAP::expunge() {
    if (!command(QStringLiteral("EXPUNGE"), QString())) return false;
    takeResponse("EXPUNGE");
    // The count moves over once the server has confirmed. After a failure deletedCount_ keeps its
    // value, from which doFinishSession sees that mails may remain.
    expungedCount_ += deletedCount_;
    deletedCount_ = 0;
    return true;
}

bool GetMailIMAP::logout() {
    // While this is set, a lost link or a BYE is logged as information and not as an error.
    loggingOut_ = true;
    command(QStringLiteral("LOGOUT"), QString());
    loggingOut_ = false;
    closeConnection();
    return true;
}

int GetMailIMAP::countMarks(const QList<Mark>& marks, const QString& flag) {
    int n = 0;
    for (const Mark& m : marks) n += m.flag == flag;
    return n;
}

bool GetMailIMAP::doFinishSession() {
    // Comes first, so that the flag of the last mail goes out and is waited for with the others.
    lastMailTaken();
    bool expungeSent = false;
    bool unsecured = false;
    if (state_ != GetMailDisconnected && socketConnected()) {
        reapMarks(true);
        // A mark still open here means that the link broke while waiting, so EXPUNGE is not sent.
        if (marks_.isEmpty() && deletedCount_ > 0) {
            // EXPUNGE cannot be undone, so the listener first has to confirm that the mails handed
            // out are secured. If it does not, they stay on the server, flagged, and the link
            // closes without LOGOUT.
            unsecured = listener && !listener->secureHandedOutMails();
            expungeSent = !unsecured;
            // The result is read from deletedCount_ below, which is 0 only after a confirmed
            // EXPUNGE.
            if (expungeSent) expunge();
        }
        if (socketConnected() && !unsecured) logout();
    }
    closeConnection();
    const int unseen = countMarks(marks_, QStringLiteral("\\Seen"));
    const bool confirmed = deletedCount_ == 0 && marks_.isEmpty();
    if (deletedCount_ > 0) {
        const QString why =
            unsecured     ? QStringLiteral("the rows of their mails could not be put on disk, so EXPUNGE was not sent")
            : expungeSent ? QStringLiteral("they are flagged \\Deleted, but the server did not confirm EXPUNGE")
                          : QStringLiteral("the connection ended before EXPUNGE could be sent");
        log(LogError, QStringLiteral("GetMail: %1 mails may still be on the server: %2").arg(deletedCount_).arg(why));
    } else if (unseen > 0) {
        log(LogError, QStringLiteral("GetMail: %1 mails may not be flagged \\Seen: the connection ended before the "
                                     "server confirmed it")
                          .arg(unseen));
    }
    if (confirmed && action_ == 0 && postAction_ == 2)
        reportEarlyEnd(QStringLiteral("%1 are deleted (flagged \\Deleted and expunged)").arg(expungedCount_));
    else if (confirmed && action_ == 0 && postAction_ == 1)
        reportEarlyEnd(QStringLiteral("%1 are flagged \\Seen").arg(seenCount_));
    marks_.clear();
    deletedCount_ = 0;
    return confirmed;
}

void GetMailIMAP::doAbandonSession() {
    // The mail not taken was counted, but its flag never went out.
    const int flagged = deletedCount_ - countMarks(heldMarks_, QStringLiteral("\\Deleted"));
    if (flagged > 0)
        log(LogError, QStringLiteral("GetMail: the run was stopped: %1 mails flagged \\Deleted stay on the server, "
                                     "not expunged")
                          .arg(flagged));
    heldMarks_.clear();
    marks_.clear();
    deletedCount_ = 0;
    closeConnection();
}

// Brings a listing line into one form: attributes, delimiter or NIL, quoted name. (\Noselect) "/"
// Work becomes (\Noselect) "/" "Work". An empty result means that the line has another shape.
QByteArray GetMailIMAP::listEntry(const QList<QByteArray>& pieces) {
    if (pieces.isEmpty()) return QByteArray();
    const QByteArray& t = pieces[0];
    if (!t.startsWith('(')) return QByteArray();
    const int close = t.indexOf(')');
    if (close < 0 || close + 1 >= t.size() || t[close + 1] != ' ') return QByteArray();
    const QByteArray attributes = t.left(close + 1);
    // Skips the closing bracket and the space checked above.
    int pos = close + 2;
    QByteArray delimiter;
    bool nilDelimiter = false;
    if (t.mid(pos, 3) == "NIL") {
        nilDelimiter = true;
        pos += 3;
    } else if (pos < t.size() && t[pos] == '"') {
        if (!readQuoted(t, &pos, &delimiter)) return QByteArray();
    } else {
        return QByteArray();
    }
    if (pos >= t.size() || t[pos] != ' ') return QByteArray();
    ++pos;
    QByteArray name;
    const QByteArray rest = t.mid(pos);
    // A name sent as a literal leaves its announcement, such as {5}, at the end of the first piece
    // and its bytes in the second.
    if (pieces.size() >= 3 && announcedLiteral(rest, kMaxLiteralBytes) >= 0 && rest.startsWith('{')) {
        name = pieces[1];
    } else if (pieces.size() == 1 && rest.startsWith('"')) {
        int q = pos;
        // The closing quote must be the end of the line; text after it makes the line unknown.
        if (!readQuoted(t, &q, &name) || q != t.size()) return QByteArray();
    } else if (pieces.size() == 1 && !rest.isEmpty()) {
        // An unquoted name may not hold characters that would end or restructure it; such a line
        // is refused, not cut short.
        for (char c : rest)
            if (c == ' ' || c == '"' || c == '(' || c == ')' || c == '{' || uchar(c) < 0x20) return QByteArray();
        name = rest;
    } else {
        return QByteArray();
    }
    return attributes + ' ' + (nilDelimiter ? QByteArray("NIL") : quoteBytes(delimiter)) + ' ' + quoteBytes(name);
}

QList<QByteArray> GetMailIMAP::xlist(const QString& reference, const QString& pattern) {
    const bool announced = hasCapability(capabilities_, "XLIST");
    QList<QByteArray> entries;
    // Reference and pattern go out exactly as given, so any quoting they need is up to the caller.
    if (!command(announced ? QStringLiteral("XLIST") : QStringLiteral("LIST"), reference + QLatin1Char(' ') + pattern))
        return entries;
    // dovecot answers XLIST with "* LIST" lines.
    const QList<Untagged> replies = takeResponse("XLIST") + takeResponse("LIST");
    for (const Untagged& reply : replies) {
        const QByteArray entry = listEntry(reply.pieces);
        if (entry.isEmpty())
            log(0, QStringLiteral("Mailbox listing line of unknown shape skipped: ") + shown(reply.pieces.value(0)));
        else
            entries.append(entry);
    }
    // Replaces the raw pieces that takeResponse left there, so responseLines_ matches the returned
    // entries.
    responseLines_ = entries;
    return entries;
}
