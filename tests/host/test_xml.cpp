// Reading graph documents (XMLNode, the xmlto* readers) and writing attribute
// values (ToXMLStringTool, toXML / fromXMLSL).
#include "HostFunctions.h"
#include "ToXMLStringTool.h"
#include "WideOStream.h"
#include "XMLNode.h"
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>

namespace {

// Null becomes a null QString, which compares equal to an empty one. Where absent and empty must
// be told apart, the tests compare the pointer itself.
QString str(const char16_t* s) { return s ? QString::fromUtf16(s) : QString(); }

const QString document = QStringLiteral(
    "<?xml version='1.0'?>\n"
    "<graph name='G&amp;1'>\n"
    "  <action id='a1' password='' text='caf\u00e9 \u20ac \U0001D11E'/>\n"
    "  <note>hello <![CDATA[<world>]]></note>\n"
    "  <action id='a2'>\n"
    "    <item v='x'/>\n"
    "  </action>\n"
    "  <action id='a3'/>\n"
    "</graph>\n");

TEST(XMLNode, ParsesElementsAttributesAndChildrenInOrder) {
    QString error;
    int line = -1;
    XMLNode root = XMLNode::parseString(document, &error, &line);
    ASSERT_FALSE(root.isEmpty()) << error.toStdString();
    EXPECT_EQ(root.getName(), QStringLiteral("graph"));
    EXPECT_EQ(root.lineNumber(), 2);
    EXPECT_EQ(str(root.getAttribute(u"name")), QStringLiteral("G&1"));

    // Only elements count as children; the line breaks and indentation between them do not. The
    // item inside a2 belongs to a2 and is not counted here.
    ASSERT_EQ(root.nChildNode(), 4);
    EXPECT_EQ(root.nChildNode(QStringLiteral("action")), 3);
    const char* order[] = {"action", "note", "action", "action"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(root.getChildNode(i).getName(), QLatin1String(order[i]));
    // The valid indexes are 0 to 3. One past the end and a negative index both give the empty
    // node, so a caller can test isEmpty() instead of checking the range first.
    EXPECT_TRUE(root.getChildNode(4).isEmpty());
    EXPECT_TRUE(root.getChildNode(-1).isEmpty());

    XMLNode a1 = root.getChildNode(0);
    EXPECT_EQ(a1.lineNumber(), 3);
    EXPECT_EQ(a1.nAttribute(), 3);
    EXPECT_EQ(a1.getAttributeName(2), QStringLiteral("text"));
    EXPECT_EQ(str(a1.getAttributeValue(2)), QStringLiteral("caf\u00e9 \u20ac \U0001D11E"));
    EXPECT_EQ(str(a1.getAttribute(QStringLiteral("text"))), QStringLiteral("caf\u00e9 \u20ac \U0001D11E"));
    // An empty attribute is an empty text, an absent one null.
    ASSERT_NE(a1.getAttribute(u"password"), nullptr);
    EXPECT_EQ(a1.getAttribute(u"password")[0], u'\0');
    EXPECT_EQ(a1.getAttribute(u"missing"), nullptr);
    EXPECT_EQ(a1.getAttribute(u"ID"), nullptr);  // names compare exactly
    // a1 has three attributes, so index 3 is one past the last and gives null.
    EXPECT_EQ(a1.getAttributeValue(3), nullptr);

    // The CDATA section is joined to the text before it, and its angle brackets stay characters
    // instead of opening an element.
    EXPECT_EQ(root.getChildNode(1).getText(), QStringLiteral("hello <world>"));

    // Iterating the children of one name with an index pointer.
    QStringList ids;
    // The search starts at i and moves it past the match, so the same call in the loop header goes
    // on to the next action and skips the note at index 1.
    int i = 0;
    for (XMLNode c = root.getChildNode(QStringLiteral("action"), &i); !c.isEmpty();
         c = root.getChildNode(QStringLiteral("action"), &i))
        ids << str(c.getAttribute(u"id"));
    EXPECT_EQ(ids, (QStringList{QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("a3")}));
    // The last match was at index 3, and the failing search that ended the loop left i one past
    // it.
    EXPECT_EQ(i, 4);
    EXPECT_EQ(str(root.getChildNode(QStringLiteral("action")).getAttribute(u"id")), QStringLiteral("a1"));
    EXPECT_TRUE(root.getChildNode(QStringLiteral("none")).isEmpty());

    // Copies share the element; the empty node answers everything harmlessly.
    XMLNode copy = a1;
    copy.addAttribute(QStringLiteral("added"), QStringLiteral("1"));
    EXPECT_EQ(str(a1.getAttribute(u"added")), QStringLiteral("1"));
    XMLNode empty = XMLNode::emptyNode();
    EXPECT_EQ(empty.getAttribute(u"id"), nullptr);
    EXPECT_EQ(empty.nChildNode(), 0);
    EXPECT_TRUE(empty.getChildNode(QStringLiteral("action")).isEmpty());
}

// addAttribute accepts a name that is already there, while the parser rejects a repeated
// attribute. The attributes here are a at 0, b at 1 and a again at 2.
TEST(XMLNode, AttributeIndexPointer) {
    XMLNode n = XMLNode::createNode(QStringLiteral("n"));
    n.addAttribute(QStringLiteral("a"), QStringLiteral("first"));
    n.addAttribute(QStringLiteral("b"), QStringLiteral("other"));
    n.addAttribute(QStringLiteral("a"), QStringLiteral("second"));
    // Pointer values survive later additions.
    const char16_t* first = n.getAttribute(u"a");
    // Fifty additions make the attribute list grow well beyond its first size. The pad names never
    // match a, so the searches below are not affected.
    for (int k = 0; k < 50; ++k) n.addAttribute(QStringLiteral("pad%1").arg(k), QStringLiteral("v"));
    EXPECT_EQ(str(first), QStringLiteral("first"));

    // A search from start gives the value and leaves the index one past the match: from 1 it skips
    // b, finds "second" at 2 and leaves 3. A negative start counts as 0. Without a match the index
    // keeps its value, as 3 and 1000 show.
    struct Step { int start; const char* value; int after; };
    const Step steps[] = {
        {0, "first", 1}, {1, "second", 3}, {2, "second", 3}, {3, nullptr, 3}, {-5, "first", 1}, {1000, nullptr, 1000},
    };
    for (const Step& s : steps) {
        int i = s.start;
        const char16_t* v = n.getAttribute(u"a", &i);
        EXPECT_EQ(str(v), s.value ? QString::fromLatin1(s.value) : QString()) << "start " << s.start;
        EXPECT_EQ(i, s.after) << "start " << s.start;
    }
}

TEST(XMLNode, ErrorsGiveTheEmptyNodeAndTheLine) {
    struct Case { const char* text; int line; };
    const Case cases[] = {
        {"<a>\n<b>\n</a>", 3},
        {"<a>\n\n<b x='1' x='2'/></a>", 3},
        {"<a x='1>\n</a>", 2},
        {"<a/>\n<b/>", 2},
        {"", 1},
        {"   \n", 2},
    };
    for (const Case& c : cases) {
        QString error;
        int line = -1;
        XMLNode n = XMLNode::parseString(QString::fromLatin1(c.text), &error, &line);
        EXPECT_TRUE(n.isEmpty()) << c.text;
        EXPECT_FALSE(error.isEmpty()) << c.text;
        EXPECT_EQ(line, c.line) << c.text;
    }
    EXPECT_TRUE(XMLNode::parseString(QStringLiteral("<a>")).isEmpty());  // null out-pointers are fine
}

TEST(XMLNode, ParsesFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("g.xml"));
    {
        // The inner block destroys the QFile, which flushes and closes it before parseFile opens
        // the same path.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(document.toUtf8());
    }
    XMLNode root = XMLNode::parseFile(path);
    EXPECT_EQ(root.nChildNode(QStringLiteral("action")), 3);

    QString error;
    int line = -1;
    EXPECT_TRUE(XMLNode::parseFile(dir.filePath(QStringLiteral("absent.xml")), &error, &line).isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("absent.xml")));
    EXPECT_EQ(line, 0);
}

