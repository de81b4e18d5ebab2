#pragma once

#include "GetMail.h"

#include <QHash>

// The POP3 client: USER and PASS, LIST, RETR, DELE, QUIT. TLS only from the
// first byte. Deletions take effect at QUIT; a connection that ends without
// it keeps every mail on the server. So a run that deletes also lists the
// unique ids (UIDL): the DELEs of a session lost before its QUIT are sent
// again in the next session, each to the mail that still has its id.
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
    // The DELEs of the run not yet sent in this session; false when the
    // link failed meanwhile.
    bool redoDeletions();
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
    // The unique ids of the first listing, when the run deletes.
    QHash<QString, QByteArray> listedIds_;
    // Mails removed by a confirmed QUIT in this run.
    int removedCount_ = 0;
};
