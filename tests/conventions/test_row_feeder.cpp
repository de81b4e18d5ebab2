// The test row feeder drives an action as the host does: rows on every
// input pin, rows taken from every output pin, close at the end.
#include "RowFeeder.h"
#include "TestStepAction.h"
#include <gtest/gtest.h>

TEST(RowFeeder, FeedsAndCapturesEveryPinAndClosesAtTheEnd) {
    GlobalParameters gp;
    gp.runState = GlobalParameters::Running;
    TestStepAction::clearJournal();
    TestStepAction a(XMLNode::parseString(QStringLiteral("<TestStep node='t' bothPins='1'/>")), &gp);
    a.actionId = QStringLiteral("t");
    RowFeeder feed({"name", "n:int", "x:double"});
    feed.setColumns(1, {"other"});
    feed.add({"a", "1", "0.5"});
    feed.add({"b", "-2", "1e300"});
    feed.addTo(1, {"kept"});
    ASSERT_TRUE(feed.runToEnd(&a));
    ASSERT_EQ(feed.out.size(), 2u);
    EXPECT_EQ(feed.out[1].mid(0, 3), (QStringList{"b", "-2", "1e+300"}));
    EXPECT_EQ(feed.outColumns, (QStringList{"name", "n", "x", "SETUP", "INSTANCE"}));
    ASSERT_EQ(feed.outOnPin[1].size(), 1u);  // every other row
    EXPECT_EQ(feed.outOnPin[1][0][0], QStringLiteral("b"));
    EXPECT_EQ(feed.nextRow(&a, 1)->colAsString(0), QStringLiteral("kept"));
    EXPECT_EQ(TestStepAction::journal().count(QStringLiteral("t:close")), 2);  // by the step, then by the host
}
