// The pieces of the web-service frame that need no network: texts of a
// parsed reply used as cells in place, the announced body length, and the
// request signature's HMAC.
#include "ActionGeocode.h"
#include "ActionTranslate.h"
#include "ActionRosette.h"
#include "../conventions/RowFeeder.h"
#include "WideOStream.h"
#include "CellCodec.h"
#include "JsonReplyReader.h"
#include "WebExchange.h"

#include "ParallelGroup.h"
#include <QMessageAuthenticationCode>
#include <QThread>
#include <atomic>
#include <netdb.h>
#include "HostLookup.h"
#include <thread>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// A stored text as the arena holds it: 4 bytes of count, the units, a zero unit.
struct StoredText {
    explicit StoredText(uint32_t units) : bytes(8 + size_t(units) * 2 + 2, 0) {
        std::memcpy(bytes.data() + 8 - 4, &units, 4);  // 4 spare bytes before the count
        for (uint32_t i = 0; i < units; ++i) bytes[8 + 2 * i] = char('a' + i % 26);
    }
    const char16_t* text() const { return reinterpret_cast<const char16_t*>(bytes.data() + 8); }
    std::vector<char> bytes;
};

struct HeaderCase {
    uint32_t units;
    std::vector<unsigned char> header;
};

TEST(CellInPlace, HeaderGoesOverTheEndOfTheCount) {
    const HeaderCase cases[] = {
        {0, {0x81}}, {125, {0xFE}}, {126, {0x7F, 0x80}}, {16254, {0x7F, 0xFE}}, {16255, {0x00, 0x7F, 0x80}}};
    for (const HeaderCase& c : cases) {
        StoredText s(c.units);
        char* cell = JsonReplyReader::cellInPlace(s.text());
        ASSERT_NE(cell, nullptr) << c.units;
        const int n = int(c.header.size());
        EXPECT_EQ(cell, reinterpret_cast<const char*>(s.text()) - n) << c.units;
        EXPECT_EQ(std::vector<unsigned char>(cell, cell + n), c.header) << c.units;
        EXPECT_EQ(CellCodec::textUnits(cell), int(c.units));
        if (c.units) {
            EXPECT_EQ(CellCodec::toQString(cell).at(0), QLatin1Char('a'));
            EXPECT_EQ(CellCodec::toQString(cell).size(), int(c.units));
        }
        // The count's bytes before the header are untouched.
        if (n < 4) EXPECT_EQ(s.bytes[4], char(c.units & 0xFF)) << c.units;
    }
}

TEST(CellInPlace, TextTooLongForAHeaderIsRefused) {
    // L = count + 1 must stay below 2^28; the arena is not touched then.
    std::vector<char> bytes(12, 0);
    const uint32_t count = (uint32_t(1) << 28) - 1;
    std::memcpy(bytes.data() + 4, &count, 4);
    const char16_t* text = reinterpret_cast<const char16_t*>(bytes.data() + 8);
    EXPECT_EQ(JsonReplyReader::cellInPlace(text), nullptr);
    uint32_t after = 0;
    std::memcpy(&after, bytes.data() + 4, 4);
    EXPECT_EQ(after, count);
    EXPECT_EQ(JsonReplyReader::cellInPlace(nullptr), nullptr);
}

TEST(ReplyReader, TextsOfAParsedReplyBecomeCells) {
    JsonReplyReader reader;
    reader.sizeForRun();
    QByteArray body = "{\"a\": {\"b\": \"caf\\u00e9\", \"n\": 12.50}, \"c\": [\"x\", \"\"]}";
    JsonNode root;
    int line = 0;
    ASSERT_EQ(reader.parse(body.constData(), body.constData() + body.size() + 1, JsonReplyReader::AllContent, &root,
                           &line), 0);
    EXPECT_EQ(CellCodec::toQString(JsonReplyReader::textCell(root.getChildNode(u"A").getChildNode(u"b"))),
              QString::fromUtf8("café"));
    EXPECT_EQ(CellCodec::toQString(JsonReplyReader::textCell(root.getChildNode(u"a").getChildNode(u"n"))),
              QStringLiteral("12.50"));
    char* empty = JsonReplyReader::textCell(root.getChildNode(u"c").getChildNode(1));
    EXPECT_FALSE(CellCodec::isMissing(empty));
    EXPECT_EQ(CellCodec::textUnits(empty), 0);
    EXPECT_TRUE(CellCodec::isMissing(JsonReplyReader::textCell(root.getChildNode(u"zz"))));

    // A cut object is read as far as it goes (code 1).
    QByteArray cut = "{\"a\": {\"b\": \"v\"";
    EXPECT_EQ(reader.parse(cut.constData(), cut.constData() + cut.size() + 1, JsonReplyReader::FirstNode, &root,
                           &line), 1);
    EXPECT_FALSE(JsonReplyReader::accepted(
        reader.parse("{]", static_cast<const char*>("{]") + 3, JsonReplyReader::FirstNode, &root, &line)));
}

