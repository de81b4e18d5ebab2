// The settings of "NaiveIPServer" and "WebReply": defaults, what save writes
// and in which order, the supervisor password never in clear.

#include "ActionWebReply.h"
#include "ActionWebServer.h"
#include "SecretStore.h"
#include "WideOStream.h"
#include "XMLNode.h"

#include "../support/QtTestApp.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

namespace {

QUORVANE_TEST_APP(QGuiApplication);  // the icons are pixmaps

// Runs the action's own save with its type name as the element tag and returns the raw text, so
// comparisons cover attribute order and any trailing line break.
QString saved(ActionItem& a) {
    WideOStream out;
    a.save(out, QString::fromLatin1(a.getTypeName()));
    return out.str();
}

TEST(RequestServerSettings, DefaultsSaveNothing) {
    ActionWebServer server(XMLNode::emptyNode(), nullptr);
    EXPECT_EQ(server.nInputPins, 0);
    EXPECT_EQ(server.bufferSize, 1);
    // The version is written even when every setting is at its default and therefore left out.
    EXPECT_EQ(saved(server), QStringLiteral("<NaiveIPServer version='2.08'/>"));  // no line break
    EXPECT_EQ(server.getKeywords(), QStringList({"in", "wait", "read", "socket", "ip", "tcp", "web", "server", "network"}));
    EXPECT_NE(server.getIcon(32), nullptr);
    ActionWebReply reply(XMLNode::emptyNode(), nullptr);
    EXPECT_EQ(saved(reply), QStringLiteral("<WebReply version='2.08'/>\n"));
    EXPECT_EQ(reply.getKeywords(), QStringList({"out", "write", "socket", "ip", "tcp", "web", "server", "network"}));
    EXPECT_NE(reply.getIcon(32), nullptr);
}

TEST(RequestServerSettings, ServerOrderAndProtectedPassword) {
    // The attributes are deliberately out of save order, so the prefix check below cannot pass by
    // echoing the input.
    ActionWebServer a(XMLNode::parseString("<NaiveIPServer bufferSize='8' superVisorPassword='p w&amp;d' protocol='2' "
                                           "hasSupervisor='0' supervisorPort='6800' debug='1' port='$(P)' name='Srv'/>"),
                      nullptr);
    EXPECT_EQ(a.nInputPins, 1);
    EXPECT_EQ(a.name, QStringLiteral("Srv"));
    const QString text = saved(a);
    // The prefix stops at the opening quote of the password, whose protected form is not spelled
    // out here.
    EXPECT_TRUE(text.startsWith("<NaiveIPServer version='2.08' port='$(P)' debug='1' protocol='2' hasSupervisor='0' "
                                "supervisorPort='6800' bufferSize='8' superVisorPassword='"))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith("'/>"));
    // Searches only for the part before the ampersand: XML would escape that character, so looking
    // for the whole password could miss a clear-text leak.
    EXPECT_FALSE(text.contains("p w"));
    EXPECT_FALSE(text.contains("name="));
    ActionWebServer back(XMLNode::parseString(text), nullptr);
    EXPECT_EQ(back.superVisorPassword.value(), QStringLiteral("p w&d"));
    // Saving the reloaded action must reproduce the same text, protected password included.
    EXPECT_EQ(saved(back), text);
}

TEST(RequestServerSettings, BufferSizeHeldToWhatThePanelOffers) {
    // Values below 1 rise to 1 and values above 1000 drop to 1000, so 2047 becomes 1000.
    for (auto c : {std::pair<const char*, int>{"0", 1}, {"-5", 1}, {"1000", 1000}, {"2047", 1000}, {"99999", 1000}}) {
        ActionWebServer a(XMLNode::parseString(QStringLiteral("<NaiveIPServer bufferSize='%1'/>").arg(c.first)), nullptr);
        EXPECT_EQ(a.bufferSize, c.second) << c.first;
        // The size counts units of 1048576 bytes, so 1000 gives 1048576000; the cast makes the
        // multiplication 64-bit.
        EXPECT_EQ(a.readBufferBytes(), int64_t(c.second) * 1048576) << c.first;
    }
}

TEST(RequestServerSettings, ReplyOrder) {
    // The input lists the attributes in exactly the reverse of the expected output.
    ActionWebReply a(XMLNode::parseString("<WebReply testValue='v' testCol='t' writeAllRows='0' status='S' "
                                          "mimeType='text/plain' data='D' socket='So' textEncoding='1' protocol='0'/>"),
                     nullptr);
    EXPECT_EQ(saved(a), QStringLiteral("<WebReply version='2.08' protocol='0' textEncoding='1' socket='So' data='D' "
                                       "mimeType='text/plain' status='S' writeAllRows='0' testCol='t' testValue='v'/>\n"));
}

}  // namespace
