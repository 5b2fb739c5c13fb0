/*
 * Checks which arguments mark an automatic start and how the flag file is written. The argument
 * test is a plain table. The file test works in a temporary folder of its own and goes through a
 * fresh write, a write over a link and two writes that must fail.
 */
#include "app/foundation/launch/auto_launch_flag.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Key and value count only together and in this order. Other arguments may stand before them, as
// in the row that starts with a URL.
TEST(AutoLaunchFlag, OnlyTheAutostartEntrysArgumentsMarkAnAutomaticStart)
{
    struct Row {
        std::vector<std::string> args;
        bool automatic;
    } rows[] = {
        {{"-runMode", "autoLaunched"}, true},
        {{"x-zudadizudid-auth://oauth?code=1", "-runMode", "autoLaunched"}, true},
        {{"-runMode"}, false},
        {{"autoLaunched", "-runMode"}, false},
        {{"-runMode", "manual"}, false},
        {{}, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(StartedAutomatically(r.args), r.automatic) << ::testing::PrintToString(r.args);
}

TEST(AutoLaunchFlag, WritesAPrivateFileAndNeverFollowsWhatStoodThere)
{
    char tmpl[] = "/tmp/zv_autoflag_XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string path = dir + "/vynent_temp.conf";
    auto read = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    ASSERT_TRUE(WriteAutoLaunchFlag(path));
    EXPECT_EQ(read(path), "autoLaunch=1");
    struct stat st {};
    // lstat examines the entry itself, so a link could not pass with its target's mode and owner.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    // A link planted in its place is replaced, its target left alone.
    const std::string target = dir + "/target";
    std::ofstream(target) << "keep";
    // The file from the first write must go first, since create_symlink fails on an existing name.
    fs::remove(path);
    fs::create_symlink(target, path);
    ASSERT_TRUE(WriteAutoLaunchFlag(path));
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(read(path), "autoLaunch=1");
    EXPECT_EQ(read(target), "keep");

    // Both failures must show in the result: an empty path, and a path whose folder does not
    // exist.
    EXPECT_FALSE(WriteAutoLaunchFlag(""));
    EXPECT_FALSE(WriteAutoLaunchFlag(dir + "/missing/vynent_temp.conf"));
    fs::remove_all(dir);
}

}  // namespace
