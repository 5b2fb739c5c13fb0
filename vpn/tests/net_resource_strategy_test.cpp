/*
 * Drives the resource table with JSON documents: small builders write the text, parse() applies it
 * to a store, and copy_table() or get_string() gives the result back for comparison. The oper
 * number in a document picks the change: 0 replaces the whole table, 1 and 2 put resources in, and
 * 3 takes ids out. Name lookups go to a fake resolver that the fixture installs, so a test sets
 * the answers and can count the calls. The fixture also captures the log, where some outcomes are
 * spelled out.
 */
#include "vpn/net_resource_strategy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_util.h"
#include "netbase/resolve/fake_resolver.h"
#include "vpn/tests/log_capture.h"

namespace {

using Rule = net_resource_strategy::VpnNetResourceRule;
using Resource = net_resource_strategy::VpnNetResource;

// Returns the address in network byte order, as inet_pton writes it, which is the form the stored
// addresses are compared in.
uint32_t Ip(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// The resources are pasted in as raw JSON, so a caller can pass several joined by commas, or
// broken ones on purpose.
std::string Item(uint32_t host, const std::string& resources)
{
    return "{\"hostid\":" + std::to_string(host) + ",\"res\":[" + resources + "]}";
}

std::string Res(int id, const std::string& ip = "10.0.0.5", int scheme = 1, const std::string& extra = "")
{
    return "{\"id\":" + std::to_string(id) + ",\"name\":\"r" + std::to_string(id) + "\",\"ip\":\"" + ip +
           "\",\"scheme\":" + std::to_string(scheme) + ",\"strategyids\":[1]" + extra + "}";
}

std::string Doc(int oper, const std::vector<std::string>& items)
{
    std::string list;
    for (const std::string& i : items) list += (list.empty() ? "" : ",") + i;
    return "{\"oper\":" + std::to_string(oper) + ",\"resource\":[" + list + "]}";
}

// (member, resource id) of every stored entry, sorted.
std::vector<std::pair<uint32_t, int>> Entries(net_resource_strategy& store)
{
    // Works on a copy of the table. Sorting frees the comparisons from the table's own order,
    // while an id stored twice still shows up twice.
    net_resource_strategy::Table t;
    store.copy_table(t);
    std::vector<std::pair<uint32_t, int>> out;
    for (const auto& [host, r] : t) out.emplace_back(host, r.id);
    std::sort(out.begin(), out.end());
    return out;
}

class NetResourceStrategy : public LogCapture {
protected:
    netbase::FakeResolver resolver;
    // Declared after the resolver it points to, so it is destroyed first and the resolver outlives
    // its use.
    netbase::ScopedSystemResolver scope{&resolver};
    net_resource_strategy store;
};

TEST_F(NetResourceStrategy, OperZeroWithAnEmptyTextEmptiesTheTable)
{
    ASSERT_TRUE(store.parse(Doc(0, {Item(8, Res(4))}), true));
    ASSERT_EQ(store.size(), 1u);
    // Empty text counts as an empty list here, so oper 0 succeeds and clears the table. Other text
    // that is not JSON is refused, as the next test shows.
    EXPECT_TRUE(store.parse(R"({"oper":0,"resource":""})", true));
    EXPECT_EQ(store.size(), 0u);
    EXPECT_TRUE(logged_has("[net_resource_strategy] network resource data is empty"));
}

TEST_F(NetResourceStrategy, UnusableDocumentsLeaveTheTableAsItWas)
{
    // One known entry to start from, so that any change made by a refused document can be seen.
    ASSERT_TRUE(store.parse(Doc(0, {Item(8, Res(4))}), true));
    const std::string cases[] = {
        R"({"oper":0,"resource":17})",
        R"({"oper":0,"resource":"[not json"})",
        R"({"oper":4,"resource":[]})",
        R"({"oper":-1,"resource":[]})",
        R"({"oper":"0","resource":[]})",
        "garbage",
        Doc(0, {"17"}),
        Doc(0, {R"({"hostid":"8","res":[]})"}),
        Doc(0, {R"({"hostid":8,"res":{}})"}),
        Doc(0, {Item(8, R"({"id":"4"})")}),
        Doc(0, {Item(8, R"({"id":4,"ip":["10.0.0.5"]})")}),
        Doc(0, {Item(8, R"({"id":4,"scheme":"1"})")}),
        Doc(0, {Item(8, R"({"id":4,"isopenicmp":"yes"})")}),
        Doc(0, {Item(8, R"({"id":4,"strategyids":"1"})")}),
        Doc(0, {Item(8, R"({"id":4,"strategyids":["1"]})")}),
    };
    // Values of the wrong type are refused, not converted, and one bad field in one resource
    // refuses the whole document. As the entry survives each case, all of them can share one
    // store.
    for (const std::string& doc : cases) {
        SCOPED_TRACE(doc);
        EXPECT_FALSE(store.parse(doc, true));
        EXPECT_EQ(Entries(store), (std::vector<std::pair<uint32_t, int>>{{8, 4}}));
    }
    EXPECT_TRUE(logged_has("[net_resource_strategy] parse network data error"));
    EXPECT_TRUE(logged_has("[net_resource_strategy] oper network resource key error, oper=[4]"));
    // The first bracket belongs to the log line and the second starts the bad text itself. The
    // wording is matched letter by letter.
    EXPECT_TRUE(logged_has("[net_resource_strategy] parse network noly resource data fail, data=[[not json]"));
}

TEST_F(NetResourceStrategy, ResourceMayComeAsTheTextOfTheArray)
{
    const std::string inner = "[" + Item(8, Res(4)) + "]";
    Json::Value doc;
    doc["oper"] = 0;
    doc["resource"] = inner;
    // The array goes in as a string value, so the writer escapes its quotes and parse() has to
    // read JSON a second time.
    EXPECT_TRUE(store.parse(ZvStyledJson(doc), true));
    EXPECT_EQ(Entries(store), (std::vector<std::pair<uint32_t, int>>{{8, 4}}));
    // With oper 1 an empty list is a success that changes nothing, where oper 0 would have cleared
    // the table.
    EXPECT_TRUE(store.parse(R"({"oper":1,"resource":[]})", true));
    EXPECT_TRUE(logged_has("[net_resource_strategy] resource count is 0"));
    EXPECT_EQ(store.size(), 1u);
}

TEST_F(NetResourceStrategy, OperThreeRemovesAnIdUnderEveryMember)
{
    ASSERT_TRUE(store.parse(Doc(0, {Item(8, Res(4)), Item(9, Res(4) + "," + Res(5))}), true));
    // Read after the first parse, so lookups made while filling the table are not counted against
    // the removal.
    const int before = resolver.getaddrinfo_calls();
    // Member 1 has no entries: only the resource id matters, so id 4 goes from both 8 and 9. The
    // address is a host name, so that a lookup would show in the count.
    ASSERT_TRUE(store.parse(Doc(3, {Item(1, Res(4, "removal.example"))}), true));
    EXPECT_EQ(Entries(store), (std::vector<std::pair<uint32_t, int>>{{9, 5}}));
    // Removals resolve nothing.
    EXPECT_EQ(resolver.getaddrinfo_calls(), before);
}

TEST_F(NetResourceStrategy, AnUpdateReplacesEveryIdTheItemCarries)
{
    ASSERT_TRUE(store.parse(Doc(0, {Item(8, Res(4) + "," + Res(9)), Item(7, Res(2))}), true));
    // Both ids of member 8 are replaced in place of being added again, and member 7 keeps its
    // entry.
    ASSERT_TRUE(store.parse(Doc(1, {Item(8, Res(4, "10.0.0.6") + "," + Res(9, "10.0.0.7"))}), true));
    EXPECT_EQ(Entries(store), (std::vector<std::pair<uint32_t, int>>{{7, 2}, {8, 4}, {8, 9}}));
    net_resource_strategy::Table t;
    store.copy_table(t);
    for (const auto& [host, r] : t) {
        if (host == 8) {
            ASSERT_EQ(r.addresses.size(), 1u);
            EXPECT_EQ(*r.addresses.begin(), Ip(r.id == 4 ? "10.0.0.6" : "10.0.0.7"));
        }
    }
    // An id that is given twice in one item is stored twice.
    ASSERT_TRUE(store.parse(Doc(2, {Item(6, Res(3) + "," + Res(3))}), true));
    // The three entries from before plus the two copies of id 3.
    EXPECT_EQ(store.size(), 5u);
}

struct RuleCase {
    int scheme;
    const char* ports;
    std::vector<Rule> rules;
};

TEST_F(NetResourceStrategy, SchemesAndPortListsBecomeRules)
{
    const Rule icmp{1, 0, 0};
    // Each rule reads as protocol number, first port, last port, where 1 is ICMP, 6 is TCP and 17
    // is UDP. For scheme 1 a port of 0 means the default 80. Port 70000 is cut to 16 bits, 70000 -
    // 65536 = 4464. In 90-80-70 the third number is dropped and the first two keep their order.
    // For scheme 3 a port brings the one below it, so 2121 gives 2120 to 2121.
    const RuleCase cases[] = {
        {1, "0", {icmp, {6, 80, 80}}},
        {1, "0-0", {icmp, {6, 80, 80}}},
        {1, "80,80", {icmp, {6, 80, 80}}},
        {1, "8080,8000-8010", {icmp, {6, 8080, 8080}, {6, 8000, 8010}}},
        {2, "", {icmp, {6, 443, 443}}},
        {3, "", {icmp, {6, 20, 21}}},
        {3, "2121", {icmp, {6, 2120, 2121}}},
        {4, "", {icmp, {6, 62111, 62111}}},
        {4, "5000", {icmp, {6, 62111, 62111}, {6, 5000, 5000}, {17, 5000, 5000}}},
        {5, "", {icmp, {17, 137, 138}, {6, 139, 139}, {6, 445, 445}, {6, 389, 389}, {6, 901, 901}}},
        {6, "22,3389,5900-5910", {icmp, {17, 22, 22}, {17, 3389, 3389}, {17, 5900, 5910}}},
        {6, "", {icmp}},
        {0, "22", {{0, 0, 0}}},
        {9, "22", {icmp}},
        {1, "70000", {icmp, {6, 4464, 4464}}},
        {1, "90-80-70", {icmp, {6, 90, 80}}},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.scheme) + " " + c.ports);
        const std::string doc =
            Doc(0, {Item(8, Res(4, "10.0.0.5", c.scheme, std::string(",\"port\":\"") + c.ports + "\""))});
        // Oper 0 replaces the table, so each case leaves exactly one entry to look at.
        ASSERT_TRUE(store.parse(doc, true));
        net_resource_strategy::Table t;
        store.copy_table(t);
        ASSERT_EQ(t.size(), 1u);
        // Compares the rules in order, so the ICMP rule has to come first.
        EXPECT_EQ(t.begin()->second.rules, c.rules);
    }
}

TEST_F(NetResourceStrategy, OnlyIpv4AnswersBecomeAddresses)
{
    resolver.Answer("v6only.example", {"2001:db8::5"});
    resolver.Answer("dual.example", {"2001:db8::6", "192.0.2.6", "192.0.2.7"});
    resolver.Fail("gone.example", EAI_NONAME);
    // Resource 5 carries a JSON escape for a zero byte in its address; the doubled backslash keeps
    // C++ from turning it into the byte itself.
    ASSERT_TRUE(store.parse(Doc(0, {Item(8, Res(1, "v6only.example") + "," + Res(2, "dual.example") + "," +
                                                Res(3, "gone.example") + "," + Res(4, "10.0.0.5") + "," +
                                                Res(5, "10.0.0.5\\u0000.other.example"))}),
                            true));
    net_resource_strategy::Table t;
    store.copy_table(t);
    // A resource whose name gives no IPv4 address is still stored, only with an empty address set.
    ASSERT_EQ(t.size(), 5u);
    for (const auto& [host, r] : t) {
        SCOPED_TRACE(r.address);
        if (r.id == 2)
            EXPECT_EQ(r.addresses, (std::set<uint32_t>{Ip("192.0.2.6"), Ip("192.0.2.7")}));
        else if (r.id == 4)
            EXPECT_EQ(r.addresses, (std::set<uint32_t>{Ip("10.0.0.5")}));
        else
            EXPECT_TRUE(r.addresses.empty());
        // The rules come from scheme and ports alone, so they are there even without an address.
        EXPECT_FALSE(r.rules.empty());
    }
    // The logged count takes in all three answers, although only the two IPv4 ones are kept.
    EXPECT_TRUE(logged_has("[net_resource_strategy] ResolveHostname[dual.example], count=3"));
    // A name with a zero byte would be looked up as the text before it, an
    // address the stored and reported name does not say.
    EXPECT_TRUE(logged_has("[net_resource_strategy] address of resource 5 holds a zero byte, not resolved"));
}

TEST_F(NetResourceStrategy, WithoutResolutionNoAddressOrRuleIsBuilt)
{
    // The second argument switches off the lookup and the building of rules together.
    ASSERT_TRUE(store.parse(Doc(0, {Item(8, Res(4))}), false));
    net_resource_strategy::Table t;
    store.copy_table(t);
    EXPECT_TRUE(t.begin()->second.addresses.empty());
    EXPECT_TRUE(t.begin()->second.rules.empty());
    EXPECT_EQ(resolver.getaddrinfo_calls(), 0);
}

TEST_F(NetResourceStrategy, FindStrategyLooksAtEveryResource)
{
    ASSERT_TRUE(store.parse(
        Doc(0, {Item(8, R"({"id":4,"strategyids":[3,1]})"), Item(9, R"({"id":5,"strategyids":[7]})")}), false));
    EXPECT_TRUE(store.find_strategy(1));
    EXPECT_TRUE(store.find_strategy(7));
    EXPECT_FALSE(store.find_strategy(2));
    // Resource 5 was the only one that named strategy 7, so removing it makes the strategy
    // unknown.
    store.del_resource(5);
    EXPECT_FALSE(store.find_strategy(7));
}

TEST_F(NetResourceStrategy, GetStringWritesOneItemPerResourceInTheStoredForm)
{
    Json::Value root;
    // An empty table is written without a resource member, not with an empty list.
    ASSERT_TRUE(ZvParseJson(store.get_string(), root));
    EXPECT_EQ(root["oper"].asInt(), 0);
    EXPECT_FALSE(root.isMember("resource"));

    ASSERT_TRUE(store.parse(Doc(0, {Item(8, R"({"id":4,"name":"wiki","ip":"10.0.0.5","port":"0-0","scheme":1,)"
                                             R"("url":"http://wiki","isopenicmp":true,"strategyids":[9,2]})")}),
                            true));
    ASSERT_TRUE(ZvParseJson(store.get_string(), root));
    ASSERT_EQ(root["resource"].size(), 1u);
    const Json::Value& item = root["resource"][0];
    EXPECT_EQ(item["hostid"].asUInt(), 8u);
    ASSERT_EQ(item["res"].size(), 1u);
    const Json::Value& res = item["res"][0];
    EXPECT_EQ(res["id"].asInt(), 4);
    EXPECT_EQ(res["name"].asString(), "wiki");
    EXPECT_EQ(res["ip"].asString(), "10.0.0.5");
    // The stored form uses other names than the input: port is written as multiport and url as
    // uri. The input 0-0 means no port of its own and comes out as empty text.
    EXPECT_EQ(res["multiport"].asString(), "");
    EXPECT_EQ(res["scheme"].asInt(), 1);
    EXPECT_EQ(res["uri"].asString(), "http://wiki");
    EXPECT_FALSE(res.isMember("isopenicmp"));
    EXPECT_FALSE(res.isMember("url"));
    // Given as [9,2], written in rising order.
    EXPECT_EQ(res["strategyids"][0].asInt(), 2);
    EXPECT_EQ(res["strategyids"][1].asInt(), 9);

    net_resource_strategy again;
    ASSERT_TRUE(again.parse(store.get_string(), false));
    EXPECT_EQ(Entries(again), Entries(store));
}

// Every stored field the table's text carries, per entry, sorted.
std::vector<std::string> Written(net_resource_strategy& store)
{
    // Addresses and rules are written as counts only, so a differing address with the same count
    // would not show.
    net_resource_strategy::Table t;
    store.copy_table(t);
    std::vector<std::string> out;
    for (const auto& [host, r] : t) {
        std::string line = std::to_string(host) + "|" + std::to_string(r.id) + "|" + r.name + "|" + r.address +
                           "|" + r.ports + "|" + std::to_string(r.scheme) + "|" + r.url + "|" +
                           std::to_string(r.addresses.size()) + "|" + std::to_string(r.rules.size());
        for (int32_t id : r.strategy_ids) line += "|" + std::to_string(id);
        out.push_back(std::move(line));
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(NetResourceStrategy, TheTablesTextReadsBackIntoTheSameTable)
{
    struct Case {
        const char* what;
        std::vector<std::string> docs;
        size_t entries;
    };
    // The first case ends with id 4 once and id 3 twice, three entries in all. Its two copies of
    // id 3 have different addresses, so neither may stand in for the other when the text is read
    // back.
    const Case cases[] = {
        {"an id given twice in one item", {Doc(0, {Item(8, Res(4))}), Doc(2, {Item(8, Res(3) + "," + Res(3, "10.0.0.9"))})}, 3},
        {"missing ids, stored as 0", {Doc(1, {Item(8, R"({"ip":"10.0.0.5"},{"ip":"10.0.0.6","scheme":6})")})}, 2},
        {"one id under two members", {Doc(0, {Item(8, Res(4)), Item(9, Res(4, "10.0.0.6") + "," + Res(5))})}, 3},
        {"zero bytes in texts",
         {Doc(0, {Item(8, R"({"id":4,"name":"a\u0000b","ip":"10.0.0.5\u0000","port":"80\u0000","scheme":1,)"
                          R"("url":"\u0000"})")})},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Needed because oper 1 and 2 add to what is already there, and the second case begins
        // with oper 1.
        store.clear();
        for (const std::string& doc : c.docs) ASSERT_TRUE(store.parse(doc, true)) << doc;
        ASSERT_EQ(store.size(), c.entries);
        net_resource_strategy again;
        ASSERT_TRUE(again.parse(store.get_string(), true));
        EXPECT_EQ(Written(again), Written(store));
        // Only the lengths are compared, which leaves the order of the entries open.
        EXPECT_EQ(again.get_string().size(), store.get_string().size());
    }
}

TEST(NetResourceRules, NumbersWhereTextsAreExpectedAreTheirDecimalText)
{
    Json::Value object;
    ASSERT_TRUE(ZvParseJson(R"({"id":1,"name":42,"ip":"h","multiport":8080,"scheme":1})", object));
    Resource r;
    // Called without a store, so no fixture is needed. The host id comes from the argument, as the
    // object has none, and multiport fills the same field as port does.
    ASSERT_TRUE(net_resource_strategy::parse_resource(object, r, 3, false));
    EXPECT_EQ(r.name, "42");
    EXPECT_EQ(r.ports, "8080");
    EXPECT_EQ(r.host_id, 3u);
}

}  // namespace
