// The web-service namespace and its stand-ins: inside tests/peers/ws_namespace.sh
// the services' public names lead to the local stand-in, whose certificate
// verifies by name against the system roots, and nothing else is reachable.
#include "../peers/RecordingStandIn.h"
#include "../support/QtTestApp.h"
#include "HostLookup.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QMessageAuthenticationCode>
#include <QNetworkInterface>
#include <QProcess>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

QUORVANE_TEST_APP(QCoreApplication);

namespace {

using quorvane_test::RecordingStandIn;

// Outcome of one connection. When encrypted is false only the error fields say anything, as the
// certificate and the reply are filled in after the handshake.
struct Exchange {
    bool encrypted = false;
    QList<QSslError> sslErrors;
    QString socketError;
    QSslCertificate peerCertificate;
    QByteArray reply;
    bool stillOpen = false;  // no close within the read time-out
};

// One request over a fresh TLS connection with the system's roots and the
// default checks; reads until the server closes.
Exchange tlsExchange(const QString& host, const QByteArray& request, int readTimeoutMs = 5000) {
    Exchange x;
    QSslSocket socket;
    socket.connectToHostEncrypted(host, 443);
    // Nobody ignores certificate errors on this socket, so one failed check, for example a wrong
    // host name, makes this false.
    x.encrypted = socket.waitForEncrypted(5000);
    x.sslErrors = socket.sslHandshakeErrors();
    if (!x.encrypted) {
        x.socketError = socket.errorString();
        return x;
    }
    x.peerCertificate = socket.peerCertificate();
    socket.write(request);
    socket.waitForBytesWritten(5000);
    while (socket.state() == QAbstractSocket::ConnectedState) {
        // False means either a time-out or a close. The socket's state tells them apart: still
        // connected means that the server is holding the line.
        if (!socket.waitForReadyRead(readTimeoutMs)) {
            x.stillOpen = socket.state() == QAbstractSocket::ConnectedState;
            break;
        }
        x.reply += socket.readAll();
    }
    // Takes bytes that arrived together with the close, after which the loop is not entered again.
    x.reply += socket.readAll();
    return x;
}

// HTTP/1.0 without keep-alive lets the close mark the end of the reply, which is what tlsExchange
// reads up to.
QByteArray getRequest(const QByteArray& host, const QByteArray& target) {
    return "GET " + target + " HTTP/1.0\r\nUser-agent: test\r\nHost: " + host + "\r\n\r\n";
}

QByteArray postRequest(const QByteArray& host, const QByteArray& target, const QByteArray& body) {
    return "POST " + target + " HTTP/1.0\r\nContent-Type:application/json\r\nHost: " + host +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Empty when the blank line after the headers is missing. The 4 skips the two line ends of that
// separator.
QByteArray bodyOf(const QByteArray& reply) {
    int at = reply.indexOf("\r\n\r\n");
    return at < 0 ? QByteArray() : reply.mid(at + 4);
}

class NamespacePeer : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first so that, outside the namespace, no request with these names goes out to the
        // real services.
        ASSERT_TRUE(quorvane_test::insideWebServiceNamespace()) << quorvane_test::kNamespaceHint;
        services.reset(new RecordingStandIn(QStringLiteral("ws_standin.py")));
        ASSERT_TRUE(services->ok()) << services->error().toStdString();
    }
    std::unique_ptr<RecordingStandIn> services;
};

// Empty when the variable is not set. The WhoisDownload case then stops at the test's first
// assertion.
const QByteArray kDownloadHost = qgetenv("QUORVANE_WS_DOWNLOAD_HOST");

struct ServiceCase {
    const char* label;
    QByteArray host;
    QByteArray request;
    QByteArray inReply;  // a fragment of the service's reply shape
};
// Found by GoogleTest when it prints a parameter, which otherwise would appear as raw bytes.
void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.label; }

class ServiceNames : public NamespacePeer, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(ServiceNames, VerifyByNameAndReachTheStandIn) {
    const ServiceCase& c = GetParam();
    ASSERT_FALSE(c.host.isEmpty());
    Exchange x = tlsExchange(QString::fromLatin1(c.host), c.request);
    ASSERT_TRUE(x.encrypted) << x.socketError.toStdString();
    EXPECT_TRUE(x.sslErrors.isEmpty());
    // The host has to be listed in the certificate as a DNS name, not merely be accepted by the
    // handshake.
    EXPECT_TRUE(x.peerCertificate.subjectAlternativeNames().values(QSsl::DnsEntry).contains(QString::fromLatin1(c.host)));
    EXPECT_TRUE(x.reply.startsWith("HTTP/1.0 200 ")) << x.reply.left(200).toStdString();
    EXPECT_TRUE(x.reply.contains(c.inReply)) << x.reply.toStdString();