TEST(XmlReaders, DefaultsForNullAndBadText) {
    // Surrounding spaces and a leading plus are accepted. Trailing letters, a fraction,
    // hexadecimal and a number too large for int give the default as a whole, never the part that
    // could be read: "12abc" gives -9 and not 12.
    struct IntCase { const char16_t* text; int expected; };
    const IntCase ints[] = {{nullptr, -9}, {u"", -9}, {u"12", 12}, {u" -3 ", -3}, {u"+4", 4}, {u"12abc", -9},
                            {u"1.5", -9}, {u"99999999999", -9}, {u"0x10", -9}};
    for (const IntCase& c : ints) EXPECT_EQ(xmltoi(c.text, -9), c.expected) << str(c.text).toStdString();
    EXPECT_EQ(xmltoi(nullptr), 0);

    // The default 7 is neither 0 nor 1, so falling back on it cannot be mistaken for a recognised
    // word. Case and surrounding spaces are ignored, but "2" and "on" are not recognised.
    struct BoolCase { const char16_t* text; char expected; };
    const BoolCase bools[] = {{nullptr, 7}, {u"1", 1}, {u"true", 1}, {u" Yes ", 1}, {u"TRUE", 1}, {u"0", 0},
                              {u"false", 0}, {u"No", 0}, {u"", 7}, {u"2", 7}, {u"on", 7}};
    // Cast to int so that a failure prints numbers and not control characters.
    for (const BoolCase& c : bools) EXPECT_EQ(int(xmltob(c.text, 7)), int(c.expected)) << str(c.text).toStdString();

    // The decimal point is the only separator accepted: "1,5" gives the default and not 1.
    struct DoubleCase { const char16_t* text; double expected; };
    const DoubleCase doubles[] = {{nullptr, -1}, {u"2.08", 2.08}, {u" 1e-3 ", 1e-3}, {u"-0.5", -0.5},
                                  {u"1,5", -1}, {u"abc", -1}, {u"", -1}};
    for (const DoubleCase& c : doubles) EXPECT_EQ(xmltof(c.text, -1), c.expected) << str(c.text).toStdString();

    const char16_t* def = u"default";
    // This compares addresses: the default comes back as the very pointer passed in, so it must
    // live as long as the caller uses the result.
    EXPECT_EQ(xmltoa(nullptr, def), def);
    const char16_t* value = u"";
    EXPECT_EQ(xmltoa(value, def), value);  // an empty value is a value
    EXPECT_EQ(str(xmltoa(nullptr)), QLatin1String(""));
}

