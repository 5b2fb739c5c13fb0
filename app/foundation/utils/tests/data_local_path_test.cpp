/*
 * Checks where the application's data folders lie, that they are made on request, and which
 * account names are refused. Every test runs on fake base paths below a temporary root of its own.
 * DataLocalPath remembers folders for the whole process, so the fixture makes it forget them
 * before and after each test.
 */
#include "app/foundation/utils/data_local_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/seam.h"

namespace {

namespace fs = std::filesystem;

class DataLocalPathTest : public ::testing::Test {
protected:
    // Process id and test name keep roots apart when tests run side by side. root_ must stay
    // declared before paths_, since members are initialised in declaration order and paths_ is
    // built from it.
    DataLocalPathTest()
        : root_(fs::temp_directory_path() / ("datapath_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          paths_(std::make_shared<FakePaths>(root_.string()))
    {
        // Without this, a folder remembered by an earlier test would be returned, pointing below a
        // root that is already deleted.
        DataLocalPath::forgetRemembered();
    }
    ~DataLocalPathTest() override
    {
        DataLocalPath::forgetRemembered();
        fs::remove_all(root_);
    }
    std::string docs() { return paths_->Documents(); }

    fs::path root_;
    ScopedSeam<Paths> paths_;
};

TEST_F(DataLocalPathTest, FoldersOfTheTable)
{
    using Fn = std::optional<std::string> (*)();
    struct Case {
        const char* name;
        Fn fn;
        std::string expected;
    } cases[] = {
        {"plist", DataLocalPath::plistDirectory, docs() + "/plist"},
        {"adInfo", DataLocalPath::adInfoPlistDirectory, docs() + "/plist/adInfo"},
        {"customMenu", DataLocalPath::customMenusDirectory, docs() + "/plist/customMenu"},
        {"download", DataLocalPath::remoteFileDownloadDirectory, docs() + "/DownloadRemoteFiles"},
        {"zip", DataLocalPath::webLocalPackageZipDirectory, paths_->Temporary() + "/WebPackageZip"},
        {"upload", DataLocalPath::remoteFileUploadTempDirectory, paths_->Temporary() + "/UploadRemoteFiles_temp"},
        {"save", DataLocalPath::webLocalPackageSaveDirectory, paths_->Caches() + "/LocalWebPackage"},
    };
    // The order of the table matters little: each entry checks the returned path, that the folder
    // now exists, and that only its owner may enter it (mode 0700 after masking off the file type
    // bits).
    for (const auto& c : cases) {
        auto got = c.fn();
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.expected) << c.name;
        EXPECT_TRUE(fs::is_directory(*got)) << c.name;
        struct stat st {};
        ASSERT_EQ(::stat(got->c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
    }
}

TEST_F(DataLocalPathTest, RememberedWithoutLookingAgain)
{
    auto first = DataLocalPath::plistDirectory();
    ASSERT_TRUE(first);
    // Removing the folder behind the class's back shows that the second call answers from memory:
    // same path, but nothing on disk.
    fs::remove_all(*first);
    EXPECT_EQ(DataLocalPath::plistDirectory(), first);
    EXPECT_FALSE(fs::exists(*first));
    // The save folder is made on every call.
    auto save = DataLocalPath::webLocalPackageSaveDirectory();
    ASSERT_TRUE(save);
    fs::remove_all(*save);
    EXPECT_EQ(DataLocalPath::webLocalPackageSaveDirectory(), save);
    EXPECT_TRUE(fs::is_directory(*save));
}

TEST_F(DataLocalPathTest, FileInTheWayGivesNoneAndIsTriedAgain)
{
    fs::create_directories(docs());
    { std::ofstream(docs() + "/plist") << "x"; }
    // A plain file holds the name "plist", so that folder cannot be made, nor the two that lie
    // inside it.
    EXPECT_EQ(DataLocalPath::plistDirectory(), std::nullopt);
    EXPECT_EQ(DataLocalPath::adInfoPlistDirectory(), std::nullopt);
    EXPECT_EQ(DataLocalPath::customMenusDirectory(), std::nullopt);
    fs::remove(docs() + "/plist");
    // A failure is not remembered: once the file is gone, the next call makes the folder and
    // succeeds.
    EXPECT_EQ(DataLocalPath::plistDirectory(), docs() + "/plist");
    EXPECT_EQ(DataLocalPath::adInfoPlistDirectory(), docs() + "/plist/adInfo");
}

TEST_F(DataLocalPathTest, AccountFolders)
{
    // The account folder and the category folder below it are both made by this one call.
    EXPECT_EQ(DataLocalPath::dirWithAccount("alice", "Notes"), docs() + "/AccountInfo/alice/Notes");
    EXPECT_TRUE(fs::is_directory(docs() + "/AccountInfo/alice/Notes"));
    EXPECT_EQ(DataLocalPath::hostPluginPlistDirectoryWithAccount("alice"), docs() + "/AccountInfo/alice/HostPlugin");
    EXPECT_EQ(DataLocalPath::customKeyboardCommandsDirectoryWithAccount("alice"),
              docs() + "/AccountInfo/alice/CustomKeyboard");
    EXPECT_EQ(DataLocalPath::remoteDesktopScreenshotsDirWithAccount("alice"),
              docs() + "/AccountInfo/alice/DesktopScreenshots");
    EXPECT_EQ(DataLocalPath::deleteDirWithAccount("alice"), docs() + "/AccountInfo/alice");
    EXPECT_TRUE(fs::exists(docs() + "/AccountInfo/alice"));  // nothing removed

    struct Bad {
        // Account and category must each be a single plain path component: not empty, not "." or
        // "..", and without slash, backslash or zero byte. The last entry gives its length because
        // the literal would otherwise end at "a".
        std::string account, category;
    } bad[] = {
        {"alice", ""}, {"", "Notes"}, {"a/b", "Notes"}, {"alice", "x/y"}, {"a\\b", "Notes"},
        {"..", "Notes"}, {"alice", ".."}, {".", "Notes"}, {std::string("a\0b", 3), "Notes"},
    };
    for (const auto& b : bad) {
        EXPECT_EQ(DataLocalPath::dirWithAccount(b.account, b.category), std::nullopt) << b.account << "|" << b.category;
    }
    EXPECT_EQ(DataLocalPath::deleteDirWithAccount(""), std::nullopt);
    EXPECT_EQ(DataLocalPath::deleteDirWithAccount(".."), std::nullopt);
    // The name is refused as a whole, not resolved first and then judged by where it leads.
    EXPECT_EQ(DataLocalPath::deleteDirWithAccount("a/../../x"), std::nullopt);
    EXPECT_EQ(DataLocalPath::hostPluginPlistDirectoryWithAccount("../x"), std::nullopt);
    // Nothing was made outside the account folders.
    EXPECT_FALSE(fs::exists(docs() + "/Notes"));
    // These are the places a bad account would have reached: ".." with "Notes" leads to Notes
    // beside AccountInfo, "." or an empty account to Notes directly inside it.
    EXPECT_FALSE(fs::exists(docs() + "/AccountInfo/Notes"));
}

}  // namespace
