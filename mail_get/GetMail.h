#pragma once

#include "GetMailProtocol.h"
#include "GetMailState.h"
#include "GetMailTimeoutIndex.h"
#include "LineReader.h"
#include "MailDecoder.h"
#include "MailRecord.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class GetMailListener;
class QAbstractSocket;

// The mail-retrieval client: one connection to a POP3 or IMAP server (plain,
// or TLS from the first byte), the session, the reconnect budget, the message
// numbers still to process and the last fetched mail. nextMail hands the
// owner one mail (or one purge pass) per call; the protocol commands are the
// virtual operations of GetMailIMAP and GetMailPOP3. The client reports only
// through its listener and is used by one thread at a time.
//
// A mail handed out counts as taken (its row is out) once the owner asks
// for the next one or finishes the session; until then nothing the server
// would keep is done to it: an IMAP flag and a POP3 DELE go out only then
// (a purge run, which gives no rows, deletes at once).
class GetMail {
public:
    // Largest reply line taken; a longer one fails the command.
    static constexpr int kMaxLineBytes = 8 * 1024 * 1024;

    GetMail();
    virtual ~GetMail();
    GetMail(const GetMail&) = delete;
    GetMail& operator=(const GetMail&) = delete;

    // Not owned; set before anything talks to the server.
    GetMailListener* listener = nullptr;

    // A connect and a TLS handshake also end when this state leaves
    // GlobalParameters::Running (null: only the listener stops them).
    void setRunState(const std::atomic<int>* runState) { runState_ = runState; }

    bool setTimeout(int index, int milliseconds);
    // Stores the parameters; makes no folder (the decoder makes a folder when
    // it saves the first file into it) and does not touch the connection.
    void setParameters(const QString& server, int port, bool ssl, const QString& login, const QString& password,
                       const QString& mailbox, int action, int postAction, bool deleteSeenOnly, bool getUnseenOnly,
                       int olderThanDays, int contentFlags, int reconnectWait, int maxRetry,
                       const QString& imageFolder, const QString& attachmentFolder);

    // 0 failure or stop, 1 all done, 2 one mail (read run) or one purge pass
    // done; after 2 of a read run `mail()` holds the mail. A call says the
    // mail handed out before was taken.
    int nextMail(int action);
    bool closeConnection();

    // Ends the session of a run that is over, all its mails read or ended
    // by a failure of its own, the last mail handed out taken: what the
    // post-actions of the mails handed out still need from the server is
    // done and confirmed (IMAP: the flags, EXPUNGE, LOGOUT; POP3: QUIT, at
    // which the server removes the mails marked with DELE), then the link
    // closes. False when the server did not confirm it: an error line then
    // says how many mails may still be on the server and why.
    bool finishSession();
    // Ends the session of a run stopped from outside: the link is dropped
    // without a goodbye, so nothing is expunged and a POP3 server undoes its
    // DELEs (the rows of those mails may not have been written), and the
    // mail handed out last, not taken, gets no IMAP flag; an error line says
    // what stays undone.
    void abandonSession();
    // Either of the two ends the session, once: a further call (the owner's
    // close, the destructor) does nothing, and finishSession gives again
    // what it gave first (false after abandonSession: nothing was
    // confirmed), until the next connect opens a new session.

    // finishSession, then the link closes. A client destroyed with its
    // session not ended abandons it: only its owner's finishSession commits.
    bool disconnect();

    // Protocol operations; the bases do nothing useful.
    virtual int readResponse(bool multiLine);
    virtual int command(const QString& name, const QString& arguments, bool multiLine);
    virtual bool connect(const QString& server, int port, bool ssl);
    virtual bool login(const QString& user, const QString& password);
    virtual bool selectMailbox(const QString& name);
    virtual bool fetchMail(const QString& index);
    virtual bool deleteMail(const QString& index);
    virtual bool listMails();
    virtual int purgeMails();

