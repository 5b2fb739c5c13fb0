/*
 * Checks the environment parser on a fixed text, then the identity, kill and detached start calls
 * on real processes. The identity read from this process becomes the yardstick for killing a
 * forked child, which shares its executable and user.
 */
#include "platform/process/process_control.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/process/process_system.h"

using namespace zv::platform;

TEST(ProcessEnviron, EntriesAndOddOnes)
{
    // The length is given because the text holds NUL bytes: 4 + 6 + 4 + 6 + 4 + 2 = 26. Entries
    // without a name or without "=" are dropped, and the first A wins over the second.
    const std::string text("A=1\0B=x=y\0=no\0plain\0A=2\0C=", 26);
    const auto env = ParseEnviron(text);
    EXPECT_EQ(env.size(), 3u);
    EXPECT_EQ(env.at("A"), "1");
    EXPECT_EQ(env.at("B"), "x=y");
    EXPECT_EQ(env.at("C"), "");
    EXPECT_TRUE(ParseEnviron(std::string()).empty());
}

TEST(ProcessControl, OwnIdentityAndEnvironmentAndKillsOnlyWhatWasChecked)
{
    std::string exe;
    bool deleted = true;
    int64_t uid = kNoUid;
    ASSERT_TRUE(ReadProcessIdentity(::getpid(), exe, deleted, uid));
    EXPECT_FALSE(deleted);
    EXPECT_EQ(uid, static_cast<int64_t>(::getuid()));
    // A failed read must leave exe and uid as they were, because the kill checks below still use
    // them.
    EXPECT_FALSE(ReadProcessIdentity(0, exe, deleted, uid));
    ::setenv("ZV_CONTROL_PROBE", "yes", 1);
    EXPECT_EQ(ReadProcessEnviron(::getpid()).count("PATH"), ::getenv("PATH") ? 1u : 0u);

    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    // A wrong executable or user is not killed.
    EXPECT_FALSE(KillProcessChecked(child, "/usr/bin/not-this", uid));
    EXPECT_FALSE(KillProcessChecked(child, exe, uid + 1));
    EXPECT_EQ(::kill(child, 0), 0);
    EXPECT_TRUE(KillProcessChecked(child, exe, uid));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(ProcessControl, NoDetachedStartAsRootOrForUnknownUsers)
{
    // Refused in turn: user 0, a user id expected to have no account, and an empty command.
    EXPECT_FALSE(SpawnDetachedAsUser({"/bin/true"}, {}, 0));
    EXPECT_FALSE(SpawnDetachedAsUser({"/bin/true"}, {}, 0x7FFFFFF0));
    EXPECT_FALSE(SpawnDetachedAsUser({}, {}, 65534));
}
