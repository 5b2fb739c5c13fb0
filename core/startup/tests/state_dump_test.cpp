// The SIGUSR1 dump, with the frame run whole in a forked child of this test
// so a dump source of the test's own can stand in for the VPN client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>

#include "base/state_dump.h"
#include "core/startup/service_main_linux.h"
#include "netbase/tests/temp_dir.h"
#include "startup_test_util.h"
#include "testing/child_process.h"
#include "testing/netlab/scoped_netns.h"

using namespace std::chrono_literals;
using zvtest::ChildProcess;
using zvtest::CountOccurrences;
using zvtest::ReadWholeFile;
using zvtest::WaitUntil;

namespace {

// Upper bound for each wait on the child, not a pause: WaitUntil returns as soon as its condition
// holds, so a passing run takes far less.
constexpr auto kDumpWait = 30s;

// Numbers its dumps so a test can tell them apart. count_ is raised before it is printed, so the
// first call writes "dump number 1", and a skipped or doubled call shows up as a wrong number.
class CountingDump : public IStateDump {
public:
    void Debug(std::ostream& out) override { out << "dump number " << ++count_ << "\nmembers: none\n"; }

private:
    int count_ = 0;
};

// With with_client false the service runs with a null client; with true the real one of
// ServiceMainLinux is created.
class NoClientMain : public ServiceMainLinux {
public:
    explicit NoClientMain(bool with_client) : with_client_(with_client) {}
    VpnClientBase* CreateVpnClient() override { return with_client_ ? ServiceMainLinux::CreateVpnClient() : nullptr; }

private:
    bool with_client_;
};

class StateDump : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The service serves the RPC ports; a namespace of its own keeps
        // parallel tests apart.
        if (zv_test::RunningAsRoot()) {
            // Made before the fork in StartService, because a child process inherits the network
            // namespace of the thread that forks it.
            netns = std::make_unique<zv_test::ScopedNetns>();
            ASSERT_TRUE(netns->ok()) << netns->error();
        }
        logdir = tmp.File("log");
        lockdir = tmp.File("lock");
        ASSERT_EQ(::mkdir(logdir.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(lockdir.c_str(), 0755), 0);
    }
    std::string Log() const { return ReadWholeFile(logdir + "/vynvpnsvr.log"); }
    std::string DumpPath() const { return logdir + "/vynvpn_dbg"; }

    void StartService(ChildProcess& c, bool with_source)
    {
        std::string log = logdir, lock = lockdir;
        ASSERT_TRUE(c.StartFunction(
            [log, lock, with_source] {
                // Without a source of the test's own there is no client either.
                NoClientMain service(with_source);
                // The service is handed a bare pointer, so the dump must outlive Run; both live in
                // this lambda's frame.
                CountingDump dump;
                if (with_source) service.SetDumpSource(&dump);
                startup_test::Argv a({"-p", log, "--lockdir", lock});
                return service.Run(a.argc(), a.argv());
            },
            tmp.path()));
        // Waits for the startup line because the default action of SIGUSR1 ends a process. The
        // wait also ends if the child exits, so an early failure is reported at once; running()
        // below tells the two cases apart.
        ASSERT_TRUE(WaitUntil([&] { return Log().find("[ServiceMainBase] run startup") != std::string::npos || c.WaitFor(0ms); },
                              kDumpWait));
        ASSERT_TRUE(c.running()) << c.Stderr() << Log();
    }

    // Once the child has exited the log and the dump file can no longer change, so tests make
    // their exact counts after this call.
    void Stop(ChildProcess& c)
    {
        ASSERT_TRUE(c.Signal(SIGTERM));
        ASSERT_TRUE(c.WaitFor(kDumpWait));
        EXPECT_EQ(c.exit_code(), 0) << c.Stderr();
    }

    bool WaitForLog(const std::string& text, size_t times = 1)
    {
        return WaitUntil([&] { return CountOccurrences(Log(), text) >= times; }, kDumpWait);
    }

    netbase_test::TempDir tmp;
    std::string logdir;
    std::string lockdir;
    std::unique_ptr<zv_test::ScopedNetns> netns;
};

TEST_F(StateDump, EachUsr1GivesOneDumpInTheLogAndTheFile)
{
    ChildProcess c;
    StartService(c, true);
    for (int i = 1; i <= 3; ++i) {
        std::string expected = "dump number " + std::to_string(i) + "\nmembers: none\n";
        ASSERT_TRUE(c.Signal(SIGUSR1));
        // Both places are awaited before the next signal, since standard signals do not queue: two
        // pending SIGUSR1 would merge into one dump.
        ASSERT_TRUE(WaitForLog("dump number " + std::to_string(i))) << Log();
        // Comparing the whole file shows that each dump replaces the last one. An appending writer
        // would fail at i = 2.
        ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(DumpPath()) == expected; }, kDumpWait)) << ReadWholeFile(DumpPath());
    }
    Stop(c);
    std::string log = Log();
    EXPECT_EQ(CountOccurrences(log, "dump number "), 3u) << log;
    EXPECT_EQ(CountOccurrences(log, "[ServiceMainBase] receive system signal 10"), 3u);
    EXPECT_NE(log.find("- Info  -\t[ServiceMainBase] \ndump number 1\nmembers: none\n"), std::string::npos) << log;
    struct stat st {};
    // lstat does not follow links, so a link here would not pass as a regular file.
    ASSERT_EQ(::lstat(DumpPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(StateDump, WithoutASourceNothingIsWritten)
{
    ChildProcess c;
    StartService(c, false);
    ASSERT_TRUE(c.Signal(SIGUSR1));
    // The logged signal proves it was received; the missing file then means that nothing was
    // written, not that the test looked too early.
    ASSERT_TRUE(WaitForLog("[ServiceMainBase] receive system signal 10")) << Log();
    Stop(c);
    EXPECT_FALSE(std::filesystem::exists(DumpPath()));
}

TEST_F(StateDump, LinkPlantedAtTheDumpFileIsReplacedNotFollowed)
{
    std::string victim = tmp.File("victim");
    netbase_test::WriteFile(victim, "precious");
    // The link stands before the service starts, so the first dump already meets it.
    ASSERT_EQ(::symlink(victim.c_str(), DumpPath().c_str()), 0);
    ChildProcess c;
    StartService(c, true);
    ASSERT_TRUE(c.Signal(SIGUSR1));
    ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(DumpPath()).starts_with("dump number 1\n"); }, kDumpWait));
    Stop(c);
    EXPECT_EQ(ReadWholeFile(victim), "precious");
    struct stat st {};
    ASSERT_EQ(::lstat(DumpPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(StateDump, DumpFileThatCannotBeWrittenIsLoggedAndTheDaemonGoesOn)
{
    // Opening a folder for writing fails even for root, so the test does not depend on file
    // permissions.
    ASSERT_EQ(::mkdir(DumpPath().c_str(), 0755), 0);  // a folder where the file should be
    ChildProcess c;
    StartService(c, true);
    ASSERT_TRUE(c.Signal(SIGUSR1));
    ASSERT_TRUE(WaitForLog("* Error *\t[ServiceMainBase] open debug file " + DumpPath() + " error")) << Log();
    // A second numbered dump in the log shows that the source is still asked after the file has
    // failed.
    ASSERT_TRUE(c.Signal(SIGUSR1));
    ASSERT_TRUE(WaitForLog("dump number 2")) << Log();
    EXPECT_TRUE(c.running());
    Stop(c);
}

}  // namespace
