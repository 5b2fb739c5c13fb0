// The application's zero-trust store: which updates it accepts, the order it
// keeps, the decisions on members and resources, and the server's clock kept
// on a boot-time clock that counts sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <string>

#include "app/foundation/platform/system_log.h"
#include "app/service/zerotrust/zerotrust_mgr.h"
#include "base/json_util.h"

namespace {

// 2024-01-01 12:00 in UTC+8, a Monday.
constexpr int64_t kMondayNoon = 1704081600;

// Two hand-driven clocks in seconds, which the fixture passes to the manager. Uptime starts at
// 1000 rather than 0, so a test can step it back as well as forward.
struct ZtClocks {
    std::atomic<int64_t> uptime{1000};
    std::atomic<int64_t> wall{kMondayNoon};
};

// Each test gets its own fixture object, so it begins with an empty store, fresh clocks and an
// empty recording log. Counts of log lines therefore belong to one test alone.
class ZerotrustStore : public ::testing::Test {
protected:
    // Install hands back the log it replaces. TearDown must put that one back, or later tests in
    // the process would write into this fixture's recorder.
    void SetUp() override { previousLog_ = SystemLog::Install(log_); }
    void TearDown() override { SystemLog::Install(previousLog_); }

    ZerotrustMgr& mgr() { return mgr_; }
    // Lists ids in the order the store holds them, duplicates included, so one comparison checks
    // membership, order and repeated entries together.
    std::vector<int64_t> Ids()
    {
        std::vector<int64_t> out;
        for (const auto& s : mgr_.strategies()) out.push_back(s->strategyid());
        return out;
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> out;
        for (const auto& s : mgr_.strategies()) out.push_back(s->name());
        return out;
    }
    // Builds the update by plain concatenation, so strategies must already be a JSON array and
    // oper must need no escaping. The default servertime sets the server clock to Monday noon with
    // every accepted update, which keeps the Strat entries in force.
    bool Update(const std::string& oper, const std::string& strategies, int64_t servertime = kMondayNoon)
    {
        return mgr_.receiveZerotrustData(R"({"oper":")" + oper + R"(","servertime":)" + std::to_string(servertime) +
                                         R"(,"strategies":)" + strategies + "}");
    }

    // Declared before mgr_, whose clock functions read it: members are built in this order and
    // destroyed in reverse, so the clocks outlive the manager.
    ZtClocks clocks_;
    std::shared_ptr<RecordingSystemLog> log_ = std::make_shared<RecordingSystemLog>();
    std::shared_ptr<SystemLog> previousLog_;
    // The functions load the clocks when they are called, not when they are built, so a change to
    // clocks_ shows in the manager's next reading.
    ZerotrustMgr mgr_{[this] { return clocks_.uptime.load(); }, [this] { return clocks_.wall.load(); }};
};

// Always in force on Monday.
std::string Strat(int id, int order, const std::string& action, const std::string& hostids,
                  const std::string& name = "")
{
    // hostids goes in as raw JSON, which lets a caller mix numbers and text as in [10, "12"]. The
    // midnight pair inside times stands for the whole of day 1.
    return R"({"strategyid":)" + std::to_string(id) + R"(,"orderid":)" + std::to_string(order) + R"(,"action":")" +
           action + R"(","hostids":)" + hostids + R"(,"name":")" + name + R"(","weeks":[1],)" +
           R"("times":[{"starttime":"00:00","endtime":"00:00"}]})";
}
// Never in force on Monday.
std::string Tuesday(int id, int order, const std::string& action, const std::string& hostids)
{
    return R"({"strategyid":)" + std::to_string(id) + R"(,"orderid":)" + std::to_string(order) + R"(,"action":")" +
           action + R"(","hostids":)" + hostids + R"(,"weeks":[2],"times":[{"starttime":"00:00","endtime":"00:00"}]})";
}

