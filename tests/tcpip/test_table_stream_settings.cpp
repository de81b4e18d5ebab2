// The saved elements of "TcpIPSendTable" and "TcpIPReceiveTable": only what
// differs from the defaults, in their order, the sender's column list as
// child elements, the receiver closing with "/>" and no line break; and the
// pins each mode asks for.
#include "ActionReceiveTable.h"
#include "ActionSendTable.h"
#include "WideOStream.h"
#include "XMLNode.h"

#include "../support/QtTestApp.h"

#include <gtest/gtest.h>

namespace {

QUORVANE_TEST_APP(QCoreApplication);

// The tag name is taken from the action's own getTypeName(), so the element name in each expected
// text checks that as well.
QString saved(ActionItem& a) {
    WideOStream out;
    a.save(out, QString::fromLatin1(a.getTypeName()));
    return out.str();
}

// Two checks in one: the element as written must save as `expected`, and that text, parsed into a
// second action, must save as itself again. An attribute that is written but not read back fails
// the second check.
template <class A>
void roundTrips(const QString& element, const QString& expected) {
    A action(XMLNode::parseString(element), nullptr);
    const QString text = saved(action);
    EXPECT_EQ(text, expected);
    A back(XMLNode::parseString(text), nullptr);
    EXPECT_EQ(saved(back), text);
}

TEST(TableStreamSettings, SenderWritesWhatDiffersThenItsColumnList) {
    roundTrips<ActionSendTable>("<TcpIPSendTable/>", "<TcpIPSendTable version='2.08'/>\n");
    // nThread is written only above 0, whatever its default.
    roundTrips<ActionSendTable>("<TcpIPSendTable nThread='0' algoC='0'/>", "<TcpIPSendTable version='2.08'/>\n");
    // The attributes come in shuffled and must leave in the fixed order of the expected text. The
    // column list keeps its own order, b before a, and the blank at the end of 'b ' survives, so
    // items are neither sorted nor trimmed.
    roundTrips<ActionSendTable>(
        "<TcpIPSendTable testValue='v' algoC='1' nThread='4' oneDestination='1' port='4000' server='h' "
        "writeAllColumns='0' bufferSize='2'><item v='b '/><item v='a'/></TcpIPSendTable>",
        "<TcpIPSendTable version='2.08' oneDestination='1' server='h' port='4000' nThread='4' bufferSize='2' "
        "writeAllColumns='0' algoC='1' testValue='v'><item v='b '/>\n<item v='a'/>\n</TcpIPSendTable>\n");
}

TEST(TableStreamSettings, ReceiverClosesWithoutALineBreak) {
    roundTrips<ActionReceiveTable>("<TcpIPReceiveTable/>", "<TcpIPReceiveTable version='2.08'/>");
    // The port is text, so '${P}' passes through both loads unchanged.
    roundTrips<ActionReceiveTable>(
        "<TcpIPReceiveTable debug='1' limitToOne='0' moreConnectionTimeOut='0' port='${P}' nBuffer='3'/>",
        "<TcpIPReceiveTable version='2.08' port='${P}' nBuffer='3' moreConnectionTimeOut='0' limitToOne='0' "
        "debug='1'/>");
}

TEST(TableStreamSettings, PinsFollowTheMode) {
    struct Case {
        const char* element;
        int inputs;
    };
    for (const Case& c : {Case{"<TcpIPSendTable/>", 2}, Case{"<TcpIPSendTable oneDestination='1'/>", 1},
                          Case{"<TcpIPReceiveTable/>", 0}, Case{"<TcpIPReceiveTable debug='1'/>", 1}}) {
        const XMLNode node = XMLNode::parseString(c.element);
        // The cast gives both branches of the conditional one type; the two class pointers have no
        // common type of their own to convert to.
        std::unique_ptr<ActionItem> a(QString(c.element).contains("Send")
                                          ? static_cast<ActionItem*>(new ActionSendTable(node, nullptr))
                                          : new ActionReceiveTable(node, nullptr));
        EXPECT_EQ(a->nInputPins, c.inputs) << c.element;
        EXPECT_EQ(a->nOutputPins, 1) << c.element;
    }
}

}  // namespace
