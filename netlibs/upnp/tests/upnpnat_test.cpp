/*
 * Tests of upnpnat's static helpers, which need no network: a gateway description is built as text
 * and parsed, and the control URL, names, status and error text are compared with expected values.
 * Igd makes a well-formed description, and the failure table breaks it with Cut, Replace or a
 * hand-made ending, so that such a row goes wrong at one chosen step of the parser. The last test
 * checks which description URLs may be fetched for a given subnet and how the host is cut out of a
 * URL.
 */
#include "netlibs/upnp/upnpnat.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// The nesting is the path parse_description walks: gateway, WAN device, WAN connection device,
// service. `url_base` goes in as raw XML, so it is either empty or a whole URLBase element, while
// `control` is only the element's text.
std::string Igd(const std::string& url_base, const std::string& control, const std::string& service_type =
                                                                             "urn:schemas-upnp-org:service:WANIPConnection:1")
{
    // A Layer3Forwarding service stands ahead of the connection service, so a parser that took the
    // first service would return /l3f and fail the tests.
    return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">" + url_base +
           "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
           "<friendlyName>Lab router</friendlyName><modelName>MiniUPnPd</modelName>"
           "<modelDescription>gateway</modelDescription><deviceList>"
           "<device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><deviceList>"
           "<device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType><serviceList>"
           "<service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType>"
           "<controlURL>/l3f</controlURL></service>"
           "<service><serviceType>" +
           service_type + "</serviceType><controlURL>" + control +
           "</controlURL></service>"
           "</serviceList></device></deviceList></device></deviceList></device></root>";
}

struct Good {
    const char* name;
    std::string url;
    std::string xml;
    std::string control;
    std::string service;
};

TEST(UpnpDescription, ControlUrlIsMadeAbsolute)
{
    const Good cases[] = {
        {"no URLBase: the base is the URL cut before its path", "http://10.201.1.1:5000/rootDesc.xml",
         Igd("", "/ctl/IPConn"), "http://10.201.1.1:5000/ctl/IPConn", "urn:schemas-upnp-org:service:WANIPConnection:1"},
        {"relative control URL without a slash", "http://10.201.1.1:5000/rootDesc.xml", Igd("", "ctl/IPConn"),
         "http://10.201.1.1:5000/ctl/IPConn", "urn:schemas-upnp-org:service:WANIPConnection:1"},
        {"URLBase with a trailing slash", "http://10.201.1.1:5000/rootDesc.xml",
         Igd("<URLBase>http://10.201.1.1:6000/</URLBase>", "/ctl"), "http://10.201.1.1:6000/ctl",
         "urn:schemas-upnp-org:service:WANIPConnection:1"},
        {"an http:// control URL is kept", "http://10.201.1.1:5000/rootDesc.xml",
         Igd("", "http://10.201.1.1:7000/x"), "http://10.201.1.1:7000/x",
         "urn:schemas-upnp-org:service:WANIPConnection:1"},
        {"a PPP connection", "http://10.201.1.1:5000/d.xml", Igd("", "/ppp", "urn:schemas-upnp-org:service:WANPPPConnection:1"),
         "http://10.201.1.1:5000/ppp", "urn:schemas-upnp-org:service:WANPPPConnection:1"},
    };
    for (const Good& c : cases) {
        SCOPED_TRACE(c.name);
        zovo::UPNPDataStruct data;
        // 0 is not kUpnpParseOk (14), so the check below proves that the parser wrote the status.
        int status = 0;
        std::string error;
        ASSERT_TRUE(upnpnat::parse_description(c.url, c.xml, data, status, error)) << error;
        EXPECT_EQ(status, kUpnpParseOk);
        EXPECT_EQ(data.control_url, c.control);
        EXPECT_EQ(data.service_type, c.service);
        EXPECT_EQ(data.model_name, "MiniUPnPd");
        EXPECT_EQ(data.friendly_name, "Lab router");
        EXPECT_EQ(data.model_description, "gateway");
    }
}

struct Bad {
    const char* name;
    std::string url;
    std::string xml;
    int status;
    std::string error;
};

// Removes from the start of `from` to the end of the first `to` after it, both included. `from`
// must occur, or erase throws out_of_range. The WAN device row first renames one deviceList tag to
// x, since a search for deviceList would stop at the gateway's outer list.
std::string Cut(std::string xml, const std::string& from, const std::string& to)
{
    const size_t a = xml.find(from);
    const size_t b = xml.find(to, a);
    return xml.erase(a, b + to.size() - a);
}

// Changes the first occurrence only. An absent `from` makes replace throw, so a row whose pattern
// no longer matches Igd's text cannot pass unnoticed.
std::string Replace(std::string xml, const std::string& from, const std::string& to)
{
    return xml.replace(xml.find(from), from.size(), to);
}

