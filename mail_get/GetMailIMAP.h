#pragma once

#include "GetMail.h"

#include <QHash>
#include <QRandomGenerator>

// The IMAP4 client. Messages are named by their UIDs (UID SEARCH, UID FETCH,
// UID STORE): sequence numbers shift whenever any client expunges, and a
// number kept over a reconnect would then name another mail. The UIDs of a
// listing are only used while the mailbox keeps its UIDVALIDITY.
//
// A read run keeps the link busy: the next mail's UID FETCH goes out before
// the current reply is read, and the flags of a saved mail (\Seen, and
// \Deleted for post-action 2) go out without waiting for their reply. Those
// flags are held back until the mail was taken (its row is out): a mail
// whose row is lost must not be marked read, nor be removed by the next
// EXPUNGE of any client. Mails are always fetched with BODY.PEEK[], so a
// mail fetched ahead and never saved (a stop, a failed save, a lost link),
// or saved and never taken, keeps its flags.
class GetMailIMAP : public GetMail {
public:
    // Largest literal taken (a mail); a larger announcement fails the command.
    static constexpr qint64 kMaxLiteralBytes = MailDecoder::kDefaultMaxMailBytes;

    // One untagged reply: the message number of a numbered reply (empty
    // otherwise) and its pieces, text, literal, text, ..., text.
    struct Untagged {
        QByteArray number;
        QList<QByteArray> pieces;
    };

    GetMailIMAP();
    ~GetMailIMAP() override;

    int readResponse(bool multiLine) override;
    int command(const QString& name, const QString& arguments, bool multiLine = false) override;
    bool connect(const QString& server, int port, bool ssl) override;
    bool login(const QString& user, const QString& password) override;
    bool selectMailbox(const QString& name) override;
    bool fetchMail(const QString& uid) override;
    bool deleteMail(const QString& uid) override;
    bool listMails() override;
    int purgeMails() override;

    bool capability();
    bool selectOrExamine(const QString& mailbox, bool examine);
    bool search(const QString& criteria);
    bool fetch(const QString& uid, const QString& item);
    bool store(const QString& uid, const QString& item, const QString& value);
    bool expunge();
    bool logout();
    // The mailboxes, one entry each as `(attributes) "delimiter" "name"`
    // with the name always a quoted string (atoms and literals included):
    // XLIST when the server announces it, else LIST. Empty on failure.
    QList<QByteArray> xlist(const QString& reference, const QString& pattern);

    static QString quoteString(const QString& text);
    // `(attributes) "delimiter" "name"` from the pieces of a LIST or XLIST
    // reply after its word; empty when the reply has another shape.
    static QByteArray listEntry(const QList<QByteArray>& pieces);

    const QStringList& capabilities() const { return capabilities_; }
    const QString& tagPrefix() const { return tagPrefix_; }

private:
    struct PendingReply {
        QString status;
        QByteArray text;
        bool done = false;
    };
    struct Mark {
        QString uid;
        QString flag;
        QString tag;  // empty: not (or no longer) on the wire
    };

    bool doFinishSession() override;
    void doAbandonSession() override;
    void makeTagPrefix();
    QString newTag();
    bool waitForTag(const QString& tag);
    // The replies under key, taken out of the table.
    QList<Untagged> takeResponse(const QByteArray& key);
    void addUntagged(const QByteArray& key, const Untagged& reply);
    bool hasUntagged(const char* key) const { return untagged_.contains(QByteArray(key)); }
    bool unexpected(const QByteArray& line);
    // True (and logged) when the server turned the mailbox read-only while
    // it was opened for writing: no command goes out then.
    bool turnedReadOnly();
    // Writes a tagged command without reading its reply; the tag, or ""
    // when it could not be sent.
    QString sendTagged(const QString& name, const QString& arguments);
    // The reply of a command sent: false on a lost link, BYE, NO or BAD.
    bool finishTagged(const QString& tag, bool byeExpected = false);
    bool judgeTagged(bool byeExpected = false);
    QString sendFetch(const QString& uid);
    // A flag set on a mail that was saved: held until the mail was taken
    // (lastMailTaken), then sent without waiting, judged when its reply has
    // come (reapMarks), sent again in the next session when the link broke
    // first.
    void holdMark(const QString& uid, const QString& flag);
    void lastMailTaken() override;
    void sendMark(int i);
    void reapMarks(bool wait);
    void resendMarks();
    static int countMarks(const QList<Mark>& marks, const QString& flag);
    static bool hasCapability(const QStringList& list, const char* name);

    QString tagPrefix_;
    int tagCounter_ = 0;
    bool readOnly_ = false;
    QStringList capabilities_;
    QHash<QString, PendingReply> pendingTags_;
    QHash<QByteArray, QList<Untagged>> untagged_;
    // UID FETCHes sent and not yet judged: uid -> tag, and the FETCH replies
    // that named those UIDs (a reply of the mail fetched ahead may arrive
    // while another command is awaited).
    QHash<QString, QString> inFlight_;
    QHash<QString, QList<Untagged>> fetchReplies_;
    QList<Mark> marks_;
    // The flags of the mail handed out last: not sent before it was taken.
    QList<Mark> heldMarks_;
    // Of this run: mails confirmed flagged \Seen, and expunged.
    int seenCount_ = 0;
    int expungedCount_ = 0;
    bool loggingOut_ = false;
    // UIDVALIDITY of the open mailbox and of the mailbox the indexes were
    // listed in (0: none).
    quint32 uidValidity_ = 0;
    quint32 listedValidity_ = 0;
    QRandomGenerator random_;
};
