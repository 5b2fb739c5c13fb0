// Text payloads of the relay: bypass routes, forced-forward settings, the
// network-name XML, and what of them may reach a log line.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "vpn/relay/relay_text.h"
#include "vpn/vpn_json.h"
#include "netlibs/xml/xml_text.h"

using namespace vpnmsg;

// The second route is malformed on purpose: an empty gateway, a netmask that is no address and a
// numeric target. It still takes its place in the list, with 0 for both addresses and an empty
// target, so one bad field loses neither the route nor the message.
TEST(RelayBypass, RoutesCarryTextsAndTheirValues)
{
    // Starts at a value the message does not hold, so the 2 checked below can only come from the
    // decoder.
    int oper = -1;
    std::vector<BYPASS_ROUTE> routes;
    ASSERT_EQ(DecodeBypassMessage(R"({"oper": 2, "bypass": [{"id": 4, "gateway": "10.26.0.3", "netmask": "255.255.255.0",
                                    "target": "192.168.50.0"}, {"id": 5, "gateway": "", "netmask": "x", "target": 7}]})",
                                  oper, routes),
              BypassParse::kOk);
    EXPECT_EQ(oper, 2);
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0].id, 4u);
    EXPECT_EQ(routes[0].gateway_ip, inet_addr("10.26.0.3"));
    EXPECT_EQ(routes[0].netmask_ip, inet_addr("255.255.255.0"));
    EXPECT_EQ(routes[0].target_ip, inet_addr("192.168.50.0"));
    EXPECT_EQ(routes[1].gateway_ip, 0u);
    EXPECT_EQ(routes[1].netmask_ip, 0u);
    EXPECT_EQ(routes[1].target, "");  // not a text
    // Encoding and decoding again must keep the target text. Indexing back[0] relies on kOk, since
    // a message without routes gives kEmpty instead.
    std::string again = EncodeBypassMessage(oper, routes);
    std::vector<BYPASS_ROUTE> back;
    int oper2 = 0;
    ASSERT_EQ(DecodeBypassMessage(again, oper2, back), BypassParse::kOk);
    EXPECT_EQ(back[0].target, "192.168.50.0");
}

// A root that is not an object counts as unparsable even when it is valid JSON, as "[1]" is. An
// object with no "bypass" member gives the same result as one with an empty list.
TEST(RelayBypass, UnparsableAndEmptyAreTold)
{
    int oper = 0;
    std::vector<BYPASS_ROUTE> routes;
    EXPECT_EQ(DecodeBypassMessage("{oops", oper, routes), BypassParse::kUnparsable);
    EXPECT_EQ(DecodeBypassMessage("[1]", oper, routes), BypassParse::kUnparsable);
    EXPECT_EQ(DecodeBypassMessage(R"({"oper": 1, "bypass": []})", oper, routes), BypassParse::kEmpty);
    EXPECT_EQ(DecodeBypassMessage(R"({"oper": 1})", oper, routes), BypassParse::kEmpty);
    // Wrongly typed numbers do not fail the message: the text in "oper" reads as 0, and the route
    // with a text id still counts, which makes this kOk and not kEmpty.
    EXPECT_EQ(DecodeBypassMessage(R"({"oper": "x", "bypass": [{"id": "y"}]})", oper, routes), BypassParse::kOk);
    EXPECT_EQ(oper, 0);
}

TEST(RelayForceForward, LowBytesAndSkippedElements)
{
    std::vector<ForceForwardEntry> e;
    // Five elements go in and two come out, because an element needs a numeric "hostid" to be
    // kept. Type 258 is 0x102, of which the low byte, 2, remains; the text type "t" becomes 0.
    ASSERT_EQ(DecodeForceForwardCfg(R"([{"hostid": 1002, "cipher": 3, "type": 258, "kcp": 1},
                                       {"cipher": 1}, 5, {"hostid": "x"}, {"hostid": 1003, "type": "t"}])",
                                    e),
              ForceForwardParse::kOk);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].hostid, 1002u);
    EXPECT_EQ(e[0].cipher, 3);
    EXPECT_EQ(e[0].type, 2);
    EXPECT_EQ(e[0].kcp, 1);
    EXPECT_EQ(e[1].hostid, 1003u);
    EXPECT_EQ(e[1].type, 0);
    std::vector<ForceForwardEntry> back;
    ASSERT_EQ(DecodeForceForwardCfg(EncodeForceForwardCfg(e), back), ForceForwardParse::kOk);
    EXPECT_EQ(back.size(), 2u);
    EXPECT_EQ(DecodeForceForwardCfg("[", e), ForceForwardParse::kUnparsable);
    EXPECT_EQ(DecodeForceForwardCfg("[]", e), ForceForwardParse::kEmpty);
    // An object as root is kEmpty here, whereas the bypass decoder calls a root of the wrong kind
    // unparsable.
    EXPECT_EQ(DecodeForceForwardCfg(R"({"hostid": 1})", e), ForceForwardParse::kEmpty);
}