    // The predicate accepts any record, so the size check also shows that one exchange leaves
    // exactly one record.
    QList<QJsonObject> requests = services->waitFor(1, [](const QJsonObject&) { return true; });
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0]["sni"].toString().toLatin1(), c.host);
    EXPECT_EQ(requests[0]["host"].toString().toLatin1(), c.host);
    EXPECT_EQ(requests[0]["raw"].toString().toLatin1(), c.request);
    EXPECT_EQ(requests[0]["reply"].toString().toLatin1(), x.reply);
}

INSTANTIATE_TEST_SUITE_P(
    Services, ServiceNames,
    ::testing::Values(
        ServiceCase{"GeocodeFarm", "www.geocode.farm",
                    getRequest("www.geocode.farm", "/v3/json/forward/?addr=Grand%20Place%201%2C%20Brussels"),
                    "\"address_provided\": \"Grand Place 1, Brussels\""},
        ServiceCase{"GoogleMaps", "maps.googleapis.com",
                    getRequest("maps.googleapis.com", "/maps/api/geocode/json?key=k&address=Main%20St"),
                    "\"location_type\": \"ROOFTOP\""},
        ServiceCase{"Rosette", "api.rosette.com",
                    postRequest("api.rosette.com", "/rest/v1/categories", "{\"content\":\"Apple sells apples\"}"),
                    "\r\nX-RosetteAPI-ProcessedLanguage: eng\r\n"},
        ServiceCase{"Translate", "www.googleapis.com",
                    getRequest("www.googleapis.com", "/language/translate/v2?key=k&format=text&target=en&q=bonjour"),
                    "\"translatedText\": \"[en] bonjour\""},
        ServiceCase{"IpGeolocation", "api.ip2location.com",
                    getRequest("api.ip2location.com", "/?ip=192.0.2.10&key=k"), "\r\n\r\nTK"},
        ServiceCase{"WhoisDownload", kDownloadHost, getRequest(kDownloadHost, "/ThirdParty/whois.exe"),
                    "\r\n\r\n#!/bin/sh\n"}),
    [](const ::testing::TestParamInfo<ServiceCase>& info) { return std::string(info.param.label); });

TEST_F(NamespacePeer, CertificateWithoutTheNameIsRefused) {
    ASSERT_TRUE(services->setControl("wrong-name count=1 host=api.rosette.com\n"));
    // An empty request is enough, since the handshake has to fail before anything is sent.
    Exchange refused = tlsExchange(QStringLiteral("api.rosette.com"), "");
    EXPECT_FALSE(refused.encrypted);
    bool mismatch = false;
    // Several errors may be reported together, so one name mismatch among them is sufficient.
    for (const QSslError& e : refused.sslErrors) mismatch = mismatch || e.error() == QSslError::HostNameMismatch;
    EXPECT_TRUE(mismatch) << refused.socketError.toStdString();

    // count=1 is used up by the refused connection, so the same host verifies again.
    Exchange next = tlsExchange(QStringLiteral("api.rosette.com"),
                                postRequest("api.rosette.com", "/rest/v1/entities", "{\"content\":\"x\"}"));
    EXPECT_TRUE(next.encrypted) << next.socketError.toStdString();
    EXPECT_TRUE(next.reply.startsWith("HTTP/1.0 200 "));
}

