// The child launcher on this machine: a clean start, signals through the
// pidfd only, the exit status of a program that cannot start, and which
// program files root may start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/tests/log_fixture.h"
#include "platform/process/child_launcher.h"

using namespace zv::platform;

namespace {

// Runs real programs through SystemChildLauncher and compares what they left behind with the
// ChildSpec they were given. The fixture adds nothing to ScratchDir; its dir serves as working
// folder and holds the files the tests make. A started child goes through Spawn, Wait, Signal,
// Wait again and Release, in that order, with Child carrying its state between the calls. The
// other two tests go through tables of failing starts and of program files, comparing the exact
// error or reason.
class ChildLauncher : public ScratchDir {};

TEST_F(ChildLauncher, AChildStartsCleanAndEndsOnTheSignalSentToIt)
{
    // The child writes what it got; the daemon's descriptors stay out of it.
    const int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec
    ASSERT_GE(leaked, 0);
    const std::string out = dir + "/seen";
    ChildSpec spec;
    // The last exec puts sleep in the shell's own process, so the signal and the exit status below
    // concern the very pid that was spawned, and no sleep is left behind.
    spec.argv = {"/bin/sh", "-c", "pwd > seen; env > env.txt; ls /proc/self/fd > fds.txt; exec sleep 30"};
    spec.env = {"PATH=/usr/bin:/bin", "ZV_ONLY=1"};
    spec.workdir = dir;
    Child child;
    int error = 0;
    ASSERT_EQ(SystemChildLauncher().Spawn(spec, child, error), SpawnResult::kStarted);
    ::close(leaked);
    int status = 0;
    // Sleep outlasts this wait, so false means still running; the wait also gives the shell time
    // to write its three files.
    EXPECT_FALSE(SystemChildLauncher().Wait(child, 300, status));
    EXPECT_EQ(slurp(out), dir + "\n");
    // Searched rather than compared whole, since a shell may add variables of its own, such as
    // PWD.
    const std::string env = slurp(dir + "/env.txt");
    EXPECT_NE(env.find("ZV_ONLY=1"), std::string::npos);
    EXPECT_EQ(env.find("HOME="), std::string::npos);
    // Standard descriptors and the listing's own, nothing else.
    EXPECT_EQ(slurp(dir + "/fds.txt"), "0\n1\n2\n3\n");
    ASSERT_TRUE(SystemChildLauncher().Signal(child, SIGTERM));
    ASSERT_TRUE(SystemChildLauncher().Wait(child, 5000, status));
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // Reaped: a late signal reaches nobody.
    EXPECT_FALSE(SystemChildLauncher().Signal(child, SIGTERM));
    SystemChildLauncher().Release(child);
    EXPECT_EQ(child.pidfd, -1);
}

TEST_F(ChildLauncher, AProgramThatCannotStartIsReportedWithItsError)
{
    // Both rows expect ENOENT, but for different reasons: in the second the program exists and
    // only the working folder is missing.
    struct Case {
        std::string program;
        std::string workdir;
        int error;
    } cases[] = {
        {dir + "/none", dir, ENOENT},
        {"/bin/true", dir + "/no-such-folder", ENOENT},
    };
    for (const Case& c : cases) {
        ChildSpec spec;
        spec.argv = {c.program};
        spec.workdir = c.workdir;
        Child child;
        int error = 0;
        EXPECT_EQ(SystemChildLauncher().Spawn(spec, child, error), SpawnResult::kExecFailed) << c.program;
        EXPECT_EQ(error, c.error) << c.program;
        // No pid is left in the child, so a caller has nothing to signal or wait for.
        EXPECT_EQ(child.pid, 0);
    }
}

TEST_F(ChildLauncher, OnlyAnOwnedProgramNobodyElseMayWriteIsTrusted)
{
    const std::string good = dir + "/good", writable = dir + "/writable", plain = dir + "/plain";
    // The stream creates files with a mode that depends on the umask, so each mode is then set
    // outright. 0757 gives write permission to others but not to the group.
    for (const std::string& p : {good, writable, plain}) std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(good.c_str(), 0755);
    ::chmod(writable.c_str(), 0757);
    ::chmod(plain.c_str(), 0644);
    const int64_t me = static_cast<int64_t>(::geteuid());
    // The owner reason names the user found, not the one asked for: run as user 1000, the second
    // row asks for 1001 and expects "owned by user 1000".
    struct Case {
        std::string path;
        int64_t owner;
        bool trusted;
        std::string reason;
    } cases[] = {
        {good, me, true, ""},
        {good, me + 1, false, "owned by user " + std::to_string(me)},
        {writable, me, false, "writable by its group or by others"},
        {plain, me, false, "not an executable file"},
        {dir, me, false, "not an executable file"},
        {dir + "/none", me, false, "missing"},
        {"relative/path", me, false, "not an absolute path"},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_EQ(CheckTrustedProgram(c.path, c.owner, reason), c.trusted) << c.path;
        EXPECT_EQ(reason, c.reason) << c.path;
    }
}

}  // namespace