TEST_F(ZerotrustStore, RefusedUpdatesChangeNothing)
{
    ASSERT_TRUE(Update("reset", "[" + Strat(1, 5, "allow", "[10]") + "]", kMondayNoon));
    // Moves the clock off its anchor, so before is Monday noon plus 30. An update wrongly taken
    // would show up either way: one with a servertime would read 5, and one without would read the
    // wall clock, which is still at noon.
    clocks_.uptime += 30;
    const int64_t before = mgr().currentTimestamp();
    const struct {
        const char* what;
        // A std::string rather than a C string, because the row of bad bytes holds a NUL as its
        // third byte and is built with an explicit length of 4.
        std::string bytes;
    } refused[] = {
        {"no bytes", ""},
        {"not JSON", "{\"oper\":"},
        {"bad bytes", std::string("\xff\xfe\x00\x01", 4)},
        {"an array", R"([{"oper":"reset","strategies":[{"strategyid":2}]}])"},
        {"oper in another case", R"({"oper":"Reset","servertime":5,"strategies":[{"strategyid":2}]})"},
        {"oper not text", R"({"oper":1,"servertime":5,"strategies":[{"strategyid":2}]})"},
        {"reset with an empty list", R"({"oper":"reset","servertime":5,"strategies":[]})"},
        {"del with an empty list", R"({"oper":"del","servertime":5,"strategies":[]})"},
        {"reset without a list", R"({"oper":"reset","servertime":5})"},
        {"list not a list", R"({"oper":"reset","servertime":5,"strategies":{"strategyid":2}})"},
    };
    // The store is not rebuilt between rows, so all four checks run after each one and the message
    // names the input that first changed something.
    for (const auto& r : refused) {
        EXPECT_FALSE(mgr().receiveZerotrustData(r.bytes)) << r.what;
        EXPECT_EQ(Ids(), std::vector<int64_t>{1}) << r.what;
        EXPECT_EQ(mgr().currentTimestamp(), before) << r.what;
        EXPECT_TRUE(mgr().allowPassWithDstid("10")) << r.what;
    }
    // The single line comes from the opening reset; the refused resets must not announce a
    // complete set.
    EXPECT_EQ(log_->Count("strategies complete"), 1u);
}

TEST_F(ZerotrustStore, OperationsKeepTheOrderTheyAreGiven)
{
    ASSERT_TRUE(Update("reset",
                       "[" + Strat(1, 5, "allow", "[]", "a") + "," + Strat(2, 9, "allow", "[]", "b") + "," +
                           Strat(3, 5, "allow", "[]", "c") + "]"));
    EXPECT_EQ(Ids(), (std::vector<int64_t>{2, 1, 3})) << "equal orders keep the update's order";
    EXPECT_EQ(log_->Count("strategies complete"), 1u);

    // Id 1 is already held, yet add does not replace it. Strategy 2 stays first with order 9, then
    // come the new 1 and 4, then the held 1 and 3, all of order 5.
    ASSERT_TRUE(Update("add", "[" + Strat(1, 5, "deny", "[]", "a2") + "," + Strat(4, 5, "allow", "[]", "d") + "]"));
    EXPECT_EQ(Ids(), (std::vector<int64_t>{2, 1, 4, 1, 3})) << "new before held of equal order, both kept";
    EXPECT_EQ(Names(), (std::vector<std::string>{"b", "a2", "d", "a", "c"}));

    // Entries need only an id here. Deleting 1 removes both copies, and the text "4" matches the
    // number 4.
    ASSERT_TRUE(Update("del", R"([{"strategyid":1},{"strategyid":"4"}])"));
    EXPECT_EQ(Ids(), (std::vector<int64_t>{2, 3}));

    // Id 3 is held and keeps its place because its order is still 5; id 77 is not held, so it is
    // dropped.
    ASSERT_TRUE(Update("modify", "[" + Strat(3, 5, "deny", "[]", "c2") + "," + Strat(77, 1, "allow", "[]", "x") + "]"));
    EXPECT_EQ(Names(), (std::vector<std::string>{"b", "c2"})) << "modify replaces in place and never adds";

    // Order 20 now outranks the 9 of strategy 2, so the changed entry moves to the front.
    ASSERT_TRUE(Update("modify", "[" + Strat(3, 20, "deny", "[]", "c3") + "]"));
    EXPECT_EQ(Names(), (std::vector<std::string>{"c3", "b"})) << "a new order re-sorts";
    EXPECT_EQ(log_->Count("strategies complete"), 1u) << "only a reset completes the set";
}