// Values that would end the attribute, add one, or be normalised away if
// written raw.
const QString hostileValues[] = {
    QStringLiteral("a' b='injected"),
    QStringLiteral("a\" b=\"injected"),
    QStringLiteral("'/><evil x='1"),
    QStringLiteral("<&>&amp;&#65;"),
    QStringLiteral("tab\there"),
    QStringLiteral("line1\nline2\r\nline3\r"),
    QStringLiteral("  spaced  out  "),
    QStringLiteral("caf\u00e9 \u20ac \U0001D11E"),
    QLatin1String(""),
};

TEST(ToXMLStringTool, EscapedValuesRoundTripAsOneAttribute) {
    for (const QString& value : hostileValues) {
        const QString escaped = ToXMLStringTool::escape(value);
        // Both quotes are escaped, so the result fits either kind of attribute. Tab, line feed and
        // carriage return must become character references, because an XML parser turns them into
        // spaces when they stand raw in an attribute.
        for (QChar raw : {u'\'', u'"', u'<', u'>', u'\t', u'\n', u'\r'}) EXPECT_FALSE(escaped.contains(raw));
        for (const char* quoted : {"<a v='%1'/>", "<a v=\"%1\"/>"}) {
            const QString doc = QString::fromLatin1(quoted).arg(escaped);
            QString error;
            XMLNode n = XMLNode::parseString(doc, &error);
            ASSERT_FALSE(n.isEmpty()) << doc.toStdString() << ": " << error.toStdString();
            // A value that closed its quote too early would show up here as a second attribute, or
            // below as a child element.
            EXPECT_EQ(n.nAttribute(), 1) << doc.toStdString();
            EXPECT_EQ(n.nChildNode(), 0) << doc.toStdString();
            EXPECT_EQ(str(n.getAttribute(u"v")), value) << doc.toStdString();
        }
    }
}