TEST_F(NamespacePeer, HostsFileNamesTheServicesAndReverseEntries) {
    for (const QString& host : QString::fromLatin1(qgetenv("QUORVANE_WS_HOSTS")).split(' ', Qt::SkipEmptyParts)) {
        QList<QHostAddress> addresses;
        QString error;
        ASSERT_TRUE(HostLookup::lookUp(host, 2000, &addresses, &error)) << error.toStdString();
        // The list must hold this one address. A second one would let a client go elsewhere.
        EXPECT_EQ(addresses, QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.1"))}) << host.toStdString();
    }
    QList<QHostAddress> extra;
    ASSERT_TRUE(HostLookup::lookUp(QStringLiteral("host-a.test"), 2000, &extra));
    EXPECT_EQ(extra, QList<QHostAddress>{QHostAddress(QStringLiteral("192.0.2.10"))});

    // Reverse look-ups read the same file; an address without an entry has no name.
    struct { const char* address; const char* name; } reverse[] = {
        {"192.0.2.10", "host-a.test"}, {"127.0.0.1", "localhost"}, {"192.0.2.99", ""}};
    for (const auto& r : reverse) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, r.address, &sa.sin_addr);
        char name[1024] = {};
        int rc = getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, name, sizeof name, nullptr, 0, NI_NAMEREQD);
        EXPECT_EQ(rc == 0 ? QByteArray(name) : QByteArray(), QByteArray(r.name)) << r.address;
    }

    // The extra address is on lo: a server can listen there and be reached.
    QTcpServer server;
    // Port 0 lets the system pick a free one, which the client then asks for.
    ASSERT_TRUE(server.listen(QHostAddress(QStringLiteral("192.0.2.10")), 0)) << server.errorString().toStdString();
    QTcpSocket client;
    client.connectToHost(QStringLiteral("host-a.test"), server.serverPort());
    // The system completes the connection for a listening socket, so the server needs no accept
    // call here.
    EXPECT_TRUE(client.waitForConnected(2000)) << client.errorString().toStdString();
}

TEST_F(NamespacePeer, NameWithoutEntryFailsAtOnceAndNothingLeaves) {
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
        EXPECT_TRUE(i.flags() & QNetworkInterface::IsLoopBack) << i.name().toStdString();

    // One timer spans both look-ups. The limit of 1500 ms lies well below the 5000 ms granted to
    // the second, so waiting for a time-out would be noticed.
    QElapsedTimer timer;
    timer.start();
    QHostInfo info = QHostInfo::fromName(QStringLiteral("www.example.com"));
    // Nothing answers on 127.0.0.1:53, so the resolver gives up at once
    // (a temporary failure rather than "not found").
    EXPECT_NE(info.error(), QHostInfo::NoError);
    EXPECT_TRUE(info.addresses().isEmpty());
    QList<QHostAddress> addresses;
    EXPECT_FALSE(HostLookup::lookUp(QStringLiteral("no-entry.test"), 5000, &addresses));
    EXPECT_LT(timer.elapsed(), 1500);

    QTcpSocket outside;
    // A literal address needs no look-up, so this tests the route alone.
    outside.connectToHost(QHostAddress(QStringLiteral("192.0.2.200")), 443);
    EXPECT_FALSE(outside.waitForConnected(1000));
}

TEST_F(NamespacePeer, RecorderOnPort80SeesOnlyWhatIsSentThere) {
    Exchange x = tlsExchange(QStringLiteral("api.ip2location.com"), getRequest("api.ip2location.com", "/?ip=1.2.3.4&key=k"));
    ASSERT_TRUE(x.reply.startsWith("HTTP/1.0 200 "));
    auto onPort80 = [](const QJsonObject& r) { return r["port"].toInt() == 80; };
    // Waits for the TLS request to be recorded first. Otherwise the list for port 80 could be
    // empty merely because the record had not arrived yet.
    services->waitFor(1, [](const QJsonObject& r) { return r["event"].toString() == QLatin1String("request"); });
    EXPECT_TRUE(services->matching(onPort80).isEmpty());

    QTcpSocket plain;
    plain.connectToHost(QStringLiteral("api.ip2location.com"), 80);
    ASSERT_TRUE(plain.waitForConnected(2000));
    // Sent without TLS, so the recorded bytes can be compared directly with the text written here.
    plain.write("GET /?ip=1.2.3.4 HTTP/1.0\r\n\r\n");
    plain.waitForBytesWritten(2000);
    plain.disconnectFromHost();
    QList<QJsonObject> seen = services->waitFor(1, onPort80);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0]["raw"].toString(), QStringLiteral("GET /?ip=1.2.3.4 HTTP/1.0\r\n\r\n"));
}

// One fault and its check. The check also receives the body of an undisturbed reply, so that cut
// bodies can be compared with the full one.
struct PlayCase {
    const char* play;
    std::function<void(const Exchange& x, const QByteArray& normal)> check;
};

