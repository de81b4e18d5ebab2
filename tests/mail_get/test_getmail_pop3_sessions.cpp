// The POP3 client over several sessions of one run, against pop3_script.py:
// the mailbox changed by another client between sessions, a link cut during
// RETR, a DELE answered after the read time-out. Message numbers hold for
// one session only: every row must hold the mail its id names, once, and
// every DELE must go to the id of a mail whose row was already out.
#include "GetMailPOP3.h"

#include "../peers/JsonLines.h"
#include "../peers/PeerProcess.h"
#include "../support/QtTestApp.h"
#include "../support/RecordingMailListener.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <time.h>

namespace {

QUORVANE_TEST_APP(QCoreApplication);

using quorvane_test::PeerProcess;
using quorvane_test::RecordingMailListener;

// The peer stamps its record with time.monotonic(): the same clock.
double monotonicSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

TEST(Pop3Sessions, RowsAndDeletionsFollowTheUniqueIds) {
    struct Case {
        const char* name;
        const char* scenario;
        int postAction;
        const char* rows;     // subjects (= ids), in the order read
        const char* removed;  // by the run's QUITs, in number order
        bool confirmed;       // what finishSession gives
        const char* log;      // a line that must be logged
    } cases[] = {
        // The new mail d takes number 3, which the cut RETR 3 named c.
        {"cut on the first RETR, a removed and d added",
         R"({"mails": ["a", "b", "c"], "sessions": [{"cut_retr": 1}, {"remove": ["a"], "add": ["d"]}]})", 2,
         "c,b", "b,c", true, "1 mails listed before are no longer on the server"},
        // c's DELE, lost with the cut, goes again to c's new number.
        {"cut on the second RETR, a removed and d added",
         R"({"mails": ["a", "b", "c"], "sessions": [{"cut_retr": 2}, {"remove": ["a"], "add": ["d"]}]})", 2,
         "c,b", "b,c", true, "1 mails listed before are no longer on the server"},
        {"cut, then three mails expunged by another client, mails kept",
         R"({"mails": ["a", "b", "c", "d", "e"], "sessions": [{"cut_retr": 2}, {"remove": ["a", "b", "c"]}]})", 0,
         "e,d", "", true, "3 mails listed before are no longer on the server"},
        // The late +OK must never be taken as the next RETR's status.
        {"DELE answered after the time-out",
         R"({"mails": ["a", "b", "c"], "sessions": [{"late_dele": [1, 3000]}]})", 2, "c,b,a", "a,b,c",
         true, "no reply within 2000 ms: the connection is dropped"},
        {"no UIDL: nothing deleted after the reconnect",
         R"({"mails": ["a", "b", "c"], "uidl": false, "sessions": [{"cut_retr": 2}]})", 2, "c,b,a", "",
         false, "3 mails may still be on the server: the server lists no unique ids"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("record.jsonl"));
        PeerProcess peer(QStringLiteral("pop3_script.py"), {QStringLiteral("--scenario"), QLatin1String(c.scenario),
                                                            QStringLiteral("--record"), record});
        ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
        RecordingMailListener listener;
        QStringList rows;
        QList<double> rowOut;
        int r;
        bool confirmed;
        {
            GetMailPOP3 client;
            client.listener = &listener;
            for (int i = 1; i <= 5; ++i) client.setTimeout(i, 2000);
            client.setParameters(QStringLiteral("127.0.0.1"), peer.port(), false, QStringLiteral("u"),
                                 QStringLiteral("p"), QStringLiteral("INBOX"), 0, c.postAction, false, false, 0, 3, 0,
                                 5, dir.filePath(QStringLiteral("i")), dir.filePath(QStringLiteral("a")));
            while ((r = client.nextMail(0)) == 2) {
                const QString subject = client.mail().headers[4];
                EXPECT_TRUE(client.mail().text.startsWith(QStringLiteral("body of ") + subject))
                    << subject.toStdString() << ": " << client.mail().text.left(80).toStdString();
                rows << subject;
                rowOut << monotonicSeconds();
            }
            confirmed = client.finishSession();
        }
        const std::string log = listener.lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(r, 1) << log;
        EXPECT_EQ(rows.join(QLatin1Char(',')).toStdString(), c.rows) << log;
        EXPECT_EQ(confirmed, c.confirmed) << log;
        EXPECT_TRUE(listener.lines.filter(QLatin1String(c.log)).size() == 1) << log;

        QStringList removed;
        for (const QJsonObject& e : quorvane_test::readJsonLines(record)) {
            const QString cmd = e.value(QStringLiteral("cmd")).toString();
            if (cmd == QLatin1String("QUIT"))
                for (const QJsonValue& id : e.value(QStringLiteral("removed")).toArray()) removed << id.toString();
            if (!cmd.startsWith(QLatin1String("DELE"))) continue;
            const QString id = e.value(QStringLiteral("uid")).toString();
            const int row = rows.indexOf(id);
            ASSERT_GE(row, 0) << cmd.toStdString() << " named " << id.toStdString() << ", which has no row";
            const double sent = e.value(QStringLiteral("t")).toDouble();
            EXPECT_LE(rowOut[row], sent) << cmd.toStdString() << " went out before the row of " << id.toStdString();
        }
        removed.sort();
        EXPECT_EQ(removed.join(QLatin1Char(',')).toStdString(), c.removed);
    }
}

}  // namespace
