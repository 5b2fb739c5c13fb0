/*
 * Checks the two guards around parsing XML text: ParseXmlText must turn a character cut off at the
 * end into a parse error while leaving whole documents intact, and XmlNestingWithin must judge
 * depth without building a document. The nesting cases run from one table against a limit of 16,
 * so the texts sit at 16 or 17 levels to pin the boundary from both sides.
 */
#include "netlibs/xml/xml_text.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

namespace {

// Texts that end inside a multi-byte character. The library, stepping over
// the character, lands past the terminator and would read on through the
// memory after it (it is not instrumented, so only a copy out of that memory
// shows up in the address sanitizer, and only when the bytes there allow it).
TEST(XmlText, TextCutInsideAMultiByteCharacterIsAnError)
{
    const std::string cases[] = {
        "<a>\xe3",
        "<a>x\xf0",
        "<a b=\"\xe3",
        "<a b='\xf0\x9f",
        "\n<g-><!--!-->t\": \"19\"\xe3\xe3g\xe3\x04",
        "<members><member><name>\xc3",
        "\xef\xbb\xbf<a>\xe3",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xf0",
    };
    for (const std::string& c : cases) {
        // A new document for each text, so no nodes parsed from an earlier one remain in it.
        TiXmlDocument doc;
        ParseXmlText(doc, c);
        EXPECT_TRUE(doc.Error()) << c;
    }
}

TEST(XmlText, WholeDocumentsParseAsBefore)
{
    TiXmlDocument doc;
    ParseXmlText(doc, "<?xml version=\"1.0\" encoding=\"utf-8\"?><g><name>\xe4\xb8\xad</name></g>");
    // Stops here on failure, because RootElement() may be null after a parse error and is
    // dereferenced next.
    ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
    const TiXmlElement* name = doc.RootElement()->FirstChildElement("name");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name->GetText(), "\xe4\xb8\xad");
}

// Nested(2) gives "<a><a></a></a>". A custom `open` must still open exactly one element, or
// `levels` is no longer the depth.
std::string Nested(int levels, const std::string& open = "<a>", const std::string& close = "</a>")
{
    std::string s;
    for (int i = 0; i < levels; ++i) s += open;
    for (int i = 0; i < levels; ++i) s += close;
    return s;
}

struct NestingCase {
    const char* what;
    std::string text;
    // The expected answer at the limit of 16.
    bool within;
};

TEST(XmlNesting, CountsOnlyWhatTheParserRecursesInto)
{
    // Where a closing tag is hidden in a comment, CDATA or quotes, a scan that counted it would
    // drop back to 0 after each level and accept all 17.
    const NestingCase cases[] = {
        {"member document", "<?xml version=\"1.0\"?><vpn><members><member id=\"1\"><ip>1.2.3.4</ip></member></members></vpn>", true},
        {"exactly at the bound", Nested(16), true},
        {"one beyond the bound", Nested(17), false},
        {"siblings do not add up", "<r>" + std::string(2000, 'x') + Nested(1) + Nested(1) + Nested(1) + "</r>", true},
        {"empty elements do not open", std::string("<r>") + [] {
             std::string s;
             for (int i = 0; i < 100; ++i) s += "<a x=\"1\"/>";
             return s;
         }() + "</r>", true},
        {"a quoted '/>' does not close the tag", Nested(17, "<a x=\"/>\">"), false},
        {"a quoted '>' does not end the tag", Nested(17, "<a x='>'>"), false},
        {"tags in comments do not count", "<r><!-- " + Nested(40) + " --></r>", true},
        {"closing tags in comments do not count", Nested(17, "<a><!-- </a> -->"), false},
        {"closing tags in CDATA do not count", Nested(17, "<a><![CDATA[</a>]]>"), false},
        {"closing tags in a quoted value do not count", Nested(17, "<a v=\"</a>\">"), false},
        {"declaration inside an element", "<r><?xml version=\"</r>\"?></r>", false},
        {"declaration before the root", "<?xml version=\"1.0\" encoding=\"utf-8\"?><r/>", true},
        {"doctype skipped to its '>'", "<!DOCTYPE r><r><a/></r>", true},
        {"unclosed tail counts as open", std::string(17, ' ') + [] {
             // The 17th open tag takes the depth past 16, so the answer is false before any
             // closing tag is looked for.
             std::string s;
             for (int i = 0; i < 17; ++i) s += "<a>";
             return s;
         }(), false},
        {"unterminated quote", "<a x=\"", true},
        {"multi-byte element names", Nested(17, "<\xC3\xA9>", "</\xC3\xA9>"), false},
        {"empty text", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(XmlNestingWithin(c.text.c_str(), 16), c.within) << c.what;
    // A null pointer selects the const char* overload and counts as text without elements.
    EXPECT_TRUE(XmlNestingWithin(nullptr, 16));
}

}  // namespace
