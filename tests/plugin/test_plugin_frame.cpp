// The plug-in as the host sees it: loaded through QPluginLoader from its file.
#include "ActionItem.h"
#include "QuorvanePluginInterface.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QPluginLoader>
#include <QPointer>
#include <QResource>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Loads the built plug-in library by its path below QUORVANE_BINARY_DIR and checks what a host
// gets from it: metadata, interface casts, actions by index, exported C functions and embedded
// resources. Most tests reach the root object through plugin(), which goes through one shared
// loader; the entry point test resolves the symbols itself. Actions handed out by the factory
// belong to the caller, so the tests delete them or hold them in a unique_ptr.
QString pluginPath() {
    QString dir = qEnvironmentVariable("QUORVANE_BINARY_DIR") + QStringLiteral("/plugins");
    return QDir(dir).filePath(QStringLiteral("libEmailSMS.so"));
}

// One loader for the whole run, created on first use. The library is loaded when instance() is
// first called on it.
QPluginLoader& loader() {
    static QPluginLoader l(pluginPath());
    return l;
}

// Null when loading fails or the root object lacks the interface, so tests assert on it and print
// the loader's error. It asks the loader anew each time, because the entry point test destroys a
// root object.
QuorvanePluginInterface* plugin() { return qobject_cast<QuorvanePluginInterface*>(loader().instance()); }

}  // namespace

TEST(PluginFrame, LoadsAndAnswersTheFactory) {
    ASSERT_TRUE(QFile::exists(pluginPath())) << pluginPath().toStdString();
    EXPECT_EQ(loader().metaData().value(QStringLiteral("IID")).toString(), QStringLiteral("QuorvanePluginInterface/1.0"));
    QuorvanePluginInterface* p = plugin();
    ASSERT_NE(p, nullptr) << loader().errorString().toStdString();
    EXPECT_EQ(p->version(), 4.2);
    EXPECT_EQ(p->nullEntry4(), 0);
    EXPECT_EQ(p->nullEntry5(), 0);
    EXPECT_EQ(p->nullEntry6(XMLNode::emptyNode()), nullptr);
    // 13 is the first index past the last action; that and the extreme values must give null.
    for (int index : {13, -1, 1000, INT_MIN}) EXPECT_EQ(p->createAction(index, 0), nullptr) << index;
    // Every index the factory fills makes a fresh action of a distinct type.
    QStringList types;
    // A null is passed over here, since this loop is about distinct types; the table below demands
    // that all 13 indexes are filled.
    for (int index = 0; index <= 12; ++index) {
        ActionItem* a = p->createAction(index, 0);
        if (!a) continue;
        ActionItem* b = p->createAction(index, 0);
        EXPECT_NE(a, b);
        types << QString::fromLatin1(a->getTypeName());
        delete a;
        delete b;
    }
    // removeDuplicates returns how many entries it dropped, so 0 means that no two indexes share a
    // type name.
    EXPECT_EQ(types.removeDuplicates(), 0) << types.join(", ").toStdString();
    // The indexes filled so far, with the type each hands out.
    struct Filled {
        int index;
        const char* type;
    };
    const Filled filled[] = {
        {0, "SendEmail"},
        {1, "SendSMSsmpp"},
        {2, "SendSMSHttp"},
        {3, "GetEmails"},
        {4, "Geocode"},
        {5, "GTranslate"},
        {6, "InfoOnIP"},
        {7, "SMSQuery"},
        {8, "TcpIPSendTable"},
        {9, "TcpIPReceiveTable"},
        {10, "Rosette"},
        {11, "NaiveIPServer"},
        {12, "WebReply"},
    };
    for (const Filled& f : filled) {
        ActionItem* a = p->createAction(f.index, 0);
        ASSERT_NE(a, nullptr) << f.index;
        EXPECT_STREQ(a->getTypeName(), f.type);
        EXPECT_EQ(a->globalParameters, nullptr);
        delete a;
    }
}

TEST(PluginFrame, IndexTwoIsTheHttpSmsAction) {
    QuorvanePluginInterface* p = plugin();
    ASSERT_NE(p, nullptr) << loader().errorString().toStdString();
    std::unique_ptr<ActionItem> a(p->createAction(2, 0));
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->getTypeName(), "SendSMSHttp");
    EXPECT_EQ(a->actionKind, 2);
    EXPECT_EQ(a->actionSubKind, 2);
    EXPECT_EQ(a->getDescription(), QStringLiteral("Send SMS using a Android-bridge-app"));
    EXPECT_EQ(a->getKeywords(), QStringList({"out", "sms", "network", "server", "android", "bridge", "http", "telecom"}));
    // An action also serves as a factory for its own type: newInstance builds a separate object,
    // here from an empty settings node, that the test owns as well.
    std::unique_ptr<ActionItem> copy(a->newInstance(XMLNode::emptyNode(), nullptr));
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->getTypeName(), "SendSMSHttp");
}

