/*
 * Exercises ReadAutoLaunchFlag on real files, with a fresh temporary directory for each test. A
 * flag counts only when the caller's own file holds exactly the expected text, and reading it
 * deletes it, while a refused file stays where it is. The fake host collects the log lines, which
 * lets the tests tell quiet refusals (wrong text, no file) from logged ones (a link, another
 * user's file).
 */
#include "plugins/deskbridge/auto_launch_flag.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>

#include "plugins/deskbridge/tests/fake_host.h"

namespace deskbridge {
namespace {

namespace fs = std::filesystem;

class BridgeAutoLaunchFlag : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zv_flag_XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        path_ = dir_ + "/vynent_temp.conf";
    }
    void TearDown() override { fs::remove_all(dir_); }
    void write(const std::string& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }
    FakeHost host_;
    std::string dir_;
    std::string path_;
};

TEST_F(BridgeAutoLaunchFlag, OnlyTheExactTextCountsAndIsThenDeleted)
{
    struct Row {
        const char* text;
        bool flag;
    } rows[] = {
        {"autoLaunch=1", true},      {"autoLaunch=1\n", false}, {" autoLaunch=1", false},
        {"autoLaunch=0", false},     {"", false},               {"autoLaunch=1autoLaunch=1", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        write(path_, r.text);
        EXPECT_EQ(ReadAutoLaunchFlag(path_), r.flag);
        EXPECT_EQ(fs::exists(path_), !r.flag) << "the flag is deleted once read; anything else stays";
        // Clears what a refused row left, so the next row starts without a file; after an accepted
        // row there is nothing left to remove and the call does nothing.
        fs::remove(path_);
    }
    EXPECT_FALSE(ReadAutoLaunchFlag(path_)) << "no file";
    EXPECT_TRUE(host_.lines().empty()) << ::testing::PrintToString(host_.lines());
}

TEST_F(BridgeAutoLaunchFlag, ALinkOrAnotherUsersFileIsNoFlag)
{
    const std::string target = dir_ + "/elsewhere";
    write(target, "autoLaunch=1");
    fs::create_symlink(target, path_);
    EXPECT_FALSE(ReadAutoLaunchFlag(path_));
    EXPECT_TRUE(fs::exists(target)) << "nothing is deleted through a link";
    EXPECT_TRUE(fs::is_symlink(path_));
    ASSERT_FALSE(host_.lines().empty());
    EXPECT_THAT(host_.lines().back(), ::testing::StartsWith("4 [DeskBridge] _isAutoLaunchApp: 读取文件失败 - "));
    // This takes away the link and not its target, which frees the path for the directory case.
    fs::remove(path_);

    fs::create_directory(path_);
    EXPECT_FALSE(ReadAutoLaunchFlag(path_));
    fs::remove(path_);

    // The link and directory checks have already run when an ordinary user's run stops here.
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing a file to another user needs root";
    write(path_, "autoLaunch=1");
    ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(ReadAutoLaunchFlag(path_));
    EXPECT_TRUE(fs::exists(path_)) << "another user's file stays";
    EXPECT_EQ(host_.lines().back(), "4 [DeskBridge] _isAutoLaunchApp: 读取文件失败 - owned by another user: " + path_);
}

}  // namespace
}  // namespace deskbridge
