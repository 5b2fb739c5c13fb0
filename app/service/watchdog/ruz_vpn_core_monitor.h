// The mechanical side of the daemon watchdog: whether the daemon's process
// runs (a scan of /proc for root's process of the daemon's program), whether
// systemd holds the unit this system installs and will bring the daemon back
// by itself, and the repair: the root repair program started through pkexec,
// which writes the unit from its own fixed values and starts it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/process/bounded_runner.h"
#include "platform/servicemgr/service_job.h"
#include "platform/servicemgr/service_manager.h"

struct RuzVpnCoreMonitorConfig {
    std::string program = zv::platform::kDaemonProgram;
    std::string unit = zv::platform::kServiceUnitName;
    std::string unit_path = zv::platform::kServiceUnitPath;
    std::string log_directory = zv::platform::kDaemonLogDirectory;
    std::string proc = "/proc";
    bool same_netns = false;  // count only the daemon of the caller's network namespace
    std::string pkexec = "/usr/bin/pkexec";
    std::string repair_program = zv::platform::kRepairProgram;
    int repair_limit_ms = 120000;
    int verify_delay_ms = 2000;
    // Null: systemctl through `runner`.
    std::shared_ptr<zv::platform::IServiceManager> manager;
    // Null: the machine's.
    zv::platform::IBoundedRunner* runner = nullptr;
};

class RuzVpnCoreMonitor : public std::enable_shared_from_this<RuzVpnCoreMonitor> {
public:
    using Completion = std::function<void(const std::string& result)>;

    explicit RuzVpnCoreMonitor(RuzVpnCoreMonitorConfig config = {});
    virtual ~RuzVpnCoreMonitor() = default;

    // A reload is running (any thread).
    std::atomic<bool> isReloading{false};

    bool monitorCoreAvailable() { return coreExist(); }
    // The daemon's process runs. Reads /proc only: it never waits.
    virtual bool coreExist();
    // 0 the process runs; 1 it is absent but systemd brings it back; 2 a
    // repair is needed. Blocks up to systemctl's limit: never on the main thread.
    int64_t performHealthCheck();
    // Repairs when needed; the checks and the repair run on a worker queue,
    // `completion` (when given) on the main queue with the result text.
    void reloadCore(Completion completion);
    // The repair itself, on the caller's (worker) thread until the privileged
    // run; `completion` on the main queue.
    void launchDaemonsReloadComplete(Completion completion);

    const RuzVpnCoreMonitorConfig& config() const { return config_; }

private:
    std::string _installedCoreBinaryPath();
    std::string _expectedDaemonLogDirectory() const { return config_.log_directory; }
    static std::string _logDirectoryFromProgramArguments(const std::vector<std::string>& arguments);
    zv::platform::ServiceJob _expectedDaemonPlistDictionaryWithCorePath(const std::string& corePath) const;
    bool _readInstalledDaemonPlist(zv::platform::UnitView& view);
    bool _isInstalledDaemonPlistCorrectForCorePath(const zv::platform::UnitView& view, const std::string& corePath);
    bool _isDaemonRegisteredInLaunchd();
    void _terminal_root_comd(Completion complete);
    zv::platform::BoundedResult _terminal_cmd(std::vector<std::string> argv, int limit_ms);
    void verifyAfterRepair(const std::string& output, Completion complete);

    RuzVpnCoreMonitorConfig config_;
    std::shared_ptr<zv::platform::IServiceManager> manager_;
};