// The error texts are compared character for character, odd spaces and trailing newline included,
// so a change of wording in parse_description must be made here too.
TEST(UpnpDescription, EachFailureHasItsStatusAndText)
{
    const std::string url = "http://10.201.1.1:5000/rootDesc.xml";
    const std::string good = Igd("", "/ctl");
    const Bad cases[] = {
        {"no root element", url, "<?xml version=\"1.0\"?>", 33, "Fail to can not find root element.\n"},
        {"no base", "http://10.201.1.1:5000", good, 30,
         "Fail to get base_URL from XMLNode \"URLBase\" or describe_url.\n"},
        {"no gateway device", url,
         Replace(good, "InternetGatewayDevice:1", "Printer:1"), 34,
         "Fail to find device \"urn:schemas-upnp-org:device:InternetGatewayDevice:1 \"\n"},
        {"no WAN device", url, Replace(good, "device:WANDevice:1", "device:LANDevice:1"), 34,
         "Fail to find device \"urn:schemas-upnp-org:device:WANDevice:1 \"\n"},
        {"no WAN connection device", url, Replace(good, "WANConnectionDevice:1", "Other:1"), 34,
         "Fail to find device \"urn:schemas-upnp-org:device:WANConnectionDevice:1\"\n"},
        {"gateway without deviceList", url,
         Igd("", "/ctl").substr(0, good.find("<deviceList>")) + "</device></root>", 30,
         " Fail to find deviceList of device \"urn:schemas-upnp-org:device:InternetGatewayDevice:1 \"\n"},
        {"WAN device without deviceList", url,
         Cut(Replace(good, "WANDevice:1</deviceType><deviceList>", "WANDevice:1</deviceType><x>"), "<x>",
             "</deviceList>"),
         30, " Fail to find deviceList of device \"urn:schemas-upnp-org:device:WANDevice:1 \"\n"},
        {"WAN connection device without serviceList", url, Cut(good, "<serviceList>", "</serviceList>"), 30,
         " Fail to find serviceList of device \"urn:schemas-upnp-org:device:WANDevice:1 \"\n"},
        {"no connection service", url, Replace(good, "WANIPConnection:1", "WANCommonInterfaceConfig:1"), 30,
         "can't find  \" SERVICE_WANIP \" or \" SERVICE_WANPPP \" service.\n"},
        {"not XML at all", url, "<root><device>", -1, ""},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        zovo::UPNPDataStruct data;
        // Rows that expect a status need -1 overwritten; text that is not XML leaves both outputs
        // alone, so its row expects -1 and an empty error.
        int status = -1;
        std::string error;
        EXPECT_FALSE(upnpnat::parse_description(c.url, c.xml, data, status, error));
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(error, c.error);
        // The control URL is written only after the last check, so a failed parse must not leave
        // one behind.
        EXPECT_TRUE(data.control_url.empty());
    }
}

TEST(UpnpDescription, DeeplyNestedTextIsRefusedWithoutRecursion)
{
    std::string xml;
    // 5000 open tags are far above the parser's limit of 64 levels, so the text has to be turned
    // down before TinyXML recurses into it.
    for (int i = 0; i < 5000; ++i) xml += "<a>";
    zovo::UPNPDataStruct data;
    int status = -1;
    std::string error;
    EXPECT_FALSE(upnpnat::parse_description("http://10.0.0.1/d.xml", xml, data, status, error));
}

TEST(UpnpDescription, OnlyGatewaysOnTheLocalSubnetAreFetched)
{
    in_addr net{}, mask{};
    inet_pton(AF_INET, "10.201.1.0", &net);
    inet_pton(AF_INET, "255.255.255.0", &mask);
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"http://10.201.1.1:5000/rootDesc.xml", true},
        {"http://10.201.1.254/d.xml", true},
        {"http://10.201.2.1:5000/rootDesc.xml", false},  // another subnet
        {"http://203.0.113.10:5000/rootDesc.xml", false},
        {"https://10.201.1.1:5000/rootDesc.xml", false},
        {"http://gateway.local:5000/rootDesc.xml", false},  // a name, not an address
        {"http://10.201.1.1.evil.test/d.xml", false},
        {"ftp://10.201.1.1/d.xml", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(upnpnat::description_url_allowed(c.url, net.s_addr, mask.s_addr), c.allowed) << c.url;
    // The host ends at the port or the path. The scheme is matched in lower case only, so an
    // upper-case one gives an empty host.
    EXPECT_EQ(upnpnat::url_host("http://10.201.1.1:5000/ctl"), "10.201.1.1");
    EXPECT_EQ(upnpnat::url_host("http://10.201.1.1/ctl"), "10.201.1.1");
    EXPECT_EQ(upnpnat::url_host("HTTP://10.201.1.1/ctl"), "");
}

}  // namespace
