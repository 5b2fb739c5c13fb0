/*
 * Keeps the client's changeable settings as process-wide values behind one mutex. Getters hand out
 * copies, so a caller is not affected by a later change, and setters store a new value, some
 * turning an empty one into the default. Reset goes through the setters.
 */
#include "core/client/vpn_client_settings.h"

#include <mutex>

#include "zv_install_paths.h"

namespace {
// Must stay above g_installer, which is copied from it during start-up initialisation in the order
// of definition.
const std::vector<std::string> kDefaultInstaller = {"/usr/bin/dpkg", "-i"};

std::mutex g_settingsMutex;
std::string g_direrizBase = CVpnClientSettings::kDefaultDirerizBase;
std::string g_upgradeKey;
std::string g_upgradeDir = CVpnClientSettings::kDefaultUpgradeDir;
std::vector<std::string> g_installer = kDefaultInstaller;
// The program as the package installs it.
const char kInstalledDesktopApp[] = ZV_INSTALLED_APP;
std::string g_desktopApp = kInstalledDesktopApp;
}  // namespace

std::string CVpnClientSettings::DirerizBase()
{
    std::lock_guard<std::mutex> l(g_settingsMutex);
    return g_direrizBase;
}

void CVpnClientSettings::SetDirerizBase(const std::string& base)
{
    std::lock_guard<std::mutex> l(g_settingsMutex);
    g_direrizBase = base.empty() ? std::string(kDefaultDirerizBase) : base;
}

std::string CVpnClientSettings::UpgradeKeyFile()
{
    std::lock_guard<std::mutex> l(g_settingsMutex);
    return g_upgradeKey;
}

void CVpnClientSettings::SetUpgradeKeyFile(const std::string& path)
{
    std::lock_guard<std::mutex> l(g_settingsMutex);
    // An empty path is stored as it is; there is no default key to fall back to.
    g_upgradeKey = path;
}

std::string CVpnClientSettings::UpgradeDir()
{
    std::lock_guard<std::mutex> l(g_settingsMutex);
    return g_upgradeDir;
}

void CVpnClientSettings::SetUpgradeDir(const std::string& path)
{
    std::lock_guard<std::mutex> l(g_settingsMutex);
    g_upgradeDir = path.empty() ? std::string(kDefaultUpgradeDir) : path;
}

std::vector<std::string> CVpnClientSettings::UpgradeInstaller()
{
    std::lock_guard<std::mutex> l(g_settingsMutex);
    return g_installer;
}

void CVpnClientSettings::SetUpgradeInstaller(const std::vector<std::string>& argv)
{
    std::lock_guard<std::mutex> l(g_settingsMutex);
    g_installer = argv.empty() ? kDefaultInstaller : argv;
}

std::string CVpnClientSettings::DesktopApplication()
{
    std::lock_guard<std::mutex> l(g_settingsMutex);
    return g_desktopApp;
}

void CVpnClientSettings::SetDesktopApplication(const std::string& path)
{
    std::lock_guard<std::mutex> l(g_settingsMutex);
    // Empty is kept as empty here, so Reset passes the installed path explicitly.
    g_desktopApp = path;
}

// Takes no lock itself, because each setter locks the non-recursive mutex; another thread may see
// some settings already reset and others not yet.
void CVpnClientSettings::Reset()
{
    SetDesktopApplication(kInstalledDesktopApp);
    SetDirerizBase(std::string());
    SetUpgradeKeyFile(std::string());
    SetUpgradeDir(std::string());
    SetUpgradeInstaller({});
}
