// The bounded runner on this machine: output read to its end, the status of
// a program that ends, one that cannot start, and a child (and what it
// started) still running at the limit: killed with its group and reaped.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/tests/log_fixture.h"
#include "platform/process/bounded_runner.h"
#include "platform/process/linux_process_system.h"

using namespace zv::platform;

namespace {

class BoundedRunnerTest : public ScratchDir {};

TEST_F(BoundedRunnerTest, ReadsTheWholeOutputAndTheExitStatus)
{
    BoundedRun run;
    // More than a pipe holds: the child would block if the runner waited first.
    run.argv = {"/bin/sh", "-c", "head -c 300000 /dev/zero | tr '\\0' x; echo; echo oops >&2; env; exit 3"};
    run.env = {"PATH=/usr/bin:/bin", "ZV_ONLY=1"};
    run.max_output = 1 << 20;
    const BoundedResult r = SystemBoundedRunner().Run(run);
    EXPECT_EQ(r.outcome, BoundedResult::Outcome::kExited);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output.find_first_not_of('x'), 300000u);
    EXPECT_NE(r.output.find("oops\n"), std::string::npos);
    EXPECT_NE(r.output.find("ZV_ONLY=1"), std::string::npos);
    EXPECT_EQ(r.output.find("HOME="), std::string::npos) << "only the environment given";
    EXPECT_FALSE(r.Succeeded());
}

TEST_F(BoundedRunnerTest, KeepsOnlyTheOutputAskedFor)
{
    BoundedRun run;
    run.argv = {"/bin/sh", "-c", "head -c 100000 /dev/zero"};
    run.max_output = 10;
    const BoundedResult r = SystemBoundedRunner().Run(run);
    EXPECT_TRUE(r.Succeeded());
    EXPECT_EQ(r.output.size(), 10u);
}

TEST_F(BoundedRunnerTest, AProgramThatCannotStartIsReportedSo)
{
    BoundedRun run;
    run.argv = {dir + "/missing"};
    const BoundedResult r = SystemBoundedRunner().Run(run);
    EXPECT_EQ(r.outcome, BoundedResult::Outcome::kNotStarted);
    EXPECT_EQ(r.status, ENOENT);
}

TEST_F(BoundedRunnerTest, AHungChildIsKilledWithItsGroupAtTheLimit)
{
    // The child starts a grandchild that holds the output pipe open, writes
    // the grandchild's pid and hangs.
    BoundedRun run;
    const std::string pidfile = dir + "/grandchild";
    run.argv = {"/bin/sh", "-c", "sleep 60 & echo $! > " + pidfile + "; echo started; sleep 60"};
    run.env = {"PATH=/usr/bin:/bin"};
    run.limit_ms = 400;
    const auto start = std::chrono::steady_clock::now();
    const BoundedResult r = SystemBoundedRunner().Run(run);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.outcome, BoundedResult::Outcome::kTimedOut);
    EXPECT_EQ(r.output, "started\n");
    EXPECT_LT(took, std::chrono::seconds(5));
    int grandchild = 0;
    std::ifstream(pidfile) >> grandchild;
    ASSERT_GT(grandchild, 0);
    // Killed (a zombie until init reaps it, then gone).
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        std::ifstream status("/proc/" + std::to_string(grandchild) + "/status");
        std::string text((std::istreambuf_iterator<char>(status)), {});
        gone = text.empty() || text.find("State:\tZ") != std::string::npos;
        if (!gone) ::usleep(10000);
    }
    EXPECT_TRUE(gone) << "the grandchild " << grandchild << " outlived the limit";
    // And the child itself was reaped: no child of ours is left.
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(BoundedRunnerTest, AZeroLimitMeansFiveSeconds)
{
    BoundedRun run;
    run.argv = {"/bin/sh", "-c", "sleep 0.2; echo late"};
    run.limit_ms = 0;
    EXPECT_EQ(SystemBoundedRunner().Run(run).output, "late\n");
}

void AddProcess(const std::string& proc, int pid, const std::string& argv0, int uid)
{
    const std::string d = proc + "/" + std::to_string(pid);
    std::filesystem::create_directories(d);
    std::ofstream(d + "/cmdline") << argv0 << '\0' << "-p" << '\0';
    std::ofstream(d + "/status") << "Name:\tx\nUid:\t" << uid << "\t" << uid << "\t0\t0\n";
}

TEST_F(BoundedRunnerTest, RootsProgramIsFoundByItsPathAndUser)
{
    const struct {
        const char* argv0;
        int uid;
        const char* program;
        bool found;
    } rows[] = {
        {"/usr/sbin/vynvpn-enterprise", 0, "/usr/sbin/vynvpn-enterprise", true},
        {"/usr/sbin/vynvpn-enterprise", 1000, "/usr/sbin/vynvpn-enterprise", false},  // not root's
        {"/home/u/vynvpn-enterprise", 0, "/usr/sbin/vynvpn-enterprise", false},       // the name alone
        {"vynvpn-enterprise", 0, "/usr/sbin/vynvpn-enterprise", false},
        {"/usr/sbin/vynvpn-enterprise2", 0, "/usr/sbin/vynvpn-enterprise", false},
        {"/usr/sbin/vynvpn-enterprise", 0, "vynvpn-enterprise", true},  // a bare name: the last part
        {"/x/vynvpn-enterprise-x", 0, "vynvpn-enterprise", false},
    };
    int n = 0;
    for (const auto& row : rows) {
        const std::string proc = dir + "/p" + std::to_string(n++);
        AddProcess(proc, 1, "/sbin/init", 0);
        AddProcess(proc, 4242, row.argv0, row.uid);
        std::filesystem::create_directories(proc + "/self");
        EXPECT_EQ(RootProcessRunsProgram(proc, row.program), row.found) << row.argv0 << " " << row.uid;
    }
    EXPECT_FALSE(RootProcessRunsProgram(dir + "/none", "/usr/sbin/vynvpn-enterprise"));
}

}  // namespace
