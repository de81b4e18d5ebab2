#include "GetMailPOP3.h"

#include <QSslSocket>

namespace {
// The trace of a long reply stops after this many bytes.
constexpr int kTracedReplyBytes = 512;
}  // namespace

GetMailPOP3::GetMailPOP3() {
    protocol_ = GetMailProtocolPop3;
}

GetMailPOP3::~GetMailPOP3() {
    disconnect();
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
        return 0;
    }
    if (!multiLine) return 1;
    responseLines_.clear();
    literal_.resize(0);
    qint64 counter = 0;
    for (;;) {
        if (reader_.waitForReadable(timeouts_[GetMailTimeoutRead]) != LineReader::Ok) {
            quietEcho_ = false;
            log(0, QStringLiteral("Not ready to read data!"));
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
    if (!drainRetrReplies()) return 0;
    return GetMail::command(name, arguments, multiLine);
}

bool GetMailPOP3::connect(const QString& server, int port, bool ssl) {
    // Replies due on an old link never come.
    sentRetr_.clear();
    retrieved_.clear();
    pipelining_ = false;
    if (!GetMail::connect(server, port, ssl)) return false;
    return state_ == GetMailConnected && readResponse(false) == 1;
}

int GetMailPOP3::user(const QString& login) {
    return command(QStringLiteral("USER"), login, false);
}

int GetMailPOP3::pass(const QString& password) {
    maskedCommand_ = QStringLiteral("PASS *****");
    const int r = command(QStringLiteral("PASS"), password, false);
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
    const int r = command(QStringLiteral("QUIT"), QString(), false);
    state_ = GetMailQuitSent;
    closeConnection();
    return r;
}

bool GetMailPOP3::list() {
    if (!command(QStringLiteral("LIST"), QString(), true)) return false;
    indexes_.clear();
    for (const QByteArray& line : responseLines_) {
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
    if (user(userName) == 1 && pass(password) == 1) state_ = GetMailAuthenticated;
    if (state_ != GetMailAuthenticated) {
        log(0, QStringLiteral("Could not login!"));
        return false;
    }
    capa();
    return true;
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
    const QString line = QStringLiteral("RETR ") + number;
    if (tracing()) log(2, QStringLiteral("> ") + line);
    if (!writeLine(line)) return false;
    sentRetr_.append(number);
    return true;
}

bool GetMailPOP3::readRetrReply() {
    const QString number = sentRetr_.takeFirst();
    collectBody_ = true;
    Retrieved& got = retrieved_[number];
    got.result = readResponse(true);
    collectBody_ = false;
    got.body = literal_;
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
        while (!retrieved_.contains(index) && !sentRetr_.isEmpty()) {
            if (!readRetrReply()) sentRetr_.clear();
        }
        const Retrieved got = retrieved_.take(index);
        if (got.result != 1) return false;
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
    return dele(index) == 1;
}

bool GetMailPOP3::listMails() {
    return list();
}

int GetMailPOP3::purgeMails() {
    return processNextMail();
}

bool GetMailPOP3::disconnect() {
    if (state_ != GetMailDisconnected && socketConnected()) quit();
    return closeConnection();
}