TEST(ToXMLStringTool, CharactersADocumentCannotHoldAreFound) {
    // The code is the first UTF-16 unit that XML 1.0 does not allow, or -1 when the text can be
    // written. Tab, line feed, carriage return, U+FFFD and a complete surrogate pair are allowed.
    struct Case {
        QString text;
        int code;
    };
    const Case cases[] = {
        {QStringLiteral("tab\t lf\n cr\r \u20ac \U0001D11E \uFFFD"), -1},
        {QStringLiteral("a\u0001b"), 0x01},
        {QString(QChar(0)) + QStringLiteral("after a zero"), 0x00},
        {QStringLiteral("esc \u001B"), 0x1B},
        {QStringLiteral("x") + QChar(0xD834), 0xD834},             // a high surrogate at the end
        {QString(QChar(0xD834)) + QStringLiteral("y"), 0xD834},    // ... without its pair
        {QString(QChar(0xDD1E)) + QStringLiteral("z"), 0xDD1E},    // a low one alone
        {QStringLiteral("\uFFFE"), 0xFFFE},
        {QStringLiteral("\uFFFF"), 0xFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToXMLStringTool::firstUnwritable(c.text), c.code) << c.text.toStdString();
        // What is found does not come back through a document as it was;
        // the rest does.
        const QString doc = QString::fromUtf8(
            QStringLiteral("<a v='%1'/>").arg(ToXMLStringTool::escape(c.text)).toUtf8());
        const XMLNode n = XMLNode::parseString(doc);
        // Both ways of failing count: the parser rejects the document, or the value comes back
        // changed, as with a lone surrogate, which UTF-8 cannot hold.
        const bool back = !n.isEmpty() && str(n.getAttribute(u"v")) == c.text;
        EXPECT_EQ(back, c.code < 0) << c.text.toStdString();
    }
    // The code is written in upper-case hexadecimal, padded to at least four digits.
    EXPECT_EQ(ToXMLStringTool::codeText(0xfffe), QStringLiteral("U+FFFE"));
    EXPECT_EQ(ToXMLStringTool::codeText(1), QStringLiteral("U+0001"));
}

TEST(ToXMLStringTool, BufferIsReused) {
    ToXMLStringTool tool;
    // str() copies the text at once, since the next toXML call on the same tool may overwrite the
    // buffer behind the returned pointer.
    EXPECT_EQ(str(tool.toXML(u"a&b")), QStringLiteral("a&amp;b"));
    EXPECT_EQ(str(tool.toXML(QStringLiteral("x"))), QStringLiteral("x"));
    EXPECT_EQ(str(tool.toXML(static_cast<const char16_t*>(nullptr))), QLatin1String(""));
    // Freeing the buffer does not end the use of the tool; the next call must get a new one.
    tool.freeBuffer();
    EXPECT_EQ(str(tool.toXML(QStringLiteral("<"))), QStringLiteral("&lt;"));
}

TEST(StringListXml, RoundTripsThroughChildElements) {
    QStringList list;
    // The values include an empty string, which must come back as an entry of its own and not be
    // dropped.
    for (const QString& v : hostileValues) list << v;
    WideOStream out;
    out << "<list>\n";
    toXML(out, list);
    out << "<other v='skip'/>\n";
    // The second list goes under the same parent with another element name. Reading with the
    // default name must pass over these elements and "other", and reading with "alt" must find
    // just this one.
    toXML(out, {QStringLiteral("alt")}, QStringLiteral("alt"));
    out << "</list>\n";
    QString error;
    XMLNode n = XMLNode::parseString(out.str(), &error);
    ASSERT_FALSE(n.isEmpty()) << error.toStdString();
    EXPECT_EQ(fromXMLSL(n), list);
    EXPECT_EQ(fromXMLSL(n, QStringLiteral("alt")), QStringList{QStringLiteral("alt")});
}

}  // namespace
