// The host side of an action: its element head, its name in the graph,
// clones and the error flags.
#include "ActionItem.h"
#include "ToXMLStringTool.h"
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// An action with one text setting `text` (default empty), an integer `n`
// (default 3) and, as some real actions have, a setting named `id`.
class SettingsAction : public ActionItem {
public:
    SettingsAction(XMLNode node, GlobalParameters* context) : ActionItem(node, context) {
        text = QString::fromUtf16(xmltoa(node.getAttribute(u"text")));
        id = QString::fromUtf16(xmltoa(node.getAttribute(u"id")));
        n = xmltoi(node.getAttribute(u"n"), 3);
    }
    const char* getTypeName() override { return "SettingsAction"; }
    void save(WideOStream& out, QString name) override {
        saveAI(out, name, 2.08);
        if (ToXMLStringTool::firstUnwritable(text) >= 0) out.fail(QStringLiteral("text"));
        else if (!text.isEmpty()) out << " text='" << escaper.toXML(text) << "'";
        if (!id.isEmpty()) out << " id='" << escaper.toXML(id) << "'";
        if (n != 3) out << " n='" << n << "'";
        out << "/>\n";
        escaper.freeBuffer();
    }
    ActionItem* newInstance(XMLNode node, GlobalParameters* context) override {
        return new SettingsAction(node, context);
    }
    QString text, id;
    int n;
    ToXMLStringTool escaper;
};

XMLNode parse(const char* xml) {
    QString why;
    XMLNode node = XMLNode::parseString(QString::fromUtf8(xml), &why);
    EXPECT_FALSE(node.isEmpty()) << why.toStdString();
    return node;
}

QString saved(ActionItem& a) {
    WideOStream out;
    a.save(out, QString::fromLatin1(a.getTypeName()));
    return out.str();
}

TEST(ActionItem, TheGraphNameIsTheNodeAttributeAndIdStaysASetting) {
    SettingsAction a(parse("<SettingsAction node='geo 1' id='DOC_ID' text='x'/>"), nullptr);
    EXPECT_EQ(a.actionId, QStringLiteral("geo 1"));
    EXPECT_EQ(a.id, QStringLiteral("DOC_ID"));
    EXPECT_EQ(saved(a), QStringLiteral("<SettingsAction node='geo 1' version='2.08' text='x' id='DOC_ID'/>\n"));

    // An element without `node` has no name in the graph, even with an `id`.
    SettingsAction b(parse("<SettingsAction id='DOC_ID'/>"), nullptr);
    EXPECT_TRUE(b.actionId.isEmpty());
    EXPECT_EQ(saved(b), QStringLiteral("<SettingsAction version='2.08' id='DOC_ID'/>\n"));

    SettingsAction c(parse("<SettingsAction node=\"a'&amp;&lt;b\"/>"), nullptr);
    EXPECT_EQ(saved(c), QStringLiteral("<SettingsAction node='a&apos;&amp;&lt;b' version='2.08'/>\n"));
}

TEST(ActionItem, CloneTakesTheCurrentSettings) {
    GlobalParameters context;
    SettingsAction a(parse("<SettingsAction node='t' text='from the document' n='5'/>"), &context);
    a.addPinIn();
    // Edited after loading, with every character the element must carry.
    const QString texts[] = {
        QStringLiteral("edited"),
        QString::fromUtf8("quote ' dq \" amp & lt < gt > tab \t lf \n cr \r end"),
        QString::fromUtf8("caf\u00e9 \u20ac \U0001D11E"),
        QStringLiteral("  leading and trailing blanks  "),
    };
    for (const QString& text : texts) {
        a.text = text;
        a.n = 3;  // back to the default: not written, read back as the default
        std::unique_ptr<ActionItem> copy(a.clone());
        ASSERT_TRUE(copy);
        auto* c = dynamic_cast<SettingsAction*>(copy.get());
        ASSERT_TRUE(c);
        EXPECT_EQ(c->text, text);
        EXPECT_EQ(c->n, 3);
        EXPECT_EQ(c->actionId, QStringLiteral("t"));
        EXPECT_EQ(c->globalParameters, &context);
        EXPECT_EQ(c->nInputPins, 2);
    }
    // A save that could not write a setting gives no copy that would run
    // with that setting's default.
    a.text = QStringLiteral("bell \a");
    EXPECT_EQ(a.clone(), nullptr);
}

TEST(ActionItem, ErrorFlagsSetFromManyThreadsAreSeen) {
    SettingsAction a(XMLNode::emptyNode(), nullptr);
    EXPECT_FALSE(a.hasError);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&a, i] {
            if (i % 2) a.hasError = 1;
            else a.hasWarning = 1;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_TRUE(a.hasError);
    EXPECT_EQ(a.hasWarning, 1);
}

TEST(ActionItem, EveryActionHasAParallelGroupAndClonesTakeTheMastersColumns) {
    GlobalParameters context;
    SettingsAction master(XMLNode::emptyNode(), &context);
    ASSERT_NE(master.parallelGroup, nullptr);  // running alone, the set-up may still release it
    EXPECT_FALSE(master.isClone());
    OneRow* out = master.getOutputRowForOutputPin(0);
    out->setNumberOfColumns(2);
    out->setColName(0, QStringLiteral("ID"));
    out->setColName(1, QStringLiteral("SCORE"));
    out->setMetaType(1, MetaInfo(MetaInfo::TypeDouble, 8));
    out->setSortInfos({SortInfos(0, false)});

    std::unique_ptr<ActionItem> clone(master.clone());
    ASSERT_TRUE(clone);
    EXPECT_NE(clone->parallelGroup, master.parallelGroup);  // its own until the host groups them
    clone->parallelGroup = master.parallelGroup;
    master.parallelGroup->master = &master;
    EXPECT_TRUE(clone->isClone());
    EXPECT_FALSE(master.isClone());

    master.parallelGroup->masterReady.release(1000);
    ASSERT_TRUE(clone->parallelGroup->masterReady.tryAcquire(1, 1000));
    clone->copyMetaFromMasterAction();
    const OneRow* got = clone->getOutputRowForOutputPin(0);
    ASSERT_EQ(got->getNumberOfColumns(), 2);
    EXPECT_EQ(got->colName(1), QStringLiteral("SCORE"));
    EXPECT_TRUE(got->getMetaType(1).isDouble());
    EXPECT_EQ(got->sortInfos().size(), 1);

    // The next run's clones wait for the next run's master.
    master.parallelGroup->reset();
    EXPECT_FALSE(clone->parallelGroup->masterReady.tryAcquire(1, 0));
}

}  // namespace