// Whether the connection closed before the JSON was whole; texts may hold
// brackets and escaped quotes, and brackets the caller put in front may stay open.
TEST(ReplyReader, ACutReplyIsToldFromAWholeOne) {
    struct Case {
        const char* json;
        int openedByCaller;
        bool cut;
    };
    const Case cases[] = {
        {"{\"a\": [1, {\"b\": \"x]}\"}]}\n", 0, false},
        {"{\"a\": \"say \\\"hi\\\" {\"}", 0, false},
        {"{'a': 'it\"s'}", 0, false},
        {"[{\"status\": \"OK\"}", 1, false},  // the caller's own "[" before the reply
        {"{\"data\":{\"translations\":[{\"translatedText\":\"Hel", 0, true},
        {"{\"a\": \"x\\", 0, true},  // a backslash at the very end
        {"{\"n\": 12", 0, true},
        {"[{\"status\": \"OK\"", 1, true},
        {"{\"a\": 1}}", 0, false},  // a stray end is the parser's matter
    };
    JsonReplyReader reader;
    for (const Case& c : cases) {
        const QByteArray json(c.json);
        for (const JsonReplyReader::Mode mode : {JsonReplyReader::FirstNode, JsonReplyReader::AllContent}) {
            JsonNode root;
            bool endedInText = false;
            int openAtEnd = 0;
            reader.parse(json.constData(), json.constData() + json.size() + 1, mode, &root, nullptr, &endedInText,
                         &openAtEnd);
            EXPECT_EQ(endedInText || openAtEnd > c.openedByCaller, c.cut) << c.json << " (mode " << mode << ")";
        }
    }
}

