/*
 * Feeds JSON documents to the access strategy store and asks whether one member may reach another.
 * Small builders assemble the documents as text, and the fixture supplies a manual clock in a
 * fixed zone. The servertime in a document, or the local clock when it is absent, decides which
 * time windows are open. Decisions are read through allow_pass and the stored order through
 * get_strategies. Further tests cover refused input, clearing, and writing the store to a text
 * that parses back to the same state.
 */
#include "vpn/zero_trust_strategy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_util.h"
#include "vpn/tests/log_capture.h"
#include "vpn/tests/policy_clock.h"

namespace {

const char* kAllWeek = "[0,1,2,3,4,5,6]";

// targets, weeks and times are pasted in as raw JSON. The times text brings its own member names,
// so a test can pass a "times" list or a single "starttime" and "endtime" pair, and can also plant
// malformed values.
std::string Strategy(int id, int order, const std::string& action, const std::string& targets,
                     const std::string& weeks, const std::string& times)
{
    return "{\"strategyid\":" + std::to_string(id) + ",\"orderid\":" + std::to_string(order) + ",\"name\":\"s" +
           std::to_string(id) + "\",\"action\":\"" + action + "\",\"targets\":" + targets + ",\"weeks\":" + weeks +
           "," + times + "}";
}

// In a "times" list, 00:00 to 00:00 covers the whole day. The same pair written as single members
// covers one minute, so the list form matters here.
std::string AllDay(int id, int order, const std::string& action, const std::string& targets)
{
    return Strategy(id, order, action, targets, kAllWeek, R"("times":[{"starttime":"00:00","endtime":"00:00"}])");
}

// servertime becomes the store's current time, which lets a test pick the moment without moving
// the clock.
std::string Doc(const std::string& oper, const std::vector<std::string>& strategies, int64_t servertime)
{
    std::string list;
    for (const std::string& s : strategies) list += (list.empty() ? "" : ",") + s;
    return "{\"oper\":\"" + oper + "\",\"servertime\":" + std::to_string(servertime) + ",\"strategies\":[" + list +
           "]}";
}

std::vector<int> Ids(zero_trust_strategy& z)
{
    zero_trust_strategy::ServerClock clock;
    std::vector<zero_trust_strategy::access_strategy> list;
    z.get_strategies(clock, list);
    std::vector<int> ids;
    for (const auto& s : list) ids.push_back(s.strategy_id);
    return ids;
}

// time is declared before store, so the manual clock is in force when the store is built and is
// destroyed after it.
class ZeroTrustStrategy : public LogCapture {
protected:
    PolicyClock time;
    zero_trust_strategy store;
};

TEST_F(ZeroTrustStrategy, AMemberReachesItselfAndNobodyElseWithAnEmptyList)
{
    EXPECT_TRUE(store.allow_pass(7, 7));
    EXPECT_FALSE(store.allow_pass(7, 8));
}

struct WindowCase {
    const char* what;
    std::string weeks;
    std::string times;
    int64_t now;
    bool pass;
};

// The end minute belongs to the window: 17:00:59 passes and 17:01:00 does not. A window from 22:00
// to 06:00 belongs to the day it starts on, so the Monday flag covers Tuesday 06:00:59 but neither
// Monday 05:00 nor Tuesday 22:30. The list form can cross midnight; the single form then yields no
// window.
TEST_F(ZeroTrustStrategy, TimeWindowsInTheFixedZone)
{
    const std::string overnight = R"("times":[{"starttime":"22:00","endtime":"06:00"}])";
    const std::string whole_day = R"("times":[{"starttime":"00:00","endtime":"00:00"}])";
    const std::string single_midnight = R"("starttime":"00:00","endtime":"00:00")";
    const std::string office = R"("times":[{"starttime":"08:00","endtime":"17:00"}])";
    const std::string office_single = R"("starttime":"08:00","endtime":"17:00")";
    const std::string across_single = R"("starttime":"22:00","endtime":"06:00")";
    const WindowCase cases[] = {
        {"overnight, Monday 23:30", "[1]", overnight, PolicyClock::Monday(23, 30), true},
        {"overnight, Tuesday 06:00:59", "[1]", overnight, PolicyClock::Tuesday(6, 0, 59), true},
        {"overnight, Tuesday 06:01:00", "[1]", overnight, PolicyClock::Tuesday(6, 1, 0), false},
        {"overnight, Monday 05:00 (Sunday not flagged)", "[1]", overnight, PolicyClock::Monday(5, 0), false},
        {"overnight, Tuesday 22:30 (Tuesday not flagged)", "[1]", overnight, PolicyClock::Tuesday(22, 30), false},
        {"times 00:00-00:00, 00:00:00", "[1]", whole_day, PolicyClock::Monday(0, 0), true},
        {"times 00:00-00:00, 23:59:59", "[1]", whole_day, PolicyClock::Monday(23, 59, 59), true},
        {"times 00:00-00:00, other day", "[1]", whole_day, PolicyClock::Tuesday(12, 0), false},
        {"single 00:00-00:00, 00:00:59", "[1]", single_midnight, PolicyClock::Monday(0, 0, 59), true},
        {"single 00:00-00:00, 00:01:00", "[1]", single_midnight, PolicyClock::Monday(0, 1, 0), false},
        {"08:00-17:00 at 17:00:59", "[1]", office, PolicyClock::Monday(17, 0, 59), true},
        {"08:00-17:00 at 17:01:00", "[1]", office, PolicyClock::Monday(17, 1, 0), false},
        {"08:00-17:00 at 07:59:59", "[1]", office, PolicyClock::Monday(7, 59, 59), false},
        {"single 08:00-17:00 at 08:00", "[1]", office_single, PolicyClock::Monday(8, 0), true},
        {"single window across midnight gives none", "[1]", across_single, PolicyClock::Monday(23, 0), false},
        {"no weekday flagged", "[]", whole_day, PolicyClock::Monday(12, 0), false},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A reset replaces what the row before it stored, so one store can serve the whole table.
        ASSERT_TRUE(store.parse(Doc("reset", {Strategy(1, 1, "allow", "[8]", c.weeks, c.times)}, c.now)));
        EXPECT_EQ(store.allow_pass(1, 8), c.pass);
    }
}

// servertime sets 17:00:30 at the parse, and elapsed ticks are added to it. Moving the wall clock
// to 03:00 changes nothing. 29999 ms lead to 17:00:59.999, and one more reaches 17:01:00, the
// first moment outside the window.
TEST_F(ZeroTrustStrategy, TheServerClockRunsOnTheSteadyTickNotTheWallClock)
{
    ASSERT_TRUE(store.parse(Doc("reset",
                                {Strategy(1, 1, "allow", "[8]", "[1]",
                                          R"("times":[{"starttime":"08:00","endtime":"17:00"}])")},
                                PolicyClock::Monday(17, 0, 30))));
    EXPECT_TRUE(store.allow_pass(1, 8));
    time.clock.SetUnixSeconds(PolicyClock::Monday(3, 0));  // the user moves the wall clock
    EXPECT_TRUE(store.allow_pass(1, 8));
    ASSERT_TRUE(time.clock.Advance(29999));  // 17:00:59.999
    EXPECT_TRUE(store.allow_pass(1, 8));
    ASSERT_TRUE(time.clock.Advance(1));
    EXPECT_FALSE(store.allow_pass(1, 8));
}

TEST_F(ZeroTrustStrategy, WithoutServertimeTheLocalClockDecides)
{
    time.clock.SetUnixSeconds(PolicyClock::Monday(9, 0));
    // Written by hand because Doc puts in a servertime. The window's last minute is still open at
    // 09:00:00 and closed 60 seconds later.
    const std::string doc = R"({"oper":"reset","strategies":[)" +
                            Strategy(1, 1, "allow", "[8]", "[1]",
                                     R"("times":[{"starttime":"08:00","endtime":"09:00"}])") +
                            "]}";
    ASSERT_TRUE(store.parse(doc));
    EXPECT_TRUE(store.allow_pass(1, 8));
    ASSERT_TRUE(time.clock.Advance(60 * 1000));
    EXPECT_FALSE(store.allow_pass(1, 8));
}

// Order 10 outranks order 5, so the deny decides at first. Once a resource of host 8 names
// strategy 1, the same call returns true. From then on that result does not mean that the deny is
// gone, only that it is left to the filter.
TEST_F(ZeroTrustStrategy, AHigherDenyRefusesUntilAResourceDefersItToTheFilter)
{
    const int64_t now = PolicyClock::Monday(12, 0);
    ASSERT_TRUE(store.parse(Doc("reset", {AllDay(2, 5, "allow", "[8]"), AllDay(1, 10, "deny", "[8]")}, now)));
    EXPECT_FALSE(store.allow_pass(3, 8));
    EXPECT_FALSE(store.allow_pass(3, 9));  // no strategy covers 9
    ASSERT_TRUE(store.parse_resource(
        R"({"oper":0,"resource":[{"hostid":8,"res":[{"id":4,"ip":"10.0.0.5","scheme":1,"strategyids":[1]}]}]})",
        false));
    EXPECT_TRUE(store.allow_pass(3, 8));
}

// An unknown action such as "permit" does not make parse fail; the strategy is stored and acts as
// a deny.
TEST_F(ZeroTrustStrategy, ActionAllowInAnyCaseAllowsAndAnythingElseDenies)
{
    const int64_t now = PolicyClock::Monday(12, 0);
    ASSERT_TRUE(store.parse(Doc("reset", {AllDay(1, 1, "ALLOW", "[8]"), AllDay(2, 1, "permit", "[9]")}, now)));
    EXPECT_TRUE(store.allow_pass(3, 8));
    EXPECT_FALSE(store.allow_pass(3, 9));
}

TEST_F(ZeroTrustStrategy, HostidsStandInWhenTargetsAreAbsent)
{
    const std::string s = R"({"strategyid":1,"orderid":1,"action":"allow","hostids":[8],"weeks":[1],)"
                          R"("times":[{"starttime":"00:00","endtime":"00:00"}]})";
    ASSERT_TRUE(store.parse(Doc("reset", {s}, PolicyClock::Monday(12, 0))));
    EXPECT_TRUE(store.allow_pass(3, 8));
}

// A higher orderid comes first, and equal ones go by rising id: orders 9, 5, 5 and 1 give the ids
// 2, 3, 5, 7. With order 0, strategy 2 moves to the end, and its new action takes effect too.
TEST_F(ZeroTrustStrategy, TheListIsSortedByOrderThenStrategyIdAndIdsAreReplaced)
{
    const int64_t now = PolicyClock::Monday(12, 0);
    ASSERT_TRUE(store.parse(Doc("add", {AllDay(7, 1, "allow", "[8]"), AllDay(3, 5, "allow", "[8]"),
                                        AllDay(5, 5, "deny", "[8]"), AllDay(2, 9, "deny", "[9]")},
                                now)));
    EXPECT_EQ(Ids(store), (std::vector<int>{2, 3, 5, 7}));
    // The same id again replaces the entry and takes its new place.
    ASSERT_TRUE(store.parse(Doc("modify", {AllDay(2, 0, "allow", "[9]")}, now)));
    EXPECT_EQ(Ids(store), (std::vector<int>{3, 5, 7, 2}));
    EXPECT_TRUE(store.allow_pass(1, 9));
    // del goes by the id. The unknown id 42 is passed over, and the call still succeeds and
    // removes 5.
    ASSERT_TRUE(store.parse(Doc("del", {AllDay(5, 0, "deny", "[]"), AllDay(42, 0, "deny", "[]")}, now)));
    EXPECT_EQ(Ids(store), (std::vector<int>{3, 7, 2}));
}

// A document is applied whole or not at all. The store starts with a deny above an allow for host
// 8, so a partly applied change would show: an added entry in the id list, or a lost deny as a
// pass.
TEST_F(ZeroTrustStrategy, RefusedDocumentsLeaveTheStoreAsItWas)
{
    const int64_t now = PolicyClock::Monday(12, 0);
    ASSERT_TRUE(store.parse(Doc("reset", {AllDay(1, 10, "deny", "[8]"), AllDay(2, 5, "allow", "[8]")}, now)));
    // Weekday 1 is in range and 7 is not, so the record turns bad after part of it has been read.
    // Storing it anyway would replace the deny that has the same id.
    const std::string replaces_the_deny = Strategy(1, 10, "allow", "[8]", "[1,7]", R"("times":[])");
    // Unlike the action, the oper word must match in case, so "Reset" is refused.
    const std::string cases[] = {
        "not json",
        "[]",
        Doc("Reset", {AllDay(3, 1, "allow", "[8]")}, now),
        R"({"oper":"reset","strategies":[]})",
        R"({"oper":"reset"})",
        R"({"oper":1,"strategies":[)" + AllDay(3, 1, "allow", "[8]") + "]}",
        Doc("modify", {replaces_the_deny}, now),
        Doc("add", {Strategy(3, 1, "allow", "[8]", "[-1]", R"("times":[])")}, now),
        Doc("add", {Strategy(3, 1, "allow", "[8]", "[\"1\"]", R"("times":[])")}, now),
        Doc("add", {R"({"strategyid":"3","targets":[8]})"}, now),
        Doc("add", {R"({"strategyid":3,"targets":"8"})"}, now),
        Doc("add", {R"({"strategyid":3,"targets":[8],"action":1})"}, now),
        Doc("add", {R"({"strategyid":3,"targets":[8],"times":{"starttime":"00:00"}})"}, now),
        Doc("add", {R"({"strategyid":3,"targets":[8],"times":[{"starttime":8,"endtime":"09:00"}]})"}, now),
        Doc("add", {R"({"strategyid":3,"targets":[8],"name":{}})"}, now),
        Doc("add", {"17"}, now),
        R"({"oper":"add","servertime":"now","strategies":[)" + AllDay(3, 1, "allow", "[8]") + "]}",
    };
    for (const std::string& doc : cases) {
        SCOPED_TRACE(doc);
        EXPECT_FALSE(store.parse(doc));
        EXPECT_EQ(Ids(store), (std::vector<int>{1, 2}));
        EXPECT_FALSE(store.allow_pass(3, 8));
    }
    EXPECT_TRUE(logged_has("[zero_trust strategy] oper key error, oper=[Reset]"));
    EXPECT_TRUE(logged_has("[zero_trust strategy] strategy count is 0"));
    EXPECT_TRUE(logged_has("[zero_trust strategy] parse week error, weekIndex=[7]"));
    EXPECT_TRUE(logged_has("[zero_trust strategy] parse data fail, data=[not json]"));
}

TEST_F(ZeroTrustStrategy, GetStringWritesTheStoredObjectsAndParsesBack)
{
    Json::Value root;
    ASSERT_TRUE(ZvParseJson(store.get_string(), root));
    EXPECT_EQ(root["oper"].asString(), "reset");
    EXPECT_FALSE(root.isMember("strategies"));

    const int64_t now = PolicyClock::Monday(12, 0);
    ASSERT_TRUE(store.parse(Doc("reset", {AllDay(2, 1, "allow", "[8]"), AllDay(1, 5, "deny", "[9]")}, now)));
    ASSERT_TRUE(time.clock.Advance(2500));
    ASSERT_TRUE(ZvParseJson(store.get_string(), root));
    // The time moves on with the clock and is written in whole seconds: 2500 ms add 2.
    EXPECT_EQ(root["servertime"].asInt64(), now + 2);
    ASSERT_EQ(root["strategies"].size(), 2u);
    // Strategy 1 arrived second but is written first, since its order 5 beats order 1: the text
    // follows the stored order.
    EXPECT_EQ(root["strategies"][0]["strategyid"].asInt(), 1);
    EXPECT_EQ(root["strategies"][1]["name"].asString(), "s2");

    zero_trust_strategy again;
    ASSERT_TRUE(again.parse(store.get_string()));
    EXPECT_EQ(Ids(again), (std::vector<int>{1, 2}));
    EXPECT_TRUE(again.allow_pass(3, 8));
}

TEST_F(ZeroTrustStrategy, TheTextReadsBackIntoTheSameTextWhateverTheBytesOfTheKeys)
{
    // Keys and names with bytes that are not UTF-8, zero bytes and control
    // characters: the writer mends the first, which reorders these keys.
    const std::string odd = "{\"strategyid\":1,\"orderid\":1,\"action\":\"allow\",\"targets\":[8],\"weeks\":[1],"
                            "\"times\":[{\"starttime\":\"00:00\",\"endtime\":\"00:00\"}],"
                            "\"name\":\"a\\u0000\xff\",\"x\xff\xf7\x12\":1,\"x\xff\xff\":2,\"x\x12\":3,"
                            "\"x\xf0\x9f\x98\x80\":4,\"x\xf0\x9f\x98\":5}";
    ASSERT_TRUE(store.parse(Doc("reset", {odd, AllDay(2, 1, "deny", "[9]")}, PolicyClock::Monday(12, 0))));
    const std::string text = store.get_string();
    zero_trust_strategy again;
    ASSERT_TRUE(again.parse(text));
    // The clock stands still between the two writes, so servertime is the same in both. What is
    // compared is whether keys mended in the first text keep their bytes and order in the second.
    EXPECT_EQ(again.get_string(), text);
    EXPECT_TRUE(again.allow_pass(3, 8));
    EXPECT_FALSE(again.allow_pass(3, 9));
}

// After clear the store refuses 3 to 8 again, as it would with no strategy loaded, and the
// resource's link to strategy 1 is gone as well.
TEST_F(ZeroTrustStrategy, ClearEmptiesStrategiesAndResourcesButKeepsTheClock)
{
    const int64_t now = PolicyClock::Monday(12, 0);
    ASSERT_TRUE(store.parse(Doc("reset", {AllDay(1, 1, "allow", "[8]")}, now)));
    ASSERT_TRUE(store.parse_resource(R"({"oper":0,"resource":[{"hostid":8,"res":[{"id":4,"strategyids":[1]}]}]})",
                                     false));
    store.clear();
    EXPECT_TRUE(Ids(store).empty());
    EXPECT_FALSE(store.resources().find_strategy(1));
    EXPECT_FALSE(store.allow_pass(3, 8));
    zero_trust_strategy::ServerClock clock;
    std::vector<zero_trust_strategy::access_strategy> list;
    store.get_strategies(clock, list);
    EXPECT_EQ(clock.server_time, now);
}

// parse_strategy fills the record as it reads, so after false it holds a mix: id, name and the
// Monday flag are set, while targets is still empty. A caller has to check the result before using
// the record. A number given as the name is turned into text.
TEST(ZeroTrustStrategyRecord, ABadWeekdayIsReportedAndTheRecordKeepsWhatWasRead)
{
    Json::Value object;
    ASSERT_TRUE(ZvParseJson(R"({"strategyid":4,"orderid":2,"name":12,"weeks":[1,7],"targets":[8],"action":"allow"})",
                            object));
    zero_trust_strategy::access_strategy s;
    EXPECT_FALSE(zero_trust_strategy::parse_strategy(object, s));
    EXPECT_EQ(s.strategy_id, 4);
    EXPECT_EQ(s.name, "12");
    EXPECT_EQ(s.weeks[1], 1);
    EXPECT_TRUE(s.targets.empty());
}

}  // namespace
