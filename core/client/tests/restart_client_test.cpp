// Restarting the desktop application: only the configured program of the
// console user is killed, and it comes back as that user, never as root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "core/client/tests/common_client_fixture.h"
#include "core/client/vpn_client_settings.h"
#include "platform/process/linux_process_system.h"
#include "platform/process/process_control.h"

using namespace zv_test;
using namespace zv::platform;

namespace {

// Runs a copy of a harmless program as the console user and, in one test, also as root, then asks
// the client to restart it and checks by pid, owner and environment what was killed and what came
// back. A replaced process system names uid 65534 as the console user, so no desktop session is
// needed. It must be in place before the client runs and must be taken out again before the
// fixture goes away.
constexpr int64_t kNobody = 65534;

// Replaces only the answer about the console user; listing and inspecting processes stay real.
class ConsoleOf : public LinuxProcessSystem {
public:
    explicit ConsoleOf(int64_t uid) : uid_(uid) {}
    int64_t ActiveConsoleUid() override { return uid_; }

private:
    int64_t uid_;
};

class RestartClient : public CommonClientPeerTest<LogCapture> {
protected:
    void SetUp() override
    {
        CommonClientPeerTest<LogCapture>::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "starting programs as another user needs root";
        ::chmod(dir.c_str(), 0755);
        app = dir + "/desk-app";
        // yes runs until it is killed, and a copy in the test's own directory has a path that no
        // other process on the machine shares.
        std::filesystem::copy_file("/usr/bin/yes", app);
        ::chmod(app.c_str(), 0755);
        SetProcessSystem(&console);
        ASSERT_TRUE(client->Run());
    }
    void TearDown() override
    {
        // The process system is a member of this fixture, so the global pointer to it is cleared
        // before it is destroyed.
        SetProcessSystem(nullptr);
        for (int pid : Running(kNoUid)) ::kill(pid, SIGKILL);
        // The root process is a direct child and has to be reaped here. The kill above comes
        // first, or this wait would not end.
        if (root_pid > 0) ::waitpid(root_pid, nullptr, 0);
        CVpnClientSettings::Reset();
        CommonClientPeerTest<LogCapture>::TearDown();
    }
    // The pids running the app, of `uid` (kNoUid: of anyone).
    std::vector<int> Running(int64_t uid)
    {
        std::vector<int> out;
        for (const ProcessEntry& p : LinuxProcessSystem().ListProcesses()) {
            std::string exe;
            bool deleted = false;
            int64_t owner = kNoUid;
            // A process may end between the listing and this read; the read then fails and the
            // entry is passed over.
            if (ReadProcessIdentity(p.pid, exe, deleted, owner) && exe == app && (uid == kNoUid || owner == uid))
                out.push_back(p.pid);
        }
        return out;
    }
    void StartAsRoot()
    {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Standard output goes to /dev/null because yes writes without end.
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>(app.c_str()), nullptr};
        char* envp[] = {nullptr};
        ASSERT_EQ(posix_spawn(&root_pid, app.c_str(), &fa, nullptr, argv, envp), 0);
        posix_spawn_file_actions_destroy(&fa);
    }

    ConsoleOf console{kNobody};
    std::string app;
    pid_t root_pid = -1;
};

TEST_F(RestartClient, OnlyTheConsoleUsersProcessIsKilledAndItReturnsAsThatUser)
{
    // Of these two variables DISPLAY must reach the restarted process and SECRET must not.
    ASSERT_TRUE(SpawnDetachedAsUser({app}, {"DISPLAY=:7", "SECRET=not-carried"}, kNobody));
    StartAsRoot();
    ASSERT_TRUE(WaitUntil([&] { return Running(kNobody).size() == 1 && Running(0).size() == 1; }));
    const int first = Running(kNobody)[0];
    EXPECT_EQ(ReadProcessEnviron(first).at("DISPLAY"), ":7");

    CVpnClientSettings::SetDesktopApplication(app);
    client->RestartClient(app);
    ASSERT_TRUE(WaitUntil([&] {
        const auto now = Running(kNobody);
        // A single process with a new pid means that the old one is gone and its successor runs;
        // while both are alive the size is 2.
        return now.size() == 1 && now[0] != first;
    })) << logged();
    std::string exe;
    bool deleted = false;
    int64_t owner = kNoUid;
    EXPECT_FALSE(ReadProcessIdentity(first, exe, deleted, owner));  // killed (maybe a zombie nobody reaps)
    // With WNOHANG waitpid returns 0 while the child still runs; had it been killed, its pid would
    // come back.
    EXPECT_EQ(::waitpid(root_pid, nullptr, WNOHANG), 0);  // root's is left alone
    const auto env = ReadProcessEnviron(Running(kNobody)[0]);
    EXPECT_EQ(env.at("DISPLAY"), ":7");
    EXPECT_EQ(env.count("SECRET"), 0u);
    EXPECT_TRUE(logged_has("[VpnClientCommon] start to restart client"));
}

// Nothing may be killed for a path that is not exactly the configured one: another existing
// program, the path with a shell character, the bare file name and the path with a trailing slash.
TEST_F(RestartClient, OtherPathsAreRefused)
{
    ASSERT_TRUE(SpawnDetachedAsUser({app}, {}, kNobody));
    ASSERT_TRUE(WaitUntil([&] { return Running(kNobody).size() == 1; }));
    CVpnClientSettings::SetDesktopApplication(app);
    for (const std::string& path : {std::string("/usr/bin/yes"), app + "&x", std::string("desk-app"), app + "/"})
        client->RestartClient(path);
    EXPECT_TRUE(logged_has("[VpnClientCommon] invalid client path"));
    EXPECT_FALSE(logged_has("start to kill client"));
    EXPECT_EQ(Running(kNobody).size(), 1u);
    // Never as root.
    EXPECT_FALSE(SpawnDetachedAsUser({app}, {}, 0));
}

}  // namespace
