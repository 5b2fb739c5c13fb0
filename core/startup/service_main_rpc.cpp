/*
 * Carries the daemon from its INI file to shutdown: it copies settings into globals, serves the
 * local RPC, logs in, waits and takes everything down again. Startup sets the order, and StartRpc
 * has to come first because AutoLogin and StopRpc both work on the m_pVpnClient it creates. The
 * client reports to m_rpcService through its listeners, while the service holds a pointer back to
 * the client. The token for the automatic login comes straight from Configure rather than through
 * a global.
 */
#include "core/startup/service_main_rpc.h"

#include "base/logger/flogger.h"
#include "core/client/vpn_client_linux.h"
#include "core/other/config.h"
#include "core/other/global.h"

// Covers a run that never reached StopRpc; m_rpcService is still alive here.
ServiceMainRpc::~ServiceMainRpc() { m_rpcServer.stop(); }

bool ServiceMainRpc::InitConfig()
{
    if (g_strConfigFileName.empty()) return false;
    LOG_INFO("[ServiceMainRpc] load %s config file", g_strConfigFileName.c_str());
    return Configure::instance().LoadFile(g_strConfigFileName);
}

void ServiceMainRpc::InitGlobal()
{
    Configure& c = Configure::instance();
    g_nQuicPort = static_cast<uint16_t>(c.GetConfigValue("base", "quic_port", 0L));
    g_bP2PTcpFirst = c.GetConfigValue("base", "p2ptcpfirst", false);
    g_bRouteGuard = c.GetConfigValue("base", "routeguard", false);
    // An address given with -m stays; the INI value only fills the gap.
    if (g_strMac.empty()) g_strMac = c.GetConfigValue("account", "defaultmac", std::string());
    const std::string collect_key = c.GetConfigValue("base", "collect_key", std::string());
    if (collect_key.size() == 40)
        SetGlobalString(g_strCollectKey, collect_key);
    else if (!collect_key.empty())
        LOG_ERROR("[ServiceMainRpc] collect_key is not 40 characters long: the built-in default stays");
}

int ServiceMainRpc::Startup()
{
    // A failed start returns before any client is made, so there is nothing for StopRpc to take
    // down.
    if (!StartRpc()) return -1;
    AutoLogin();
    Wait();
    StopRpc();
    return 0;
}

bool ServiceMainRpc::StartRpc()
{
    if (!m_rpcServer.start(kRpcHost, m_nCallPort, m_nQueuePort)) {
        LOG_ERROR("[ServiceMainRpc] start rpc server error");
        return false;
    }
    LOG_INFO("[ServiceMainRpc] start rpc server Ok");
    m_pVpnClient = CreateVpnClient();
    m_rpcService.SetVpnClientCommon(dynamic_cast<VpnClientCommon*>(m_pVpnClient));
    m_rpcService.SetServiceMain(this);
    if (m_pVpnClient) {
        // The SIGUSR1 dump is served on this (the main) thread, as is StopRpc,
        // so the source never outlives the client it names.
        OfferDumpSource(m_pVpnClient);
        if (!g_bNoRpcLoginNotify) {
            m_pVpnClient->SetLoginListener(&m_rpcService);
            m_pVpnClient->SetNetworkListener(&m_rpcService);
        }
        if (!g_bNoRpcEventNotify) {
            m_pVpnClient->SetEventListener(&m_rpcService);
            CRegionDomainMgr::Instance()->SetDomainListener(&m_rpcService);
        }
    }
    m_rpcServer.register_service(static_cast<int>(m_rpcServer.service_count()), &m_rpcService);
    m_rpcService.install();
    // Taken last, once the service is installed, because the lock tells others that RPC is ready.
    // A failure here does not stop the start-up.
    CreateRpcMutex();
    return true;
}

void ServiceMainRpc::AutoLogin()
{
    auto* client = dynamic_cast<VpnClientLinux*>(m_pVpnClient);
    Configure& c = Configure::instance();
    const std::string token = c.GetVPNToken();
    if (client && !IsShellUIExist() && g_bAutoLoginAsRpc && c.IsAutoLogin() && c.IsAutoRun() && !token.empty()) {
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

void ServiceMainRpc::StopRpc()
{
    // The server goes first: its service still holds the client's pointer, which is deleted below.
    m_rpcServer.stop();
    DestroyRpcMutex();
    if (m_pVpnClient) {
        WithdrawDumpSource(m_pVpnClient);
        if (CRegionDomainMgr::Instance()) CRegionDomainMgr::Instance()->SetDomainListener(nullptr);
        m_pVpnClient->Stop(true);
        m_pVpnClient->Cleanup();
        delete m_pVpnClient;
        m_pVpnClient = nullptr;
    }
}
