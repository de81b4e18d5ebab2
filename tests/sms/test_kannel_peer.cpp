// SMS through a real Kannel gateway: smsbox's sendsms interface, bearerbox,
// and the npm SMPP server as its SMSC (tests/peers/kannel_peer.py). Each
// request is the one the HTTP SMS action writes for a Kannel gateway:
//
//   GET /cgi-bin/sendsms?username=U&password=P&[mclass=C&][options&]to=R&text=T[&mclass=C][&from=S] HTTP/1.0
//   Host: <server as typed>
//   <empty line>
//
// every value percent-encoded, the options as typed, lines ended by CR LF.
//
// What this gateway (Kannel 1.4.5) answers, for the action's reply test:
//   accepted:                     "HTTP/1.0 202 Accepted", body "0: Accepted for delivery"
//                                 (never 200: a 202 must count as success)
//   wrong password, unknown user: "HTTP/1.0 403 Forbidden", body "Authorization failed for sendsms"
//   no from, no global sender:    "HTTP/1.0 400 Bad Request", body "Sender missing and no global set, rejected"
//   mclass outside 0 to 3:        "HTTP/1.0 400 Bad Request", body "MClass field misformed, rejected"
// The gateway closes the connection after its reply. It also takes request
// lines ended by a bare LF. Of two mclass parameters it uses the first. It
// converts the UTF-8 text (charset=UTF-8) to the GSM alphabet, or with
// coding=2 to UCS-2; a character outside the GSM alphabet becomes "?" unless
// coding=2 is given. A recipient "+4179..." reaches the SMSC as "4179..."
// with the international type of number.
#include "Gsm0338.h"
#include "SharedHelpers.h"

#include "../peers/KannelPeer.h"
#include "../peers/KannelSuite.h"
#include "../support/QtTestApp.h"

#include <QTcpSocket>
#include <gtest/gtest.h>
#include <cerrno>
#include <csignal>
#include <memory>
#include <ostream>

using quorvane_test::KannelPeer;
using quorvane_test::KannelSubmit;

namespace {

QUORVANE_TEST_APP(QCoreApplication);

struct Sms {
    Sms(QString to, QString text, QString from, QString options = {}, int fixedClass = -1, QString rowClass = {})
        : to(to), text(text), from(from), options(options), fixedClass(fixedClass), rowClass(rowClass) {}
    Sms& login(QString u, QString p) {
        user = u;
        password = p;
        return *this;
    }
    QString to, text, from;  // no from parameter when `from` is empty
    QString options;         // further parameters, sent as typed
    int fixedClass;          // "mclass=C&" before the options, -1: none
    QString rowClass;        // "&mclass=C" after the text, empty: none
    QString user, password;  // empty: the gateway's own
};

QByteArray sendsmsRequest(const KannelPeer& kannel, const Sms& sms) {
    QString q = QStringLiteral("GET /cgi-bin/sendsms?username=") +
                percentEncode(sms.user.isEmpty() ? kannel.user() : sms.user) + QStringLiteral("&password=") +
                percentEncode(sms.password.isEmpty() ? kannel.password() : sms.password) + QStringLiteral("&");
    if (sms.fixedClass >= 0) q += QStringLiteral("mclass=%1&").arg(sms.fixedClass);
    if (!sms.options.isEmpty()) q += sms.options + QStringLiteral("&");
    q += QStringLiteral("to=") + percentEncode(sms.to) + QStringLiteral("&text=") + percentEncode(sms.text);
    if (!sms.rowClass.isEmpty()) q += QStringLiteral("&mclass=") + percentEncode(sms.rowClass);
    if (!sms.from.isEmpty()) q += QStringLiteral("&from=") + percentEncode(sms.from);
    q += QStringLiteral(" HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    return q.toUtf8();
}

struct HttpReply {
    int status = 0;
    QByteArray body;
    QString error;
};

// One exchange on a connection of its own; the reply ends when the gateway closes.
HttpReply exchange(quint16 port, const QByteArray& request) {
    HttpReply r;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000)) {
        r.error = QStringLiteral("connect: ") + socket.errorString();
        return r;
    }
    socket.write(request);
    QByteArray data;
    while (socket.state() == QAbstractSocket::ConnectedState && data.size() < 65536) {
        if (!socket.waitForReadyRead(10000) && socket.state() == QAbstractSocket::ConnectedState) {
            r.error = QStringLiteral("no reply within 10 s");
            return r;
        }
        data += socket.readAll();
    }
    data += socket.readAll();
    const int headEnd = data.indexOf("\r\n\r\n");
    const QList<QByteArray> statusLine = data.left(data.indexOf("\r\n")).split(' ');
    if (headEnd < 0 || statusLine.size() < 2 || !statusLine[0].startsWith("HTTP/1.")) {
        r.error = QStringLiteral("not an HTTP reply: ") + QString::fromLatin1(data.left(100));
        return r;
    }
    r.status = statusLine[1].toInt();
    r.body = data.mid(headEnd + 4);
    return r;
}

