// The daemon watchdog's checks and repair: the health of each state systemd
// can hold the unit in, the job check's steps, and every result a repair
// through pkexec can end in, on the manual runtime's virtual clock.
#include <signal.h>

#include "app/foundation/platform/bundle.h"
#include "app/service/tests/watchdog_env.h"

namespace {

using namespace watchdog_test;
using zv::platform::BoundedRun;
using zv::platform::FakeBoundedRunner;
using zv::platform::UnitView;

class CoreWatchdog : public WatchdogEnv {};

// Each row starts from a correctly installed unit with no process and changes one thing. Health 0
// means running, 1 means systemd is expected to bring the process back, and 2 means a repair is
// needed. The log lines are checked too, because many different causes end in the same 2.
TEST_F(CoreWatchdog, HealthOfEachStateOfTheDaemonAndItsUnit)
{
    // Logged in addition to the line naming what is wrong with the unit file or its settings; the
    // other constant is for a unit that passes those checks but is not being started.
    const std::string kNoUnit = "健康检查：进程不在，系统 plist 与当前安装不一致或无效";
    const std::string kNotRegistered = "健康检查：进程不在，LaunchDaemon 未注册（可能已被手动关闭）";
    const struct Row {
        const char* name;
        // Receives the environment and a copy of the unit's view; the copy is what the manager
        // answers from afterwards.
        std::function<void(WatchdogEnv&, UnitView&)> setup;
        int64_t health;
        std::string line;   // the step's own line
        std::string also;   // the health line beside it
    } rows[] = {
        {"running", [](WatchdogEnv& e, UnitView&) { e.DaemonRuns(true); }, 0, "", ""},
        {"running as another user", [](WatchdogEnv& e, UnitView&) { e.DaemonRuns(true, 1000); }, 2,
         kNotRegistered, ""},
        {"no program", [](WatchdogEnv& e, UnitView&) { std::filesystem::remove(e.Path("vynvpn-enterprise")); }, 2,
         "健康检查：进程不在且当前 App 内找不到核心二进制", "VPN 核心二进制未找到: "},
        {"not installed", [](WatchdogEnv&, UnitView& v) { v.load_state = "not-found"; v.fragment_path.clear(); }, 2,
         "系统 plist 不存在: " ZV_INSTALLED_UNIT, kNoUnit},
        {"another unit file", [](WatchdogEnv&, UnitView& v) { v.fragment_path = "/lib/systemd/system/x.service"; },
         2, "系统 plist Label 不正确: /lib/systemd/system/x.service", kNoUnit},
        {"masked", [](WatchdogEnv&, UnitView& v) { v.load_state = v.unit_file_state = "masked"; v.fragment_path = "/dev/null"; },
         2, "系统 plist 已标记 Disabled=YES", kNoUnit},
        {"disabled", [](WatchdogEnv&, UnitView& v) { v.unit_file_state = "disabled"; }, 2,
         "系统 plist 已标记 Disabled=YES", kNoUnit},
        {"no restart shown", [](WatchdogEnv&, UnitView& v) { v.restart.clear(); }, 2, "系统 plist 缺少 KeepAlive 配置",
         kNoUnit},
        {"Restart=no (a drop-in)", [](WatchdogEnv&, UnitView& v) { v.restart = "no"; v.drop_in_paths = {"/etc/x.conf"}; },
         2, "系统 plist KeepAlive 未启用自动恢复", kNoUnit},
        {"no command", [](WatchdogEnv&, UnitView& v) { v.exec_start.clear(); }, 2, "系统 plist ProgramArguments 无效",
         kNoUnit},
        {"another program", [](WatchdogEnv&, UnitView& v) { v.exec_start[0] = "/home/u/vynvpn-enterprise"; }, 2,
         "系统 plist 核心路径不一致, installed=/home/u/vynvpn-enterprise, expected=", kNoUnit},
        {"another -p", [](WatchdogEnv&, UnitView& v) { v.exec_start[4] = "/home/u/logs"; }, 2,
         "系统 plist 日志路径不一致, installed=/home/u/logs, expected=/var/log/vynvpn-enterprise", kNoUnit},
        {"no -p", [](WatchdogEnv&, UnitView& v) { v.exec_start.resize(3); }, 2,
         "系统 plist 日志路径不一致, installed=(nil), expected=/var/log/vynvpn-enterprise", kNoUnit},
        {"inactive", [](WatchdogEnv&, UnitView&) {}, 2, kNotRegistered, ""},
        {"failed", [](WatchdogEnv&, UnitView& v) { v.active_state = "failed"; v.sub_state = "failed"; }, 2,
         kNotRegistered, ""},
        {"auto-restart", [](WatchdogEnv&, UnitView& v) { v.active_state = "activating"; v.sub_state = "auto-restart"; },
         1, "健康检查：进程暂时不在，LaunchDaemon 正常，等待自动恢复", ""},
        {"other arguments differ", [](WatchdogEnv&, UnitView& v) {
             // The new list is built before it replaces the old one, so indexes 0 and 4 still read
             // the original program and log path. The path moves from index 4 to 6, which shows
             // that "-p" is looked up by name and that the other arguments may differ.
             v.exec_start = {v.exec_start[0], "-i", "other.host", "--certverify", "false", "-p", v.exec_start[4]};
             v.active_state = "active";
             v.sub_state = "start";
         },
         1, "健康检查：进程暂时不在，LaunchDaemon 正常，等待自动恢复", ""},
        {"a hung systemctl", [](WatchdogEnv& e, UnitView&) { e.manager->show_answers = false; }, 2,
         "检查 LaunchDaemon 注册状态超时", kNotRegistered},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh environment for each row, since rows delete files and the log lines are counted
        // from zero. The framework's own SetUp comes before the first row and its TearDown after
        // the last, so the calls stay paired.
        TearDown();
        SetUp();
        UnitView view = manager->view;
        row.setup(*this, view);
        // Overwrites the manager's view, so a row has to edit its second argument; a change made
        // to `manager->view` through the environment would be lost here.
        manager->view = view;
        EXPECT_EQ(Monitor()->performHealthCheck(), row.health) << AllLines();
        if (!row.line.empty()) {
            EXPECT_EQ(LinesWith("[RuzVpnCoreMonitor] " + row.line), 1) << AllLines();
        }
        if (!row.also.empty()) {
            EXPECT_EQ(LinesWith(row.also), 1) << AllLines();
        }
    }
}

TEST_F(CoreWatchdog, AHungSystemctlMeansNotRegistered)
{
    // The real systemctl manager over a runner whose child never answers.
    config.manager = nullptr;
    runner.SetHandler([](const BoundedRun& run) {
        // Each systemctl call is given 5 seconds.
        EXPECT_EQ(run.limit_ms, 5000);
        return FakeBoundedRunner::TimedOut();
    });
    // A timeout is taken as not registered, giving 2 and not the 1 of waiting, so a hung systemctl
    // does not hide a daemon that stays down.
    EXPECT_EQ(Monitor()->performHealthCheck(), 2);
    EXPECT_EQ(LinesWith("检查 LaunchDaemon 注册状态超时"), 1);
    EXPECT_EQ(LinesWith("LaunchDaemon 未注册"), 1);
}

class Repair : public WatchdogEnv {
protected:
    // Runs one repair to its end and returns its result. An empty text means success, so "(none)"
    // stands for a callback that never came.
    std::string Reload(std::shared_ptr<RuzVpnCoreMonitor> m)
    {
        std::string got = "(none)";
        m->reloadCore([&](const std::string& r) { got = r; });
        // One millisecond past the verification delay, enough for repairs that verify and for
        // those that end earlier.
        rt->Advance(config.verify_delay_ms + 1);
        // Whatever the ending, the flag must be down again, or later repairs would be refused.
        EXPECT_FALSE(m->isReloading.load());
        return got;
    }
};

// Each row drives one repair and checks the result, the text shown for it and whether pkexec was
// started. Rows that end before pkexec are those where the daemon runs, systemd is already
// restarting it, or a needed program is missing.
TEST_F(Repair, ResultsOfEachEnding)
{
    const struct Row {
        const char* name;
        std::function<void(Repair&)> setup;
        std::string result;
        std::string message;  // what the user reads; empty: nothing shown
        bool pkexec_ran;
    } rows[] = {
        {"running", [](Repair& e) { e.DaemonRuns(true); }, "", "", false},
        {"systemd brings it back",
         [](Repair& e) {
             // Health 1 before the repair: it ends at once as a success and the user is not asked
             // for a password.
             e.manager->view.active_state = "activating";
             e.manager->view.sub_state = "auto-restart";
         },
         "", "", false},
        {"no program", [](Repair& e) { std::filesystem::remove(e.Path("vynvpn-enterprise")); }, "core_path_missing",
         "core_path_missing", false},
        {"no pkexec", [](Repair& e) { std::filesystem::remove(e.Path("pkexec")); }, "script_not_found",
         "script_not_found", false},
        {"no repair program", [](Repair& e) { std::filesystem::remove(e.Path("vynvpn-repair-service")); },
         "script_not_found", "script_not_found", false},
        {"prompt cancelled (126)",
         [](Repair& e) { e.runner.SetHandler([](const BoundedRun&) { return FakeBoundedRunner::Exited(126); }); },
         "administrator password is required to do this.", LocalizedString("VPN_CORE_RELOAD_AUTH_CANCELED"), true},
        {"not authorised (127)",
         [](Repair& e) { e.runner.SetHandler([](const BoundedRun&) { return FakeBoundedRunner::Exited(127); }); },
         "administrator password is required to do this.", LocalizedString("VPN_CORE_RELOAD_AUTH_CANCELED"), true},
        {"complete, nothing up",
         [](Repair& e) {
             // Exit code 0 and "complete" are not enough; the unit is still inactive when
             // verified, so the repair fails.
             e.runner.SetHandler([](const BoundedRun&) { return FakeBoundedRunner::Exited(0, "complete\n"); });
         },
         "launchdaemon_reload_verify_failed", LocalizedString("VPN_CORE_RELOAD_VERIFY_FAILED"), true},
        {"silent, nothing up", [](Repair&) {}, "launchdaemon_reload_verify_failed",
         LocalizedString("VPN_CORE_RELOAD_VERIFY_FAILED"), true},
        {"other output",
         [](Repair& e) {
             // The program's own output, without its newline, becomes the result, and a result
             // with no translation is shown as it is.
             e.runner.SetHandler(
                 [](const BoundedRun&) { return FakeBoundedRunner::Exited(4, "daemon_reload_failed\n"); });
         },
         "daemon_reload_failed", "daemon_reload_failed", true},
        {"timed out", [](Repair& e) { e.runner.SetHandler([](const BoundedRun&) { return FakeBoundedRunner::TimedOut(); }); },
         "command_timeout", "command_timeout", true},
        {"repaired, the daemon up",
         [](Repair& e) {
             // The handler outlives this setup call and runs during Reload; `e` refers to the
             // fixture, which is still there then.
             e.runner.SetHandler([&e](const BoundedRun&) {
                 e.DaemonRuns(true);
                 return FakeBoundedRunner::Exited(0, "complete\n");
             });
         },
         "", "", true},
        {"repaired, systemd starting it",
         [](Repair& e) {
             // No process exists at the verification, yet a unit that is starting is accepted.
             e.runner.SetHandler([&e](const BoundedRun&) {
                 e.manager->view.active_state = "activating";
                 e.manager->view.sub_state = "start";
                 return FakeBoundedRunner::Exited(0, "complete\n");
             });
         },
         "", "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        row.setup(*this);
        EXPECT_EQ(Reload(Monitor()), row.result) << AllLines();
        // Success is not passed to the message lookup, since nothing is shown for it.
        EXPECT_EQ(row.result.empty() ? "" : RuzVpnCoreMonitorService::_localizedErrorMessageForResult(row.result),
                  row.message);
        const auto runs = runner.Runs();
        // An assertion that stops the test, because runs[0] is read next and must exist.
        ASSERT_EQ(runs.size(), row.pkexec_ran ? 1u : 0u);
        if (row.pkexec_ran) {
            // The command is a list of separate arguments and its environment is just this fixed
            // PATH. The 120 seconds have to cover the time the user spends at the password prompt
            // as well.
            EXPECT_EQ(runs[0].argv, (std::vector<std::string>{config.pkexec, config.repair_program, "install"}));
            EXPECT_EQ(runs[0].limit_ms, 120000);
            EXPECT_EQ(runs[0].env, std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
        }
    }
}

TEST_F(Repair, ASecondRepairIsRefusedWhileOneRuns)
{
    auto m = Monitor();
    std::string first = "(none)", second = "(none)";
    m->reloadCore([&](const std::string& r) { first = r; });
    // Asked before any queue has run, so the first request must already hold the flag for this one
    // to be refused.
    m->reloadCore([&](const std::string& r) { second = r; });
    // Runs what is ready without moving the clock: the second request is answered while the first
    // stays at its verification delay.
    rt->RunUntilIdle();
    EXPECT_EQ(second, "reloading_in_progress");
    EXPECT_EQ(LinesWith("正在重载中，忽略重复请求"), 1);
    EXPECT_TRUE(m->isReloading.load()) << "the first waits to verify";
    // The default runner changed nothing, so the first repair ends as not verified and releases
    // the flag.
    rt->Advance(config.verify_delay_ms);
    EXPECT_EQ(first, "launchdaemon_reload_verify_failed");
    EXPECT_FALSE(m->isReloading.load());
    EXPECT_EQ(RuzVpnCoreMonitorService::_localizedErrorMessageForResult("reloading_in_progress"),
              LocalizedString("VPN_CORE_RELOAD_IN_PROGRESS"));
}

// Tests both sides of the configured delay: no answer one millisecond before it, the answer
// exactly at it.
TEST_F(Repair, TheCheckWaitsTwoSecondsAfterTheRepair)
{
    auto m = Monitor();
    std::string got = "(none)";
    runner.SetHandler([this](const BoundedRun&) {
        manager->view.active_state = "activating";
        return FakeBoundedRunner::Exited(0, "complete\n");
    });
    m->reloadCore([&](const std::string& r) { got = r; });
    rt->Advance(config.verify_delay_ms - 1);
    EXPECT_EQ(got, "(none)");
    rt->Advance(1);
    // A success without a process, because the unit is reported as activating.
    EXPECT_EQ(got, "");
    EXPECT_EQ(LinesWith("LaunchDaemons 重载完成（已验证守护/进程状态）"), 1);
}

TEST_F(Repair, AHungPromptEndsAtItsLimitWithNothingLeft)
{
    // The machine's runner and a "pkexec" that hangs: ended at the limit.
    const std::string pidfile = Path("pid");
    // The shell writes its own pid and then becomes the sleep through exec, so the file names the
    // process that hangs. Without exec the sleep would be a child under another pid.
    WriteExecutable(Path("pkexec"), "#!/bin/sh\necho $$ > " + pidfile + "\nexec sleep 60\n");
    // Without a fake runner a real child process is started, so the limit is cut to 300 ms.
    config.runner = nullptr;
    config.repair_limit_ms = 300;
    auto m = Monitor();
    std::string got = "(none)";
    m->reloadCore([&](const std::string& r) { got = r; });
    // The child ends in real time, not on the virtual clock, so the test waits for the answer, for
    // at most 10 seconds.
    EXPECT_TRUE(rt->RunUntil([&] { return got != "(none)"; }, 10000));
    EXPECT_EQ(got, "command_timeout");
    EXPECT_EQ(LinesWith("LaunchDaemons 重载超时"), 1);
    int pid = 0;
    std::ifstream(pidfile) >> pid;
    // Must come before the kill: pid 0 would address the test's own process group.
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and only asks whether the pid exists. An ended child that was not
    // reaped would still exist, so this also shows that it was collected.
    EXPECT_NE(::kill(pid, 0), 0) << "the prompt " << pid << " outlived its limit";
}

}  // namespace
