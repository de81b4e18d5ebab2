#include "GetMailPOP3.h"

#include "GetMailListener.h"
#include <QSslSocket>

namespace {
// The trace of a long reply stops after this many bytes.
constexpr int kTracedReplyBytes = 512;

// A server's line as one log line: cut, control characters replaced.
QString shownLine(const QByteArray& line) {
    QString text = QString::fromUtf8(line.left(200));
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char('?');
    return text;
}
}  // namespace

GetMailPOP3::GetMailPOP3() {
    protocol_ = GetMailProtocolPop3;
}

GetMailPOP3::~GetMailPOP3() {
    abandonSession();
}

int GetMailPOP3::readResponse(bool multiLine) {
    if (!GetMail::readResponse(false)) {
        log(0, QStringLiteral("Bad!"));
        return 0;
    }
    if (response_.startsWith("+OK")) {
        status_ = QStringLiteral("+OK");
    } else if (response_.startsWith("-ERR")) {
        status_ = QStringLiteral("-ERR");
        return 0;
    } else {
        if (tracing()) log(2, QStringLiteral("Unknown response: ") + QString::fromUtf8(response_.left(200)));
        status_ = QStringLiteral("???");
        dropOutOfStep(QStringLiteral("\"%1\" is no POP3 status line").arg(shownLine(response_)));
        return 0;
    }
    if (!multiLine) return 1;
    responseLines_.clear();
    literal_.resize(0);
    qint64 counter = 0;
    for (;;) {
        const LineReader::Result ready = reader_.waitForReadable(timeouts_[GetMailTimeoutRead]);
        if (ready != LineReader::Ok) {
            quietEcho_ = false;
            log(0, QStringLiteral("Not ready to read data!"));
            if (ready == LineReader::TimedOut)
                dropOutOfStep(QStringLiteral("no reply within %1 ms").arg(timeouts_[GetMailTimeoutRead]));
            return 0;
        }
        if (counter > kTracedReplyBytes) quietEcho_ = true;
        if (!readLine()) {
            quietEcho_ = false;
            return 0;
        }
        if (lineBuffer_ == ".") {
            quietEcho_ = false;
            return 1;
        }
        const int unstuffed = lineBuffer_.startsWith("..") ? 1 : 0;
        if (collectBody_) {
            // One block with CR LF line ends, as an IMAP literal holds it: a
            // list of short lines would cost several times their bytes.
            literal_.append(lineBuffer_.constData() + unstuffed, lineBuffer_.size() - unstuffed);
            literal_.append("\r\n", 2);
        } else {
            responseLines_.append(unstuffed ? lineBuffer_.mid(1) : lineBuffer_);
        }
        counter += lineBuffer_.size() + 1;
        if (counter > kMaxReplyBytes) {
            quietEcho_ = false;
            log(0, QStringLiteral("Reply larger than %1 bytes refused").arg(kMaxReplyBytes));
            responseLines_.clear();
            literal_.resize(0);
            socket_->abort();
            return 0;
        }
    }
}

int GetMailPOP3::command(const QString& name, const QString& arguments, bool multiLine) {
    if (!drainRetrReplies() || strayReply()) return 0;
    return GetMail::command(name, arguments, multiLine);
}

bool GetMailPOP3::strayReply() {
    // Called with no reply due: a byte here answers an earlier command (a
    // late reply) or none, and would be read as the next command's reply.
    if (!socketConnected() || socket_->bytesAvailable() == 0) return false;
    dropOutOfStep(QStringLiteral("bytes arrived that answer no command"));
    return true;
}

bool GetMailPOP3::connect(const QString& server, int port, bool ssl) {
    // Replies due on an old link never come, and the server undid its DELEs.
    sentRetr_.clear();
    retrieved_.clear();
    pipelining_ = false;
    deletionHeld_ = false;
    for (Deletion& d : deletions_) d.done = false;
    if (!GetMail::connect(server, port, ssl)) return false;
    return state_ == GetMailConnected && readResponse(false) == 1;
}

