#include "core/startup/service_main_linux.h"

#include <unistd.h>

#include <string>

#include "base/logger/flogger.h"
#include "base/owned_file.h"
#include "core/client/vpn_client_linux.h"
#include "core/other/config.h"
#include "core/other/global.h"
#include "core/services/inert_services.h"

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

// The neighbour services are the silent stand-ins until their subsystems exist.
VpnClientBase* ServiceMainLinux::CreateVpnClient() { return new VpnClientLinux(GetVersion(), MakeInertVpnServices()); }

bool ServiceMainLinux::InitConfig()
{
    if (g_strConfigFileName.empty()) return false;
    LOG_INFO("[ServiceMainRpc] load %s config file", g_strConfigFileName.c_str());
    return Configure::instance().LoadFile(g_strConfigFileName);
}

void ServiceMainLinux::InitGlobal()
{
    Configure& c = Configure::instance();
    g_nQuicPort = static_cast<uint16_t>(c.GetConfigValue("base", "quic_port", 0L));
    g_bP2PTcpFirst = c.GetConfigValue("base", "p2ptcpfirst", false);
    g_bRouteGuard = c.GetConfigValue("base", "routeguard", false);
    if (g_strMac.empty()) g_strMac = c.GetConfigValue("account", "defaultmac", std::string());
}

int ServiceMainLinux::Startup()
{
    m_pVpnClient = CreateVpnClient();
    AutoLogin();
    Wait();
    StopClient();
    return 0;
}

void ServiceMainLinux::AutoLogin()
{
    auto* client = dynamic_cast<VpnClientLinux*>(m_pVpnClient);
    if (!client) return;
    if (!g_strSN.empty() && !g_strPwd.empty()) {
        LOG_INFO("[ServiceMainMac] Auto Login : use app params to login");
        client->LoginByAccount(g_strSN, g_strPwd, false, std::string());
        return;
    }
    LOG_INFO("[ServiceMainMac] Auto Login : auto login in ServiceMainRpc");
    AutoLoginByToken();
}

void ServiceMainLinux::AutoLoginByToken()
{
    auto* client = dynamic_cast<VpnClientLinux*>(m_pVpnClient);
    Configure& c = Configure::instance();
    const std::string token = c.GetVPNToken();
    // No desktop shell runs beside this daemon yet, so none can be found.
    if (client && g_bAutoLoginAsRpc && c.IsAutoLogin() && c.IsAutoRun() && !token.empty()) {
        LOG_INFO("[ServiceMainRpc] auto login by token");
        VpnTokenInfo pair;
        pair.strToken = token;
        pair.strRefreshToken = c.GetVPNRefreshToken();
        pair.nCreateTime = c.GetTokenCreateTime();
        pair.nRefreshTimeout = c.GetRefreshTokenTime();
        VpnTokenInfo zovo;
        c.GetZovoTokenInfo(zovo);
        client->LoginByToken(pair, zovo, false, false, false);
        return;
    }
    LOG_INFO("[ServiceMainRpc] no need to auto login");
}

void ServiceMainLinux::StopClient()
{
    if (!m_pVpnClient) return;
    m_pVpnClient->Stop(true);
    m_pVpnClient->Cleanup();
    delete m_pVpnClient;
    m_pVpnClient = nullptr;
}
