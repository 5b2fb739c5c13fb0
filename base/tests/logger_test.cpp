/*
 * Drives filelog and flogger against real files in a scratch folder and reads those files back to
 * see what landed. The fixture sets folder and mask before it opens the log, and the base class
 * removes the folder after the test. Many tests read the file while the log is still open, so they
 * depend on a line being on disk when write_log returns. Tests that open the same name again rely
 * on the previous filelog being closed or destroyed first.
 */
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "base/logger/flogger.h"
#include "log_fixture.h"

namespace fs = std::filesystem;

namespace {

class Logger : public ScratchDir {
protected:
    std::string log_path() const { return dir + "/vynvpnsvr.log"; }
    // Returns void because ASSERT_TRUE leaves the function with a plain return on failure. The
    // last argument of open is false, so a log already in the folder is rotated away instead of
    // being continued.
    void open_log(filelog& log, unsigned long mask = 0xFFFFFFFF)
    {
        log.set_folder(dir);
        log.Flag(mask);
        ASSERT_TRUE(log.open("vynvpnsvr", filelog::logstyle_fixedsize, false));
    }
};

TEST_F(Logger, LineMatchesTheFormatByteForByte)
{
    filelog log;
    open_log(log);
    log.write_log(LOG_LEVEL_INFO, "[VpnNetworkBase] hello %d", 42);
    std::string text = slurp(log_path());
    std::smatch m;
    // Group 1 captures the bracketed number, which is compared below with the kernel's id for the
    // calling thread. The anchors at both ends also prove that the file holds this one line and
    // nothing else.
    std::regex re(R"(^\[(\d+)\]\t\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\t- Info  -\t\[VpnNetworkBase\] hello 42\n$)");
    ASSERT_TRUE(std::regex_match(text, m, re)) << text;
    EXPECT_EQ(std::stoul(m[1]), static_cast<unsigned long>(::syscall(SYS_gettid)));
}

TEST_F(Logger, BurstWithinTheSyncBudgetIsInTheFileOnReturn)
{
    filelog log;
    open_log(log);
    // The count stays at the budget for a single millisecond, so each line must be written
    // directly even if the whole loop runs within one. The file is read after every write, with no
    // flush or close between.
    for (uint32_t i = 0; i < filelog::kSyncLinesPerMs; ++i) {
        log.write_log(LOG_LEVEL_INFO, "burst %u", i);
        std::string text = slurp(log_path());
        ASSERT_NE(text.find("burst " + std::to_string(i) + "\n"), std::string::npos) << i;
    }
}

TEST_F(Logger, ForkedChildLogsWithItsOwnThreadId)
{
    filelog log;
    open_log(log);
    log.write_log(LOG_LEVEL_INFO, "parent");  // the parent's id is cached now
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it runs no destructors or exit handlers and cannot remove
    // the folder that the parent is about to read.
    if (child == 0) {
        log.write_log(LOG_LEVEL_INFO, "child");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::string text = slurp(log_path());
    // The forked child has one thread, whose id on Linux equals its process id, so the value fork
    // returned is the number expected in the brackets.
    EXPECT_NE(text.find("[" + std::to_string(child) + "]\t"), std::string::npos) << text;
    EXPECT_NE(text.find("\tchild\n"), std::string::npos) << text;
}

TEST_F(Logger, LevelTextsAndMask)
{
    // A line passes when level and mask share a bit. Level 3 passes masks 1 and 2 but not 4, and
    // has no text of its own, so it prints as unknown. Level 8 is stopped by 0xFFFFFFF7, which
    // lacks just that bit, and level 0 shares no bit with any mask.
    struct {
        int level;
        unsigned long mask;
        const char* text;  // null: filtered out
    } cases[] = {
        {1, 0xFFFFFFF7, "- Info  -"}, {2, 0xFFFFFFF7, "+Warning+"}, {4, 0xFFFFFFF7, "* Error *"},
        {8, 0xFFFFFFF7, nullptr},     {8, 0xFFFFFFFF, "= Debug ="}, {3, 1, "?unknown?"},
        {3, 2, "?unknown?"},          {3, 4, nullptr},              {0, 0xFFFFFFFF, nullptr},
    };
    for (auto& c : cases) {
        // A fresh logger per case opens the same name without append, which moves the previous
        // case's file aside, so case.log holds the output of the current case alone.
        filelog log;
        log.set_folder(dir);
        log.Flag(c.mask);
        ASSERT_TRUE(log.open("case", filelog::logstyle_fixedsize, false));
        log.write_log(c.level, "x");
        log.close();
        std::string text = slurp(dir + "/case.log");
        if (!c.text)
            EXPECT_TRUE(text.empty()) << c.level << " " << c.mask;
        else
            EXPECT_NE(text.find(std::string("\t") + c.text + "\tx\n"), std::string::npos) << text;
    }
}

TEST_F(Logger, OverlongMessageIsCut)
{
    filelog log;
    open_log(log);
    std::string big(20000, 'a');
    log.write_log(LOG_LEVEL_ERROR, "%s", big.c_str());
    std::string text = slurp(log_path());
    // The level text and its tab are 10 characters, so start is the first byte of the message.
    // Taking off start and the final newline leaves the message length, which must be kMaxMessage
    // and not 20000.
    size_t start = text.find("* Error *\t") + 10;
    EXPECT_EQ(text.size() - start - 1, filelog::kMaxMessage);
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(Logger, OpeningOverAnExistingLogRotatesToTheFirstFreeNumber)
{
    // Each logger is destroyed at the end of its round, before the next one opens. Round 2 moves
    // round 1's file to .1, and round 3 moves round 2's to .2, so a higher number is a newer file
    // here.
    for (int round = 1; round <= 3; ++round) {
        filelog log;
        open_log(log);
        log.write_log(LOG_LEVEL_INFO, "round %d", round);
    }
    EXPECT_NE(slurp(dir + "/vynvpnsvr.log.1").find("round 1"), std::string::npos);
    EXPECT_NE(slurp(dir + "/vynvpnsvr.log.2").find("round 2"), std::string::npos);
    EXPECT_NE(slurp(log_path()).find("round 3"), std::string::npos);
}

TEST_F(Logger, SecondOpenFailsAndChangesNothing)
{
    filelog log;
    open_log(log);
    // A refused open must leave the current file in use: the next line still goes to
    // vynvpnsvr.log.
    EXPECT_FALSE(log.open("other", filelog::logstyle_fixedsize, false));
    log.write_log(LOG_LEVEL_INFO, "still here");
    EXPECT_NE(slurp(log_path()).find("still here"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir + "/other.log"));
}

TEST_F(Logger, AppendKeepsTheFileAndCountsItsSize)
{
    { std::ofstream(log_path()) << "old line\n"; }
    filelog log;
    log.set_folder(dir);
    ASSERT_TRUE(log.open("vynvpnsvr", filelog::logstyle_fixedsize, true));
    log.write_log(LOG_LEVEL_INFO, "new");
    std::string text = slurp(log_path());
    // With position 0, rfind can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(text.rfind("old line\n", 0), 0u);
    EXPECT_FALSE(fs::exists(log_path() + ".1"));
}

// The crash handler appends its line through a descriptor of its own; the
// logger's next write must land after it, not over it.
TEST_F(Logger, ALineAppendedByAnotherDescriptorIsNotOverwritten)
{
    filelog log;
    open_log(log);
    log.write_log(LOG_LEVEL_INFO, "first");
    {
        // The inner scope closes this stream, which flushes its line to the file before the logger
        // writes again.
        std::ofstream other(log_path(), std::ios::app | std::ios::binary);
        other << "appended elsewhere\n";
    }
    log.write_log(LOG_LEVEL_INFO, "second");
    std::string text = slurp(log_path());
    size_t first = text.find("first\n");
    size_t appended = text.find("appended elsewhere\n");
    size_t second = text.find("second\n");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(appended, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, appended);
    EXPECT_LT(appended, second);
}

TEST_F(Logger, DeletedLiveFileIsRecreated)
{
    filelog log;
    open_log(log);
    log.write_log(LOG_LEVEL_INFO, "before");
    // On Linux a descriptor stays usable after its file's name is removed, so writes could go on
    // succeeding into a file that nobody can open. The logger has to notice the missing name.
    fs::remove(log_path());
    log.write_log(LOG_LEVEL_INFO, "after");
    std::string text = slurp(log_path());
    EXPECT_EQ(text.find("before"), std::string::npos);
    EXPECT_NE(text.find("after"), std::string::npos);
}

TEST_F(Logger, RotatesAtSizeAndKeepsAtMostTheOldFileLimit)
{
    filelog log;
    // Each line below takes over 80 bytes, so 40 of them pass the 200-byte limit many times,
    // leaving far more than three old files if none were dropped.
    log.set_max_size(200);
    log.set_file_count(3);
    open_log(log);
    for (int i = 0; i < 40; ++i) log.write_log(LOG_LEVEL_INFO, "line %02d with some padding to fill the file", i);
    // The prefix ends in a dot, so the live vynvpnsvr.log is not counted.
    int old = 0;
    for (auto& e : fs::directory_iterator(dir))
        old += e.path().filename().string().rfind("vynvpnsvr.log.", 0) == 0;
    EXPECT_EQ(old, 3);
    EXPECT_NE(slurp(log_path()).find("line 39"), std::string::npos);
}

TEST_F(Logger, DefaultOldFileLimitIsTen)
{
    // The first start finds no file, so 14 starts make 13 rotations, enough to go past a limit of
    // ten.
    for (int i = 0; i < 14; ++i) {
        filelog log;
        open_log(log);
        log.write_log(LOG_LEVEL_INFO, "start %d", i);
    }
    int old = 0;
    for (auto& e : fs::directory_iterator(dir))
        old += e.path().filename().string().rfind("vynvpnsvr.log.", 0) == 0;
    EXPECT_EQ(old, filelog::kDefaultFileMaxCount);
}

TEST_F(Logger, WritingResumesAfterTheFolderComesBack)
{
    // Two failed writes in a row must not silence the logger for good.
    filelog log;
    // The test does not create sub, so open has to make the folder itself.
    log.set_folder(dir + "/sub");
    ASSERT_TRUE(log.open("vynvpnsvr", filelog::logstyle_fixedsize, false));
    fs::remove_all(dir + "/sub");
    for (int i = 0; i < 5; ++i) log.write_log(LOG_LEVEL_INFO, "lost %d", i);
    fs::create_directory(dir + "/sub");
    // The back-off is at most a few seconds; keep writing until a line lands.
    bool landed = false;
    // At most 100 tries with 50 ms between them, which gives the logger about five seconds to
    // recover.
    for (int i = 0; i < 100 && !landed; ++i) {
        log.write_log(LOG_LEVEL_INFO, "back %d", i);
        landed = fs::exists(dir + "/sub/vynvpnsvr.log") && slurp(dir + "/sub/vynvpnsvr.log").find("back") != std::string::npos;
        if (!landed) usleep(50 * 1000);
    }
    EXPECT_TRUE(landed);
}

TEST_F(Logger, IniSectionSetsAllFourAndMissingKeysTakeDefaults)
{
    std::string ini = dir + "/log.ini";
    { std::ofstream(ini) << "[logger]\nMASK=0x7\nMAXSIZE=2\nFILE_MAX_COUNT=65541\n"; }
    flogger log;
    log.set_folder("keep");
    ASSERT_TRUE(log.loadcfg(ini.c_str()));
    // The section has no PATH, so the folder falls back to empty instead of keeping its earlier
    // value. MAXSIZE counts units of 1048576 bytes, and 65541 is 65536 + 5, of which 16 bits keep
    // 5.
    EXPECT_EQ(log.folder(), "");
    EXPECT_EQ(log.GetFlag(), 7ul);
    EXPECT_EQ(log.max_size(), 2u * 1048576u);
    EXPECT_EQ(log.file_count(), 5);  // cut to 16 bits
    log.set_folder("keep");
    // A file that cannot be loaded gives false and leaves the settings as they were.
    EXPECT_FALSE(log.loadcfg((dir + "/missing.ini").c_str()));
    EXPECT_EQ(log.folder(), "keep");
    { std::ofstream(ini) << "[LOGGER]\nPATH=/var/log/x\nMASK=notanumber\n"; }
    ASSERT_TRUE(log.loadcfg(ini.c_str()));
    EXPECT_EQ(log.folder(), "/var/log/x");
    // The section name matches in upper case too. A MASK that is not a number gives all bits set,
    // and the absent MAXSIZE returns to 16 units rather than staying at the 2 loaded before.
    EXPECT_EQ(log.GetFlag(), static_cast<unsigned long>(-1));
    EXPECT_EQ(log.max_size(), 16u * 1048576u);
}

}  // namespace
