#include "GetMail.h"

#include "GetMailListener.h"
#include "HostLookup.h"

#include <QDebug>
#include <QSslSocket>
#include <QTcpSocket>

namespace {
constexpr int kDefaultTimeoutMs = 15000;
constexpr int kReservedLiteralBytes = 1024 * 1024;
constexpr int kReservedLineBytes = 2048;
}  // namespace

// The plain socket made here never connects: openSocket replaces it. It keeps socket_ from being
// null, so closeConnection and socketConnected work before the first connect.
GetMail::GetMail() : link_(new QTcpSocket), tlsConfiguration_(QSslConfiguration::defaultConfiguration()) {
    for (int& t : timeouts_) t = kDefaultTimeoutMs;
    tlsConfiguration_.setProtocol(QSsl::SecureProtocols);
    tlsConfiguration_.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket_ = link_.get();
    reader_.setSocket(socket_);
    reader_.setMaxLineBytes(kMaxLineBytes);
    reader_.setStopCheck([this] { return aborted(); });
    literal_.reserve(kReservedLiteralBytes);
    lineBuffer_.reserve(kReservedLineBytes);
    today_ = QDate::currentDate();
    setParameters(QString(), 0, false, QString(), QString(), QStringLiteral("INBOX"), 0, 0, false, false, 0, 3, 5, 5,
                  QStringLiteral("images"), QStringLiteral("attachments"));
}

// Virtual calls no longer reach a subclass here, so this only closes the link; a protocol with a
// goodbye to send must end its session in its own destructor.
GetMail::~GetMail() {
    closeConnection();
}

void GetMail::log(int level, const QString& text) {
    // With the default verbosity_ of 2, errors (0) and information (1) pass and traces (2) are
    // dropped.
    if (level >= verbosity_) return;
    if (listener)
        listener->log(level, text);
    else
        qDebug().noquote() << text;
}

bool GetMail::aborted() {
    return listener && listener->isAborted();
}

bool GetMail::setTimeout(int index, int milliseconds) {
    if (index < 0 || index >= GetMailTimeoutCount) {
        log(0, QStringLiteral("GetMail:setTimeout - Invalid parameter!"));
        return false;
    }
    timeouts_[index] = milliseconds;
    return true;
}

void GetMail::setParameters(const QString& server, int port, bool ssl, const QString& login, const QString& password,
                            const QString& mailbox, int action, int postAction, bool deleteSeenOnly,
                            bool getUnseenOnly, int olderThanDays, int contentFlags, int reconnectWait, int maxRetry,
                            const QString& imageFolder, const QString& attachmentFolder) {
    server_ = server;
    port_ = port;
    useSsl_ = ssl;
    login_ = login;
    password_ = password;
    mailbox_ = mailbox;
    action_ = action;
    postAction_ = postAction;
    deleteSeenOnly_ = deleteSeenOnly;
    getUnseenOnly_ = getUnseenOnly;
    olderThanDays_ = olderThanDays;
    contentFlags_ = contentFlags;
    reconnectWait_ = reconnectWait;
    maxRetry_ = maxRetry;
    imageFolder_ = imageFolder;
    attachmentFolder_ = attachmentFolder;
    // The listener may still be null or change after this call; connect and parseMail hand it to
    // the decoder again.
    decoder_.setListener(listener);
    decoder_.setVerbosity(verbosity_);
    decoder_.setContentFlags(contentFlags);
    decoder_.setFolders(imageFolder, attachmentFolder);
}

bool GetMail::socketConnected() const {
    return socket_->state() == QAbstractSocket::ConnectedState;
}

void GetMail::dropOutOfStep(const QString& why) {
    if (!socketConnected()) return;
    log(LogError, QStringLiteral("GetMail: %1: the connection is dropped").arg(why));
    outOfStep_ = true;
    socket_->abort();
}