void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.play; }

class Plays : public NamespacePeer, public ::testing::WithParamInterface<PlayCase> {};

// Each fault played on a translation request, chosen by the marker in the query.
TEST_P(Plays, MarkerInTheQueryChoosesTheFault) {
    const QByteArray base = "/language/translate/v2?key=k&target=en&q=hello%20world";
    // The same query without the marker gives the reference body, and it makes the first of the
    // two records counted below.
    Exchange normal = tlsExchange(QStringLiteral("www.googleapis.com"), getRequest("www.googleapis.com", base));
    ASSERT_TRUE(normal.reply.startsWith("HTTP/1.0 200 "));
    // The shorter time-out of 1500 ms bounds the wait for the "stall" case, where the server
    // neither answers nor closes.
    Exchange x = tlsExchange(QStringLiteral("www.googleapis.com"),
                             getRequest("www.googleapis.com", base + "&play=" + GetParam().play), 1500);
    ASSERT_TRUE(x.encrypted) << x.socketError.toStdString();
    GetParam().check(x, bodyOf(normal.reply));
    QList<QJsonObject> requests = services->waitFor(2, [](const QJsonObject& r) { return r.contains("play"); });
    ASSERT_EQ(requests.size(), 2);
    // Index 1 is the faulty request, as the normal one was finished before it was sent.
    EXPECT_EQ(requests[1]["play"].toString(), QString::fromLatin1(GetParam().play));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Plays,
    ::testing::Values(
        PlayCase{"short", [](const Exchange& x, const QByteArray&) { EXPECT_EQ(x.reply, QByteArray("HTTP/1.0 ")); }},
        PlayCase{"status-only",
                 [](const Exchange& x, const QByteArray&) { EXPECT_EQ(x.reply, QByteArray("HTTP/1.0 200 OK\r\n\r\n")); }},
        PlayCase{"404", [](const Exchange& x, const QByteArray&) { EXPECT_TRUE(x.reply.startsWith("HTTP/1.0 404 ")); }},
        PlayCase{"no-reply", [](const Exchange& x, const QByteArray&) {
                     EXPECT_TRUE(x.reply.isEmpty());
                     // An empty reply alone does not separate "no-reply" from "stall". Here the
                     // server has closed, there it is still connected.
                     EXPECT_FALSE(x.stillOpen);
                 }},
        PlayCase{"stall", [](const Exchange& x, const QByteArray&) {
                     EXPECT_TRUE(x.reply.isEmpty());
                     EXPECT_TRUE(x.stillOpen);
                 }},
        PlayCase{"truncated", [](const Exchange& x, const QByteArray& normal) {
                     // The header announces the full length while fewer bytes follow, so a client
                     // can detect this cut by counting.
                     EXPECT_TRUE(x.reply.contains("\r\nContent-Length: " + QByteArray::number(normal.size()) + "\r\n"));
                     EXPECT_LT(bodyOf(x.reply).size(), normal.size());
                     EXPECT_TRUE(normal.startsWith(bodyOf(x.reply)));
                 }},
        PlayCase{"broken-json",
                 [](const Exchange& x, const QByteArray&) { EXPECT_EQ(bodyOf(x.reply), QByteArray("{\"broken\" ]")); }},
        PlayCase{"unclosed-json", [](const Exchange& x, const QByteArray& normal) {
                     // Without surrounding white space and its last character, the normal body is
                     // just the closing bracket short of complete JSON.
                     EXPECT_EQ(bodyOf(x.reply), normal.trimmed().chopped(1));
                 }},
        PlayCase{"cut-unannounced", [](const Exchange& x, const QByteArray& normal) {
                     // With no length announced, the close looks like a regular end, and only the
                     // content shows the cut. The body stops inside the translated text "[en]
                     // hello world", right after "[en".
                     EXPECT_FALSE(x.reply.toLower().contains("\r\ncontent-length:"));
                     const QByteArray body = bodyOf(x.reply);
                     EXPECT_TRUE(normal.startsWith(body));
                     EXPECT_TRUE(body.endsWith("\"[en")) << body.constData();
                 }}),
    [](const ::testing::TestParamInfo<PlayCase>& info) {
        // GoogleTest does not accept hyphens in these names, so "cut-unannounced" becomes
        // "cut_unannounced".
        return QByteArray(info.param.play).replace('-', '_').toStdString();
    });

