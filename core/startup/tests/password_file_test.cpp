/*
 * Runs ReadPasswordFile against real files in a temporary directory, varying content, mode, file
 * type and owner, and once against standard input. The fixture writes each file and sets its mode;
 * the tests then check the returned flag, the password and the error text together. Where a
 * refusal must leave the password alone, it starts as "old" so that a stray write would show.
 */
#include "core/startup/password_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "netbase/tests/temp_dir.h"

namespace {

class PasswordFile : public ::testing::Test {
protected:
    std::string Make(const std::string& name, const std::string& text, mode_t mode)
    {
        // The mode is set by chmod after the write, so the umask cannot narrow it and a read-only
        // mode such as 0400 does not get in the way of writing the text.
        std::string path = tmp.File(name);
        netbase_test::WriteFile(path, text);
        ::chmod(path.c_str(), mode);
        return path;
    }
    netbase_test::TempDir tmp;
};

TEST_F(PasswordFile, OneLineOfAPrivateFileIsThePassword)
{
    struct Case {
        const char* text;
        const char* password;
    } cases[] = {
        {"secret\n", "secret"},
        {"secret", "secret"},
        {"secret\r\n", "secret"},
        {"with blanks \t\n", "with blanks \t"},
        {"x", "x"},
    };
    for (const Case& c : cases) {
        std::string pw = "old", error;
        EXPECT_TRUE(ReadPasswordFile(Make("pw", c.text, 0600), pw, error)) << error;
        EXPECT_EQ(pw, c.password);
    }
    // The limit counts the password without its line end: exactly kMaxPasswordLength characters
    // plus a newline pass, and one character more is refused in the next test. Mode 0400 shows
    // that the owner's write bit is not required.
    std::string longest(kMaxPasswordLength, 'a');
    std::string pw, error;
    EXPECT_TRUE(ReadPasswordFile(Make("pw", longest + "\n", 0400), pw, error)) << error;
    EXPECT_EQ(pw, longest);
}

TEST_F(PasswordFile, BadContentIsRefusedAndThePasswordKept)
{
    // Only one line end is dropped, so "trailing\n\n" counts as two lines, while a lone "\n"
    // leaves nothing and counts as empty.
    struct Case {
        std::string text;
        const char* why;
    } cases[] = {
        {"", "empty"},
        {"\n", "empty"},
        {"two\nlines\n", "more than one line"},
        {"trailing\n\n", "more than one line"},
        {std::string(kMaxPasswordLength + 1, 'a'), "longer than"},
        {std::string(5000, 'a') + "\n", "longer than"},
    };
    for (const Case& c : cases) {
        std::string pw = "old", error;
        EXPECT_FALSE(ReadPasswordFile(Make("pw", c.text, 0600), pw, error));
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        EXPECT_EQ(pw, "old");
    }
}

TEST_F(PasswordFile, FileOthersCanReachIsRefused)
{
    // Each mode gives group or others at least one bit: 0640 and 0604 only reading, 0620 only
    // writing. A single such bit is enough for refusal.
    for (mode_t mode : {mode_t{0640}, mode_t{0604}, mode_t{0620}, mode_t{0644}, mode_t{0666}}) {
        std::string pw = "old", error;
        EXPECT_FALSE(ReadPasswordFile(Make("pw", "secret\n", mode), pw, error)) << std::oct << mode;
        EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
        EXPECT_EQ(pw, "old");
    }
}

TEST_F(PasswordFile, LinksDirectoriesAndMissingFilesAreRefused)
{
    // The link's target would be accepted by its own path, so the refusal comes from the link
    // itself.
    std::string real = Make("real", "secret\n", 0600);
    std::string link = tmp.File("link");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    ASSERT_EQ(::mkdir(tmp.File("dir").c_str(), 0700), 0);
    for (const std::string& path : {link, tmp.File("dir"), tmp.File("missing")}) {
        std::string pw = "old", error;
        EXPECT_FALSE(ReadPasswordFile(path, pw, error)) << path;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(pw, "old");
    }
}

TEST_F(PasswordFile, AnotherUsersFileIsRefused)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    // Content and mode are acceptable here, which leaves the owner as the only reason to refuse.
    std::string path = Make("theirs", "secret\n", 0600);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    std::string pw = "old", error;
    EXPECT_FALSE(ReadPasswordFile(path, pw, error));
    EXPECT_NE(error.find("not a regular file of this user"), std::string::npos) << error;
}

TEST_F(PasswordFile, DashReadsOneLineFromStandardInputAndNoMore)
{
    // Mode 0644 is refused for a named file, but "-" reads an already open descriptor and accepts
    // it.
    std::string input = Make("stdin", "from-stdin\nnext line\n", 0644);
    int saved = ::dup(0);
    int fd = ::open(input.c_str(), O_RDONLY);
    // This assertion leaves the test on failure, so it has to come before descriptor 0 is
    // replaced.
    ASSERT_GE(fd, 0);
    ::dup2(fd, 0);
    ::close(fd);
    std::string pw, error;
    bool ok = ReadPasswordFile("-", pw, error);
    char rest[16] = {};
    // Reads straight from the descriptor, so anything the call had buffered past the first newline
    // would be missing here. The results are checked only after the real standard input is back.
    ssize_t n = ::read(0, rest, sizeof rest - 1);
    ::dup2(saved, 0);
    ::close(saved);
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(pw, "from-stdin");
    EXPECT_EQ(std::string(rest, n > 0 ? static_cast<size_t>(n) : 0), "next line\n");
}

}  // namespace
