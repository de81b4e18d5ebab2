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

bool GetMailPOP3::connect(const QString& server, int port, bool ssl) {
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
    if (state_ != GetMailAuthenticated) log(0, QStringLiteral("Could not login!"));
    return state_ == GetMailAuthenticated;
}

bool GetMailPOP3::fetchMail(const QString& index) {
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
