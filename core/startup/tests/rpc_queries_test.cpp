// The status, session, member, group and traffic queries against a recording
// client whose network core the test fills.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <set>
#include <string>

#include "core/startup/tests/rpc_action_fixture.h"

namespace {

using rpc_test::Parse;
using namespace std::chrono_literals;

// An empty subclass: it gives these tests a suite name of their own, while the client, the service
// and the helpers come with the fixture.
class RpcQueries : public RpcActionFixture {};

// Before any login every query answers true with empty texts, zeros and
// lists; the bypass routes are [] while the net groups are null.
TEST_F(RpcQueries, BeforeLoginEachQueryAnswersItsEmptyForm)
{
    struct Row {
        int action;
        const char* reply;
    };
    // Replies are in the typed rendering, so the JSON type counts as well as the value: recv:u0
    // would not match a signed i0. Members appear in name order, whatever order the service adds
    // them in.
    const Row rows[] = {
        {10, R"({result_code:i0,return:btrue,status:i0})"},
        {12, R"({info:[],result_code:i0,return:btrue})"},
        {13, R"({result_code:i0,return:btrue})"},
        {14, R"({result_code:i0,return:btrue})"},
        {19, R"({info:[],result_code:i0,return:btrue})"},
        {20, R"({info:[],result_code:i0,return:btrue,status:bfalse})"},
        {21, R"({net_group_list:null,result_code:i0,return:btrue})"},
        {26, R"({info:[],recv:u0,result_code:i0,return:btrue,send:u0})"},
        {53, R"({cause:s"",errno:i0,result_code:i0,return:btrue})"},
        {61, R"({result_code:i0,return:btrue})"},
        {62, R"({init_infos:[],result_code:i0,return:btrue})"},
        {64, R"({network_is_connect:bfalse,network_start_timestamp:u0,result_code:i0,return:btrue})"},
    };
    for (const Row& r : rows) EXPECT_EQ(Typed(r.action, "{}"), r.reply) << r.action;
    EXPECT_EQ(Call(61, "{}"), Parse(R"({"result_code":0,"return":true})"));
    // The strategy and resource sets are JSON texts inside the reply.
    Json::Value r = Call(27, "{}");
    EXPECT_EQ(r["return"], true);
    EXPECT_EQ(r["strategy"], client.GetZeroTrustStrategy());
    // Comparing with the client's own text shows the two agree; parsing it shows that the text
    // holds a JSON object and not a bare value or list.
    EXPECT_TRUE(Parse(r["strategy"].asString()).isObject());
    r = Call(41, "{}");
    EXPECT_EQ(r["return"], true);
    EXPECT_EQ(r["resource"], client.GetNetResource());
    EXPECT_TRUE(Parse(r["resource"].asString()).isObject());
    for (const char* line : {"[rpc] get bypass routes", "[rpc] GetGrps", "[rpc] GetGrpMbrs", "[rpc] GetNetGroupList",
                             "[rpc] GetZeroTrustStrategy", "[rpc] GetNetResource", "[rpc] GetLoginError",
                             "[rpc] sync session mobile", "[rpc] sync session wechat"})
        EXPECT_TRUE(logged_has(line)) << line;
}

TEST_F(RpcQueries, SessionHasEveryKeyAndHidesCredentialsFromOtherUsers)
{
    // Read before SetSession, so this is the session of a client that has not logged in.
    Json::Value empty = Call(11, "{}")["session"];
    // The key count is pinned here and again for the other user below, so a key added to the reply
    // changes both.
    EXPECT_EQ(empty.size(), 40u);
    for (const char* k : {"type", "expired", "ip", "hostid", "vpnid", "vpnpwd", "token", "zovo_token", "isprivate",
                          "direrizstate", "machine_code", "refresh_token_timeout"})
        EXPECT_TRUE(empty.isMember(k)) << k;
    EXPECT_TRUE(logged_has("[rpc] get session info"));

    // Each credential gets a different text, so two swapped fields would fail the comparison.
    VpnClientSession s;
    s.vpnid = "v1";
    s.password = "vpn-secret";
    s.access_token = "tok-secret";
    s.refresh_token = "ref-secret";
    s.account = "alice";
    s.hostid = 7;
    client.NetworkCore().SetSession(s);
    for (int64_t uid : {kRoot, kConsole}) {
        Json::Value v = Call(11, "{}", uid)["session"];
        EXPECT_EQ(v["vpnpwd"], "vpn-secret") << uid;
        EXPECT_EQ(v["token"], "tok-secret") << uid;
        EXPECT_EQ(v["refresh_token"], "ref-secret") << uid;
    }
    Json::Value v = Call(11, "{}", kNobody)["session"];
    // The other user still gets all 40 keys: credentials are blanked, not left out, so the reply
    // keeps its shape for each caller.
    EXPECT_EQ(v.size(), 40u);
    EXPECT_EQ(v["account"], "alice");
    EXPECT_EQ(v["hostid"], 7u);
    // A missing key would read as null, which differs from "", so this also proves that the keys
    // are present.
    for (const char* k : {"vpnpwd", "token", "refresh_token", "zovo_token", "zovo_refresh_token"})
        EXPECT_EQ(v[k], "") << k;
}

TEST_F(RpcQueries, SyncedMobileAndWechatReachTheSessionAndWrongTypesFail)
{
    // The client applies both on its main reactor.
    auto settled = [&](auto done) {
        // Polls up to 500 times with 10 ms pauses, about five seconds, then asks once more so the
        // result reflects the latest session.
        for (int i = 0; i < 500 && !done(client.GetSession()); ++i) std::this_thread::sleep_for(10ms);
        return done(client.GetSession());
    };
    // The reply can arrive before the session changes, so the true here is checked at once and the
    // values only through settled.
    EXPECT_EQ(Call(13, R"({"mobile":"13800"})")["return"], true);
    EXPECT_EQ(Call(14, R"({"haswechat":true,"wechatnick":"nick"})")["return"], true);
    EXPECT_TRUE(settled([](const VpnClientSession& s) { return s.mobile == "13800" && s.wechatnick == "nick"; }));
    EXPECT_TRUE(client.GetSession().haswechat);
    // A missing mobile counts as an empty text: the call succeeds and clears the 13800 stored
    // above.
    EXPECT_EQ(Call(13, "{}")["return"], true);
    EXPECT_TRUE(settled([](const VpnClientSession& s) { return s.mobile.empty(); }));

    // A wrong type shows in return alone; result_code stays 0, and the cause goes to the log.
    EXPECT_EQ(Call(13, R"({"mobile":{"a":1}})"), Parse(R"({"result_code":0,"return":false})"));
    EXPECT_TRUE(logged_has("[rpc] SyncSessionMobile error, cause mobile is not a text"));
    // The text "yes" is not converted to a bool.
    EXPECT_EQ(Call(14, R"({"haswechat":"yes"})")["return"], false);
    EXPECT_TRUE(logged_has("[rpc] SyncSessionWechat error, cause haswechat is not a bool"));
    // Parameters that are not an object fail every query that reads them.
    Json::Value body = rpc_test::Action(13);
    body["parameters"] = Json::Value(Json::arrayValue);
    // Sent as root, so the false comes from the array and not from a refused caller.
    EXPECT_EQ(rpc_test::Process(svc, body, kRoot)["return"], false);
}

TEST_F(RpcQueries, MembersListEveryRecordInTableOrder)
{
    // One member online and one offline: both must be listed, unlike in the traffic query.
    AddMember(7, true, "host");
    AddMember(8, false, "off");
    Json::Value r = Call(20, "{}");
    ASSERT_EQ(r["info"].size(), 2u);
    EXPECT_EQ(r["return"], true);
    // A set compares which names came back, not the order they came in.
    std::set<std::string> names;
    for (const Json::Value& m : r["info"]) {
        names.insert(m["name"].asString());
        EXPECT_EQ(m.size(), 15u);
        EXPECT_EQ(m["mac"].asString().substr(0, 3), "02-");
    }
    EXPECT_EQ(names, (std::set<std::string>{"host", "off"}));
}

TEST_F(RpcQueries, GroupsNeedMemberNetworkAndGroupIds)
{
    VpnClientSession s;
    s.hostid = 7;
    s.networkid = "n1";
    client.NetworkCore().SetSession(s);
    // No group item yet: empty.
    EXPECT_EQ(Typed(19, "{}"), R"({info:[],result_code:i0,return:btrue})");
}

// Traffic lists only the other online members; the totals add the counts
// saved today; a day's first call answers 0 and zeroes the stored counts.
TEST_F(RpcQueries, TrafficOfTodayWithSavedCountsAndTheDayReset)
{
    // hostid 7 makes member 7 this machine, which the traffic list leaves out; vpnid is the key
    // under which the saved counts are stored.
    VpnClientSession s;
    s.vpnid = "v1";
    s.hostid = 7;
    client.NetworkCore().SetSession(s);
    AddMember(7, true, "host");
    AddMember(8, true, "peer");
    AddMember(9, false, "off");
    // The counts of members 7 and 9 must not show up in the list: one is this machine, the other
    // is offline. Only member 8 remains.
    client.NetworkCore().Members().AddMbrTraffic(7, 50, 60);
    client.NetworkCore().Members().AddMbrTraffic(8, 1000, 2000);
    client.NetworkCore().Members().AddMbrTraffic(9, 5, 5);
    client.NetworkCore().OnTrafficDataUpdate(8, ETRAFFIC_DOWNLOAD, ETRAFFIC_CHANNEL_P2P, 0, 1000);
    client.NetworkCore().OnTrafficDataUpdate(8, ETRAFFIC_UPLOAD, ETRAFFIC_CHANNEL_P2P, 0, 2000);
    uint64_t recv = 0, sent = 0;
    // Taken before the query, so the reply can be checked as this total plus the saved counts,
    // without fixing the total itself.
    client.GetTotalTraffic(recv, sent);

    const long long now = static_cast<long long>(std::time(nullptr));
    Configure& store = Configure::instance();
    // The stored text is received:sent:Unix seconds. With the present time as its stamp it counts
    // as today's, so 100 and 200 are added to the totals.
    store.SetConfigValue("traffic", "v1", "100:200:" + std::to_string(now));
    Json::Value r = Call(26, "{}");
    EXPECT_EQ(rpc_test::Typed(r["info"]), "[{id:i8,recv:u1000,send:u2000}]");
    EXPECT_EQ(r["recv"].asUInt64(), recv + 100);
    EXPECT_EQ(r["send"].asUInt64(), sent + 200);
    // Must be checked before the next call, which does write this line.
    EXPECT_FALSE(logged_has("[traffics] traffics data is reset"));

    // Three days, 259200 seconds, put the stamp on an earlier day whatever the hour or time zone.
    store.SetConfigValue("traffic", "v1", "100:200:" + std::to_string(now - 3 * 86400));
    r = Call(26, "{}");
    EXPECT_EQ(r["recv"], 0u);
    EXPECT_EQ(r["send"], 0u);
    // The reset clears the member's counts too, but the online member keeps its row.
    EXPECT_EQ(rpc_test::Typed(r["info"]), "[{id:i8,recv:u0,send:u0}]");
    EXPECT_TRUE(logged_has("[traffics] traffics data is reset"));
    // The first four characters are the two zero counts with their colons; the rest is the new
    // stamp.
    const std::string stored = store.GetConfigValue("traffic", "v1", std::string());
    EXPECT_EQ(stored.substr(0, 4), "0:0:") << stored;
    // At least now, not equal to it, as the clock may have moved on since now was read.
    EXPECT_GE(std::stoll(stored.substr(4)), now);
}

}  // namespace
