// The daemon's packaged unit (packaging/systemd/) under a real systemd: the
// machine's own, booted as PID 1 of a throw-away container (testing/systemd).
// The build's daemon is installed where the unit runs it, the unit where the
// package installs it; systemd checks the unit, starts it, stops it within its
// time-out, and brings the daemon back after a crash as its Restart= says.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "testing/systemd/systemd_scene_test.h"
#include "zv_install_paths.h"

namespace {

using zv_test::systemd::ExecResult;

constexpr const char* kUnit = "vynvpn-enterprise.service";

std::string Trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

class DaemonUnitOnSystemd : public zv_test::systemd::SystemdSceneTest {
protected:
    static std::string Show(const std::string& property)
    {
        return Trimmed(Exec({"systemctl", "show", "--property=" + property, "--value", "--", kUnit}).output);
    }
    static int MainPid() { return std::atoi(Show("MainPID").c_str()); }

    // Polls systemd's view (cheap: one systemctl) until `done` or `seconds` pass.
    static bool WaitFor(const std::function<bool()>& done, int seconds = 30)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return done();
    }

    // The daemon and its unit, installed as the README's desktop section says.
    void SetUp() override
    {
        SystemdSceneTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const ExecResult r =
            Sh(std::string("set -e; install -m 755 ") + ZV_DAEMON_PROGRAM + " /usr/sbin/vynvpn-enterprise" +
               "; install -D -m 644 " + ZV_SOURCE_ROOT + "/packaging/systemd/vynvpn-enterprise.service "
               ZV_INSTALLED_UNIT "; systemctl daemon-reload");
        ASSERT_TRUE(r.ok()) << r.output;
    }
    void TearDown() override
    {
        SystemdSceneTest::TearDown();
        if (!IsSkipped()) Sh("systemctl stop vynvpn-enterprise; systemctl reset-failed vynvpn-enterprise; true");
    }

    void StartAndExpectActive()
    {
        ExecResult r = Exec({"systemctl", "start", kUnit});
        ASSERT_TRUE(r.ok()) << r.output;
        ASSERT_TRUE(WaitFor([] { return Show("ActiveState") == "active" && MainPid() > 0; }))
            << Exec({"systemctl", "status", "--no-pager", kUnit}).output;
    }
};

TEST_F(DaemonUnitOnSystemd, SystemdFindsNothingWrongWithTheUnit)
{
    const ExecResult r = Exec({"systemd-analyze", "verify", ZV_INSTALLED_UNIT});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("vynvpn-enterprise"), std::string::npos) << "a complaint about the unit:\n" << r.output;
    EXPECT_EQ(Show("FragmentPath"), ZV_INSTALLED_UNIT);
    EXPECT_EQ(Show("Restart"), "on-failure");
}

TEST_F(DaemonUnitOnSystemd, StartsActiveAndWritesItsLog)
{
    StartAndExpectActive();
    const ExecResult status = Exec({"systemctl", "status", "--no-pager", kUnit});
    EXPECT_NE(status.output.find("Active: active (running)"), std::string::npos) << status.output;
    EXPECT_NE(status.output.find("/usr/sbin/vynvpn-enterprise"), std::string::npos) << status.output;
    // The log folder the unit names, made by systemd and written by the daemon.
    ExecResult logs;
    EXPECT_TRUE(WaitFor([&] {
        logs = Sh("find /var/log/vynvpn-enterprise -type f -size +0 | head -n 1");
        return !Trimmed(logs.output).empty();
    }))
        << "no log written in /var/log/vynvpn-enterprise: "
        << Sh("ls -la /var/log/vynvpn-enterprise; journalctl --no-pager -u vynvpn-enterprise | tail -n 30").output;
    EXPECT_EQ(Trimmed(Sh("stat -c %U /var/log/vynvpn-enterprise").output), "root");
}

TEST_F(DaemonUnitOnSystemd, StopsWithinItsTimeout)
{
    StartAndExpectActive();
    const std::string stop_limit = Show("TimeoutStopUSec");
    const auto t0 = std::chrono::steady_clock::now();
    const ExecResult r = Exec({"systemctl", "stop", kUnit});
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(r.ok()) << r.output;
    EXPECT_EQ(Show("ActiveState"), "inactive");
    // Ended on systemd's SIGTERM by itself within the unit's time-out: one
    // that runs out is killed and leaves Result=timeout.
    EXPECT_EQ(Show("Result"), "success") << Exec({"systemctl", "status", "--no-pager", kUnit}).output;
    std::cout << "stopped in " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms (the unit allows " << stop_limit << ")" << std::endl;
}

TEST_F(DaemonUnitOnSystemd, ACrashIsRestartedAndABadCommandLineIsNot)
{
    // A crash of any kind is a failure, which Restart=on-failure restarts.
    for (const char* sig : {"SEGV", "KILL", "ABRT"}) {
        SCOPED_TRACE(sig);
        StartAndExpectActive();
        const int pid = MainPid();
        const int restarts = std::atoi(Show("NRestarts").c_str());
        ASSERT_TRUE(Exec({"kill", std::string("-") + sig, std::to_string(pid)}).ok());
        EXPECT_TRUE(WaitFor([&] {
            const int now = MainPid();
            return now > 0 && now != pid && Show("ActiveState") == "active";
        })) << Exec({"systemctl", "status", "--no-pager", kUnit}).output;
        EXPECT_EQ(std::atoi(Show("NRestarts").c_str()), restarts + 1);
        ASSERT_TRUE(Exec({"systemctl", "stop", kUnit}).ok());
    }
    // Status 255, a command line the daemon refuses: RestartPreventExitStatus
    // keeps systemd from starting it again and again. A drop-in in the
    // container gives the unit such a command line.
    ExecResult r = Sh("mkdir -p /etc/systemd/system/vynvpn-enterprise.service.d && printf '[Service]\\nExecStart=\\n"
                      "ExecStart=/usr/sbin/vynvpn-enterprise --no-such-option\\n' > "
                      "/etc/systemd/system/vynvpn-enterprise.service.d/bad.conf && systemctl daemon-reload");
    ASSERT_TRUE(r.ok()) << r.output;
    Exec({"systemctl", "start", kUnit});
    EXPECT_TRUE(WaitFor([] { return Show("ActiveState") == "failed"; }))
        << Exec({"systemctl", "status", "--no-pager", kUnit}).output;
    EXPECT_EQ(Show("ExecMainStatus"), "255");
    EXPECT_EQ(Show("NRestarts"), "0");
    Sh("rm -r /etc/systemd/system/vynvpn-enterprise.service.d && systemctl daemon-reload");
}

}  // namespace
