/*
 * Works out whether the root daemon runs, whether systemd will restart it, and otherwise runs a
 * privileged repair. performHealthCheck folds the /proc scan and one look at the unit into 0, 1 or
 * 2; reloadCore repeats that check on a worker queue and goes on to launchDaemonsReloadComplete
 * unless the daemon lives or is coming back. The repair's output then travels to
 * verifyAfterRepair, which judges the real state. An empty result string means success; anything
 * else is a code or raw text for the caller. The monitor must be owned by a shared_ptr, since
 * reloadCore calls shared_from_this.
 */
#include "app/service/watchdog/ruz_vpn_core_monitor.h"

#include <unistd.h>

#include "app/foundation/runtime/dispatch.h"
#include "app/service/seams/service_log.h"
#include "platform/process/linux_process_system.h"

using namespace zv::platform;

namespace {

const std::string kMonitorTag = "[RuzVpnCoreMonitor]";

void MonitorInfo(const std::string& text) { ServiceLog(LogLevel::Info, kMonitorTag + " " + text); }
void MonitorWarn(const std::string& text) { ServiceLog(LogLevel::Warning, kMonitorTag + " " + text); }

std::string OrNil(const std::string& s) { return s.empty() ? "(nil)" : s; }

// Output made of whitespace alone becomes empty, so verifyAfterRepair reports a failed
// verification for "\n" instead of passing on a blank message.
std::string Trimmed(std::string s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// pkexec's own statuses: the authorisation was dismissed or refused.
constexpr int kPkexecNotAuthorized = 126;
constexpr int kPkexecAuthFailed = 127;

}  // namespace

RuzVpnCoreMonitor::RuzVpnCoreMonitor(RuzVpnCoreMonitorConfig config) : config_(std::move(config))
{
    // Reads config_, because the parameter has already been moved from. The runner is a raw
    // pointer that _terminal_cmd dereferences on each run, so whoever supplies it must keep it
    // alive as long as the monitor.
    manager_ = config_.manager;
    if (!manager_)
        manager_ = std::make_shared<SystemctlServiceManager>(config_.runner ? *config_.runner : SystemBoundedRunner());
}

bool RuzVpnCoreMonitor::coreExist() { return RootProcessRunsProgram(config_.proc, config_.program, config_.same_netns); }

std::string RuzVpnCoreMonitor::_installedCoreBinaryPath()
{
    // A file that exists but that this user may not execute counts as missing too.
    if (::access(config_.program.c_str(), X_OK) == 0) return config_.program;
    MonitorWarn("VPN 核心二进制未找到: " + config_.program);
    return "";
}

std::string RuzVpnCoreMonitor::_logDirectoryFromProgramArguments(const std::vector<std::string>& arguments)
{
    return LogDirectoryOfArguments(arguments);
}

ServiceJob RuzVpnCoreMonitor::_expectedDaemonPlistDictionaryWithCorePath(const std::string& corePath) const
{
    return ExpectedServiceJob(corePath, kDefaultApiHost, _expectedDaemonLogDirectory());
}

bool RuzVpnCoreMonitor::_readInstalledDaemonPlist(UnitView& view)
{
    // On false the view has not been filled in reliably and must not be judged; both callers test
    // the result first.
    if (manager_->Show(config_.unit, view)) return true;
    MonitorWarn("检查 LaunchDaemon 注册状态超时");
    return false;
}

bool RuzVpnCoreMonitor::_isInstalledDaemonPlistCorrectForCorePath(const UnitView& view, const std::string& corePath)
{
    const ServiceJob job = _expectedDaemonPlistDictionaryWithCorePath(corePath);
    const std::string& program = job.program_arguments[0];
    // Taken back out of the expected arguments with the same helper that reads the installed
    // command, so the two folders in the warning are comparable.
    const std::string logs = _logDirectoryFromProgramArguments(job.program_arguments);
    // Only kUnitCorrect returns from inside the switch; each mismatch logs its own reason and
    // falls out to the shared false.
    switch (CheckUnitView(view, config_.unit_path, program, logs)) {
    case UnitCheck::kUnitCorrect: return true;
    case UnitCheck::kNotLoaded: MonitorWarn("系统 plist 不存在: " + config_.unit_path); break;
    case UnitCheck::kOtherFragment: MonitorWarn("系统 plist Label 不正确: " + OrNil(view.fragment_path)); break;
    case UnitCheck::kNotEnabled: MonitorWarn("系统 plist 已标记 Disabled=YES"); break;
    case UnitCheck::kNoRestart: MonitorWarn("系统 plist 缺少 KeepAlive 配置"); break;
    case UnitCheck::kRestartOff: MonitorWarn("系统 plist KeepAlive 未启用自动恢复"); break;
    case UnitCheck::kNoCommand: MonitorWarn("系统 plist ProgramArguments 无效"); break;
    case UnitCheck::kOtherProgram:
        MonitorWarn("系统 plist 核心路径不一致, installed=" + view.exec_start[0] + ", expected=" + program);
        break;
    case UnitCheck::kOtherLogFolder:
        MonitorWarn("系统 plist 日志路径不一致, installed=" + OrNil(_logDirectoryFromProgramArguments(view.exec_start)) +
             ", expected=" + logs);
        break;
    }
    return false;
}

bool RuzVpnCoreMonitor::_isDaemonRegisteredInLaunchd()
{
    UnitView view;
    return _readInstalledDaemonPlist(view) && UnitIsComingBack(view);
}

int64_t RuzVpnCoreMonitor::performHealthCheck()
{
    // A running process settles the answer before systemctl is asked, so a live daemon gives 0
    // even when its unit differs from the expected one.
    if (coreExist()) return 0;
    const std::string core = _installedCoreBinaryPath();
    if (core.empty()) {
        MonitorWarn("健康检查：进程不在且当前 App 内找不到核心二进制");
        return 2;
    }
    // One look at systemd's view serves both the unit check and the
    // registration: a systemctl that does not answer counts as not registered.
    UnitView view;
    const bool registered = _readInstalledDaemonPlist(view);
    // The unit is compared only when it could be read. With no answer from systemctl this step is
    // skipped and the next condition returns 2.
    if (registered && !_isInstalledDaemonPlistCorrectForCorePath(view, core)) {
        MonitorWarn("健康检查：进程不在，系统 plist 与当前安装不一致或无效");
        return 2;
    }
    if (!registered || !UnitIsComingBack(view)) {
        MonitorWarn("健康检查：进程不在，LaunchDaemon 未注册（可能已被手动关闭）");
        return 2;
    }
    MonitorInfo("健康检查：进程暂时不在，LaunchDaemon 正常，等待自动恢复");
    return 1;
}

void RuzVpnCoreMonitor::reloadCore(Completion completion)
{
    auto deliver = [completion](const std::string& result) {
        if (completion) MainQueue::Async([completion, result] { completion(result); });
    };
    // exchange returns the previous value, so of two simultaneous callers one sees false and goes
    // on. The other must leave the flag alone, because it belongs to the reload already running.
    if (isReloading.exchange(true)) {
        MonitorWarn("正在重载中，忽略重复请求");
        deliver("reloading_in_progress");
        return;
    }
    // The strong reference keeps the monitor alive until the job has cleared isReloading.
    auto self = shared_from_this();
    GlobalQueue(QualityOfService::kUserInitiated).Async([self, completion, deliver] {
        if (self->coreExist()) {
            MonitorInfo("核心已存活，无需重载");
            // Each way out of this job has to clear the flag, or later reloads would all be turned
            // away. It is cleared before the result is delivered, so the completion may start
            // another reload.
            self->isReloading.store(false);
            deliver("");
            return;
        }
        // Only 1 ends the job here. A 0, from a process that came back since the look above, goes
        // on to launchDaemonsReloadComplete, which scans again before it asks for a password.
        if (self->performHealthCheck() == 1) {
            MonitorInfo("守护进程正常，跳过重载，等待 launchd 自动拉起");
            self->isReloading.store(false);
            deliver("");
            return;
        }
        MonitorInfo("核心未存活且守护需修复，开始重载 LaunchDaemons");
        // The wrapper is passed even when the caller gave no completion, because it also clears
        // the flag. It calls completion directly, as launchDaemonsReloadComplete already delivers
        // on the main queue.
        self->launchDaemonsReloadComplete([self, completion](const std::string& result) {
            self->isReloading.store(false);
            if (completion) completion(result);
        });
    });
}

void RuzVpnCoreMonitor::launchDaemonsReloadComplete(Completion completion)
{
    auto deliver = [completion](const std::string& result) {
        if (completion) MainQueue::Async([completion, result] { completion(result); });
    };
    if (coreExist()) {
        MonitorInfo("核心在启动前已恢复存活，跳过重载");
        deliver("");
        return;
    }
    if (_installedCoreBinaryPath().empty()) {
        deliver("core_path_missing");
        return;
    }
    // Tested before the run so that a missing tool is reported without a password prompt; either
    // one missing gives the same code.
    if (::access(config_.pkexec.c_str(), X_OK) != 0 || ::access(config_.repair_program.c_str(), X_OK) != 0) {
        MonitorWarn("reset_daemons.sh 未找到");
        deliver("script_not_found");
        return;
    }
    _terminal_root_comd(deliver);
}

BoundedResult RuzVpnCoreMonitor::_terminal_cmd(std::vector<std::string> argv, int limit_ms)
{
    BoundedRun run;
    run.argv = std::move(argv);
    run.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    run.limit_ms = limit_ms;
    IBoundedRunner& runner = config_.runner ? *config_.runner : SystemBoundedRunner();
    return runner.Run(run);
}

void RuzVpnCoreMonitor::_terminal_root_comd(Completion complete)
{
    // pkexec asks the session's polkit agent for the administrator password;
    // the repair program takes no input from us beyond its one argument.
    const BoundedResult r = _terminal_cmd({config_.pkexec, config_.repair_program, "install"}, config_.repair_limit_ms);
    if (r.outcome == BoundedResult::Outcome::kTimedOut) {
        MonitorWarn("LaunchDaemons 重载超时");
        complete("command_timeout");
        return;
    }
    if (r.outcome == BoundedResult::Outcome::kNotStarted) {
        MonitorWarn("reset_daemons.sh 未找到");
        complete("script_not_found");
        return;
    }
    // Any other exit status goes on to verification, which looks at the daemon and the output and
    // not at the status.
    if (r.outcome == BoundedResult::Outcome::kExited &&
        (r.status == kPkexecNotAuthorized || r.status == kPkexecAuthFailed)) {
        MonitorWarn("LaunchDaemons 重载失败: 用户取消授权");
        complete("administrator password is required to do this.");
        return;
    }
    // systemd needs a moment to start the daemon.
    std::weak_ptr<RuzVpnCoreMonitor> weak = weak_from_this();
    const std::string output = Trimmed(r.output);
    GlobalQueue(QualityOfService::kUserInitiated).After(config_.verify_delay_ms, [weak, output, complete] {
        if (auto self = weak.lock()) self->verifyAfterRepair(output, complete);
        else complete("launchdaemon_reload_verify_failed");
    });
}

void RuzVpnCoreMonitor::verifyAfterRepair(const std::string& output, Completion complete)
{
    // The observed state outranks what the program printed. A registered unit is enough, so
    // success can be reported shortly before the process appears.
    if (coreExist() || _isDaemonRegisteredInLaunchd()) {
        MonitorInfo("LaunchDaemons 重载完成（已验证守护/进程状态）");
        complete("");
    } else if (output.find("complete") != std::string::npos) {
        MonitorWarn("脚本返回 complete 但守护/进程未就绪");
        complete("launchdaemon_reload_verify_failed");
    } else if (!output.empty()) {
        MonitorWarn("LaunchDaemons 重载失败: " + output);
        complete(output);
    } else {
        MonitorWarn("LaunchDaemons 重载后验证失败：进程未就绪且守护未注册");
        complete("launchdaemon_reload_verify_failed");
    }
}
