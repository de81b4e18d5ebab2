/*
 * Checks how JSON text becomes a tree of JsonNode handles, and how that tree is searched and
 * stored. Each test feeds text to a JsonParser, then looks at the returned node and at the error
 * and line left in p.result. The second argument of parse chooses between the first top-level
 * element and all content. A tree is checked before the next parse on the same parser. The last
 * test also changes the block size and memory limit of the parser's builder.
 */
#include "JsonError.h"
#include "JsonTestUtil.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>

namespace {

// Visits every node of a tree, depth first.
void walk(JsonNode node, const std::function<void(JsonNode)>& visit)
{
    // The node comes before its children. The recursion goes as deep as the tree, so the test of
    // deep nesting uses a loop instead.
    visit(node);
    for (int i = 0; i < node.nChildNode(); ++i)
        walk(node.getChildNode(i), visit);
}

TEST(JsonDomBuilder, FirstTopLevelElementOrAllContent)
{
    JsonParser p;
    const std::string input = "{'status':'OK','results':[{'x':1}]}";
    // The outer braces make no node of their own, so the first element is the member status
    // itself. Single quotes are accepted around names and strings.
    JsonNode status = p.parse(input);
    EXPECT_EQ(p.result.error, 0);
    EXPECT_EQ(status.nChildNode(), 0);
    EXPECT_EQ(text(status.getText(0)), "OK");

    JsonNode root = p.parse(input, true);
    EXPECT_EQ(p.result.error, 0);
    ASSERT_EQ(root.nChildNode(), 2);
    EXPECT_EQ(text(root.getChildNode(0).getText(0)), "OK");
    JsonNode results = root.getChildNode(u"results");
    ASSERT_EQ(results.nChildNode(), 1);
    // Array items have no name in JSON and are stored under the name "a".
    EXPECT_EQ(text(results.getChildNode(u"a").getChildNode(u"x").getText(0)), "1");

    // Never closed: error 1, and the tree read so far.
    JsonNode item = p.parse("[" + input);
    EXPECT_EQ(p.result.error, JsonWarningUnmatchedEndTag);
    ASSERT_EQ(item.nChildNode(), 2);
    EXPECT_EQ(text(item.getChildNode(u"status").getText(0)), "OK");
    EXPECT_EQ(item.getChildNode(u"results").nChildNode(), 1);
}

TEST(JsonDomBuilder, OutcomesAndErrors)
{
    // content is the second argument of parse, and empty means a node with neither children nor
    // text. An unmatched end can still leave a partial tree: "{\"a\":[1}" keeps what was read,
    // while the misspelt true gives an empty node and the line it stands on.
    struct Case
    {
        std::string input;
        bool content;
        int error;
        bool empty;
        qint64 line;
    };
    const Case cases[] = {
        {"123", false, JsonWarningNoTagFound, true, 1},
        {" \n\t ", false, JsonWarningNoTagFound, true, 2},
        {"}", false, JsonWarningNoTagFound, true, 1},
        {"}", true, JsonWarningUnmatchedEndTag, true, 1},
        {"{\"a\":[1,\n{\"b\":tru}]}", false, JsonErrorTrueExpected, true, 2},
        {"\n{\"a\":1", true, JsonWarningUnmatchedEndTag, false, 2},
        {"{\"a\":[1}", false, JsonWarningUnmatchedEndTag, false, 1},
        {"", false, JsonErrorNoData, true, 1},
        {"{\"a\":1}{\"b\":2}", true, 0, false, 1},
    };
    JsonParser p;
    for (const Case& c : cases) {
        JsonNode node = p.parse(c.input, c.content);
        EXPECT_EQ(p.result.error, c.error) << c.input;
        EXPECT_EQ(node.nChildNode() == 0 && !node.getText(0), c.empty) << c.input;
        EXPECT_EQ(p.result.line, c.line) << c.input;
        EXPECT_EQ(p.result.column, 0);
    }
    // An end of another name closes the nearest enclosing element of that name.
    JsonNode outer = p.parse("{\"o\":{\"i\":[1}}", true);
    EXPECT_EQ(p.result.error, JsonWarningUnmatchedEndTag);
    // With a single top-level element, that element is returned even when all content is asked
    // for. So outer is the node "o", and "i" is its direct child.
    EXPECT_EQ(text(outer.getChildNode(u"i").getChildNode(0).getText(0)), "1");
}

TEST(JsonDomBuilder, TextsTrimmedNamesWhole)
{
    JsonParser p;
    JsonNode root = p.parse("{\" n \":\"  v \\t\",\"s\":\"   \",\"e\":\"\"}", true);
    // Trimming comes after the escapes are decoded, so the tab written as \t goes too. The spaces
    // in the name " n " stay and are needed to find it.
    EXPECT_EQ(text(root.getChildNode(u" n ").getText(0)), "v");
    // A string of spaces leaves an empty text with a stored count of 0, not a missing one.
    EXPECT_EQ(storedCount(root.getChildNode(u"s").getText(0)), 0u);
    EXPECT_EQ(text(root.getChildNode(u"e").getText(0)), "");
}

TEST(JsonDomBuilder, CountBeforeEveryText)
{
    JsonParser p;
    JsonNode root = p.parse(
        "{\"caf\xC3\xA9\":[\"\xF0\x9F\x98\x80 smile\",12.5,true,{\"k\":\" x \"}],\"\":null,\"z\":{}}", true);
    ASSERT_EQ(p.result.error, 0);
    int texts = 0;
    walk(root, [&](JsonNode node) {
        for (int i = 0; node.getText(i); ++i, ++texts) {
            const char16_t* t = node.getText(i);
            EXPECT_EQ(storedCount(t), std::char_traits<char16_t>::length(t));
        }
    });
    // The texts are the smile string, 12.5, true, x and null; the empty object has none. The total
    // also shows that the walk reached them all.
    EXPECT_EQ(texts, 5);
    EXPECT_EQ(storedCount(root.getChildNode(0).getChildNode(0).getText(0)), 8u); // surrogate pair + 6
}

TEST(JsonDomBuilder, DeepNestingNeedsNoStack)
{
    JsonParser p;
    const int depth = 100000;
    // Each bracket opens one node for its first item, so the brackets give a chain of depth nodes,
    // which takes depth - 1 steps to go down.
    JsonNode node = p.parse(std::string(depth, '['));
    EXPECT_EQ(p.result.error, JsonWarningUnmatchedEndTag);
    int levels = 0;
    for (; node.nChildNode(); node = node.getChildNode(0))
        ++levels;
    EXPECT_EQ(levels, depth - 1);

    node = p.parse(std::string(depth, '[') + "7" + std::string(depth, ']'), true);
    EXPECT_EQ(p.result.error, 0);
    levels = 0;
    for (; node.nChildNode(); node = node.getChildNode(0))
        ++levels;
    EXPECT_EQ(levels, depth - 1);
    EXPECT_EQ(text(node.getText(0)), "7");
}

TEST(JsonDomBuilder, ChildLookup)
{
    JsonParser p;
    // Six children, at indexes 0 to 5. The last key is a\b once its JSON escape is decoded.
    JsonNode root = p.parse("{\"status\":1,\"a/b\":2,\"x\":3,\"X\":4,\"\xC3\x84rger\":5,\"a\\\\b\":6}", true);
    EXPECT_EQ(text(root.getChildNode(u"STATUS").getText(0)), "1");
    EXPECT_EQ(text(root.getChildNode(u"a/b").getText(0)), "2");
    // A backslash in the name searched for escapes the next character, so a\/b finds a/b, and a\\b
    // finds the key with one backslash.
    EXPECT_EQ(text(root.getChildNode(u"a\\/b").getText(0)), "2");
    EXPECT_EQ(text(root.getChildNode(u"a\\\\b").getText(0)), "6");
    EXPECT_EQ(root.getChildNode(u"stat").nChildNode(), 0);
    EXPECT_EQ(root.getChildNode(u"stat").getText(0), nullptr);

    // Non-ASCII case folding does not depend on the locale.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(text(root.getChildNode(u"\u00E4RGER").getText(0)), "5");
    std::setlocale(LC_ALL, saved.c_str());

    // Names match without regard to case, so both x at 2 and X at 3 are found. The index is left
    // one past each match and stays at 4 when nothing more is found.
    int i = 0;
    EXPECT_EQ(text(root.getChildNode(u"x", &i).getText(0)), "3");
    EXPECT_EQ(i, 3);
    EXPECT_EQ(text(root.getChildNode(u"x", &i).getText(0)), "4");
    EXPECT_EQ(i, 4);
    EXPECT_EQ(root.getChildNode(u"x", &i).getText(0), nullptr);
    EXPECT_EQ(i, 4);

    for (int bad : {-1, 6, 1000})
        EXPECT_EQ(root.getChildNode(bad).nChildNode(), 0);
    EXPECT_EQ(root.getText(-1), nullptr);
    EXPECT_EQ(root.getChildNode(0).getText(1), nullptr);
    JsonNode empty;
    EXPECT_EQ(empty.getChildNode(u"x").getText(0), nullptr);
    empty.release();
    root.release();
}

TEST(JsonDomBuilder, ArenaReuseBlockSizesAndLimit)
{
    JsonParser p;
    const std::string big(100000, 'q');
    const std::string input = "{\"a\":[\"" + big + "\",\"small\"],\"b\":2}";
    // The sizes change between parses on one builder and return to 64 after 4096. The long string
    // exceeds them all, so a text larger than a block must still be stored whole. The second round
    // parses again with the same size.
    for (int blockSize : {64, 7, 4096, 64}) {
        p.builder.setArenaBlockSize(blockSize);
        for (int round = 0; round < 2; ++round) {
            JsonNode root = p.parse(input, true);
            ASSERT_EQ(p.result.error, 0) << blockSize;
            EXPECT_EQ(storedCount(root.getChildNode(u"a").getChildNode(0).getText(0)), big.size());
            EXPECT_EQ(text(root.getChildNode(u"a").getChildNode(1).getText(0)), "small");
            EXPECT_EQ(text(root.getChildNode(u"b").getText(0)), "2");
        }
    }
    p.builder.clear();
    p.builder.setMemoryLimit(2000);
    p.builder.setArenaBlockSize(1024);
    std::string many = "[";
    for (int k = 0; k < 500; ++k)
        many += "{\"k\":1},";
    JsonNode partial = p.parse(many + "1]", true);
    // Reaching the limit stops the parse but keeps the items read so far, so the caller gets an
    // error together with a partial tree.
    EXPECT_EQ(p.result.error, JsonErrorMaxMemoryReached);
    EXPECT_GT(partial.nChildNode(), 0);
    EXPECT_LT(partial.nChildNode(), 500);
}

} // namespace
