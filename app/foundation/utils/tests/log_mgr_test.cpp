/*
 * Runs LogMgr against real files in a folder named after the process and the test, with faked
 * paths and a hand-moved clock. Each test creates its logger through start(), which returns what
 * the constructor printed, so the inspection report can be compared as text. Restarts are played
 * by dropping the logger and calling start() again: the file and the stored file name outlive the
 * object, and that is what the age, size and path rules work on. Logging calls are wrapped in a
 * standard error capture, because LogMgr echoes its lines there.
 */
#include "app/foundation/utils/log_mgr.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "app/foundation/platform/defaults.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/seam.h"
#include "app/foundation/runtime/runtime.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk, so the length can be compared with
// getFileSize(). A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class LogMgrTest : public ::testing::Test {
protected:
    // The folder name carries the process id and the test name, so tests running side by side do
    // not share a log file. The folder itself is not made here; tests that plant something in it
    // first create it themselves.
    LogMgrTest()
        : root_(fs::temp_directory_path() / ("logmgr_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          paths_(std::make_shared<FakePaths>(root_.string()))
    {
        // The log file name is kept in Defaults, so a name stored by one test would otherwise
        // steer the next test's logger.
        Defaults::ForgetAllSuites();
        // The file's birth time is real time: the virtual clock starts there.
        rt_->SetWallClockMs(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count());
    }
    ~LogMgrTest() override
    {
        Defaults::ForgetAllSuites();
        // The members are still alive in the destructor body, so the faked paths and clock stay
        // installed until the files are gone. A root that was never created is no error for
        // remove_all.
        fs::remove_all(root_);
    }
    std::string temp() { return paths_->Temporary(); }
    std::string default_file() { return temp() + "/autoLog.log"; }

    // A new logger's start-up lines on standard error.
    std::string start(std::unique_ptr<LogMgr>& mgr)
    {
        ::testing::internal::CaptureStderr();
        // The new logger is built before the old one is released, so a test that wants a true
        // restart calls mgr.reset() first.
        mgr = std::make_unique<LogMgr>();
        return ::testing::internal::GetCapturedStderr();
    }

    // Declared before paths_ because members are initialised in this order and paths_ is built
    // from root_.
    fs::path root_;
    ScopedSeam<Paths> paths_;
    ScopedManualRuntime rt_;
};

TEST_F(LogMgrTest, FirstStartMakesThePrivateFileAndChecksIt)
{
    std::unique_ptr<LogMgr> mgr;
    std::string err = start(mgr);
    EXPECT_EQ(mgr->filePathForTesting(), default_file());
    // Only the bare name is stored, while the path in use is the temporary folder plus that name.
    EXPECT_EQ(Defaults::Standard()->String("log_file_path"), "autoLog.log");
    std::string content = read_file(default_file());
    EXPECT_TRUE(std::regex_match(content, std::regex("--- Log file creation date: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ---\n")))
        << content;
    // The header line reaches standard error too, ahead of the inspection report, so the file is
    // made before it is inspected.
    EXPECT_EQ(err, content +
                       "----- LogMgr self inspection -----\n- FilePath  - OK\n- FileExists  - OK\n"
                       "- FileCreationDate  - OK\n- FileSize  - OK\n----- Self inspection end -----\n");
    struct stat st {};
    ASSERT_EQ(::stat(default_file().c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogMgrTest, LinesLevelsAndNoDebug)
{
    std::unique_ptr<LogMgr> mgr;
    start(mgr);
    ::testing::internal::CaptureStderr();
    mgr->log("dropped", 0);
    // An empty message leaves no line even at a level that is logged; the exact matches below
    // would fail on an extra one.
    mgr->log("", 1);
    mgr->log("hello", 1);
    mgr->log("careful", 2);
    mgr->log("broken", 3);
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string content = read_file(default_file());
    EXPECT_EQ(content.find("dropped"), std::string::npos);
    EXPECT_EQ(err.find("dropped"), std::string::npos);
    const std::string date = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";
    // In the file the line break comes before each entry, not after it. The header ends with its
    // own break, hence the blank line after it, and the last entry ends without one.
    std::regex lines("--- Log file creation date: " + date + " ---\n\n\\[\\*\\]" + date +
                     "  - \\[INFO\\] -  hello\n\\[\\*\\]" + date + "  - \\[WARN\\] -  careful\n\\[\\*\\]" + date +
                     "  - \\[ERROR\\] -  broken");
    EXPECT_TRUE(std::regex_match(content, lines)) << content;
    // On standard error each entry ends with a line break instead. The match covers the whole
    // text, so exactly three lines may appear.
    EXPECT_TRUE(std::regex_match(err, std::regex("(\\[\\*\\]" + date + "  - \\[(INFO|WARN|ERROR)\\] -  \\w+\n){3}")))
        << err;
    EXPECT_EQ(mgr->readFile(), content);
    EXPECT_EQ(mgr->getFileSize(), content.size());
}

TEST_F(LogMgrTest, SevenDaysOldIsClearedAndRecreated)
{
    std::unique_ptr<LogMgr> mgr;
    start(mgr);
    mgr->log("old line", 1);
    mgr.reset();

    // The limit is 604800 seconds and this stops at 604795. The file's birth time is real and
    // slightly later than the clock's start, so the five seconds on either side absorb that gap.
    rt_->Advance(int64_t{604800} * 1000 - 5000);  // not yet seven days
    std::string err = start(mgr);
    EXPECT_EQ(err.find("auto clear"), std::string::npos) << err;
    mgr.reset();

    // Now 604805 seconds after the start, just past the limit.
    rt_->Advance(10000);
    err = start(mgr);
    EXPECT_NE(err.find("- FileExists  - OK\n- FileCreationDate auto clear\n- FileCreationDate  - OK\n"),
              std::string::npos)
        << err;
    // Clearing removes the file outright; it comes back, with a fresh header, at the next log
    // call.
    EXPECT_FALSE(fs::exists(default_file()));
    ::testing::internal::CaptureStderr();
    mgr->log("new line", 1);
    ::testing::internal::GetCapturedStderr();
    std::string content = read_file(default_file());
    // rfind with position 0 can only match at the very start, so this is a prefix test.
    EXPECT_EQ(content.rfind("--- Log file creation date: ", 0), 0u) << content;
    EXPECT_EQ(content.find("old line"), std::string::npos);
    EXPECT_NE(content.find("new line"), std::string::npos);
}

TEST_F(LogMgrTest, TenMiBIsCleared)
{
    std::unique_ptr<LogMgr> mgr;
    start(mgr);
    mgr.reset();
    // One byte under the limit must be kept. Growing the file by truncate leaves a hole, so no
    // megabytes are written.
    ASSERT_EQ(::truncate(default_file().c_str(), kLogMgrMaxBytes - 1), 0);  // sparse
    std::string err = start(mgr);
    EXPECT_EQ(err.find("auto clear"), std::string::npos);
    mgr.reset();
    // The limit itself already counts as too large.
    ASSERT_EQ(::truncate(default_file().c_str(), kLogMgrMaxBytes), 0);
    err = start(mgr);
    EXPECT_NE(err.find("- FileSize auto clear\n- FileSize  - OK\n"), std::string::npos) << err;
    EXPECT_EQ(mgr->getFileSize(), 0u);
    ::testing::internal::CaptureStderr();
    mgr->log("after", 2);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(default_file()).rfind("--- Log file creation date: ", 0), 0u);
}

TEST_F(LogMgrTest, InspectionWithoutPathOrFile)
{
    // A file where the temporary folder should be: no path at all.
    fs::create_directories(root_ / "runtime");
    { std::ofstream(root_ / "runtime" / "Razeduzo") << "x"; }
    std::unique_ptr<LogMgr> mgr;
    std::string err = start(mgr);
    // The inspection ends at the first check that fails: without a path there are no lines for
    // existence, date or size.
    EXPECT_EQ(err, "----- LogMgr self inspection -----\n- FilePath  - NO\n----- Self inspection end -----\n");
    EXPECT_EQ(mgr->filePathForTesting(), "");
    ::testing::internal::CaptureStderr();
    mgr->log("nowhere", 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // No file gives nullopt, which a caller can tell from an empty log.
    EXPECT_EQ(mgr->readFile(), std::nullopt);
    EXPECT_EQ(mgr->getFileSize(), 0u);
    EXPECT_FALSE(mgr->getFileCreationDate().isValid());

    fs::remove(root_ / "runtime" / "Razeduzo");
    std::unique_ptr<LogMgr> second;
    start(second);
    ASSERT_EQ(second->filePathForTesting(), default_file());
    // Removed behind the logger's back, so the path is still known but nothing is there. The
    // report then stops after FileExists.
    fs::remove(default_file());
    ::testing::internal::CaptureStderr();
    second->selfiInspection();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "----- LogMgr self inspection -----\n- FilePath  - OK\n- FileExists  - NO\n"
              "----- Self inspection end -----\n");
}

TEST_F(LogMgrTest, PlantedLinkIsNotFollowed)
{
    fs::path target = root_ / "victim.txt";
    fs::create_directories(root_);
    { std::ofstream(target) << "precious"; }
    // Asking for the path also makes the folder, which has to exist before the link can be placed
    // in it.
    ASSERT_FALSE(temp().empty());
    fs::create_symlink(target, default_file());
    std::unique_ptr<LogMgr> mgr;
    start(mgr);
    ::testing::internal::CaptureStderr();
    mgr->log("line", 1);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(target.string()), "precious");
    // The link gives way to a regular file of the same name, and the line lands there while the
    // target keeps its text.
    EXPECT_FALSE(fs::is_symlink(default_file()));
    EXPECT_NE(read_file(default_file()).find("line"), std::string::npos);
}

TEST_F(LogMgrTest, SetPathKeepsBothOntoAnExistingFile)
{
    std::unique_ptr<LogMgr> mgr;
    start(mgr);
    std::string other = temp() + "/other.log";
    { std::ofstream(other) << "someone else's"; }
    ::testing::internal::CaptureStderr();
    // A path that already has a file is refused, so foreign content is neither appended to nor
    // deleted. The empty path after it is ignored as well.
    mgr->setFilePath(other);
    mgr->setFilePath("");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(mgr->filePathForTesting(), default_file());
    EXPECT_TRUE(fs::exists(default_file()));
    EXPECT_EQ(read_file(other), "someone else's");

    // A new file: the switch happens once it exists, then the old one goes.
    std::string fresh = temp() + "/fresh.log";
    ::testing::internal::CaptureStderr();
    mgr->setFilePath(fresh);
    mgr->log("moved", 1);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(mgr->filePathForTesting(), fresh);
    EXPECT_FALSE(fs::exists(default_file()));
    EXPECT_NE(read_file(fresh).find("moved"), std::string::npos);

    // A folder that does not exist: nothing changes, nothing is lost.
    ::testing::internal::CaptureStderr();
    // Missing parent folders are not created; the logger stays on its present file.
    mgr->setFilePath(temp() + "/no/such/folder.log");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(mgr->filePathForTesting(), fresh);
    EXPECT_TRUE(fs::exists(fresh));
}

TEST_F(LogMgrTest, CreationDateFromTheFile)
{
    std::unique_ptr<LogMgr> mgr;
    start(mgr);
    QDateTime created = mgr->getFileCreationDate();
    ASSERT_TRUE(created.isValid());
    int64_t now = rt_->WallClockMs() / 1000;
    // Birth time is real and the clock was set from real time, so the two agree to within the
    // seconds the test takes.
    EXPECT_LE(std::llabs(created.toSecsSinceEpoch() - now), 5);
    mgr->deleteFile();
    EXPECT_FALSE(mgr->checkFilePath());
    EXPECT_FALSE(mgr->getFileCreationDate().isValid());
}

TEST_F(LogMgrTest, StoredNameThatLeavesTheFolderIsRefused)
{
    ASSERT_TRUE(Defaults::Standard()->Set("log_file_path", "../escape.log"));
    std::unique_ptr<LogMgr> mgr;
    start(mgr);
    EXPECT_EQ(mgr->filePathForTesting(), default_file());
    // This is where the stored name would have led: one level above the temporary folder. The
    // logger falls back to the default name instead.
    EXPECT_FALSE(fs::exists(fs::path(temp()).parent_path() / "escape.log"));
}

}  // namespace
