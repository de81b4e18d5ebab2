// "InfoOnIP" settings as a document stores them: the attribute order, only
// what differs from the defaults, and the key never in clear.
#include "ActionGetInfoOnIP.h"
#include "WideOStream.h"

#include <gtest/gtest.h>

namespace {

// Parses a full set of attributes given in exactly the reverse of the expected order, so saving
// cannot pass by repeating the input. The saved text is searched for order and for the clear key,
// then parsed again to show that the key can be recovered from its stored form. Last, an action
// made from an empty node has to omit the attributes listed.
TEST(InfoOnIPSettings, SavesChangedValuesInOrderAndTheKeyProtected) {
    const QString key = QStringLiteral("ip-key-7731");
    ActionGetInfoOnIP a(XMLNode::parseString(QStringLiteral(
                            "<InfoOnIP testValue='v' testCol='t' geocodeAllRows='0' connectionTimeOut='900' "
                            "wait='7' nMaxRetry='2' maxTroughput='12.5' package='3' key='%1' prefix='P' job='1' "
                            "address='ip'/>")
                            .arg(key)),
                        nullptr);
    WideOStream out;
    a.save(out, QStringLiteral("InfoOnIP"));
    const QString saved = out.str();
    EXPECT_FALSE(saved.contains(key)) << saved.toStdString();
    const char* order[] = {" address='ip'", " job='1'", " prefix='P'", " key=", " package='3'",
                           " maxTroughput='12.5'", " nMaxRetry='2'", " wait='7'", " connectionTimeOut='900'",
                           " geocodeAllRows='0'", " testCol='t'", " testValue='v'"};
    int at = 0;
    for (const char* attribute : order) {
        const int i = saved.indexOf(QLatin1String(attribute), at);
        EXPECT_GE(i, at) << attribute << " in " << saved.toStdString();
        // Each search starts at the previous hit, so an attribute written too early is not found.
        // After a miss the position stays, and the remaining attributes are still checked.
        if (i >= 0) at = i;
    }
    ActionGetInfoOnIP back(XMLNode::parseString(saved), nullptr);
    EXPECT_EQ(back.key.value(), key);
    EXPECT_EQ(back.package, 3);
    EXPECT_EQ(back.job, 1);

    ActionGetInfoOnIP defaults(XMLNode::emptyNode(), nullptr);
    WideOStream plain;
    defaults.save(plain, QStringLiteral("InfoOnIP"));
    for (const char* absent : {" address=", " job=", " prefix=", " key=", " package=", " nMaxRetry=", " wait="})
        EXPECT_FALSE(plain.str().contains(QLatin1String(absent))) << absent << plain.str().toStdString();
}

}  // namespace
