#include <chrono>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/logger/flogger.h"
#include "log_fixture.h"

namespace {

using LoggerConcurrency = ScratchDir;

TEST_F(LoggerConcurrency, LinesFromEightThreadsNeverInterleave)
{
    filelog log;
    log.set_folder(dir);
    ASSERT_TRUE(log.open("mt", filelog::logstyle_fixedsize, false));
    constexpr int kThreads = 8, kLines = 500;
    std::vector<std::thread> th;
    for (int t = 0; t < kThreads; ++t)
        th.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i) log.write_log(LOG_LEVEL_INFO, "thread=%d line=%d payload=%s", t, i, "abcdefghij");
        });
    for (auto& t : th) t.join();
    log.close();
    std::istringstream in(slurp(dir + "/mt.log"));
    std::string line;
    std::set<std::pair<int, int>> seen;
    while (std::getline(in, line)) {
        int t = -1, i = -1;
        char payload[32] = {};
        auto pos = line.find("- Info  -\t");
        ASSERT_NE(pos, std::string::npos) << line;
        ASSERT_EQ(std::sscanf(line.c_str() + pos + 10, "thread=%d line=%d payload=%31s", &t, &i, payload), 3) << line;
        EXPECT_STREQ(payload, "abcdefghij");
        seen.insert({t, i});
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

// Lines per thread found in a log, in file order, and whether each thread's
// lines came in the order it wrote them.
struct Tally {
    explicit Tally(const std::string& text, int threads) : next(static_cast<size_t>(threads), 0)
    {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            int t = -1, i = -1;
            auto pos = line.find("\tthread=");
            if (pos == std::string::npos || std::sscanf(line.c_str() + pos, "\tthread=%d line=%d", &t, &i) != 2 ||
                t < 0 || t >= threads) {
                ++other;
                continue;
            }
            if (i != next[static_cast<size_t>(t)]) in_order = false;
            next[static_cast<size_t>(t)] = i + 1;
        }
    }
    std::vector<int> next;  // per thread: one past the last line seen
    int other = 0;
    bool in_order = true;
};

// Far more lines than the per-millisecond budget, so most go through the
// background writer: none lost, none twice, each thread's in its order.
TEST_F(LoggerConcurrency, FloodFromEightThreadsKeepsEveryLineOnceAndInOrder)
{
    filelog log;
    log.set_folder(dir);
    log.set_pending_limit(64ull << 20);
    ASSERT_TRUE(log.open("flood", filelog::logstyle_fixedsize, false));
    constexpr int kThreads = 8, kLines = 20000;
    std::vector<std::thread> th;
    for (int t = 0; t < kThreads; ++t)
        th.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i) log.write_log(LOG_LEVEL_INFO, "thread=%d line=%d", t, i);
        });
    for (auto& t : th) t.join();
    log.close();
    Tally tally(slurp(dir + "/flood.log"), kThreads);
    EXPECT_TRUE(tally.in_order);
    EXPECT_EQ(tally.other, 0);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(tally.next[static_cast<size_t>(t)], kLines) << "thread " << t;
}

// Without close or flush, the background writer gets a flood's tail to the file.
TEST_F(LoggerConcurrency, FloodReachesTheFileWithoutCloseAndAnErrorLineWritesItAtOnce)
{
    filelog log;
    log.set_folder(dir);
    log.set_pending_limit(64ull << 20);
    ASSERT_TRUE(log.open("tail", filelog::logstyle_fixedsize, false));
    constexpr int kLines = 50000;
    for (int i = 0; i < kLines; ++i) log.write_log(LOG_LEVEL_INFO, "thread=0 line=%d", i);
    bool landed = false;
    for (int i = 0; i < 5000 && !landed; ++i) {
        landed = Tally(slurp(dir + "/tail.log"), 1).next[0] == kLines;
        if (!landed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(landed);

    for (int i = kLines; i < 2 * kLines; ++i) log.write_log(LOG_LEVEL_INFO, "thread=0 line=%d", i);
    log.write_log(LOG_LEVEL_ERROR, "thread=0 line=%d", 2 * kLines);
    Tally after(slurp(dir + "/tail.log"), 1);
    EXPECT_EQ(after.next[0], 2 * kLines + 1);  // the error line and everything before it
    EXPECT_TRUE(after.in_order);
    log.close();
}

}  // namespace
