// The resource and bypass-route records as the service's elements build
// them: every field from its key, "id" as text whatever it holds, the
// scheme's name from its code, and the resource's address step by step.
#include <gtest/gtest.h>

#include <string>

#include "app/service/seams/vpn_network_services.h"
#include "base/json_util.h"

namespace {

// Turns JSON literals into records through the initWithDictionary factories and compares the
// fields and the composed address with expected text. RecordJson is the shared way in: a literal
// that does not parse is reported together with its text, but the expectation is not fatal, so the
// value is returned and the test goes on. The tests run from whole elements to wrong types, absent
// keys and roots that are no object at all, and the factories have to give a usable record for
// each of these.
Json::Value RecordJson(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(ZvParseJson(text, v)) << text;
    return v;
}

TEST(NetsourceRecord, AddressAndSchemeByTable)
{
    struct Case {
        const char* element;
        const char* scheme;
        const char* url;
    };
    const Case cases[] = {
        {R"({"scheme":2,"ip":"10.1.2.3","port":8443,"uri":"/admin"})", "https", "https://10.1.2.3:8443/admin"},
        {R"({"scheme":0,"ip":"10.1.2.3"})", "general", "general://10.1.2.3"},
        {R"({"scheme":1})", "http", "http://"},
        {R"({"scheme":9,"ip":"10.1.2.3"})", "", "http://10.1.2.3"},
        {R"({"scheme":-1,"ip":"h"})", "", "http://h"},
        {R"({"scheme":"http","ip":"h"})", "", "http://h"},
        {R"({"scheme":"4","ip":"h","port":"22"})", "tcp", "tcp://h:22"},
        {R"({"scheme":3.5,"ip":"h"})", "", "http://h"},
        {R"({"scheme":true,"ip":"h"})", "", "http://h"},
        {R"({"scheme":1,"ip":"h","multiport":"abc","port":80})", "http", "http://h:80"},
        {R"({"scheme":1,"ip":"h","multiport":"8080","port":"80"})", "http", "http://h:8080"},
        {R"({"scheme":1,"ip":"h","multiport":"0","port":"0"})", "http", "http://h"},
        {R"({"scheme":5,"ip":"h","port":"445","uri":"/share"})", "smb", "smb://h:445/share"},
        {R"({"scheme":6,"ip":"h","port":53})", "udp", "udp://h:53"},
        {R"({"scheme":3,"ip":"h","multiport":"2121-2130"})", "ftp", "ftp://h:2121-2130"},
        {R"({})", "", "http://"},
    };
    for (const Case& c : cases) {
        const VpnNetsourceModel m = VpnNetsourceModel::initWithDictionary(RecordJson(c.element));
        EXPECT_EQ(m.scheme, c.scheme) << c.element;
        EXPECT_EQ(m.url(), c.url) << c.element;
    }
}

TEST(NetsourceRecord, EveryFieldFromItsKeyAndNumbersAsText)
{
    // "other" belongs to no field and must not disturb the rest. Both ports are given, so the
    // address below ends in 8080, not 80.
    const VpnNetsourceModel m = VpnNetsourceModel::initWithDictionary(RecordJson(
        R"({"id":17,"ip":"10.26.0.3","name":"bob web","port":80,"multiport":"8080","scheme":1,)"
        R"("strategyids":[7,"8"],"hostid":1002,"uri":"/x","supportPorts":[80,443],"other":"ignored"})"));
    EXPECT_EQ(m._id, "17");
    EXPECT_EQ(m.ip, "10.26.0.3");
    EXPECT_EQ(m.name, "bob web");
    EXPECT_EQ(m.port, "80");
    EXPECT_EQ(m.multiport, "8080");
    EXPECT_EQ(m.strategyids, (std::vector<std::string>{"7", "8"}));
    EXPECT_EQ(m.hostid, "1002");
    EXPECT_EQ(m.uri, "/x");
    EXPECT_EQ(m.supportPorts.size(), 2u);
    EXPECT_EQ(m.url(), "http://10.26.0.3:8080/x");
    // m is const, so the setter is tried on a copy.
    VpnNetsourceModel hosted = m;
    hosted.setHostid("5");
    EXPECT_EQ(hosted.hostid, "5");

    // Absent keys stay empty; objects and arrays where text is due read as empty.
    const VpnNetsourceModel odd =
        VpnNetsourceModel::initWithDictionary(RecordJson(R"({"name":{"a":1},"ip":[1],"supportPorts":"80"})"));
    EXPECT_EQ(odd._id, "");
    EXPECT_EQ(odd.name, "");
    EXPECT_EQ(odd.ip, "");
    // The text "80" is not turned into a list of one: the field stays null.
    EXPECT_TRUE(odd.supportPorts.isNull());
    EXPECT_EQ(VpnNetsourceModel::initWithDictionary(Json::Value("text")).url(), "http://");
}

TEST(BypassRouteRecord, EveryFieldFromItsKey)
{
    const VpnBypassRoute r = VpnBypassRoute::initWithDictionary(RecordJson(
        R"({"hide":false,"id":3,"sn":"R1","gateway":"10.26.0.3","netmask":"255.255.255.0","target":"192.168.50.0"})"));
    EXPECT_FALSE(r.hide);
    EXPECT_EQ(r._id, "3");
    EXPECT_EQ(r.sn, "R1");
    EXPECT_EQ(r.gateway, "10.26.0.3");
    EXPECT_EQ(r.netmask, "255.255.255.0");
    EXPECT_EQ(r.target, "192.168.50.0");
    // The record above could show false by default; this one proves that the key is read.
    EXPECT_TRUE(VpnBypassRoute::initWithDictionary(RecordJson(R"({"hide":true,"target":"t"})")).hide);
    // A bare number has no keys to look up, and the factory still returns an empty record.
    EXPECT_EQ(VpnBypassRoute::initWithDictionary(Json::Value(5)).target, "");
}

}  // namespace
