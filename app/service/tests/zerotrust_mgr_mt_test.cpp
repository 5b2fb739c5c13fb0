// Decisions of the zero-trust store asked on two threads while a third
// replaces its strategies and clock: every answer must fit one whole update.
// Each update pairs a list with a server time on another weekday, and only
// that pairing lets member 10 and strategy 1 through, so a decision that took
// one update's list with the other's clock would answer no.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/platform/system_log.h"
#include "app/service/zerotrust/zerotrust_mgr.h"

namespace {

// 2024-01-01 12:00 in UTC+8, a Monday, and the Tuesday after.
constexpr int64_t kMtMonday = 1704081600;
constexpr int64_t kMtTuesday = kMtMonday + 86400;

std::string OnDay(int day, int64_t servertime, int strategies)
{
    std::string list;
    for (int i = 0; i < strategies; ++i) {
        if (!list.empty()) list += ",";
        const int id = i == 0 ? 1 : 100 + i;
        list += R"({"strategyid":)" + std::to_string(id) + R"(,"orderid":)" + std::to_string(100 - i) +
                R"(,"action":")" + (i == 0 ? "allow" : "deny") + R"(","hostids":[)" +
                (i == 0 ? std::string("10") : std::to_string(1000 + i)) + R"(],"weeks":[)" + std::to_string(day) +
                R"(],"times":[{"starttime":"00:00","endtime":"00:00"}]})";
    }
    return R"({"oper":"reset","servertime":)" + std::to_string(servertime) + R"(,"strategies":[)" + list + "]}";
}

TEST(ZerotrustStoreMt, DecisionsSeeOneWholeUpdate)
{
    auto log = std::make_shared<RecordingSystemLog>();
    const std::shared_ptr<SystemLog> previous = SystemLog::Install(log);
    std::atomic<int64_t> uptime{500};
    ZerotrustMgr mgr([&uptime] { return uptime.load(); }, [] { return kMtMonday; });
    const std::string monday = OnDay(1, kMtMonday, 3);
    const std::string tuesday = OnDay(2, kMtTuesday, 5);
    ASSERT_TRUE(mgr.receiveZerotrustData(monday));

    std::atomic<bool> stop{false};
    std::atomic<int> misfits{0};
    std::atomic<int64_t> decisions{0};
    auto reader = [&] {
        for (int i = 0; i < 200000 && !stop.load(); ++i) {
            if (!mgr.allowPassWithDstid("10")) ++misfits;
            if (!mgr.alllPassWithStrategyids({"1", "101"})) ++misfits;
            const size_t n = mgr.strategies().size();
            if (n != 3 && n != 5) ++misfits;
            decisions += 2;
        }
    };
    std::thread a(reader), b(reader);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int i = 0; i < 2000 && std::chrono::steady_clock::now() < deadline; ++i) {
        ASSERT_TRUE(mgr.receiveZerotrustData(i % 2 ? monday : tuesday));
        ++uptime;  // the anchor moves with every update
    }
    stop = true;
    a.join();
    b.join();
    SystemLog::Install(previous);
    EXPECT_EQ(misfits.load(), 0) << "of " << decisions.load() << " decisions";
    EXPECT_GT(decisions.load(), 0);
}

}  // namespace