bool GetMail::linkEncrypted() const {
    const QSslSocket* tls = qobject_cast<const QSslSocket*>(socket_);
    return tls && tls->isEncrypted();
}

bool GetMail::openSocket() {
    state_ = GetMailDisconnected;
    socket_->abort();
    if (useSsl_) {
        auto tls = std::make_unique<QSslSocket>();
        tls->setSslConfiguration(tlsConfiguration_);
        link_ = std::move(tls);
    } else {
        link_ = std::make_unique<QTcpSocket>();
    }
    // The assignment above destroyed the previous socket, so both raw pointers to it must be
    // renewed before anything is read or written.
    socket_ = link_.get();
    reader_.setSocket(socket_);
    if (tracing()) log(2, QStringLiteral("Connecting ... "));
    QString error;
    HostLookup::Failure failure = HostLookup::NoFailure;
    // The connect and the handshake each get their own time-out; the
    // certificate is checked, never ignored.
    const int connectMs = useSsl_ ? qMax(timeouts_[GetMailTimeoutConnect], timeouts_[GetMailTimeoutHandshake])
                                  : timeouts_[GetMailTimeoutConnect];
    if (!HostLookup::connectSocket(socket_, server_, quint16(port_), connectMs,
                                   useSsl_ ? HostLookup::Tls : HostLookup::Plain, &error, runState_, &failure)) {
        log(0, QStringLiteral("FAIL: ") + error);
        return false;
    }
    // The clients send a command while another's reply is still coming
    // (a FETCH or RETR ahead, a STORE): Nagle would hold it for an ACK.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (tracing()) log(2, QStringLiteral("OK"));
    state_ = GetMailConnected;
    return true;
}

bool GetMail::connect(const QString& server, int port, bool ssl) {
    server_ = server;
    port_ = port;
    useSsl_ = ssl;
    state_ = GetMailDisconnected;
    sessionEnded_ = false;
    outOfStep_ = false;
    quietEcho_ = false;
    listedCount_ = -1;
    today_ = QDate::currentDate();
    decoder_.setListener(listener);
    return openSocket();
}

bool GetMail::readLine() {
    const LineReader::Result r = reader_.readLine(&lineBuffer_, timeouts_[GetMailTimeoutRead]);
    if (r != LineReader::Ok) {
        if (r == LineReader::TooLong)
            log(0, QStringLiteral("Reply line longer than %1 bytes, connection dropped").arg(kMaxLineBytes));
        if (r == LineReader::TooLong) socket_->abort();
        if (r == LineReader::TimedOut)
            dropOutOfStep(QStringLiteral("no reply within %1 ms").arg(timeouts_[GetMailTimeoutRead]));
        return false;
    }
    // Strip any further line ends before the CR LF.
    while (lineBuffer_.endsWith('\r') || lineBuffer_.endsWith('\n')) lineBuffer_.chop(1);
    if (!quietEcho_ && tracing()) log(2, QStringLiteral("  ") + QString::fromUtf8(lineBuffer_));
    return true;
}

bool GetMail::writeLine(const QString& line) {
    if (aborted()) return false;
    const LineReader::Result r = reader_.write(line.toUtf8() + "\r\n", timeouts_[GetMailTimeoutWrite]);
    if (r == LineReader::TimedOut)
        dropOutOfStep(QStringLiteral("a command not sent within %1 ms").arg(timeouts_[GetMailTimeoutWrite]));
    return r == LineReader::Ok;
}

bool GetMail::getBytes(qint64 n) {
    literal_.resize(0);
    if (n < 1) return true;
    const LineReader::Result r = reader_.readBytes(&literal_, n, timeouts_[GetMailTimeoutRead]);
    if (r != LineReader::Ok) {
        if (tracing()) log(2, QStringLiteral("ERROR getBytes!!!!"));
        if (r == LineReader::TimedOut)
            dropOutOfStep(QStringLiteral("no reply within %1 ms").arg(timeouts_[GetMailTimeoutRead]));
        return false;
    }
    return true;
}