    const MailRecord& mail() const { return mail_; }
    int state() const { return state_; }
    GetMailProtocol protocol() const { return protocol_; }
    const QStringList& indexes() const { return indexes_; }
    int listedCount() const { return listedCount_; }
    const QString& status() const { return status_; }
    const QList<QByteArray>& responseLines() const { return responseLines_; }
    int timeout(int index) const { return timeouts_[index]; }
    MailDecoder& decoder() { return decoder_; }

protected:
    // Log levels; those below verbosity_ reach the listener.
    enum { LogError = 0, LogInfo = 1, LogTrace = 2 };
    void log(int level, const QString& text);
    bool tracing() const { return verbosity_ > LogTrace; }
    bool aborted();
    bool openSocket();
    // One line into lineBuffer_ (CR LF removed).
    bool readLine();
    bool writeLine(const QString& line);
    // Exactly n bytes into literal_.
    bool getBytes(qint64 n);
    bool parseMail() { return parseMail(protocol_); }
    // With the layout of the reply lines given: element 1 the whole mail
    // (IMAP), or one element per line (POP3).
    bool parseMail(GetMailProtocol layout);
    int ensureSession();
    int processNextMail();
    // The protocol's end of a session, for finishSession and abandonSession
    // (each runs once per session): the bases only close the link.
    virtual bool doFinishSession();
    virtual void doAbandonSession();
    // The mail handed out last was taken: what its post-action holds back
    // until then may go to the server now.
    virtual void lastMailTaken() {}
    bool reconnect(int& budget);
    bool socketConnected() const;
    // A time-out, or a reply that answers no command sent, leaves the link
    // out of step: whatever comes next on it may belong to an earlier
    // command. The socket is dropped and never read again; the mail being
    // read is read again in the next session.
    void dropOutOfStep(const QString& why);
    // What finishSession says when the run ended before its last mail:
    // what was done for the mails read before (`done`, e.g. "2 deleted").
    void reportEarlyEnd(const QString& done);

    // Set by fetchMail when the server answered that the message is gone.
    bool vanished_ = false;
    // Set by dropOutOfStep, cleared by connect.
    bool outOfStep_ = false;
    // Set once the run's listing is done: the mails it named are read and
    // no later session lists the mailbox again (that would read again the
    // mails read before, or read mails that came after the listing).
    bool listed_ = false;
    // Set when a fetched mail could not be decoded or saved whole: the same
    // bytes would fail again, so the run stops without a reconnect.
    bool mailRefused_ = false;
    // Set when finishSession or abandonSession ended the session, with what
    // finishSession gives from then on; cleared by connect.
    bool sessionEnded_ = false;
    bool sessionConfirmed_ = false;
    // Mails handed out by nextMail in this run.
    int readCount_ = 0;
    int verbosity_ = LogTrace;
    bool quietEcho_ = false;
    GetMailProtocol protocol_ = GetMailProtocolBase;
    int listedCount_ = -1;
    // Mails of the run flagged \Deleted and not yet expunged; only IMAP
    // reads it (POP3 keeps its list of DELEs). Flags outlive the session,
    // unlike POP3's DELE: the mails flagged on a lost link still want their
    // EXPUNGE, so a reconnect keeps the count.
    int deletedCount_ = 0;
    QDate today_;
    // The link in use, made anew for every session (a QSslSocket refuses a
    // second handshake): a plain TCP socket without TLS (no TLS layer to
    // pass every byte through), a QSslSocket with the SSL configuration the
    // client was made with.
    QAbstractSocket* socket_ = nullptr;
    std::unique_ptr<QAbstractSocket> link_;
    QSslConfiguration tlsConfiguration_;
    bool linkEncrypted() const;
    LineReader reader_;
    int state_ = GetMailDisconnected;
    QString maskedCommand_;

    QString server_;
    int port_ = 0;
    bool useSsl_ = false;
    QString login_;
    QString password_;
    QString mailbox_;
    int action_ = 0;
    int postAction_ = 0;
    bool deleteSeenOnly_ = false;
    bool getUnseenOnly_ = false;
    int olderThanDays_ = 0;
    int contentFlags_ = 3;
    QString imageFolder_;
    QString attachmentFolder_;
    int timeouts_[GetMailTimeoutCount];
    int reconnectWait_ = 5;
    int maxRetry_ = 5;

    QByteArray response_;
    QString status_;
    QList<QByteArray> responseLines_;
    QByteArray literal_;
    QByteArray lineBuffer_;
    QStringList indexes_;
    MailRecord mail_;
    MailDecoder decoder_;
    const std::atomic<int>* runState_ = nullptr;
};
