#include "core/startup/service_main_linux.h"

#include <unistd.h>

#include <string>

#include "base/logger/flogger.h"
#include "base/owned_file.h"
#include "core/other/global.h"

ServiceMainLinux::ServiceMainLinux() { m_strMutexPath = std::string("/tmp/") + kSingletonLockName; }

// The lock belongs to the process: it is given up only when the object goes,
// right before the process ends.
ServiceMainLinux::~ServiceMainLinux()
{
    if (m_nMutexFd >= 0) ::close(m_nMutexFd);
}

std::string ServiceMainLinux::RpcLockPath() const { return g_strLockDir + "/" + kRpcLockName; }

bool ServiceMainLinux::IsSingleton()
{
    if (m_nMutexFd >= 0) return true;
    bool busy = false;
    std::string error;
    m_nMutexFd = LockOwnedFile(m_strMutexPath, kLockFileMode, OwnedLock::kFlockExclusive, &busy, &error);
    if (m_nMutexFd < 0 && !busy) LOG_ERROR("[ServiceMainLinux] single-instance lock: %s", error.c_str());
    return m_nMutexFd >= 0;
}

bool ServiceMainLinux::InitLog()
{
    flogger::s_logger.loadcfg(g_strLogPath.c_str(), static_cast<unsigned long>(g_nLogMask),
                              static_cast<unsigned long>(g_nLogMaxSize), 0);
    flogger::s_logger.open("vynvpnsvr", filelog::logstyle_fixedsize, false);
    return true;
}

const char* ServiceMainLinux::GetVersion() { return "4.0.5"; }

// The VPN client is not part of this build yet.
VpnClientBase* ServiceMainLinux::CreateVpnClient() { return nullptr; }