int GetMail::readResponse(bool) {
    if (aborted()) return 0;
    if (!readLine()) return 0;
    response_ = lineBuffer_;
    return 1;
}

int GetMail::command(const QString& name, const QString& arguments, bool multiLine) {
    const QString line = arguments.isEmpty() ? name : name + QLatin1Char(' ') + arguments;
    // A command that carries a password sets maskedCommand_, which is traced in its place. It is
    // cleared at once so that it covers this one command only.
    if (tracing()) log(2, QStringLiteral("> ") + (maskedCommand_.isEmpty() ? line : maskedCommand_));
    maskedCommand_.clear();
    writeLine(line);
    return readResponse(multiLine);
}

// Whatever it returns, state_ ends as disconnected, which is what makes ensureSession connect
// again. False means the link did not close in time and was cut off.
bool GetMail::closeConnection() {
    if (state_ == GetMailDisconnected && socket_->state() == QAbstractSocket::UnconnectedState) return true;
    if (tracing()) log(2, QStringLiteral("Disconnecting ... "));
    socket_->disconnectFromHost();
    // disconnectFromHost can finish at once when nothing is left to write, and waitForDisconnected
    // fails on a socket that is already unconnected, so the state is tested first.
    if (socket_->state() == QAbstractSocket::UnconnectedState ||
        socket_->waitForDisconnected(timeouts_[GetMailTimeoutClose])) {
        state_ = GetMailDisconnected;
        if (tracing()) log(2, QStringLiteral("OK"));
        return true;
    }
    if (tracing()) log(2, QStringLiteral("FAIL: ") + socket_->errorString());
    socket_->abort();
    state_ = GetMailDisconnected;
    return false;
}

bool GetMail::disconnect() {
    finishSession();
    return closeConnection();
}

bool GetMail::finishSession() {
    // The flag is also false before the first connect, so doFinishSession can run with no link
    // ever opened and has to cope with that.
    if (!sessionEnded_) {
        sessionEnded_ = true;
        sessionConfirmed_ = doFinishSession();
    }
    return sessionConfirmed_;
}

void GetMail::abandonSession() {
    if (sessionEnded_) return;
    sessionEnded_ = true;
    sessionConfirmed_ = false;
    doAbandonSession();
}

bool GetMail::doFinishSession() {
    closeConnection();
    return true;
}

void GetMail::doAbandonSession() {
    closeConnection();
}

void GetMail::reportEarlyEnd(const QString& done) {
    // Numbers left in indexes_ are the sign of an early end; a run that read them all, or none,
    // has nothing to report.
    if (indexes_.isEmpty() || readCount_ == 0) return;
    log(LogInfo, QStringLiteral("GetMail: the run ended before its last mail; of the %1 mails read before, %2")
                     .arg(readCount_)
                     .arg(done));
}

bool GetMail::login(const QString&, const QString&) {
    return state_ == GetMailAuthenticated;
}

bool GetMail::selectMailbox(const QString&) {
    return true;
}

bool GetMail::fetchMail(const QString&) {
    return false;
}

bool GetMail::deleteMail(const QString&) {
    return true;
}

bool GetMail::listMails() {
    return true;
}

int GetMail::purgeMails() {
    return 1;
}

bool GetMail::parseMail(GetMailProtocol layout) {
    decoder_.setListener(listener);
    mailRefused_ = !decoder_.parseMail(responseLines_, layout, mail_);
    return !mailRefused_;
}