int GetMailPOP3::user(const QString& login) {
    return command(QStringLiteral("USER"), login, false);
}

int GetMailPOP3::pass(const QString& password) {
    maskedCommand_ = QStringLiteral("PASS *****");
    const int r = command(QStringLiteral("PASS"), password, false);
    // Cleared at once, so that the mask covers this command alone.
    maskedCommand_.clear();
    return r;
}

int GetMailPOP3::retr(const QString& number) {
    return command(QStringLiteral("RETR"), number, true);
}

int GetMailPOP3::dele(const QString& number) {
    return command(QStringLiteral("DELE"), number, false);
}

int GetMailPOP3::quit() {
    // The result matters to doFinishSession: without +OK here no deletion counts as carried out.
    const int r = command(QStringLiteral("QUIT"), QString(), false);
    state_ = GetMailQuitSent;
    closeConnection();
    return r;
}

bool GetMailPOP3::list() {
    if (!command(QStringLiteral("LIST"), QString(), true)) return false;
    indexes_.clear();
    for (const QByteArray& line : responseLines_) {
        // A line such as "3 1200" gives the number 3; the size is not used. Only one to ten digits
        // are accepted, since the text goes into later commands as it stands.
        const QByteArray first = line.split(' ').value(0);
        bool number = !first.isEmpty() && first.size() <= 10;
        for (char c : first) number = number && c >= '0' && c <= '9';
        if (number)
            indexes_.append(QString::fromLatin1(first));
        else
            log(0, QStringLiteral("LIST line \"%1\" names no message number, skipped")
                       .arg(QString::fromUtf8(line.left(200))));
    }
    return true;
}

bool GetMailPOP3::login(const QString& userName, const QString& password) {
    status_.clear();
    if (user(userName) == 1 && pass(password) == 1) state_ = GetMailAuthenticated;
    if (state_ != GetMailAuthenticated) {
        // The server's reason, when it answered ("-ERR [AUTH] ..."); a lost
        // link has logged "Bad!" already.
        const bool answered = status_ == QLatin1String("-ERR") || status_ == QLatin1String("???");
        log(0, answered ? QStringLiteral("Could not login! ") + QString::fromUtf8(response_.left(200)).trimmed()
                        : QStringLiteral("Could not login!"));
        return false;
    }
    capa();
    return relist();
}

// Returns 1 with the ids by message number, -1 when the server refuses UIDL, and 0 when the reply
// failed otherwise.
int GetMailPOP3::uniqueIds(QHash<QString, QByteArray>* ids) {
    ids->clear();
    // Cleared so that an -ERR left by an earlier command is not taken for a refusal of UIDL.
    status_.clear();
    if (command(QStringLiteral("UIDL"), QString(), true) != 1) return status_ == QLatin1String("-ERR") ? -1 : 0;
    for (const QByteArray& line : responseLines_) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() == 2) ids->insert(QString::fromLatin1(words[0]), words[1]);
    }
    responseLines_.clear();
    return 1;
}

bool GetMailPOP3::relist() {
    // The first session lists later, in listMails.
    if (!listed_) return true;
    bool due = false;
    for (const Deletion& d : deletions_) due = due || (!d.done && !d.uid.isEmpty());
    if (indexes_.isEmpty() && !due) return true;
    QHash<QString, QByteArray> ids;
    const int listedNow = noUniqueIds_ ? -1 : uniqueIds(&ids);
    if (listedNow == 0) return false;
    if (listedNow < 0) {
        if (!numbersUnsure_)
            log(LogInfo, QStringLiteral("GetMail: the server lists no unique ids: after this reconnect the mails are "
                                        "read by their first numbers, which may name other mails by now%1")
                             .arg(action_ == 1 || postAction_ == 2 ? QStringLiteral(", and none is deleted any more")
                                                                   : QString()));
        numbersUnsure_ = true;
        return true;
    }
    QHash<QByteArray, QString> numberOf;
    for (auto it = ids.cbegin(); it != ids.cend(); ++it) numberOf.insert(it.value(), it.key());
    QStringList still;
    for (const QString& before : qAsConst(indexes_)) {
        const QString now = numberOf.value(listedIds_.value(before));
        if (!now.isEmpty()) still.append(now);
    }
    if (still.size() < indexes_.size())
        log(LogInfo, QStringLiteral("GetMail: %1 mails listed before are no longer on the server, skipped")
                         .arg(indexes_.size() - still.size()));
    indexes_ = still;
    listedIds_ = ids;
    return redoDeletions(numberOf);
}