TEST_F(NamespacePeer, ControlFileLineServesItsCountThenTheNormalReply) {
    // The second line names another host and must not affect the requests below. The first is
    // spent after two requests to its own host, so the third gets the normal reply.
    ASSERT_TRUE(services->setControl("# two failures, then answers\nno-reply count=2 host=www.googleapis.com\n"
                                     "404 host=api.rosette.com\n"));
    QByteArray request = getRequest("www.googleapis.com", "/language/translate/v2?key=k&target=de&q=x");
    EXPECT_TRUE(tlsExchange(QStringLiteral("www.googleapis.com"), request).reply.isEmpty());
    EXPECT_TRUE(tlsExchange(QStringLiteral("www.googleapis.com"), request).reply.isEmpty());
    EXPECT_TRUE(tlsExchange(QStringLiteral("www.googleapis.com"), request).reply.startsWith("HTTP/1.0 200 "));
    QStringList plays;
    for (const QJsonObject& r : services->waitFor(3, [](const QJsonObject& r) { return r.contains("play"); }))
        plays << r["play"].toString();
    // The order matters too: both failures have to be recorded before the normal reply.
    EXPECT_EQ(plays, (QStringList{"no-reply", "no-reply", "normal"}));
}

// The signed requests of the business geocoding service: HMAC-SHA1 of the
// path and query under the decoded private key, URL-safe Base64, last.
TEST_F(NamespacePeer, SignatureIsCheckedOnClientRequests) {
    // Contains '-' and '_', which belong to the URL-safe alphabet only, so the decoding below has
    // to be told which alphabet to use.
    const QByteArray secret = "cXVvcnZhbmUtdGVzdC1zaWduaW5nLWtl----____";
    // Path and query exactly as sent, with %20 left encoded. Signing the decoded form would give a
    // different hash.
    const QByteArray signedPart = "/maps/api/geocode/json?client=gme-test&address=Main%20St";
    QByteArray signature =
        QMessageAuthenticationCode::hash(signedPart, QByteArray::fromBase64(secret, QByteArray::Base64UrlEncoding),
                                         QCryptographicHash::Sha1)
            .toBase64(QByteArray::Base64UrlEncoding);
    QByteArray wrong = signature;
    // Picks a letter other than the one present, so the signature is wrong whatever it began with.
    wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
    // The empty signature is still sent as "&signature=", and it has to be refused like the wrong
    // one.
    struct { QByteArray signature; QByteArray status; } cases[] = {{signature, "200"}, {wrong, "403"}, {"", "403"}};
    for (const auto& c : cases) {
        Exchange x = tlsExchange(QStringLiteral("maps.googleapis.com"),
                                 getRequest("maps.googleapis.com", signedPart + "&signature=" + c.signature));
        EXPECT_TRUE(x.reply.startsWith("HTTP/1.0 " + c.status + " ")) << c.signature.toStdString();
    }
}

TEST_F(NamespacePeer, RosetteBodyMustBeStrictJson) {
    struct { const char* label; QByteArray body; const char* status; } cases[] = {
        {"object", "{\"language\":\"eng\",\"content\":\"a \\\"b\\\" c\\n\"}", "200"},
        {"raw tab in a string", "{\"content\":\"a\tb\"}", "400"},
        {"not UTF-8", "{\"content\":\"caf\xe9\"}", "400"},
        {"no content", "{\"language\":\"eng\"}", "400"},
        {"cut", "{\"content\":\"abc", "400"},
        {"NaN", "{\"content\":\"abc\",\"n\":NaN}", "400"},
    };
    // The first body alone is valid and has the content field. The others break one rule each,
    // such as a raw control character, a byte sequence that is not UTF-8, or NaN, which JSON does
    // not know.
    for (const auto& c : cases) {
        Exchange x = tlsExchange(QStringLiteral("api.rosette.com"),
                                 postRequest("api.rosette.com", "/rest/v1/entities", c.body));
        EXPECT_TRUE(x.reply.startsWith(QByteArray("HTTP/1.0 ") + c.status + " ")) << c.label;
    }
    // A Content-Length below the bytes sent cuts the body there.
    QByteArray request = postRequest("api.rosette.com", "/rest/v1/entities", "{\"content\":\"x\"}");
    // The body {"content":"x"} has 15 bytes. Announcing 14 leaves its closing brace outside, so
    // the JSON is incomplete and the brace is recorded as extra.
    request.replace("Content-Length: 15", "Content-Length: 14");
    Exchange x = tlsExchange(QStringLiteral("api.rosette.com"), request);
    EXPECT_TRUE(x.reply.startsWith("HTTP/1.0 400 "));
    QList<QJsonObject> last = services->requests();
    ASSERT_FALSE(last.isEmpty());
    EXPECT_EQ(last.last()["extra"].toString(), QStringLiteral("}"));
}

