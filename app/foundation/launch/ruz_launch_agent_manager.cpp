/*
 * Turns starting at login on or off by creating or deleting an autostart entry named after the
 * bundle identifier. applyWithAutoLaunch picks install or uninstall, and both find the file
 * through agentPath, so they act on the same entry. Outcomes are reported only through the log. A
 * mutex guards the program path set by tests, but not the file operations.
 */
#include "app/foundation/launch/ruz_launch_agent_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>

#include "app/foundation/launch/desktop_entry.h"
#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/defaults.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/private_files.h"

namespace {
std::mutex g_program_mutex;
std::optional<std::string> g_program_for_testing;

void info(int line, const std::string& text)
{
    RuzLogManager::Info("[RuzLaunchAgent] L" + std::to_string(line) + text);
}
void error(int line, const std::string& text)
{
    RuzLogManager::Error("[RuzLaunchAgent] L" + std::to_string(line) + text);
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool exists(const std::string& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string folder_of(const std::string& path) { return path.substr(0, path.find_last_of('/')); }
}  // namespace

// With identifier "com.a.b" and folder "/home/u/.config" the result is
// "/home/u/.config/autostart/com.a.b.desktop". An empty result means that no entry can be named,
// and callers must stop there.
std::string RuzLaunchAgentManager::agentPath()
{
    std::string id = Bundle::Current()->Identifier();
    std::string config = Paths::Current()->ApplicationSupport();
    // The identifier names the file: one that is no plain file name has none.
    if (id.empty() || config.empty() || Defaults::FileNameFor(id) != id + ".json") return {};
    return config + "/autostart/" + id + ".desktop";
}

std::string RuzLaunchAgentManager::programPath()
{
    {
        std::lock_guard lock(g_program_mutex);
        if (g_program_for_testing) return *g_program_for_testing;
    }
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink adds no terminating zero, and a completely filled buffer may hold a cut path, so
    // that case counts as a failure.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

void RuzLaunchAgentManager::setProgramPathForTesting(std::optional<std::string> path)
{
    std::lock_guard lock(g_program_mutex);
    g_program_for_testing = std::move(path);
}

void RuzLaunchAgentManager::applyWithAutoLaunch(bool autoLaunch)
{
    info(63, std::string(" apply autoLaunch=") + (autoLaunch ? "true" : "false"));
    if (autoLaunch)
        install();
    else
        uninstall();
}

void RuzLaunchAgentManager::install()
{
    std::string path = agentPath();
    if (path.empty()) {
        error(83, " install 失败：无法构建 plist 路径");
        return;
    }
    // An entry already there is kept without comparing its contents, so a changed program path is
    // not picked up here. Calling uninstall first makes install write a new one.
    if (exists(path)) {
        info(91, " plist 已存在，跳过安装：" + path);
        return;
    }
    std::string folder = folder_of(path);
    if (!exists(folder)) {
        std::string why;
        if (!Paths::EnsureFolder(folder, &why)) {
            error(106, " 创建 LaunchAgents 目录失败：" + why);
            return;
        }
        info(103, " 目录已创建：" + folder);
    }
    std::string program = programPath();
    // The entry must start this very program: only an absolute path does.
    if (program.empty() || program[0] != '/') {
        error(114, " install 失败：无法构建 AutoLaunchHelper 路径");
        return;
    }
    // These two arguments are the pair StartedAutomatically looks for; change both places
    // together, or a start at login is no longer recognised.
    std::string entry =
        RenderAutostartEntry(LocalizedString("APPNAME"), program, {"-runMode", "autoLaunched"});
    std::string why;
    if (!WriteFileAtomically(path, entry, 0600, &why)) {
        error(137, " plist 写入失败：" + path);
        return;
    }
    info(135, " plist 安装成功：" + path);
}

void RuzLaunchAgentManager::uninstall()
{
    std::string path = agentPath();
    if (path.empty()) {
        error(152, " uninstall 失败：无法构建 plist 路径");
        return;
    }
    // Nothing to remove counts as success, so turning the option off repeatedly logs no error.
    if (!exists(path)) {
        info(158, " plist 不存在，无需卸载：" + path);
        return;
    }
    // unlink removes the entry itself; if that is a symbolic link, its target stays.
    if (::unlink(path.c_str()) != 0) {
        error(167, " plist 删除失败：path=" + path + " error=" + ErrnoText("unlink", errno));
        return;
    }
    info(164, " plist 卸载成功：" + path);
}