int GetMail::ensureSession() {
    if (state_ != GetMailDisconnected) return 1;
    auto progress = [this](const char* text) {
        if (listener) listener->progress(0, QString::fromLatin1(text));
    };
    progress("Initializing ...");
    if (!connect(server_, port_, useSsl_)) return 0;
    progress("Logging in ...");
    if (!login(login_, password_)) return 0;
    progress("Selecting mailbox ...");
    if (!selectMailbox(mailbox_)) return 0;
    if (!indexes_.isEmpty() || listed_) return 2;
    progress("Listing mails ...");
    if (!listMails()) return 0;
    listed_ = true;
    progress(action_ == 1 ? "Deleting mails ..." : "Reading mails ...");
    listedCount_ = indexes_.size();
    return 2;
}

int GetMail::nextMail(int action) {
    if (aborted()) return 0;
    lastMailTaken();
    action_ = action;
    int budget = maxRetry_;
    int r = 0;
    for (;;) {
        mailRefused_ = false;
        // A link dropped since (a post-action of the mail taken went out of
        // step) is set up anew before the next mail.
        if (ensureSession() != 0 && socketConnected()) {
            if (listedCount_ > 0 && listener) {
                const double p = ((listedCount_ - indexes_.size()) + 0.5) * 100.0 / listedCount_ + 0.5;
                listener->progress(int(p), QString());
            }
            r = action_ == 1 ? purgeMails() : processNextMail();
        }
        if (aborted()) return 0;
        if (r == 0 && mailRefused_) {
            log(LogError,
                QStringLiteral("GetMail: message %1 could not be decoded or saved; the run stops without a retry")
                    .arg(indexes_.value(indexes_.size() - 1)));
            return 0;
        }
        if (r != 0) break;
        if (!reconnect(budget)) return 0;
    }
    if (r == 1 && listener) listener->progress(100, QStringLiteral("GetMail: All done!"));
    return r;
}

int GetMail::processNextMail() {
    // The normal end of a read run.
    if (indexes_.isEmpty()) {
        log(LogInfo, QStringLiteral("No more indices!"));
        return 1;
    }
    QString n = indexes_.last();
    for (;;) {
        vanished_ = false;
        if (fetchMail(n)) break;
        if (!vanished_) return 0;
        // Expunged by another client since the listing: nothing to read.
        log(0, QStringLiteral("Message %1 is no longer on the server, skipped").arg(n));
        indexes_.removeLast();
        if (indexes_.isEmpty()) {
            log(LogInfo, QStringLiteral("No more indices!"));
            return 1;
        }
        n = indexes_.last();
    }
    // Removed only now, so that a fetch that failed is tried again with the same number after the
    // reconnect.
    indexes_.removeLast();
    if (postAction_ == 2 || action_ == 1) {
        bool remove = true;
        if (olderThanDays_ > 0) {
            // Without a valid date the age is unknown, and the mail is kept.
            if (!mail_.date.isValid()) {
                log(0, QStringLiteral("Invalid or empty date!"));
                remove = false;
            } else {
                // Counted in days up to the day the session began: with olderThanDays_ 7, a mail 7
                // days old is removed and one 6 days old stays.
                const qint64 d = mail_.date.daysTo(today_);
                remove = d >= olderThanDays_;
                if (remove && tracing()) log(2, QStringLiteral("Deleting message %1 that is %2 days old").arg(n).arg(d));
            }
        }
        if (remove && deleteMail(n)) ++deletedCount_;
    }
    ++readCount_;
    return 2;
}

bool GetMail::reconnect(int& budget) {
    if (socketConnected() || outOfStep_) {
        log(0, QStringLiteral("GetMail: Error..."));
        closeConnection();
    } else {
        log(0, QStringLiteral("GetMail: Lost connection ... %1 retries left").arg(budget));
        if (!closeConnection()) return false;
    }
    --budget;
    if (budget != 0) {
        log(0, QStringLiteral("GetMail: Reconnecting in %1 sec, %2 retries left").arg(reconnectWait_).arg(budget));
        return listener ? listener->sleep(reconnectWait_ * 1000) : true;
    }
    log(0, QStringLiteral("GetMail: Exhausted the number of retries, aborting"));
    return false;
}