TEST(RelayGroupName, RootOfAnyNameWithANameChild)
{
    std::string name;
    EXPECT_EQ(DecodeGroupNameXml("<g><name>office</name></g>", name), GroupNameParse::kOk);
    EXPECT_EQ(name, "office");
    // A bare ampersand is not legal in XML text, so the encoder has to escape it and the decoder
    // has to undo that.
    EXPECT_EQ(DecodeGroupNameXml(EncodeGroupNameXml("a & b"), name), GroupNameParse::kOk);
    EXPECT_EQ(name, "a & b");
    EXPECT_EQ(DecodeGroupNameXml("", name), GroupNameParse::kNoRoot);
    EXPECT_EQ(DecodeGroupNameXml("plain text", name), GroupNameParse::kNoRoot);
    EXPECT_EQ(DecodeGroupNameXml("<g><other>x</other></g>", name), GroupNameParse::kNoName);
    // A name element with nothing in it is treated like a missing one, so kOk implies a name that
    // is not empty.
    EXPECT_EQ(DecodeGroupNameXml("<g><name></name></g>", name), GroupNameParse::kNoName);
}

TEST(RelayGroupName, DeepNestingIsRefusedBeforeTheXmlLibraryRecurses)
{
    // Nothing is ever closed, so the depth reaches 200000, enough to exhaust the stack of a parser
    // that recurses once per level. Refusal must also leave the caller's name as it was.
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    std::string name = "kept";
    EXPECT_EQ(DecodeGroupNameXml(deep, name), GroupNameParse::kNoRoot);
    EXPECT_EQ(name, "kept");
}

TEST(RelayXmlNesting, CountsOpenTagsOnly)
{
    // The limit applies to elements open at the same time, not to the number of tags: the last
    // case opens four elements but has at most two open. A self-closing tag adds no level, while
    // an open and close pair does. Quoted attribute values, comments, processing instructions and
    // CDATA are passed over, and "/>" in plain text closes nothing, so the fifth case reaches
    // depth 3.
    struct Case {
        std::string text;
        int max;
        bool ok;
    } cases[] = {
        {"<a><b><c/></b></a>", 2, true},
        {"<a><b><c></c></b></a>", 2, false},
        {"<a x='>' y=\"/>\"><b/></a>", 1, true},
        {"<a><!-- <b><c><d> --><?pi <x>?><![CDATA[<e><f>]]></a>", 1, true},
        {"<a>/><a>/><a>", 2, false},
        {"<a><b></b><c></c><d></d></a>", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(XmlNestingWithin(c.text, c.max), c.ok);
    }
}

TEST(RelayLogRedaction, SecretsLeaveJsonAndUnparsableTextNamingThemIsWithheld)
{
    std::string out = VpnRedactRelayText(
        R"({"type":"public_net","content":{"host_id":9,"lic":"L1C-SECRET","udp_ip4":{"addr":"1.2.3.4"},"p2p_key":"pk","token":"t"}})");
    EXPECT_EQ(out.find("\"lic\""), std::string::npos);
    EXPECT_EQ(out.find("L1C-SECRET"), std::string::npos);
    EXPECT_EQ(out.find("p2p_key"), std::string::npos);
    EXPECT_NE(out.find("\"host_id\":9"), std::string::npos);
    // Cut off after the comma, this cannot be parsed, so single members cannot be removed. As it
    // names a secret, the whole text gives way to its length, here "[20 bytes withheld]".
    const std::string broken = R"({"lic":"L1C-SECRET",)";
    EXPECT_EQ(VpnRedactRelayText(broken), "[" + std::to_string(broken.size()) + " bytes withheld]");
    // Text that is not JSON and names no secret passes unchanged.
    EXPECT_EQ(VpnRedactRelayText("<g><name>x</name></g>"), "<g><name>x</name></g>");
}