bool GetMailPOP3::redoDeletions(const QHash<QByteArray, QString>& numberOf) {
    for (int i = 0; i < deletions_.size();) {
        Deletion& d = deletions_[i];
        if (d.done || d.uid.isEmpty()) {
            ++i;
            continue;
        }
        const QString number = numberOf.value(d.uid);
        if (!number.isEmpty()) {
            status_.clear();
            if (dele(number) == 1) {
                d.number = number;
                d.done = true;
                ++i;
                continue;
            }
            if (status_ != QLatin1String("-ERR")) return false;
        }
        // Gone from the server already, or the DELE refused: not tried again.
        deletions_.removeAt(i);
    }
    return true;
}

int GetMailPOP3::deletionsDone() const {
    int n = 0;
    for (const Deletion& d : deletions_) n += d.done;
    return n;
}

bool GetMailPOP3::capa() {
    pipelining_ = false;
    // A server without CAPA answers -ERR: then one command at a time.
    if (command(QStringLiteral("CAPA"), QString(), true) != 1) return false;
    for (const QByteArray& line : responseLines_)
        if (line.trimmed().compare("PIPELINING", Qt::CaseInsensitive) == 0) pipelining_ = true;
    responseLines_.clear();
    return true;
}

bool GetMailPOP3::sendRetr(const QString& number) {
    if (sentRetr_.isEmpty() && strayReply()) return false;
    const QString line = QStringLiteral("RETR ") + number;
    if (tracing()) log(2, QStringLiteral("> ") + line);
    if (!writeLine(line)) return false;
    sentRetr_.append(number);
    return true;
}

// Reads the reply to the oldest RETR; sentRetr_ must not be empty. The result is stored even on
// failure. False means that the position in the stream is lost, and callers then drop the whole
// queue.
bool GetMailPOP3::readRetrReply() {
    const QString number = sentRetr_.takeFirst();
    collectBody_ = true;
    Retrieved& got = retrieved_[number];
    got.result = readResponse(true);
    collectBody_ = false;
    got.body = literal_;
    // Letting go of the buffer leaves the body to retrieved_ alone, so the next reply starts a new
    // one without copying this mail.
    literal_ = QByteArray();
    // A -ERR has no body: the next reply starts right after it.
    return got.result == 1 || status_ == QLatin1String("-ERR");
}

bool GetMailPOP3::drainRetrReplies() {
    while (!sentRetr_.isEmpty()) {
        if (!readRetrReply()) {
            sentRetr_.clear();
            return false;
        }
    }
    return true;
}

bool GetMailPOP3::fetchMail(const QString& index) {
    if (pipelining_) {
        if (!retrieved_.contains(index) && !sentRetr_.contains(index) && !sendRetr(index)) return false;
        // The next mail's RETR goes out before this reply is read.
        if (indexes_.size() >= 2 && indexes_.last() == index) {
            const QString& next = indexes_.at(indexes_.size() - 2);
            if (!retrieved_.contains(next) && !sentRetr_.contains(next)) sendRetr(next);
        }
        // Replies to other mails that come first are kept for their own calls. Emptying the queue
        // on failure ends the loop.
        while (!retrieved_.contains(index) && !sentRetr_.isEmpty()) {
            if (!readRetrReply()) sentRetr_.clear();
        }
        const Retrieved got = retrieved_.take(index);
        if (got.result != 1) return false;
        // Text, literal, text: the pieces of an IMAP reply, which is why the body is parsed as
        // IMAP.
        responseLines_ = {QByteArray(), got.body, QByteArray()};
        return parseMail(GetMailProtocolImap);
    }
    collectBody_ = true;
    const int r = retr(index);
    collectBody_ = false;
    if (r != 1) {
        literal_.resize(0);
        return false;
    }
    responseLines_ = {QByteArray(), literal_, QByteArray()};
    literal_ = QByteArray();
    literal_.reserve(1024 * 1024);
    return parseMail(GetMailProtocolImap);
}

