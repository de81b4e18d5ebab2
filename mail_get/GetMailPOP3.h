#pragma once

#include "GetMail.h"

#include <QHash>

// The POP3 client: USER and PASS, LIST, RETR, DELE, QUIT. TLS only from the
// first byte. Deletions take effect at QUIT; a connection that ends without
// it keeps every mail on the server.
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
    bool disconnect() override;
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
    bool sendRetr(const QString& number);
    // Reads the reply of the oldest RETR sent; false when the link is out
    // of step (no whole reply read).
    bool readRetrReply();
    bool drainRetrReplies();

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
};
