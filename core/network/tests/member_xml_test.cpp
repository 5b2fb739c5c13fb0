/*
 * Checks the nesting limit on raw XML text with a table of documents, each paired with the verdict
 * expected at a bound of 16. Most inputs come from a helper that repeats an opening and a closing
 * piece, so depth 16 and depth 17 differ by one argument. The other rows hide tag-like text in
 * comments, CDATA and quoted values, where a naive count would go wrong.
 */
#include "core/network/member_xml.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Writes all openings before all closings, so the depth equals `levels`: 2 gives "<a><a></a></a>".
// Extra text in `open` repeats at every level.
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
    bool within;
};

TEST(MemberXmlNesting, CountsOnlyWhatTheParserRecursesInto)
{
    // In the rows with a decoy "</a>", counting it would cancel each opening, keep the depth near
    // 1 and wrongly pass 17 levels.
    const NestingCase cases[] = {
        {"member document", "<?xml version=\"1.0\"?><vpn><members><member id=\"1\"><ip>1.2.3.4</ip></member></members></vpn>", true},
        {"exactly at the bound", Nested(16), true},
        {"one beyond the bound", Nested(17), false},
        {"siblings do not add up", "<r>" + std::string(2000, 'x') + Nested(1) + Nested(1) + Nested(1) + "</r>", true},
        {"empty elements do not open", std::string("<r>") + [] {
             std::string s;
             // Counted as openings, these would reach depth 101 with the root.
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
             std::string s;
             // No closing tag follows, so the verdict must come from the openings alone.
             for (int i = 0; i < 17; ++i) s += "<a>";
             return s;
         }(), false},
        {"unterminated quote", "<a x=\"", true},
        {"multi-byte element names", Nested(17, "<\xC3\xA9>", "</\xC3\xA9>"), false},
        {"empty text", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(XmlNestingWithin(c.text.c_str(), 16), c.within) << c.what;
    // Null counts as within the bound, like the empty text above.
    EXPECT_TRUE(XmlNestingWithin(nullptr, 16));
}

}  // namespace