bool GetMailPOP3::deleteMail(const QString& index) {
    // Named by this session's id of the number: that of the mail just read.
    const QByteArray uid = listedIds_.value(index);
    if (action_ == 0) {
        // A read run: held until the mail was taken (lastMailTaken).
        heldDeletion_ = Deletion{index, uid, false};
        deletionHeld_ = true;
        return true;
    }
    return sendDeletion(index, uid);
}

void GetMailPOP3::lastMailTaken() {
    if (!deletionHeld_) return;
    deletionHeld_ = false;
    sendDeletion(heldDeletion_.number, heldDeletion_.uid);
}

bool GetMailPOP3::sendDeletion(const QString& number, const QByteArray& uid) {
    // After a reconnect without ids the number may name another mail: the
    // mail stays, and the end of the session counts it.
    if (numbersUnsure_) {
        deletions_.append(Deletion{number, QByteArray(), false});
        return false;
    }
    deletions_.append(Deletion{number, uid, false});
    // On a lost link the DELE waits for the next session's UIDL.
    if (!socketConnected()) return false;
    status_.clear();
    if (dele(number) == 1) {
        deletions_.last().done = true;
        return true;
    }
    // A refused DELE is not tried again; one lost with the link (or with a
    // reply out of step) is sent again in the next session.
    if (status_ == QLatin1String("-ERR")) deletions_.removeLast();
    return false;
}

bool GetMailPOP3::listMails() {
    if (!list()) return false;
    listedIds_.clear();
    const int ids = uniqueIds(&listedIds_);
    if (ids == 0) {
        indexes_.clear();  // listed again in the next session
        return false;
    }
    noUniqueIds_ = ids < 0;
    return true;
}

int GetMailPOP3::purgeMails() {
    return processNextMail();
}

bool GetMailPOP3::doFinishSession() {
    lastMailTaken();
    bool quitSent = false;
    bool quitConfirmed = false;
    bool unsecured = false;
    if (state_ != GetMailDisconnected && socketConnected()) {
        unsecured = deletionsDone() > 0 && listener && !listener->secureHandedOutMails();
        quitSent = !unsecured;
        if (quitSent) quitConfirmed = quit() == 1;
    }
    closeConnection();
    const int done = deletionsDone();
    const int left = quitConfirmed ? deletions_.size() - done : deletions_.size();
    if (quitConfirmed) removedCount_ += done;
    if (left > 0) {
        QString why;
        if (quitConfirmed)
            why = QStringLiteral("the server lists no unique ids, so after a reconnect their DELE was not sent (the "
                                 "message numbers may name other mails by then)");
        else
            why = QStringLiteral("%1, and POP3 removes the mails marked with DELE only at QUIT")
                      .arg(unsecured  ? QStringLiteral("the rows of their mails could not be put on disk, so QUIT "
                                                       "was not sent")
                           : quitSent ? QStringLiteral("the server did not confirm QUIT")
                                      : QStringLiteral("the connection ended before QUIT"));
        log(LogError, QStringLiteral("GetMail: %1 mails may still be on the server: %2").arg(left).arg(why));
    } else if (action_ == 0 && postAction_ == 2) {
        reportEarlyEnd(QStringLiteral("%1 are deleted").arg(removedCount_));
    }
    deletions_.clear();
    return left == 0;
}

void GetMailPOP3::doAbandonSession() {
    deletionHeld_ = false;
    if (!deletions_.isEmpty())
        log(LogError, QStringLiteral("GetMail: the run was stopped: %1 mails marked for deletion stay on the server "
                                     "(no QUIT sent)")
                          .arg(deletions_.size()));
    deletions_.clear();
    closeConnection();
}