TEST_F(NamespacePeer, IpGeolocationAnswersFieldsOfThePackage) {
    struct { QByteArray query; int fields; QByteArray text; } cases[] = {
        {"ip=10.1.2.3&key=k", 1, ""},
        {"ip=10.1.2.3&key=k&package=WS5", 6, ""},
        {"ip=10.1.2.3&key=k&package=WS9", 7, ""},
        {"ip=10.1.2.3&key=k&package=WS10", 9, ""},
        {"ip=10.1.2.3&key=k&package=WS10&play=two-fields", 2, ""},
        {"ip=10.1.2.3&key=&package=WS5", 1, "INVALID ACCOUNT"},
        {"ip=10.1.2.300&key=k", 1, "INVALID IP ADDRESS"},
        {"ip=%2010.1.2.3&key=k", 1, "INVALID IP ADDRESS"},
    };
    for (const auto& c : cases) {
        Exchange x = tlsExchange(QStringLiteral("api.ip2location.com"), getRequest("api.ip2location.com", "/?" + c.query));
        ASSERT_TRUE(x.reply.startsWith("HTTP/1.0 200 ")) << c.query.toStdString();
        QByteArray body = bodyOf(x.reply);
        // Fields are separated by semicolons, so a reply without one counts as a single field and
        // nine fields need eight semicolons.
        EXPECT_EQ(body.split(';').size(), c.fields) << c.query.toStdString() << ": " << body.toStdString();
        // Refusals also come with status 200 and a single field, just like the plain answer
        // without a package, so only the text tells them apart.
        if (!c.text.isEmpty()) {
            EXPECT_EQ(body, c.text);
        }
    }
}

// Debian's whois client against the whois stand-in on port 43.
TEST(WhoisStandIn, RecordsCarryTheMarkersTheQueryAsksFor) {
    ASSERT_TRUE(quorvane_test::insideWebServiceNamespace()) << quorvane_test::kNamespaceHint;
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/usr/bin/whois"))) << "apt-get install whois";
    RecordingStandIn whois(QStringLiteral("whois_standin.py"));
    ASSERT_TRUE(whois.ok()) << whois.error().toStdString();
    struct { const char* query; int domainNames; bool updateLine; } cases[] = {
        {"example.test", 1, true}, {"twice.example.test", 2, true}, {"none.example.test", 0, true},
        {"nomarker.example.test", 1, false}, {"192.0.2.10", 0, true}};
    for (const auto& c : cases) {
        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The client takes these options from the environment, which sends it to the local port
        // and stops it from following referrals. The command line then holds the query alone.
        env.insert(QStringLiteral("WHOIS_OPTIONS"), QStringLiteral("-h 127.0.0.1 -p 43 --no-recursion"));
        client.setProcessEnvironment(env);
        client.start(QStringLiteral("/usr/bin/whois"), {QString::fromLatin1(c.query)});
        ASSERT_TRUE(client.waitForFinished(10000)) << c.query;
        QByteArray out = client.readAllStandardOutput();
        // The count matters and not just the presence: the "twice" query must return the line two
        // times and the "none" query not at all.
        EXPECT_EQ(out.count("Domain Name:"), c.domainNames) << c.query;
        EXPECT_EQ(out.contains(">>> Last update of WHOIS database"), c.updateLine) << c.query;
    }
    QList<QJsonObject> queries = whois.records();
    // One record per client run, so a client that sent a second query would be noticed. The runs
    // follow one another, which makes index 1 the second case.
    ASSERT_EQ(queries.size(), int(std::size(cases)));
    EXPECT_EQ(queries[1]["raw"].toString(), QStringLiteral("twice.example.test\r\n"));
}

}  // namespace
