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

}  // namespace
