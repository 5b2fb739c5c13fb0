#include "core/startup/service_main_linux.h"

#include <unistd.h>

#include <string>

#include "base/logger/flogger.h"
#include "base/owned_file.h"
#include "core/authlocal/auth_local_web_server_service.h"
#include "core/client/VpnP2PInfoUpload.h"
#include "core/client/VpnTrafficUpload.h"
#include "core/client/vpn_client_linux.h"
#include "core/direriz/direriz_module.h"
#include "core/dump/vpn_dump.h"
#include "core/network/vpn_direriz.h"
#include "core/network/vpn_p2p_manager.h"
#include "core/network/vpn_p2p_tcp_side.h"
#include "core/network/vpn_probe_line.h"
#include "core/other/global.h"
#include "core/services/inert_services.h"
#include "core/startup/local_auth_config.h"
#include "minivpn/p2p/nat_detect.h"
#include "minivpn/p2p/upnp_manager.h"
#include "netbase/thread.h"
#include "platform/process/process_system.h"
#include "vpn/VpnDataCollect.h"
#include "zv_version.h"

ServiceMainLinux::ServiceMainLinux()
{
    m_strMutexPath = std::string("/tmp/") + kSingletonLockName;
    // The thread manager wraps the thread that first asks for it and lets go
    // of that wrapper at exit: made here, that is the main thread, not the
    // reactor thread that starts the first detector.
    talk_base::ThreadManager::Instance();
}

// The locks belong to the process: they are given up only when the object
// goes, right before the process ends.
ServiceMainLinux::~ServiceMainLinux()
{
    if (m_nMutexFd >= 0) ::close(m_nMutexFd);
    if (m_nRpcMutexFd >= 0) ::close(m_nRpcMutexFd);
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

// The build's one version setting, which the package carries too.
const char* ServiceMainLinux::GetVersion() { return ZV_VERSION; }

// The neighbour services not built yet are the silent stand-ins.
VpnClientBase* ServiceMainLinux::CreateVpnClient()
{
    VpnServices services;
    services.dump_steps = &VpnDumpSteps::Instance();
    services.telemetry = &VpnDataCollectHttpUpload::Instance();
    services.probe_line = [] { return std::make_shared<VpnProbeLine>(); };
    services.nat_detect = [] { return std::make_shared<nat_detect>(); };
    SetUPnPManagerFactory(MakeUPnPManager);
    services.traffic_upload = [](CReactor& upload_reactor, VpnClientBase* client) {
        return std::make_shared<VpnTrafficUpload>(upload_reactor, client);
    };
    services.p2p_info_upload = [](CReactor& upload_reactor, VpnClientBase* client) {
        return std::make_shared<VpnP2PInfoUpload>(upload_reactor, client);
    };
    services.p2p_manager = [](INetworkInterface* network, VpnMemberMgr& members, CReactor& reactor,
                              IP2PInfoUploadInterface* sink) {
        VpnP2PManager::Parts parts;
        parts.direriz_factory = MakeOverlayLink;
        // TCP P2P paths go through the P2P-TCP server connection and the
        // TCP sessions punched beside it, on the network core's reactor.
        parts.tcp = std::make_shared<VpnP2PTcpSide>(reactor, network);
        return std::make_shared<VpnP2PManager>(network, members, reactor, sink, std::move(parts));
    };
    services.direriz = [](VpnClientBase* client) { return std::make_shared<DirerizModule>(client); };
    // Started by the client when its components hold the local authorization
    // one; a refused --localauth-config file leaves the inert stand-in.
    if (!LocalAuthConfigRefused())
        services.auth_local_service = [] { return std::make_shared<AuthLocalWebServerService>(); };
    return new VpnClientLinux(GetVersion(), WithInertDefaults(services));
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
    ServiceMainRpc::AutoLogin();
}

bool ServiceMainLinux::CreateRpcMutex()
{
    if (m_nRpcMutexFd >= 0) return true;
    m_strRpcMutexPath = RpcLockPath();
    std::string error;
    m_nRpcMutexFd = LockOwnedFile(m_strRpcMutexPath, kLockFileMode, OwnedLock::kRecordWrite, nullptr, &error);
    if (m_nRpcMutexFd < 0) LOG_ERROR("[ServiceMainLinux] rpc-ready lock: %s", error.c_str());
    return m_nRpcMutexFd >= 0;
}

bool ServiceMainLinux::IsShellUIExist()
{
    const pid_t self = ::getpid();
    for (const zv::platform::ProcessEntry& p : zv::platform::ProcessSystem().ListProcesses()) {
        // The daemon runs as root, the desktop shell as the user at the desk.
        if (p.pid == self || p.real_uid <= 0) continue;
        if (p.exe_name == "vynvpn-enterprise" || p.exe_name == "vynvpn-cli") continue;
        if (p.exe_name.find("vynvpn") != std::string::npos || p.exe_name.find("vynenterprise") != std::string::npos)
            return true;
    }
    return false;
}
