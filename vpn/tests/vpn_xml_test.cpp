#include "vpn/vpn_xml.h"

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
        TiXmlDocument doc;
        ParseXmlText(doc, c);
        EXPECT_TRUE(doc.Error()) << c;
    }
}

TEST(XmlText, WholeDocumentsParseAsBefore)
{
    TiXmlDocument doc;
    ParseXmlText(doc, "<?xml version=\"1.0\" encoding=\"utf-8\"?><g><name>\xe4\xb8\xad</name></g>");
    ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
    const TiXmlElement* name = doc.RootElement()->FirstChildElement("name");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name->GetText(), "\xe4\xb8\xad");
}

}  // namespace
