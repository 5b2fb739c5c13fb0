// The watchdog and the repair against a real systemd: the machine's own,
// booted as PID 1 of a throw-away container (testing/systemd), where these
// cases run. One case has a unit of its own, rendered from the same service
// job for the build's daemon in the test's network namespace and installed by
// the repair core, and reads the health through systemctl as the daemon runs,
// is killed, is switched off and is repaired. The other meets the repair as a
// user does: the daemon and its unit installed as the README says, the unit
// broken or removed, the application's watchdog run as a desktop user, and
// the repair program started through pkexec under polkit with its policy.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "app/service/watchdog/ruz_vpn_core_monitor.h"
#include "packaging/repair/repair_core.h"
#include "platform/process/process_system.h"
#include "platform/servicemgr/service_job.h"
#include "testing/netlab/scoped_netns.h"
#include "testing/systemd/systemd_scene_test.h"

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

class WatchdogOnSystemd : public zv_test::systemd::SystemdSceneTest {};

TEST_F(WatchdogOnSystemd, RepairsAndWatchesARealUnit)
{
    ZV_SYSTEMD_SCENE_RUN_INSIDE();
    ASSERT_TRUE(std::filesystem::exists("/run/systemd/system")) << "no systemd as PID 1 in the container";
    ASSERT_EQ(::geteuid(), 0u) << "runs as root in the container";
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

// Where the desktop user's admin rule lies: in the container's /etc only.
constexpr const char* kAdminRule = "/etc/polkit-1/rules.d/60-zv-systemd-tests.rules";
constexpr const char* kDesktopUser = "zvdesk";

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The application's watchdog as the desktop user runs it.
zv_test::systemd::ExecResult Watchdog(const std::string& command)
{
    zv_test::systemd::ExecOptions o;
    o.user = kDesktopUser;
    o.cwd = std::string("/home/") + kDesktopUser;
    // pkexec's own limit is the watchdog's (two minutes); a healthy run takes seconds.
    o.limit = std::chrono::seconds(150);
    return zv_test::systemd::Scene::RunHere({ZV_WATCHDOG_PROBE, command}, o);
}

zv_test::systemd::ExecResult Root(const std::string& command)
{
    zv_test::systemd::ExecOptions o;
    o.limit = std::chrono::seconds(60);
    return zv_test::systemd::Scene::RunHere({"sh", "-c", command}, o);
}

std::string Trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

TEST_F(WatchdogOnSystemd, TheDesktopUserRepairsTheInstalledUnitThroughPkexec)
{
    if (!zv_test::systemd::Scene::Inside()) {
        const bool had_unit = std::filesystem::exists(kServiceUnitPath);
        RunThisCaseInside();
        // Nothing of it outside the container: no admin rule, no user, no unit.
        EXPECT_FALSE(std::filesystem::exists(kAdminRule)) << "the admin rule reached the machine";
        EXPECT_EQ(std::filesystem::exists(kServiceUnitPath), had_unit) << "the unit reached the machine";
        EXPECT_EQ(ReadWhole("/etc/passwd").find(std::string("\n") + kDesktopUser + ":"), std::string::npos);
        return;
    }
    const std::string src = ZV_SOURCE_ROOT;
    const std::string packaged = ReadWhole(src + "/packaging/systemd/vynvpn-enterprise.service");
    ASSERT_FALSE(packaged.empty());

    // Installed as the README's desktop section says, and a desktop user.
    auto r = Root(std::string("set -e; install -m 755 ") + ZV_DAEMON_PROGRAM + " /usr/sbin/vynvpn-enterprise"
                  "; install -D -m 644 " + src + "/packaging/systemd/vynvpn-enterprise.service " ZV_INSTALLED_UNIT
                  "; systemctl daemon-reload; systemctl enable --now vynvpn-enterprise"
                  "; install -D -m 755 " + ZV_REPAIR_PROGRAM + " /usr/libexec/vynent/vynvpn-repair-service"
                  "; install -m 644 " + src + "/packaging/polkit/com.zovo.zudadizudid.repair.policy"
                  " /usr/share/polkit-1/actions/"
                  "; id " + kDesktopUser + " >/dev/null 2>&1 || useradd -m " + kDesktopUser);
    ASSERT_TRUE(r.ok()) << r.output;
    r = Watchdog("check");
    ASSERT_NE(r.output.find("health 0"), std::string::npos)
        << r.output << "the installed daemon does not run: "
        << Root("systemctl status --no-pager vynvpn-enterprise").output;

    // Without an administrator's consent the repair is refused, and nothing changes.
    ASSERT_TRUE(Root("systemctl disable --now vynvpn-enterprise").ok());
    r = Watchdog("repair");
    EXPECT_NE(r.output.find("repair administrator password is required to do this."), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("health 2"), std::string::npos) << r.output;
    EXPECT_EQ(Trim(Root("systemctl is-enabled vynvpn-enterprise").output), "disabled");

    // The administrator's consent for that user, inside the container only.
    std::filesystem::create_directories(std::filesystem::path(kAdminRule).parent_path());
    std::ofstream(kAdminRule) << "polkit.addRule(function(action, subject) {\n"
                                 "    if (action.id == \"com.zovo.zudadizudid.repair\" && subject.user == \""
                              << kDesktopUser << "\")\n        return polkit.Result.YES;\n});\n";
    // polkitd reads its rules again when the folder changes; a restart makes it certain.
    ASSERT_TRUE(Root("systemctl try-restart polkit").ok());

    struct Row {
        const char* name;
        const char* breaks;  // as root, with the daemon left stopped
    };
    const Row rows[] = {
        {"switched off", "systemctl disable --now vynvpn-enterprise"},
        {"removed",
         "systemctl disable --now vynvpn-enterprise && rm " ZV_INSTALLED_UNIT " && "
         "systemctl daemon-reload"},
        {"restart switched off",
         "systemctl stop vynvpn-enterprise && sed -i 's/^Restart=on-failure$/Restart=no/' "
         ZV_INSTALLED_UNIT " && systemctl daemon-reload"},
        {"another program",
         "systemctl stop vynvpn-enterprise && sed -i 's|^ExecStart=/usr/sbin/vynvpn-enterprise|ExecStart=/usr/bin/"
         "sleep|' " ZV_INSTALLED_UNIT " && systemctl daemon-reload"},
        {"another log folder",
         "systemctl stop vynvpn-enterprise && sed -i 's| -p /var/log/vynvpn-enterprise | -p /var/tmp |' "
         ZV_INSTALLED_UNIT " && systemctl daemon-reload"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto row_start = std::chrono::steady_clock::now();
        r = Root(row.breaks);
        ASSERT_TRUE(r.ok()) << r.output;
        r = Watchdog("check");
        EXPECT_NE(r.output.find("health 2"), std::string::npos) << "the watchdog did not see it:\n" << r.output;
        r = Watchdog("repair");
        EXPECT_NE(r.output.find("repair ok"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("health 0"), std::string::npos) << r.output;
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(Trim(Root("systemctl is-active vynvpn-enterprise").output), "active");
        EXPECT_EQ(Trim(Root("systemctl is-enabled vynvpn-enterprise").output), "enabled");
        // Rewritten from the repair program's fixed values: the packaged unit.
        EXPECT_EQ(ReadWhole(kServiceUnitPath), packaged);
        std::cout << "unit " << row.name << ": seen and repaired in "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - row_start)
                         .count()
                  << " ms" << std::endl;
    }
    // The repair ran as root through pkexec, asked of polkit for the user.
    r = Root("journalctl --no-pager -b -t pkexec");
    EXPECT_NE(r.output.find(std::string(kDesktopUser) + ": Executing command"), std::string::npos) << r.output;
    Root("systemctl disable --now vynvpn-enterprise");
}

}  // namespace