TEST(ReplyHead, ContentLengthIsFoundByNameInAnyCase) {
    struct Case {
        const char* head;
        qint64 length;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 42\r\n\r\n", 42},
        {"HTTP/1.0 200 OK\r\ncontent-length:7\r\n\r\n", 7},
        {"HTTP/1.0 200 OK\r\nX-Content-Length: 9\r\n\r\n", -1},
        {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n", -1},
        {"HTTP/1.0 200 OK\r\nContent-Length: x\r\n\r\n", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebExchange::contentLength(c.head, int(std::strlen(c.head))), c.length) << c.head;
}

TEST(Signature, HmacSha1MatchesTheReference) {
    // RFC 2202 cases 1, 2 and 6 (a key longer than the block).
    struct Case {
        QByteArray key, message;
    } cases[] = {
        {QByteArray(20, char(0x0b)), "Hi There"},
        {"Jefe", "what do ya want for nothing?"},
        {QByteArray(80, char(0xaa)), "Test Using Larger Than Block-Size Key - Hash Key First"},
        {QByteArray(), "/maps/api/geocode/json?client=c&address=x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hmacSha1(c.key, c.message),
                  QMessageAuthenticationCode::hash(c.message, c.key, QCryptographicHash::Sha1).toBase64());
    EXPECT_EQ(hmacSha1("Jefe", "what do ya want for nothing?"), QByteArray("7/zfauXrL6LSdBbV8YTfnCWafHk="));
}

}  // namespace

namespace {
TEST(Languages, NinetyOneNamesEachWithItsCodeLast) {
    const QStringList list = translateLanguageList();
    ASSERT_EQ(list.size(), 91);
    auto code = [](const QString& s) {
        const int open = s.lastIndexOf(QLatin1Char('('));
        return s.mid(open + 1, s.size() - open - 2);
    };
    EXPECT_EQ(code(list.first()), QStringLiteral("af"));
    EXPECT_EQ(code(list[13]), QStringLiteral("zh-CN"));
    EXPECT_EQ(list[59], QStringLiteral("Myanmar (Burmese) (my)"));
    EXPECT_EQ(code(list[59]), QStringLiteral("my"));
    EXPECT_EQ(code(list.last()), QStringLiteral("zu"));
}
}  // namespace

namespace {
// Settings through a run without remote work: the set-up derives what it
// needs (the signing key) without changing the settings the panel shows.
TEST(Settings, RunLeavesTheSecretAsWrittenAndSavesNothingInClear) {
    GlobalParameters gp;
    gp.runState = GlobalParameters::Running;
    gp.noRemoteWork = true;
    const QString secret = QStringLiteral("c2VjcmV0LWtleQ-_");
    ActionGeocode a(XMLNode::parseString(QStringLiteral("<Geocode server='2' key='client-id-1' secret='%1' "
                                                        "forward='0' nMaxRetry='2'/>")
                                             .arg(secret)),
                    &gp);
    RowFeeder feed({"Latitude:double", "Longitude"});
    feed.add({"50.5", "4"});
    a.prepareRun();
    feed.run(&a);
    ASSERT_EQ(feed.out.size(), 1u);
    EXPECT_EQ(feed.out[0][5], QStringLiteral("SKIPPED"));
    EXPECT_EQ(a.secret.value(), secret);

    WideOStream out;
    a.save(out, QStringLiteral("Geocode"));
    const QString saved = out.str();
    EXPECT_FALSE(saved.contains(secret)) << saved.toStdString();
    EXPECT_FALSE(saved.contains(QStringLiteral("client-id-1"))) << saved.toStdString();
    EXPECT_TRUE(saved.contains(QStringLiteral(" forward='0'")));
    EXPECT_TRUE(saved.contains(QStringLiteral(" nMaxRetry='2'")));
    ActionGeocode back(XMLNode::parseString(saved), nullptr);
    EXPECT_EQ(back.secret.value(), secret);
    EXPECT_EQ(back.key.value(), QStringLiteral("client-id-1"));
    EXPECT_EQ(back.server, 2);
}

TEST(Settings, RosetteSavesItsIdAlwaysAndItsOwnFilterName) {
    ActionRosette a(XMLNode::parseString(QStringLiteral("<Rosette processAllRows='0' testCol='t'/>")), nullptr);
    WideOStream out;
    a.save(out, QStringLiteral("Rosette"));
    const QString saved = out.str();
    EXPECT_TRUE(saved.contains(QStringLiteral(" id='ID'"))) << saved.toStdString();
    EXPECT_TRUE(saved.contains(QStringLiteral(" processAllRows='0'")));
    EXPECT_FALSE(saved.contains(QStringLiteral("geocodeAllRows")));
    EXPECT_TRUE(saved.endsWith(QStringLiteral("/>\n")));
}
}  // namespace

namespace {
// The host hands rows to whichever instance asks first, so a master may end
// without a row of its own. Its clone must then set up alone, not wait.
template <class Action>
void cloneOfAMasterWithoutRows(const QString& element, const QStringList& columns, const QStringList& row,
                               int statusColumn, const QString& status) {
    GlobalParameters gp;
    gp.runState = GlobalParameters::Running;
    gp.noRemoteWork = true;  // the rows come out SKIPPED, without a look-up
    Action master(XMLNode::parseString(element), &gp);
    Action clone(XMLNode::parseString(element), &gp);
    ParallelGroup cloneGroup;
    cloneGroup.master = &master;
    clone.parallelGroup = &cloneGroup;
    master.prepareRun();
    clone.prepareRun();
    RowFeeder none(columns);
    none.run(&master);
    RowFeeder feed(columns);
    feed.add(row);
    std::atomic<bool> done{false};
    std::thread t([&] {
        feed.run(&clone);
        done = true;
    });
    for (int i = 0; i < 300 && !done; ++i) QThread::msleep(10);
    const bool endedAlone = done;
    gp.runState = GlobalParameters::Error;  // ends a clone that still waits
    t.join();
    ASSERT_TRUE(endedAlone) << "the clone waited for a set-up that never came";
    ASSERT_EQ(feed.out.size(), 1u);
    EXPECT_EQ(feed.out[0][statusColumn], status);
}

TEST(Clones, MasterWithoutRowsLeavesTheSetUpToItsClone) {
    cloneOfAMasterWithoutRows<ActionTranslate>(QStringLiteral("<GTranslate key='k'/>"), {"text"}, {"hello"}, 3,
                                               QStringLiteral("SKIPPED"));
    cloneOfAMasterWithoutRows<ActionRosette>(QStringLiteral("<Rosette key='k' job='3'/>"), {"ID", "text"},
                                             {"1", "hello"}, 1, QStringLiteral("SKIPPED"));
}
}  // namespace

namespace {
std::atomic<int> serviceLookUps{0};
int countingResolver(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** result) {
    if (node && std::strcmp(node, "www.googleapis.com") == 0) ++serviceLookUps;
    // Every name is this machine: nothing listens on 443 here, so requests fail at once.
    return getaddrinfo("127.0.0.1", service, hints, result);
}

TEST(Clones, TakeTheMastersAddressWithoutALookUpOfTheirOwn) {
    HostLookup::setResolver(&countingResolver);
    GlobalParameters gp;
    gp.runState = GlobalParameters::Running;
    const QString element = QStringLiteral("<GTranslate key='k' nMaxRetry='-1' connectionTimeOut='1000'/>");
    ActionTranslate master(XMLNode::parseString(element), &gp);
    ActionTranslate clone(XMLNode::parseString(element), &gp);
    ParallelGroup cloneGroup;
    cloneGroup.master = &master;
    clone.parallelGroup = &cloneGroup;
    master.prepareRun();
    clone.prepareRun();
    RowFeeder first({"text"}), second({"text"});
    first.add({"one"});
    second.add({"two"});
    first.run(&master);
    second.run(&clone);
    HostLookup::setResolver(nullptr);
    EXPECT_EQ(serviceLookUps.load(), 1);
    ASSERT_EQ(second.out.size(), 1u);
    EXPECT_EQ(second.out[0][3], QStringLiteral("HTTP ERROR"));  // it did try the master's address
}
}  // namespace