TEST_F(ZerotrustStore, MemberDecisions)
{
    // Orders fall from 50 to 10 in the order listed. For member 10, strategy 1 comes first but
    // applies on Tuesday, so strategy 2 allows. For member 12, the allow of order 40 is met before
    // the deny of order 20.
    ASSERT_TRUE(Update("reset", "[" + Tuesday(1, 50, "deny", "[10,11]") + "," + Strat(2, 40, "allow", "[10, \"12\"]") +
                                    "," + Strat(3, 30, "Allow", "[13]") + "," + Strat(4, 20, "deny", "[12]") + "," +
                                    Tuesday(5, 10, "allow", "[14]") + "]"));
    const struct {
        const char* member;
        bool shown;
        const char* why;
    } cases[] = {
        {"10", true, "a higher strategy out of its window lets the lower decide"},
        {"11", false, "named only by a strategy out of its window"},
        {"12", true, "ids as text and numbers compare by value"},
        {"012", true, "a member id compares by its integer value"},
        {"13", false, "\"Allow\" is not \"allow\""},
        {"14", false, "named only out of window"},
        {"99", false, "named by none"},
        {"", false, "no id"},
    };
    for (const auto& c : cases) EXPECT_EQ(mgr().allowPassWithDstid(c.member), c.shown) << c.member << ": " << c.why;
}

TEST_F(ZerotrustStore, ResourceDecisions)
{
    // Strategy 4 has the highest order but is out of its window on Monday, so among those in force
    // the deny of strategy 2 ranks first.
    ASSERT_TRUE(Update("reset", "[" + Tuesday(1, 50, "allow", "[]") + "," + Strat(2, 40, "deny", "[]") + "," +
                                    Strat(3, 30, "allow", "[]") + "," + Tuesday(4, 60, "allow", "[]") + "," +
                                    Strat(5, 10, "Allow", "[]") + "]"));
    const struct {
        std::vector<std::string> ids;
        bool open;
        const char* why;
    } cases[] = {
        {{"3"}, true, "one allow in force"},
        {{"1", "4"}, false, "all out of window"},
        {{"3", "2"}, false, "an allow below a deny in force"},
        {{"1", "3"}, true, "the one in force decides"},
        {{"5"}, false, "\"Allow\" denies"},
        {{"03", "99"}, true, "ids by integer value, unknown ones pick nothing"},
        {{}, false, "no ids"},
    };
    // With unequal orders the position of an id in the question does not matter: {"3", "2"} is
    // refused because 2 has order 40 against 30, although it is named second.
    for (const auto& c : cases) EXPECT_EQ(mgr().alllPassWithStrategyids(c.ids), c.open) << c.why;
}

TEST_F(ZerotrustStore, ResourceOfEqualOrdersTheFirstIdDecides)
{
    // Both have order 5 and the store holds them as 1, 2 for both questions. Only the caller's
    // order of ids changes, and that alone turns the answer.
    ASSERT_TRUE(Update("reset", "[" + Strat(1, 5, "deny", "[]") + "," + Strat(2, 5, "allow", "[]") + "]"));
    EXPECT_FALSE(mgr().alllPassWithStrategyids({"1", "2"}));
    EXPECT_TRUE(mgr().alllPassWithStrategyids({"2", "1"}));
}

