#pragma once

#include "GetMail.h"

#include <QHash>

// The POP3 client: USER and PASS, LIST, RETR, DELE, QUIT. TLS only from the
// first byte. Message numbers hold for one session only, so every run also
// lists the unique ids (UIDL). After a reconnect the ids are listed again:
// the mails still to read are found by their ids under their new numbers
// (those gone are skipped; mails that came after the run's first listing
// are left for the next run), and the DELEs of a session lost before its
// QUIT are sent again, each to the mail that still has its id. A server
// without UIDL gets no DELE after a reconnect: its numbers may name other
// mails by then.
//
// A read run sends the DELE of a mail only once the mail was taken (its row
// is out), to the id of the mail its RETR gave.
//
// When the server announces PIPELINING (CAPA after the log-in), the RETR of
// the next mail goes out before the current reply is read; every other
// command first reads the replies still due, so replies never mix.
class GetMailPOP3 : public GetMail {
public:
    // Largest multi-line reply (a mail) taken whole.
    static constexpr qint64 kMaxReplyBytes = MailDecoder::kDefaultMaxMailBytes;

    GetMailPOP3();
    ~GetMailPOP3() override;

    int readResponse(bool multiLine) override;
    int command(const QString& name, const QString& arguments, bool multiLine) override;
    bool connect(const QString& server, int port, bool ssl) override;
    bool login(const QString& user, const QString& password) override;
    bool fetchMail(const QString& index) override;
    bool deleteMail(const QString& index) override;
    bool listMails() override;
    int purgeMails() override;

    int user(const QString& login);
    int pass(const QString& password);
    int retr(const QString& number);
    int dele(const QString& number);
    int quit();
    bool list();
    // CAPA; sets whether RETRs may be sent ahead.
    bool capa();
    bool pipelining() const { return pipelining_; }

private:
    bool doFinishSession() override;
    void doAbandonSession() override;
    bool sendRetr(const QString& number);
    // Reads the reply of the oldest RETR sent; false when the link is out
    // of step (no whole reply read).
    bool readRetrReply();
    bool drainRetrReplies();
    // UIDL into *ids (number -> unique id): 1 listed, -1 refused by the
    // server, 0 failed.
    int uniqueIds(QHash<QString, QByteArray>* ids);
    // After a reconnect: UIDL again, the mails still to read renumbered by
    // their ids, the DELEs lost with the last session sent again; false when
    // the link failed meanwhile.
    bool relist();
    // The DELEs of the run not yet sent in this session, by the numbers the
    // ids have now; false when the link failed meanwhile.
    bool redoDeletions(const QHash<QByteArray, QString>& numberOf);
    bool sendDeletion(const QString& number, const QByteArray& uid);
    void lastMailTaken() override;
    // True (and the link dropped) when bytes wait that answer no command.
    bool strayReply();
    int deletionsDone() const;

    // While RETR reads: the body goes into literal_ as one block.
    bool collectBody_ = false;
    bool pipelining_ = false;
    // RETRs sent whose replies are unread, oldest first, and replies read
    // ahead of their turn: the judgement and the body.
    QStringList sentRetr_;
    struct Retrieved {
        int result = 0;
        QByteArray body;
    };
    QHash<QString, Retrieved> retrieved_;
    // The run's deletions that no QUIT has made final yet: the number, the
    // unique id (empty when the server lists none) and whether the DELE was
    // accepted in this session.
    struct Deletion {
        QString number;
        QByteArray uid;
        bool done = false;
    };
    QList<Deletion> deletions_;
    // The DELE of the mail handed out last, sent once it was taken.
    bool deletionHeld_ = false;
    Deletion heldDeletion_;
    // Number -> unique id in this session (the first listing's, or the
    // last UIDL after a reconnect).
    QHash<QString, QByteArray> listedIds_;
    // The server refused UIDL at the first listing.
    bool noUniqueIds_ = false;
    // A reconnect found no unique ids: no more DELE in this run.
    bool numbersUnsure_ = false;
    // Mails removed by a confirmed QUIT in this run.
    int removedCount_ = 0;
};
