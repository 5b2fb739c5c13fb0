// What the watchdog's tests share: the manual runtime, a folder standing in
// for /proc and the daemon's program, systemd's view of the unit (a fake
// service manager), a scripted bounded runner for pkexec, the recording main
// window and the captured log lines.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/foundation/platform/seam.h"
#include "app/foundation/runtime/runtime.h"
#include "app/service/seams/service_fakes.h"
#include "app/service/seams/service_log.h"
#include "app/service/watchdog/ruz_vpn_core_monitor_service.h"
#include "platform/process/fake_bounded_runner.h"
#include "platform/servicemgr/fake_service_manager.h"

namespace watchdog_test {

inline void WriteExecutable(const std::string& path, const std::string& text)
{
    // The unnamed stream is closed at the end of this statement, so the text is written before the
    // mode changes.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
}

class WatchdogEnv : public ::testing::Test {
public:
    void SetUp() override
    {
        // The pid separates test processes running at once, and the counter separates the set-ups
        // within one process.
        root = std::filesystem::temp_directory_path() / ("watchdog-" + std::to_string(::getpid()) + "-" +
                                                         std::to_string(counter++));
        std::filesystem::create_directories(root / "proc");
        // A table's rows each start afresh.
        manager = std::make_shared<zv::platform::FakeServiceManager>();
        runner.SetHandler(nullptr);
        runner.runs.clear();
        // Back to the defaults before the paths are filled in, so a setting changed by an earlier
        // row does not linger.
        config = RuzVpnCoreMonitorConfig{};
        lines.clear();
        WriteExecutable(Path("vynvpn-enterprise"), "#!/bin/true\n");
        WriteExecutable(Path("pkexec"), "#!/bin/true\n");
        WriteExecutable(Path("vynvpn-repair-service"), "#!/bin/true\n");
        config.program = Path("vynvpn-enterprise");
        config.proc = Path("proc");
        config.pkexec = Path("pkexec");
        config.repair_program = Path("vynvpn-repair-service");
        config.manager = manager;
        // A plain pointer to the fixture's member: a monitor must not use it after the fixture is
        // gone.
        config.runner = &runner;
        // Installed as this system writes it, but stopped: a repair is due.
        manager->view = zv::platform::FakeServiceManager::Installed(config.program, config.log_directory,
                                                                    config.unit_path);
        manager->view.active_state = "inactive";
        manager->view.sub_state = "dead";
        // The sink captures this fixture, so TearDown has to put the previous one back before the
        // object is destroyed.
        previous_sink = SetServiceLogSink([this](LogLevel, const std::string& line) {
            std::lock_guard<std::mutex> l(log_mu);
            lines.push_back(line);
        });
    }
    void TearDown() override
    {
        SetServiceLogSink(previous_sink);
        std::filesystem::remove_all(root);
    }

    std::string Path(const std::string& rel) const { return (root / rel).string(); }
    // Root's process of the daemon's program (pid 4242) starts or ends.
    void DaemonRuns(bool runs, int uid = 0)
    {
        const auto dir = root / "proc" / "4242";
        if (!runs) {
            std::filesystem::remove_all(dir);
            return;
        }
        std::filesystem::create_directories(dir);
        // Arguments in /proc's cmdline are each ended by a NUL byte, not separated by spaces.
        std::ofstream(dir / "cmdline") << config.program << '\0' << "-t" << '\0';
        // The Uid line holds the real, effective, saved and file system ids. A uid of 1000 gives
        // 1000, 1000, 0, 0, so only the first two tell the process from root's.
        std::ofstream(dir / "status") << "Name:\tvynvpn-enterpr\nUid:\t" << uid << "\t" << uid << "\t0\t0\n";
    }
    std::shared_ptr<RuzVpnCoreMonitor> Monitor() { return std::make_shared<RuzVpnCoreMonitor>(config); }
    int LinesWith(const std::string& part)
    {
        std::lock_guard<std::mutex> l(log_mu);
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const std::string& s) { return s.find(part) != std::string::npos; }));
    }
    std::string AllLines()
    {
        std::lock_guard<std::mutex> l(log_mu);
        std::string all;
        for (const auto& s : lines) all += s + "\n";
        return all;
    }
    void ClearLines()
    {
        std::lock_guard<std::mutex> l(log_mu);
        lines.clear();
    }

    static inline int counter = 0;
    // Declared ahead of the fakes and the config, so it is destroyed after them.
    ScopedManualRuntime rt;
    std::filesystem::path root;
    std::shared_ptr<zv::platform::FakeServiceManager> manager = std::make_shared<zv::platform::FakeServiceManager>();
    zv::platform::FakeBoundedRunner runner;
    RuzVpnCoreMonitorConfig config;
    ScopedSeam<ServiceUiHost, RecordingServiceUiHost> ui{std::make_shared<RecordingServiceUiHost>()};
    ServiceLogSink previous_sink;
    // Guards lines, since the sink may be called from a thread other than the test's.
    std::mutex log_mu;
    std::vector<std::string> lines;
};

}  // namespace watchdog_test
