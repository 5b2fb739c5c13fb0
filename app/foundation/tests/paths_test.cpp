// Where the application's folders are, from the XDG variables.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "app/foundation/platform/paths.h"

namespace {

// Checks which folders XdgPaths and FakePaths report and what Temporary and EnsureFolder make on
// disk. Each XdgPaths gets its variables through EnvOf, a lookup over a map, so a case states its
// whole environment without touching the process's own. Tests that need real folders work under a
// TempDir, which deletes its tree when the test ends, while the others compare strings built on
// made-up roots such as /h and /r.
struct TempDir {
    TempDir()
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array. The
        // string member keeps a copy, since the array ends with the constructor.
        char tmpl[] = "/tmp/app_paths_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string path;
};

EnvLookup EnvOf(std::map<std::string, std::string> vars)
{
    // Copies of the returned lookup share this one map, so a pointer it hands out stays valid for
    // as long as any copy lives.
    auto held = std::make_shared<std::map<std::string, std::string>>(std::move(vars));
    return [held](const char* name) -> const char* {
        auto it = held->find(name);
        // Null means unset and "" means set but empty, as with getenv; the empty-value cases
        // depend on the difference.
        return it == held->end() ? nullptr : it->second.c_str();
    };
}

struct PathsCase {
    const char* what;
    std::map<std::string, std::string> env;
    // support is the bare config root, while logs and caches already contain the application's
    // folder. That is why the loop appends /Razeduzo to support alone.
    std::string support, logs, caches;
};

TEST(Paths, XdgVariablesAndTheirDefaults)
{
    const PathsCase cases[] = {
        {"unset", {{"HOME", "/h"}}, "/h/.config", "/h/.local/state/Razeduzo/logs", "/h/.cache/Razeduzo"},
        {"set",
         {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_STATE_HOME", "/s"}, {"XDG_CACHE_HOME", "/k"}},
         "/c",
         "/s/Razeduzo/logs",
         "/k/Razeduzo"},
        {"relative values count as unset",
         {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "c"}, {"XDG_STATE_HOME", "./s"}, {"XDG_CACHE_HOME", "k/"}},
         "/h/.config",
         "/h/.local/state/Razeduzo/logs",
         "/h/.cache/Razeduzo"},
        {"empty values count as unset",
         {{"HOME", "/h"}, {"XDG_CONFIG_HOME", ""}, {"XDG_STATE_HOME", ""}},
         "/h/.config",
         "/h/.local/state/Razeduzo/logs",
         "/h/.cache/Razeduzo"},
    };
    for (const auto& c : cases) {
        XdgPaths p(EnvOf(c.env));
        EXPECT_EQ(p.ApplicationSupport(), c.support) << c.what;
        EXPECT_EQ(p.AppFolder(), c.support + "/Razeduzo") << c.what;
        EXPECT_EQ(p.DefaultsFolder(), c.support + "/Razeduzo/defaults") << c.what;
        EXPECT_EQ(p.Logs(), c.logs) << c.what;
        EXPECT_EQ(p.Caches(), c.caches) << c.what;
    }
}

TEST(Paths, DocumentsComeFromUserDirs)
{
    TempDir dir;
    std::string config = dir.path + "/config";
    std::filesystem::create_directories(config);
    // The third case covers the parsing: the comment and the desktop entry are skipped, and
    // "/srv/docs/" followed by \r\n loses its slash and line ending to give /srv/docs.
    struct DocCase {
        const char* file;  // nullptr: no user-dirs.dirs
        std::string expected;
    } cases[] = {
        {nullptr, "/h/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/h/Dokumente"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"/srv/docs/\"\r\n", "/srv/docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "/h/Documents"},          // disabled
        {"XDG_DOCUMENTS_DIR=\"relative/docs\"\n", "/h/Documents"},  // not a path
        {"XDG_DOCUMENTS_DIR=$HOME/unquoted\n", "/h/Documents"},
    };
    for (const auto& c : cases) {
        // Clears the file of the case before, so the nullptr case really has none. Removing a
        // missing file is not an error.
        std::filesystem::remove(config + "/user-dirs.dirs");
        if (c.file)
            std::ofstream(config + "/user-dirs.dirs") << c.file;
        XdgPaths p(EnvOf({{"HOME", "/h"}, {"XDG_CONFIG_HOME", config}}));
        EXPECT_EQ(p.Documents(), c.expected) << (c.file ? c.file : "none");
    }
}

TEST(Paths, TemporaryIsAPrivateFolderUnderTheRuntimeDirElseTheCache)
{
    TempDir dir;
    std::string run = dir.path + "/run";
    std::filesystem::create_directories(run);
    XdgPaths with_runtime(EnvOf({{"HOME", dir.path}, {"XDG_RUNTIME_DIR", run}}));
    EXPECT_EQ(with_runtime.Temporary(), run + "/Razeduzo");
    struct stat st{};
    ASSERT_EQ(stat((run + "/Razeduzo").c_str(), &st), 0);
    // The mask drops the file type but keeps setuid, setgid and sticky, so a directory's 040700
    // becomes 0700 and an extra bit would fail.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // Nothing under cache exists yet, so Temporary has to make the parents as well as tmp.
    XdgPaths without(EnvOf({{"HOME", dir.path}, {"XDG_CACHE_HOME", dir.path + "/cache"}}));
    EXPECT_EQ(without.Temporary(), dir.path + "/cache/Razeduzo/tmp");
    ASSERT_EQ(stat((dir.path + "/cache/Razeduzo/tmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A link planted where the folder goes is not taken for it.
    std::filesystem::create_directories(dir.path + "/elsewhere");
    std::string run2 = dir.path + "/run2";
    std::filesystem::create_directories(run2);
    // The link leads to a real directory, so a check that follows links would accept it. The
    // expected answer is the cache's tmp instead.
    std::filesystem::create_directory_symlink(dir.path + "/elsewhere", run2 + "/Razeduzo");
    XdgPaths planted(EnvOf({{"HOME", dir.path}, {"XDG_RUNTIME_DIR", run2}, {"XDG_CACHE_HOME", dir.path + "/c2"}}));
    EXPECT_EQ(planted.Temporary(), dir.path + "/c2/Razeduzo/tmp");
}

TEST(Paths, EnsureFolderMakesMissingFolders0700AndRefusesFiles)
{
    TempDir dir;
    std::string deep = dir.path + "/a/b/c";
    std::string error;
    ASSERT_TRUE(Paths::EnsureFolder(deep, &error)) << error;
    // The parents made on the way must be 0700 too, not just the last folder.
    for (std::string p : {dir.path + "/a", dir.path + "/a/b", deep}) {
        struct stat st{};
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << p;
    }
    std::ofstream(dir.path + "/file") << "x";
    // A regular file stands where a parent is needed, and the system's text for that failure must
    // reach the caller through error.
    EXPECT_FALSE(Paths::EnsureFolder(dir.path + "/file/sub", &error));
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
    EXPECT_FALSE(Paths::EnsureFolder("relative/path", &error));
}

TEST(Paths, FakePathsKeepEverythingUnderItsRoot)
{
    FakePaths p("/r");
    EXPECT_EQ(p.ApplicationSupport(), "/r/config");
    EXPECT_EQ(p.Logs(), "/r/state/Razeduzo/logs");
    EXPECT_EQ(p.Documents(), "/r/home/Documents");
}

}  // namespace
