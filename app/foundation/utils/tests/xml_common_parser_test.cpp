/*
 * Pins down how a document becomes a JSON value, from the shape rules to the limits. The tests
 * before the last pass text to parserWithData, which runs the reader and the tree conversion in
 * one call, and look at the value it answers. The last one drives the model and stack classes
 * directly, without a reader. Where log lines are counted, the capture object has to exist before
 * the parse it watches.
 */
#include "app/foundation/utils/xml_common_parser.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>

#include "app/foundation/utils/tests/system_log_capture.h"

namespace {

// Expected results are written as JSON text but compared as values, so the order of object keys
// does not matter.
Json::Value parse_json(const std::string& text)
{
    Json::Value v;
    std::unique_ptr<Json::CharReader> r(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, nullptr)) << text;
    return v;
}

// Each row isolates one rule. In "first two differ", keys a and b make the result an object, and
// the later a replaces "1" with "3". In the comment row the chunk "x" is kept, while "\ny" begins
// with a line feed and is dropped.
TEST(XmlCommonParser, TreeShapesTable)
{
    struct Case {
        const char* name;
        const char* xml;
        const char* json;  // "null" for no value
    } cases[] = {
        {"leaf", "<a>text</a>", R"("text")"},
        {"repeated children become an array", "<r><i>1</i><i>2</i><i>3</i></r>", R"(["1","2","3"])"},
        {"one child is a one-key object", "<r><i>1</i></r>", R"({"i":"1"})"},
        {"one child of a list is an array", R"(<r type="list"><i>1</i></r>)", R"(["1"])"},
        {"equal name attributes make an array", R"(<r><a name="k">1</a><b name="k">2</b></r>)", R"(["1","2"])"},
        {"first two differ: an object, last wins", "<r><a>1</a><b>2</b><a>3</a></r>", R"({"a":"3","b":"2"})"},
        {"empty leaves are left out", "<r><a></a><b>2</b></r>", R"({"b":"2"})"},
        {"empty leaf in a list is left out", "<r><i>1</i><i/><i>3</i></r>", R"(["1","3"])"},
        {"indentation drops, nested objects", "<r>\n  <a>\n    <b>x</b>\n  </a>\n</r>", R"({"a":{"b":"x"}})"},
        {"text keeps its line feeds", "<a>one\ntwo</a>", R"("one\ntwo")"},
        {"a chunk starting with a line feed drops", "<a>\nx</a>", "null"},
        {"entities join one chunk", "<a>x &amp; y</a>", R"("x & y")"},
        {"text after a child is not collected", "<r>before<c>in</c>after</r>", R"({"c":"in"})"},
        {"a comment ends a chunk", "<a>x<!-- c -->\ny</a>", R"("x")"},
        {"CDATA is a chunk of its own", "<a><![CDATA[<raw>]]></a>", R"("<raw>")"},
        {"empty attributes do not rename", R"(<r><a name="">1</a><a name="">2</a></r>)", R"(["1","2"])"},
        {"empty root", "<r/>", "null"},
        {"syntax error", "<r><a>1</r>", "null"},
        {"no element", "<?xml version=\"1.0\"?>", "null"},
        {"empty input", "", "null"},
        {"trailing garbage", "<r>1</r><s/>", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value got = QdxXMLCommonParser::parserWithData(c.xml);
        EXPECT_EQ(got, parse_json(c.json)) << got.toStyledString();
    }
}

TEST(XmlCommonParser, EmptyLeafLogsTheErrorLine)
{
    SystemLogCapture log;
    Json::Value got = QdxXMLCommonParser::parserWithData("<r><a/><b>1</b></r>");
    EXPECT_EQ(got, parse_json(R"({"b":"1"})"));
    // Only the childless a converts to null and logs; r becomes an object, so the count is exactly
    // one.
    EXPECT_EQ(log.Count("ERROR xml解析 节点信息为nil"), 1);
}

TEST(XmlCommonParser, ChunksFedPieceByPieceAreJoined)
{
    // Text long enough that expat hands it over in several calls.
    std::string body(200000, 'x');
    // With its tags the document is 200,007 bytes, so it reaches expat in four pieces of at most
    // 64 KiB, and no cut may show in the text.
    Json::Value got = QdxXMLCommonParser::parserWithData("<a>" + body + "</a>");
    EXPECT_EQ(got.asString(), body);
}

TEST(XmlCommonParser, NestingLimit)
{
    auto nested = [](int depth) {
        std::string x;
        for (int i = 0; i < depth; ++i) x += "<e>";
        x += "v";
        for (int i = 0; i < depth; ++i) x += "</e>";
        return x;
    };
    Json::Value ok = QdxXMLCommonParser::parserWithData(nested(kXmlMaxDepth));
    // 256 levels are still accepted. The outermost element has one child, hence an object; one
    // level more makes the whole result null.
    ASSERT_TRUE(ok.isObject());
    EXPECT_TRUE(QdxXMLCommonParser::parserWithData(nested(kXmlMaxDepth + 1)).isNull());
}

TEST(XmlCommonParser, HostileDocumentsGiveNull)
{
    std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
    char prev = 'a';
    // Ten entities, b to k, each hold ten references to the one before, so a document of under 1
    // KB asks for 10^10 copies of a's text.
    for (char e = 'b'; e <= 'k'; ++e) {
        bomb += std::string("<!ENTITY ") + e + " \"";
        for (int i = 0; i < 10; ++i) bomb += std::string("&") + prev + ";";
        bomb += "\">";
        prev = e;
    }
    bomb += "]><r>&k;</r>";
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(QdxXMLCommonParser::parserWithData(bomb).isNull());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    // An external entity is never read: the file's text does not appear.
    std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><r><a>&x;</a><b>1</b></r>";
    Json::Value got = QdxXMLCommonParser::parserWithData(external);
    // Passes when a is missing or empty; text in it would mean the entity was read.
    EXPECT_FALSE(got.isMember("a") && !got["a"].asString().empty()) << got.toStyledString();
}

TEST(XmlCommonParser, ModelsAndStack)
{
    QdxXmlCommonElementModelStack stack;
    EXPECT_EQ(stack.topModel(), nullptr);
    EXPECT_EQ(stack.firstModel(), nullptr);
    auto root = std::make_shared<QdxXmlCommonElementModel>();
    root->name = root->keyName = "r";
    auto child = std::make_shared<QdxXmlCommonElementModel>();
    child->name = child->keyName = "c";
    stack.pushModel(root);
    stack.pushModel(child);
    // A null push is ignored, so the child stays on top.
    stack.pushModel(nullptr);
    EXPECT_EQ(stack.firstModel(), root);
    EXPECT_EQ(stack.topModel(), child);
    ASSERT_EQ(root->subElementArray.size(), 1u);
    // Popping takes the child off the stack only; root still holds it, as the size check below
    // shows.
    stack.popModel();
    EXPECT_EQ(stack.topModel(), root);
    root->addSubElement(nullptr);
    EXPECT_EQ(root->subElementArray.size(), 1u);
    EXPECT_EQ(child->description(), "name = c,key = c,subArray = (null)");
    EXPECT_EQ(root->description(), "name = r,key = r,subArray = [\n\tname = c,key = c,subArray = (null)\n]");
}

}  // namespace