TEST(PluginFrame, IndexZeroIsSendEmail) {
    QuorvanePluginInterface* p = plugin();
    ASSERT_NE(p, nullptr) << loader().errorString().toStdString();
    std::unique_ptr<ActionItem> a(p->createAction(0, 0));
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->getTypeName(), "SendEmail");
    EXPECT_EQ(a->nInputPins, 2);
    EXPECT_EQ(a->actionKind, 2);
    EXPECT_EQ(a->actionSubKind, 2);
    EXPECT_EQ(a->getDescription(), QStringLiteral("Send emails using a SMTP server"));
    std::unique_ptr<ActionItem> b(a->newInstance(XMLNode::parseString(QStringLiteral("<SendEmail port='25'/>")), nullptr));
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->getTypeName(), "SendEmail");
}

TEST(PluginFrame, CastsByInterfaceName) {
    QObject* o = loader().instance();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->qt_metacast("MyQuorvaneEmailSMSPlugin"), o);
    void* iface = o->qt_metacast("QuorvanePluginInterface/1.0");
    EXPECT_NE(iface, nullptr);
    // The interface answers to its id and to its plain class name with the same pointer. That
    // pointer is compared with iface, not with the object, as a cast to a second base class may
    // shift the address.
    EXPECT_EQ(o->qt_metacast("QuorvanePluginInterface"), iface);
    EXPECT_EQ(o->qt_metacast("OtherInterface/1.0"), nullptr);
    EXPECT_STREQ(o->metaObject()->className(), "MyQuorvaneEmailSMSPlugin");
}

TEST(PluginFrame, EntryPoints) {
    QLibrary lib(pluginPath());
    ASSERT_TRUE(lib.load()) << lib.errorString().toStdString();
    using Instance = QObject* (*)();
    using Verification = const char* (*)();
    // resolve() returns an untyped address, so the aliases above must match the exported
    // signatures exactly.
    auto instance = reinterpret_cast<Instance>(lib.resolve("qt_plugin_instance"));
    auto verification = reinterpret_cast<Verification>(lib.resolve("qt_plugin_query_verification_data"));
    ASSERT_NE(instance, nullptr);
    ASSERT_NE(verification, nullptr);

    QObject* first = instance();
    // Repeated calls return the same object for as long as it lives.
    EXPECT_EQ(instance(), first);
    QPointer<QObject> watch(first);
    delete first;  // the host may destroy it; the next call makes a new one
    EXPECT_TRUE(watch.isNull());
    QObject* second = instance();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(qobject_cast<QuorvanePluginInterface*>(second), nullptr);

    QByteArray record(verification());
    QList<QByteArray> lines = record.split('\n');
    // Four parts also means no newline after the last line, which would add an empty fifth.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "pattern=QT_PLUGIN_VERIFICATION_DATA");
    EXPECT_EQ(lines[1], "version=4.8.7");
    EXPECT_EQ(lines[2], "debug=false");
    // "buildkey=" has 9 characters, so a longer line has a key that is not empty.
    EXPECT_TRUE(lines[3].startsWith("buildkey=") && lines[3].size() > 9);
}

TEST(PluginFrame, ResourcesAreRegisteredUncompressed) {
    // The resources come with the library, so it must be loaded before their paths are looked up.
    ASSERT_NE(plugin(), nullptr);
    const char* files[] = {
        "sendEmails.svg", "SMS_smpp.png", "SMS_http.png", "SMSin.png", "getEmails.svg", "globe.png",
        "translate.png", "ip.png", "rosette.png", "sendTable.png", "receiveTable.png", "webserver.png",
        "webreply.png", "geocodefarm.png", "googlemaps.png", "google-translate.png", "ip2location.png",
        "rosette-banner.png", "google_warning.html"};
    for (const char* f : files) {
        QString path = QStringLiteral(":/EmailSMS/") + QLatin1String(f);
        QResource r(path);
        ASSERT_TRUE(r.isValid()) << f;
        EXPECT_GT(r.size(), 0) << f;
        // Uncompressed data can be used in place, without unpacking it first.
        EXPECT_EQ(r.compressionAlgorithm(), QResource::NoCompression) << f;
    }
    // As many entries as names in the list above, so an added file has to be entered there too.
    EXPECT_EQ(QDir(QStringLiteral(":/EmailSMS")).entryList().size(), 19);
}

int main(int argc, char** argv) {
    // Created before the tests run, so that an application object exists while the plug-in is
    // loaded and used.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
