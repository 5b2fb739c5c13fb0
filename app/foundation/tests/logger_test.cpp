// The application logger on the virtual clock: line form, daily and
// follow-on files, levels, the fallback folder, reading and cleaning, the
// removal of old days, the shared instance and the pending-line cap.
#include <dirent.h>

#include <regex>
#include <set>
#include <vector>

#include "app/foundation/logger/log_level.h"
#include "app/foundation/tests/log_fixture.h"

namespace {

using Logger_ = LogFixture;

// A final line break adds no empty entry, and an empty text gives no lines at all.
std::vector<std::string> LogLines(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);)
        out.push_back(l);
    return out;
}

// A folder that does not exist gives an empty set, where the iterator would throw. The set also
// frees the comparisons from the order of the directory.
std::set<std::string> Files(const std::string& dir)
{
    std::set<std::string> out;
    if (!std::filesystem::exists(dir))
        return out;
    for (auto& e : std::filesystem::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

// Debug and All are left out on purpose of this pattern's use: the lines matched against it have
// the other three levels. LevelTable looks at those two tags.
const std::regex kLine(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} v\S+ \[(Info|Warning|Error)\] .*)");

TEST_F(Logger_, LinesHaveTheTimeVersionAndTagInTodaysFile)
{
    auto log = MakeLogger();
    // 1234 ms after 10:00:00 gives the stamp 10:00:01.234 expected below.
    rt_->Advance(1234);
    log->write("[Test] L1 first", Raw(LogLevel::Info), false);
    log->write("[Test] L2 second", Raw(LogLevel::Warning), false);
    log->write("[Test] L3 third", Raw(LogLevel::Error), false);
    rt_->RunUntilIdle();
    std::string file = logs() + "/Razeduzo_2025-03-04.log";
    auto lines = LogLines(Read(file));
    ASSERT_EQ(lines.size(), 3u);
    for (auto& l : lines)
        EXPECT_TRUE(std::regex_match(l, kLine)) << l;
    EXPECT_EQ(lines[0], "2025-03-04 10:00:01.234 v2.1.0 [Info] [Test] L1 first");
    EXPECT_EQ(lines[1], "2025-03-04 10:00:01.234 v2.1.0 [Warning] [Test] L2 second");
    struct stat st{};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask 07777 takes in the set-id and sticky bits, so those must be clear as well.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat(logs().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(Logger_, TheTimeStampIsTakenAtTheCallAndAMissingVersionIsUnknown)
{
    // Set before the logger is made, so it meets a bundle without a version; the "v" of the prefix
    // stays and gives "vUnknown".
    bundle_->SetInfo("CFBundleShortVersionString", std::nullopt);
    auto log = MakeLogger();
    log->write("called at ten", Raw(LogLevel::Info), false);
    rt_->Advance(5000);  // the queue runs five seconds later
    EXPECT_EQ(Read(logs() + "/Razeduzo_2025-03-04.log"), "2025-03-04 10:00:00.000 vUnknown [Info] called at ten\n");
}

// The size is compared before a line is written, and a file is left only when it is above 10485760
// bytes (10 * 1048576). A file can therefore end up over the limit by the line that crossed it.
TEST_F(Logger_, SizeLimitSendsLinesToFollowOnFiles)
{
    auto log = MakeLogger();
    std::string daily = logs() + "/Razeduzo_2025-03-04.log";
    // Exactly at the limit: the daily file still takes the next line.
    Sparse(daily, 10485760);
    log->write("at limit", Raw(LogLevel::Info), false);
    rt_->RunUntilIdle();
    EXPECT_GT(SizeOf(daily), 10485760);
    EXPECT_FALSE(std::filesystem::exists(logs() + "/Razeduzo_2025-03-04_1.log"));
    // One byte over: the next line goes to _1.
    log->write("over limit", Raw(LogLevel::Info), false);
    rt_->RunUntilIdle();
    EXPECT_NE(Read(logs() + "/Razeduzo_2025-03-04_1.log").find("over limit"), std::string::npos);
    // A full _1 sends the next line to _2.
    Sparse(logs() + "/Razeduzo_2025-03-04_1.log", 10485761);
    log->write("to two", Raw(LogLevel::Info), false);
    rt_->RunUntilIdle();
    EXPECT_NE(Read(logs() + "/Razeduzo_2025-03-04_2.log").find("to two"), std::string::npos);
    // A fresh logger (another launch) walks from the daily file to _2 too.
    auto again = std::make_shared<RuzLogManager>();
    again->write("next launch", Raw(LogLevel::Info), false);
    rt_->RunUntilIdle();
    // The new logger has no memory of the earlier follow-ons, so it must find its place from the
    // sizes on disk: the daily file and _1 are both over the limit, _2 is not.
    EXPECT_NE(Read(logs() + "/Razeduzo_2025-03-04_2.log").find("next launch"), std::string::npos);
}

// With a prefix of 38 characters and the line break, a line takes 100039 bytes. Ten lines make
// 1000390, still within 1048576, so an eleventh is written and brings the file to 1100429. The 25
// lines split into 11, 11 and 3, although they are drained in one go.
TEST_F(Logger_, ABatchThatCrossesTheLimitContinuesInTheNextFile)
{
    auto log = MakeLogger();
    log->config()->setMaxLogFileSize(1);  // 1 MiB
    std::string line(100000, 'x');
    for (int i = 0; i < 25; ++i)
        log->write(line, Raw(LogLevel::Info), false);
    rt_->RunUntilIdle();
    int64_t daily = SizeOf(logs() + "/Razeduzo_2025-03-04.log");
    int64_t one = SizeOf(logs() + "/Razeduzo_2025-03-04_1.log");
    // Takes the length of a line from the file itself, so the sums below do not depend on the
    // length of the prefix.
    int64_t each = static_cast<int64_t>(Read(logs() + "/Razeduzo_2025-03-04_1.log").find('\n') + 1);
    // The daily file takes lines while it is within 1 MiB: 11 lines.
    EXPECT_EQ(daily, 11 * each);
    EXPECT_EQ(one, 11 * each);
    EXPECT_EQ(SizeOf(logs() + "/Razeduzo_2025-03-04_2.log"), 3 * each);
}

TEST_F(Logger_, ANewDayStartsItsOwnFileAndNumbering)
{
    auto log = MakeLogger();
    rt_->SetWallClockMs(1741132799500);  // 2025-03-04 23:59:59.500
    // The full daily file sends "late" to _1, so that the logger is on a follow-on when the day
    // changes; "early" must then go to the plain file of the new day.
    Sparse(logs() + "/Razeduzo_2025-03-04.log", 10485761);
    log->write("late", Raw(LogLevel::Info), false);
    rt_->RunUntilIdle();
    EXPECT_NE(Read(logs() + "/Razeduzo_2025-03-04_1.log").find("late"), std::string::npos);
    rt_->Advance(1000);  // past local midnight
    log->write("early", Raw(LogLevel::Info), false);
    rt_->RunUntilIdle();
    EXPECT_EQ(Read(logs() + "/Razeduzo_2025-03-05.log"), "2025-03-05 00:00:00.500 v2.1.0 [Info] early\n");
    // The new day's follow-ons count from _1 again.
    Sparse(logs() + "/Razeduzo_2025-03-05.log", 10485761);
    log->write("more", Raw(LogLevel::Info), false);
    rt_->RunUntilIdle();
    EXPECT_NE(Read(logs() + "/Razeduzo_2025-03-05_1.log").find("more"), std::string::npos);
}

// In UTC both calls fall on 2025-03-04, so a day reckoned without the offset would put the two
// lines in the same file.
TEST_F(Logger_, MidnightFollowsTheLocalZone)
{
    rt_->SetUtcOffsetSeconds(8 * 3600);
    rt_->SetWallClockMs(1741103999000);  // 2025-03-04 15:59:59 UTC = 23:59:59 at +8
    auto log = MakeLogger();
    log->write("before", Raw(LogLevel::Info), false);
    rt_->Advance(1000);
    log->write("after", Raw(LogLevel::Info), false);
    rt_->RunUntilIdle();
    EXPECT_EQ(Read(logs() + "/Razeduzo_2025-03-04.log"), "2025-03-04 23:59:59.000 v2.1.0 [Info] before\n");
    EXPECT_EQ(Read(logs() + "/Razeduzo_2025-03-05.log"), "2025-03-05 00:00:00.000 v2.1.0 [Info] after\n");
}

// The level bits are 1 info, 2 warning, 4 error and 8 debug, with 15 for all of them. Levels are
// raw numbers here so that the table can pass values such as 3 and 16, which are no level.
struct LevelCase {
    const char* what;
    uint64_t mask;
    // With the easter egg on, debug passes without its bit in the mask, but other levels gain
    // nothing. Without it, the debug row with mask 15 needs the debug flag as well.
    bool easter_egg, debug_flag;
    uint64_t level;
    const char* tag;  // nullptr: dropped
};

// A level passes when it shares a bit with the mask: 15 passes mask 1 and is stopped by mask 0. A
// number that is no level is turned into info before that test, so 16 passes mask 15 and is
// dropped by 14, which lacks the info bit.
TEST_F(Logger_, LevelTable)
{
    const LevelCase cases[] = {
        {"info by default", 15, false, false, 1, "[Info]"},
        {"warning by default", 15, false, false, 2, "[Warning]"},
        {"error by default", 15, false, false, 4, "[Error]"},
        {"debug dropped by default", 15, false, false, 8, nullptr},
        {"debug with the debug flag", 15, false, true, 8, "[Debug]"},
        {"all is written as [All]", 15, false, false, 15, "[All]"},
        {"all with mask 1", 1, false, false, 15, "[All]"},
        {"easter egg: debug without its bit", 7, true, false, 8, "[Debug]"},
        {"easter egg: info still needs its bit", 6, true, false, 1, nullptr},
        {"easter egg, mask 0: debug only", 0, true, false, 8, "[Debug]"},
        {"easter egg, mask 0: no error", 0, true, false, 4, nullptr},
        {"mask 0: all dropped", 0, false, false, 15, nullptr},
        {"no level 3: written as info", 15, false, false, 3, "[Info]"},
        {"no level 16: written as info", 15, false, false, 16, "[Info]"},
        {"no level 16, mask without info: dropped", 14, false, false, 16, nullptr},
    };
    auto log = MakeLogger();
    std::string file = logs() + "/Razeduzo_2025-03-04.log";
    for (const auto& c : cases) {
        log->config()->setEnabledLogLevels(c.mask);
        log->config()->setIsEasterEggModeEnabled(c.easter_egg);
        log->config()->setIsDebugLogEnabled(c.debug_flag);
        // Leaves just this row's line to be read, and no file at all for a dropped one, which Read
        // returns as "". The logger must notice the removal and make the file again.
        std::filesystem::remove(file);
        log->write(c.what, c.level, true);
        rt_->RunUntilIdle();
        std::string text = Read(file);
        if (c.tag)
            EXPECT_NE(text.find(std::string(c.tag) + " " + c.what + "\n"), std::string::npos) << c.what << ": " << text;
        else
            EXPECT_EQ(text, "") << c.what;
    }
    LogLevel l = LogLevelFromList({LogLevel::Info, LogLevel::Warning});
    // 1 | 2 gives 3, which is no level and falls back to info, while the four bits together give
    // 15, which is All.
    EXPECT_EQ(l, LogLevel::Info) << "3 is no level";
    EXPECT_EQ(LogLevelFromList({LogLevel::Info, LogLevel::Warning, LogLevel::Error, LogLevel::Debug}), LogLevel::All);
    EXPECT_EQ(LogLevelFromRaw(16), std::nullopt);
}

// The write that fails on the main folder is repeated in the fallback, so "first" is not lost. The
// four system log lines all belong to that one switch; later lines go straight to the fallback.
TEST_F(Logger_, AFileWhereTheMainFolderShouldBeSwitchesToTheFallbackOnce)
{
    std::filesystem::create_directories(root_ + "/state/Razeduzo");
    std::ofstream(logs()) << "in the way";  // works as root too: no permission involved
    auto log = MakeLogger();
    log->write("first", Raw(LogLevel::Info), false);
    rt_->RunUntilIdle();
    log->write("second", Raw(LogLevel::Info), false);
    rt_->RunUntilIdle();
    log->write("third", Raw(LogLevel::Error), false);
    rt_->RunUntilIdle();
    EXPECT_EQ(syslog_->Count("[RuzLog] ⚠️ 主日志目录写入失败,已切换到沙盒备用目录"), 1u);
    EXPECT_EQ(syslog_->Count("[RuzLog] 原目录: " + logs()), 1u);
    EXPECT_EQ(syslog_->Count("[RuzLog] 备用目录: " + fallback()), 1u);
    EXPECT_EQ(syslog_->Count("[RuzLog] 写入主目录失败,触发降级: "), 1u);
    EXPECT_EQ(syslog_->Lines().size(), 4u);
    auto lines = LogLines(Read(fallback() + "/Razeduzo_2025-03-04.log"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("first"), std::string::npos);
    EXPECT_NE(lines[2].find("[Error] third"), std::string::npos);
    EXPECT_TRUE(log->config()->hasFallback());
    EXPECT_EQ(log->fileManager()->todayLogFilePath(), fallback() + "/Razeduzo_2025-03-04.log");
}

TEST_F(Logger_, WhenTheFallbackFailsTooLinesAreDroppedWithALineEach)
{
    std::filesystem::create_directories(root_ + "/state/Razeduzo");
    // The parent has to exist, or the plain file that blocks the fallback folder could not be
    // made.
    std::filesystem::create_directories(root_ + "/config/com.zovo.teskbox.razeduzo");
    std::ofstream(logs()) << "x";
    std::ofstream(fallback()) << "x";
    auto log = MakeLogger();
    log->write("lost", Raw(LogLevel::Info), false);
    rt_->RunUntilIdle();
    log->write("lost too", Raw(LogLevel::Info), false);
    rt_->RunUntilIdle();
    // Two lost writes give two failure lines, while the switch itself is announced once.
    EXPECT_EQ(syslog_->Count("[RuzLog] 写入备用目录失败: "), 2u);
    EXPECT_EQ(syslog_->Count("主日志目录写入失败"), 1u);
}

// Reading never fails outright: a file that cannot be read, an empty one and a filled one each
// give a text of their own. The older day and the _1 file are put there to show that just today's
// daily file is returned.
TEST_F(Logger_, ReadCleanAndOpenTexts)
{
    auto log = MakeLogger();
    auto files = log->fileManager();
    EXPECT_EQ(files->readTodayLog().rfind("Error reading log file: ", 0), 0u) << files->readTodayLog();
    std::ofstream(logs() + "/Razeduzo_2025-03-04.log").close();
    EXPECT_EQ(files->readTodayLog(), "No log content found.");
    log->write("content", Raw(LogLevel::Info), false);
    std::ofstream(logs() + "/Razeduzo_2025-03-03.log") << "old\n";
    std::ofstream(logs() + "/Razeduzo_2025-03-04_1.log") << "follow\n";
    rt_->RunUntilIdle();
    EXPECT_EQ(files->readTodayLog(), "2025-03-04 10:00:00.000 v2.1.0 [Info] content\n");

    files->openDirectory();
    EXPECT_EQ(workspace_->Opened(), (std::vector<std::string>{logs()}));
    // The files are gone when the call returns, without draining the queue, but the folder itself
    // stays.
    files->cleanDirectory();
    EXPECT_TRUE(Files(logs()).empty());
    EXPECT_TRUE(std::filesystem::is_directory(logs()));
    // Lines after a clean land in a new file, not in the removed one.
    log->write("after clean", Raw(LogLevel::Info), false);
    rt_->RunUntilIdle();
    EXPECT_EQ(Files(logs()), (std::set<std::string>{"Razeduzo_2025-03-04.log"}));

    std::filesystem::remove_all(logs());
    files->openDirectory();
    EXPECT_EQ(workspace_->Opened().size(), 1u) << "a missing folder is not opened";
    EXPECT_EQ(syslog_->Count("[RuzLog] 日志目录不存在: " + logs()), 1u);
}

TEST_F(Logger_, DaysBeyondTheKeptCountGoAtStartAndAtDayChange)
{
    std::filesystem::create_directories(logs());
    // The 30 days before today: 2025-02-02 .. 2025-03-03, with a follow-on on
    // the oldest; with today that is 31 days.
    std::vector<std::string> days;
    // Feb 2 to 28 gives 27 days and Mar 1 to 3 three more; days below 10 need the leading zero to
    // match the file names.
    for (int d = 2; d <= 28; ++d)
        days.push_back("2025-02-" + std::string(d < 10 ? "0" : "") + std::to_string(d));
    for (int d = 1; d <= 3; ++d)
        days.push_back("2025-03-0" + std::to_string(d));
    for (auto& d : days)
        std::ofstream(logs() + "/Razeduzo_" + d + ".log") << d << "\n";
    std::ofstream(logs() + "/Razeduzo_2025-02-02_1.log") << "x\n";
    std::ofstream(logs() + "/Razeduzo_2025-02-02_x.log") << "not a follow-on\n";
    std::ofstream(logs() + "/other.txt") << "not ours\n";
    // Today counts among the 30 kept days although it has no file yet, so the oldest day goes
    // together with its follow-on. Names that do not fit the pattern are left alone.
    auto log = MakeLogger();  // start: day 31 goes
    EXPECT_FALSE(std::filesystem::exists(logs() + "/Razeduzo_2025-02-02.log"));
    EXPECT_FALSE(std::filesystem::exists(logs() + "/Razeduzo_2025-02-02_1.log"));
    EXPECT_TRUE(std::filesystem::exists(logs() + "/Razeduzo_2025-02-02_x.log"));
    EXPECT_TRUE(std::filesystem::exists(logs() + "/Razeduzo_2025-02-03.log"));
    EXPECT_TRUE(std::filesystem::exists(logs() + "/other.txt"));
    log->write("today", Raw(LogLevel::Info), false);
    rt_->RunUntilIdle();
    EXPECT_TRUE(std::filesystem::exists(logs() + "/Razeduzo_2025-02-03.log"));
    rt_->SetWallClockMs(kMar4At10 + 86400000);  // the next day: day 31 goes again
    // The removal comes with the first line of the new day, not with the change of the clock.
    log->write("tomorrow", Raw(LogLevel::Info), false);
    rt_->RunUntilIdle();
    EXPECT_FALSE(std::filesystem::exists(logs() + "/Razeduzo_2025-02-03.log"));
    EXPECT_TRUE(std::filesystem::exists(logs() + "/Razeduzo_2025-02-04.log"));
    // Left are Feb 4 to 28 (25 days) and Mar 1 to 5 (5 days), plus the _x file and other.txt.
    EXPECT_EQ(Files(logs()).size(), 30u + 2u);  // 30 days and the two others
}

TEST_F(Logger_, ASecondManagerWritesThroughTheSharedOne)
{
    // The shared instance has to be built under this test's fake paths and clock, so one left from
    // before is dropped first; the reset at the end keeps it from outliving them.
    RuzLogManager::resetSharedForTesting();
    auto own = std::make_shared<RuzLogManager>(root_ + "/own");
    own->logInfo("via protocol");
    own->logMessage("via message", 2);
    RuzLogManager::Error("via class");
    rt_->RunUntilIdle();
    auto lines = LogLines(Read(logs() + "/Razeduzo_2025-03-04.log"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("[Info] via protocol"), std::string::npos);
    EXPECT_NE(lines[1].find("[Warning] via message"), std::string::npos);
    EXPECT_NE(lines[2].find("[Error] via class"), std::string::npos);
    // The logging calls on `own` went to the shared instance, so its folder holds no file.
    EXPECT_TRUE(Files(root_ + "/own").empty());
    EXPECT_EQ(RuzLogManager::getTodayLogFilePath(), logs() + "/Razeduzo_2025-03-04.log");
    EXPECT_EQ(RuzLogManager::getAllLogsContent(), Read(logs() + "/Razeduzo_2025-03-04.log"));

    Logger::setLogger(RuzLogManager::sharedPointer());
    Logger::logger()->logWarning("through the slot");
    EXPECT_EQ(RuzClassLogger(), Logger::logger().get());
    // The warning is already queued, so emptying the slot before the drain does not lose it. The
    // slot also has to let go of the shared logger before the reset below.
    Logger::setLogger(nullptr);
    EXPECT_EQ(Logger::logger(), nullptr);
    rt_->RunUntilIdle();
    EXPECT_NE(Read(logs() + "/Razeduzo_2025-03-04.log").find("[Warning] through the slot"), std::string::npos);
    RuzLogManager::resetSharedForTesting();
}

// A line counts 1048576 bytes and its 38 of prefix. 32 of them make 33555648, over the cap of
// 33554432, so 31 are taken and 9 of the 40 are dropped. The short line that follows still fits in
// what is left, and it carries the count out.
TEST_F(Logger_, PendingLinesAreCappedAndTheExcessIsCountedInTheNextLine)
{
    auto log = MakeLogger();
    std::string big(1 << 20, 'b');  // 1 MiB a line
    for (int i = 0; i < 40; ++i)
        log->write(big, Raw(LogLevel::Info), false);  // the queue does not run meanwhile
    EXPECT_GT(log->threadManager()->droppedLines(), 0u);
    uint64_t dropped = log->threadManager()->droppedLines();
    log->write("after the burst", Raw(LogLevel::Info), false);
    // The count is handed to the note as soon as a line is accepted, before the queue has run.
    EXPECT_EQ(log->threadManager()->droppedLines(), 0u);
    rt_->RunUntilIdle();
    // At the default limit of 10 MiB a file takes ten of these lines, so 31 of them reach into a
    // fourth file, and the note has to be looked for in all four.
    std::string text = Read(logs() + "/Razeduzo_2025-03-04.log") + Read(logs() + "/Razeduzo_2025-03-04_1.log") +
                       Read(logs() + "/Razeduzo_2025-03-04_2.log") + Read(logs() + "/Razeduzo_2025-03-04_3.log");
    std::string note = "[Warning] [RuzLog] " + std::to_string(dropped) + " lines were dropped";
    size_t at = text.find(note);
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(at, text.find("after the burst"));
    EXPECT_EQ(dropped, 40u - 31u) << "31 lines of 1 MiB and their prefixes fit in 32 MiB";
}

// Level 8 is filtered by default and has nothing to wait for, so its answer overtakes that of the
// line queued before it, which comes after the write. Both answers arrive on the main queue.
TEST_F(Logger_, CompletionsRunOnTheMainQueueWithTheResult)
{
    auto log = MakeLogger();
    std::vector<std::pair<bool, bool>> results;  // written, on main
    log->threadManager()->enqueueWrite("kept", 1, [&](bool ok) { results.emplace_back(ok, MainQueue::IsCurrent()); });
    log->threadManager()->enqueueWrite("dropped", 8, [&](bool ok) { results.emplace_back(ok, MainQueue::IsCurrent()); });
    rt_->RunUntilIdle();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], std::make_pair(false, true));  // the filtered one answers first
    EXPECT_EQ(results[1], std::make_pair(true, true));
}

}  // namespace
