// The watchdog and the repair core against the machine's own systemd (root,
// where systemd runs; skipped otherwise): a unit of its own, rendered from the
// same service job for the build's daemon in the test's network namespace,
// installed by the repair core; the health the monitor reads through
// systemctl as the daemon runs, is killed, is switched off and is repaired.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "app/service/watchdog/ruz_vpn_core_monitor.h"
#include "packaging/repair/repair_core.h"
#include "platform/process/process_system.h"
#include "platform/servicemgr/service_job.h"
#include "testing/netlab/scoped_netns.h"

namespace {

using namespace zv::platform;

bool WaitFor(const std::function<bool()>& done, int ms = 15000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// The daemon's main pid as systemd has it; 0 when none.
int MainPid(const std::string& unit)
{
    std::string out;
    zv_test::RunProgram({"systemctl", "show", "--property=MainPID", "--value", "--", unit}, &out);
    return std::atoi(out.c_str());
}

TEST(WatchdogOnSystemd, RepairsAndWatchesARealUnit)
{
    if (!std::filesystem::exists("/run/systemd/system"))
        GTEST_SKIP() << "systemd is not the init system here (no /run/systemd/system): the real-systemd run is skipped";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: it installs a systemd unit";
    zv_test::ScopedNetns netns;
    ASSERT_TRUE(netns.ok()) << netns.error();

    // A run-unique unit, a root-only copy of the build's daemon, its lock and
    // log folders: all removed at the end, whatever happened.
    const std::string id = std::to_string(::getpid());
    const std::string unit = "vynvpn-watchdog-test-" + id + ".service";
    const std::string unit_file = "/etc/systemd/system/" + unit;
    const std::string base = std::filesystem::current_path().string() + "/watchdog-systemd-" + id;
    struct Cleanup {
        std::string unit, unit_file, base;
        ~Cleanup()
        {
            zv_test::RunProgram({"systemctl", "disable", "--now", "--", unit});
            std::filesystem::remove(unit_file);
            zv_test::RunProgram({"systemctl", "daemon-reload"});
            zv_test::RunProgram({"systemctl", "reset-failed", "--", unit});
            std::error_code ec;
            std::filesystem::remove_all(base, ec);
        }
    } cleanup{unit, unit_file, base};
    for (const char* d : {"", "/bin", "/lock", "/logs"}) {
        std::filesystem::create_directories(base + d);
        ::chmod((base + d).c_str(), 0755);
    }
    std::filesystem::copy_file(ZV_DAEMON_PROGRAM, base + "/bin/vynvpn-enterprise");
    ::chmod((base + "/bin/vynvpn-enterprise").c_str(), 0755);

    const std::string program = base + "/bin/vynvpn-enterprise";
    ServiceJob job = ExpectedServiceJob(program, "127.0.0.1", base + "/logs");
    job.program_arguments.insert(job.program_arguments.end(), {"--lockdir", base + "/lock"});
    job.config_file.clear();
    zv::repair::RepairSetup setup;
    setup.root = base;
    setup.program = "/bin/vynvpn-enterprise";
    setup.unit_name = unit;
    setup.unit_text = RenderSystemdUnit(
        job, {"NetworkNamespacePath=/proc/" + id + "/task/" + std::to_string(::gettid()) + "/ns/net"});

    SystemctlServiceManager manager;
    RuzVpnCoreMonitorConfig config;
    config.program = program;
    config.unit = unit;
    config.unit_path = unit_file;
    config.log_directory = base + "/logs";
    config.same_netns = true;
    config.manager = std::shared_ptr<IServiceManager>(&manager, [](IServiceManager*) {});
    RuzVpnCoreMonitor monitor(config);

    std::string line;
    ASSERT_EQ(zv::repair::RunRepair({"install"}, setup, manager, line), zv::repair::kRepairDone) << line;
    EXPECT_EQ(line, "complete");
    EXPECT_TRUE(WaitFor([&] { return monitor.performHealthCheck() == 0; })) << "the repaired daemon did not come up";

    // Killed: systemd restarts it by itself.
    const int pid = MainPid(unit);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(WaitFor([&] { return MainPid(unit) != pid && MainPid(unit) > 0; }));
    EXPECT_TRUE(WaitFor([&] { return monitor.performHealthCheck() == 0; })) << "not restarted without a repair";

    // Stopped and disabled: a repair is needed.
    ASSERT_EQ(zv_test::RunProgram({"systemctl", "disable", "--now", "--", unit}), 0);
    EXPECT_TRUE(WaitFor([&] { return monitor.performHealthCheck() == 2; }));

    // Repaired again.
    ASSERT_EQ(zv::repair::RunRepair({"install"}, setup, manager, line), zv::repair::kRepairDone) << line;
    EXPECT_TRUE(WaitFor([&] { return monitor.performHealthCheck() == 0; }));
}

}  // namespace