TEST_F(ZerotrustStore, ServerClockCountsSleepAndIgnoresTheWallClock)
{
    EXPECT_EQ(mgr().servertime(), 0) << "empty until the first update";
    ASSERT_TRUE(Update("reset", "[" + Strat(1, 5, "allow", "[10]") + "]", kMondayNoon));
    EXPECT_EQ(mgr().currentTimestamp(), kMondayNoon);
    clocks_.uptime += 3600;  // an hour asleep
    EXPECT_EQ(mgr().currentTimestamp(), kMondayNoon + 3600);
    clocks_.wall += 86400;  // the user moves the wall clock a day on
    EXPECT_EQ(mgr().currentTimestamp(), kMondayNoon + 3600);

    // Twelve hours later Monday is over (UTC+8): the strategy is out of force.
    clocks_.uptime += 12 * 3600;
    // Noon plus the earlier hour and these twelve makes Tuesday 01:00 on the server clock, past
    // the Monday window.
    EXPECT_FALSE(mgr().allowPassWithDstid("10"));

    // Setting the time anchors it to the present uptime, so the 13 hours already counted are not
    // added again and the held strategy is back in force without a new update.
    mgr().setServertime(kMondayNoon);
    EXPECT_EQ(mgr().currentTimestamp(), kMondayNoon);
    EXPECT_TRUE(mgr().allowPassWithDstid("10"));
}

TEST_F(ZerotrustStore, UpdateWithoutServertimeTakesTheWallClock)
{
    // The extra 77 seconds set the wall clock apart from the usual Monday noon, so the reading can
    // only have come from it.
    clocks_.wall = kMondayNoon + 77;
    ASSERT_TRUE(mgr().receiveZerotrustData(R"({"oper":"reset","strategies":[{"strategyid":1}]})"));
    EXPECT_EQ(mgr().currentTimestamp(), kMondayNoon + 77);
    ASSERT_TRUE(mgr().receiveZerotrustData(R"({"oper":"add","servertime":"x","strategies":[{"strategyid":2}]})"));
    EXPECT_EQ(mgr().currentTimestamp(), kMondayNoon + 77) << "a servertime that is no number";
}

TEST_F(ZerotrustStore, HugeNumbersNeitherCrashNorOverflow)
{
    ASSERT_TRUE(mgr().receiveZerotrustData(
        R"({"oper":"reset","servertime":9223372036854775807,"strategies":[{"strategyid":1e300,"hostids":[1e300]}]})"));
    // The anchor is already the largest 64-bit value, so adding 100 elapsed seconds must stop
    // there and not wrap to a negative time.
    clocks_.uptime += 100;
    EXPECT_EQ(mgr().currentTimestamp(), INT64_MAX);
    EXPECT_FALSE(mgr().allowPassWithDstid("99999999999999999999999"));
    ASSERT_TRUE(mgr().receiveZerotrustData(
        R"({"oper":"reset","servertime":-9223372036854775808,"strategies":[{"strategyid":1}]})"));
    // Uptime falls from 1100 to 600, which makes the elapsed time -500. Added to the smallest
    // 64-bit value, it must stay at that limit.
    clocks_.uptime -= 500;
    EXPECT_EQ(mgr().currentTimestamp(), INT64_MIN);
    EXPECT_FALSE(mgr().alllPassWithStrategyids({"1"}));
}

TEST(ZerotrustUptime, BootTimeClockIsTheDefaultSource)
{
    timespec ts{};
    // Read before the manager reads its own, so this value is a lower bound. The 5 seconds allowed
    // above it leave room for a slow machine.
    ASSERT_EQ(clock_gettime(CLOCK_BOOTTIME, &ts), 0);
    ZerotrustMgr mgr;
    const int64_t up = mgr.getSystemUptime();
    EXPECT_GE(up, static_cast<int64_t>(ts.tv_sec));
    EXPECT_LE(up, static_cast<int64_t>(ts.tv_sec) + 5);
}

}  // namespace
