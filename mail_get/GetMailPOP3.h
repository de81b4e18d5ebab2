#pragma once

#include "GetMail.h"

// The POP3 client: USER and PASS, LIST, RETR, DELE, QUIT. TLS only from the
// first byte. Deletions take effect at QUIT; a connection that ends without
// it keeps every mail on the server.
class GetMailPOP3 : public GetMail {
public:
    // Largest multi-line reply (a mail) taken whole.
    static constexpr qint64 kMaxReplyBytes = MailDecoder::kDefaultMaxMailBytes;

    GetMailPOP3();
    ~GetMailPOP3() override;

    int readResponse(bool multiLine) override;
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

private:
    // While RETR reads: the body goes into literal_ as one block.
    bool collectBody_ = false;
};
