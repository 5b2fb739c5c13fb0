// Writers in several threads: the message database loses no row when two
// connections write at once, and the single-file logger's lines stay whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "app/foundation/platform/defaults.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/seam.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/utils/log_mgr.h"
#include "app/foundation/utils/sqlite_manager.h"

namespace {

namespace fs = std::filesystem;

// The process id and the running test's name keep parallel runs out of each other's directories.
// Call it from inside a test, since current_test_info() is null outside one.
fs::path TestRoot(const char* kind)
{
    return fs::temp_directory_path() / (std::string(kind) + "_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

TEST(SQLiteManagerMt, TwoWritersLoseNoMessage)
{
    fs::path dir = TestRoot("sqlite_mt");
    // A directory left by an earlier process with the same id could already hold table m, and
    // CREATE TABLE would then fail.
    fs::remove_all(dir);
    SQLiteManager::setDataBasePathForTesting((dir / "vynent.sqlite3").string());
    ASSERT_TRUE(SQLiteManager::execSql("CREATE TABLE m (writer INTEGER, n INTEGER, body TEXT)"));
    constexpr int kPerWriter = 150;
    std::atomic<int> failed{0};
    std::vector<std::thread> writers;
    // The threads only count failures; the expectations run on the main thread after the joins.
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([w, &failed] {
            for (int i = 0; i < kPerWriter; ++i)
                if (!SQLiteManager::execSql("INSERT INTO m VALUES (?, ?, ?)",
                                            {int64_t{w}, int64_t{i}, std::string("message ") + std::to_string(i)}))
                    ++failed;
        });
    for (auto& t : writers) t.join();
    EXPECT_EQ(failed.load(), 0);
    // A writer's 150 numbers all differ, so one lost row shows as 149. The counts come back as
    // text.
    auto rows = SQLiteManager::querySql("SELECT writer, count(DISTINCT n) FROM m GROUP BY writer ORDER BY writer");
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, (SQLiteManager::Rows{{"0", "150"}, {"1", "150"}}));
    SQLiteManager::setDataBasePathForTesting("");
    fs::remove_all(dir);
}

TEST(LogMgrMt, LinesFromSeveralThreadsStayWhole)
{
    fs::path root = TestRoot("logmgr_mt");
    ScopedSeam<Paths> paths(std::make_shared<FakePaths>(root.string()));
    Defaults::ForgetAllSuites();
    ::testing::internal::CaptureStderr();
    {
        // The inner block destroys the logger before the captured stderr is released and the
        // directory removed.
        LogMgr mgr;
        constexpr int kThreads = 4, kLines = 100;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&mgr, t] {
                for (int i = 0; i < kLines; ++i)
                    mgr.log("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(200, 'x'), 1);
            });
        for (auto& th : threads) th.join();
        // The logger is still alive here, so each line must have reached the file by the time the
        // threads are joined.
        std::ifstream f(mgr.filePathForTesting());
        std::string line;
        std::set<std::string> seen;
        int count = 0;
        while (std::getline(f, line)) {
            if (line.empty() || line.rfind("--- Log file creation date", 0) == 0) continue;
            ++count;
            ASSERT_NE(line.find("  - [INFO] -  thread "), std::string::npos) << line;
            // Each message ends in 200 x's, so text from another thread inside that tail breaks
            // the match.
            ASSERT_EQ(line.substr(line.size() - 200), std::string(200, 'x')) << line;
            // The key starts at "thread ", leaving out the prefix before it. With 400 lines
            // counted, 399 keys would mean one line written twice and another lost.
            seen.insert(line.substr(line.find("thread ")));
        }
        EXPECT_EQ(count, kThreads * kLines);
        EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
    }
    ::testing::internal::GetCapturedStderr();
    Defaults::ForgetAllSuites();
    fs::remove_all(root);
}

}  // namespace