// One gateway for the test program.
class KannelGateway : public quorvane_test::KannelSuite {};

enum class Coding { Gsm, Ucs2 };

struct Delivery {
    const char* name;
    Sms sms;
    QString destination;  // as it reaches the SMSC
    int destinationTon;   // -1: not checked
    quint8 dataCoding;
    Coding coding;
    QString arrivingText;
};

QString textOf(const KannelSubmit& sm, Coding coding) {
    if (coding == Coding::Gsm) return gsm0338Decode(sm.shortMessage);
    QString s;
    for (int i = 0; i + 1 < sm.shortMessage.size(); i += 2)
        s += QChar(ushort(quint8(sm.shortMessage[i]) << 8 | quint8(sm.shortMessage[i + 1])));
    return s;
}

class KannelDelivery : public KannelGateway, public ::testing::WithParamInterface<Delivery> {};

const QString kGsmText = QStringLiteral("Hello @\u00a3$\u00a5 \u00e8\u00e9\u00f9\u00ec\u00f2 \u00c6\u00d8\u00c5 \u00df");
const QString kCyrillic = QStringLiteral("\u041f\u0440\u0438\u0432\u0435\u0442 \u20ac \u65e5\u672c");

// Data codings: 0x00 GSM, 0x08 UCS-2; with a message class, 0xF0 + class for
// GSM and 0x18 + class for UCS-2.
INSTANTIATE_TEST_SUITE_P(Texts, KannelDelivery,
    ::testing::Values(
        Delivery{"GsmAlphabet", Sms("41791000001", kGsmText, "Quorvane", "charset=UTF-8"),
                 "41791000001", -1, 0x00, Coding::Gsm, kGsmText},
        Delivery{"EuroAndExtensionTableWithFixedClass",
                 Sms("+41791000002", QStringLiteral("5 \u20ac {a} [b] ~^|\\"), "Quorvane", "charset=UTF-8", 1),
                 "41791000002", 1, 0xF1, Coding::Gsm, QStringLiteral("5 \u20ac {a} [b] ~^|\\")},
        Delivery{"QueryCharactersWithRowClass",
                 Sms("41791000003", QStringLiteral("a&b=c+d%e #1?\nline 2"), "12345", "charset=UTF-8", -1, "3"),
                 "41791000003", -1, 0xF3, Coding::Gsm, QStringLiteral("a&b=c+d%e #1?\nline 2")},
        Delivery{"Utf8AsUcs2WithClassZero", Sms("41791000004", kCyrillic, "Quorvane", "charset=UTF-8&coding=2", 0),
                 "41791000004", -1, 0x18, Coding::Ucs2, kCyrillic},
        Delivery{"Utf8AsUcs2", Sms("41791000005", kCyrillic, "Sender 5", "charset=UTF-8&coding=2"),
                 "41791000005", -1, 0x08, Coding::Ucs2, kCyrillic},
        Delivery{"NonGsmCharacterWithoutUcs2", Sms("41791000006", QStringLiteral("\u65e5 ok"), "Quorvane"),
                 "41791000006", -1, 0x00, Coding::Gsm, QStringLiteral("? ok")}),
    [](const ::testing::TestParamInfo<Delivery>& info) { return std::string(info.param.name); });

