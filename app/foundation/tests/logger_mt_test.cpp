// The logger under threads: eight callers at once, each thread's lines in its
// own order, nothing lost; the queue on the Qt-backed runtime's pool.
#include <map>
#include <thread>
#include <vector>

#include "app/foundation/tests/log_fixture.h"

namespace {

using LoggerThreads = LogFixture;

TEST_F(LoggerThreads, EightThreadsKeepEachThreadsOrder)
{
    // Takes the place of the fixture's manual runtime for this scope. The logger is declared after
    // it and is therefore released first.
    ScopedRuntime qt(std::make_shared<QtRuntime>(4));
    auto log = std::make_shared<RuzLogManager>();
    constexpr int kThreads = 8, kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                log->write("t" + std::to_string(t) + " n" + std::to_string(i), 1, false);
        });
    for (auto& t : threads)
        t.join();
    // The file may be read only once the queue is empty. 16000 lines of about 50 bytes stay far
    // below the size limit, so they fit in the daily file.
    ASSERT_TRUE(log->threadManager()->flush(20000));
    std::ifstream in(log->fileManager()->todayLogFilePath());
    std::map<int, int> last;
    int total = 0, faults = 0;
    for (std::string line; std::getline(in, line);) {
        // A line ends like "[Info] t3 n17": skipping the three characters of "] t" leaves 3, and
        // the number after " n" is 17. stoi stops at the blank.
        size_t t = line.find("] t");
        if (t == std::string::npos)
            continue;
        int thread = std::stoi(line.substr(t + 3));
        int n = std::stoi(line.substr(line.find(" n", t) + 2));
        auto it = last.find(thread);
        // A thread must begin at 0 and go up by one. The last number is stored even after a fault,
        // so one gap counts once.
        if ((it == last.end() && n != 0) || (it != last.end() && it->second != n - 1))
            ++faults;
        last[thread] = n;
        ++total;
    }
    EXPECT_EQ(total, kThreads * kLines);
    EXPECT_EQ(faults, 0);
}

}  // namespace