TEST_P(KannelDelivery, ArrivesAtTheSmscWithTextSenderRecipientAndCoding) {
    const Delivery& c = GetParam();
    const HttpReply reply = exchange(kannel->port(), sendsmsRequest(*kannel, c.sms));
    ASSERT_TRUE(reply.error.isEmpty()) << reply.error.toStdString();
    EXPECT_EQ(reply.status, 202);
    EXPECT_EQ(reply.body, QByteArray("0: Accepted for delivery"));

    KannelSubmit sm;
    ASSERT_TRUE(kannel->waitForSubmit(c.destination, 15000, &sm)) << "nothing reached the SMSC";
    EXPECT_EQ(sm.source, c.sms.from.toLatin1());
    if (c.destinationTon >= 0) {
        EXPECT_EQ(sm.destinationTon, c.destinationTon);
    }
    EXPECT_EQ(sm.dataCoding, c.dataCoding);
    EXPECT_EQ(textOf(sm, c.coding), c.arrivingText);
    EXPECT_EQ(kannel->submitsTo(c.destination).size(), 1);
}

struct Refusal {
    const char* name;
    Sms sms;
    int status;
    QByteArray body;
};

// Test names and failure messages show a case by its name.
void PrintTo(const Delivery& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class KannelRefusal : public KannelGateway, public ::testing::WithParamInterface<Refusal> {};

INSTANTIATE_TEST_SUITE_P(Requests, KannelRefusal,
    ::testing::Values(
        Refusal{"WrongPassword", Sms("41792000001", "x", "Quorvane").login({}, "not-the-password"), 403,
                "Authorization failed for sendsms"},
        Refusal{"UnknownUser", Sms("41792000002", "x", "Quorvane").login("nobody", "x"), 403,
                "Authorization failed for sendsms"},
        Refusal{"NoSender", Sms("41792000003", "x", {}), 400, "Sender missing and no global set, rejected"},
        Refusal{"ClassOutOfRange", Sms("41792000004", "x", "Quorvane", {}, -1, "4"), 400,
                "MClass field misformed, rejected"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_P(KannelRefusal, IsAnsweredAndNothingIsSent) {
    const Refusal& c = GetParam();
    const HttpReply reply = exchange(kannel->port(), sendsmsRequest(*kannel, c.sms));
    ASSERT_TRUE(reply.error.isEmpty()) << reply.error.toStdString();
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);

    // Messages leave over the one SMSC connection in order: once a message
    // sent after the refused one has arrived, the refused one would be there.
    const Sms after("41793" + c.sms.to.mid(5), "after", "Quorvane");
    EXPECT_EQ(exchange(kannel->port(), sendsmsRequest(*kannel, after)).status, 202);
    KannelSubmit sm;
    ASSERT_TRUE(kannel->waitForSubmit(after.to, 15000, &sm));
    EXPECT_TRUE(kannel->submitsTo(c.sms.to).isEmpty());
}

bool processExists(qint64 pid) { return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH; }

TEST(KannelPeerLifecycle, StopEndsBothBoxesAndTheSmsc) {
    auto kannel = std::make_unique<KannelPeer>();
    ASSERT_TRUE(kannel->ok()) << kannel->error().toStdString();
    const QList<qint64> pids = kannel->pids();
    ASSERT_EQ(pids.size(), 3);
    for (qint64 pid : pids) EXPECT_TRUE(processExists(pid)) << pid;
    // The probe went the whole way before the peer said it was ready.
    KannelSubmit probe;
    EXPECT_TRUE(kannel->waitForSubmit(kannel->probeRecipient(), 0, &probe));

    kannel->stop();
    EXPECT_FALSE(kannel->ok());
    for (qint64 pid : pids) EXPECT_FALSE(processExists(pid)) << pid;
    // bearerbox unbound from the SMSC before the SMSC ended.
    EXPECT_EQ(kannel->records(QStringLiteral("unbind")).size(), 1);
}

}  // namespace
