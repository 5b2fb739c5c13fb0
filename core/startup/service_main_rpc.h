// The start-up step of the daemon frame with the local RPC: start the RPC
// server, create the VPN client and wire its listeners to the RPC service,
// install the service, take the RPC-ready lock, log in automatically, wait,
// then stop the server and the client in that order. It also reads the INI
// file and the globals that come from it.
#pragma once

#include <string>

#include "core/startup/service_main_base.h"
#include "core/startup/vpn_client_rpc_service.h"
#include "simple-rpc/rpc_server.h"

class ServiceMainRpc : public ServiceMainBase {
public:
    static constexpr const char* kRpcHost = "127.0.0.1";

    ServiceMainRpc() = default;
    ~ServiceMainRpc() override;

    int Startup() override;
    bool InitConfig() override;
    void InitGlobal() override;
    // The automatic login by stored token, when -A, the INI and a stored
    // token allow it and no desktop shell runs.
    void AutoLogin() override;

    virtual bool CreateRpcMutex() = 0;
    virtual void DestroyRpcMutex() = 0;
    virtual bool StartRpc();
    virtual void StopRpc();
    virtual bool IsShellUIExist() { return false; }

    VPNClientRpcService& RpcService() { return m_rpcService; }
    rpc::server_default& RpcServer() { return m_rpcServer; }

    // The ports StartRpc listens on (tests of the frame use free ones).
    void SetRpcPorts(int call_port, int queue_port)
    {
        m_nCallPort = call_port;
        m_nQueuePort = queue_port;
    }

protected:
    std::string m_strRpcMutexPath;

private:
    // The service outlives the server, which holds it until it stops.
    VPNClientRpcService m_rpcService;
    rpc::server_default m_rpcServer;
    int m_nCallPort = rpc::kCallPort;
    int m_nQueuePort = rpc::kQueuePort;
};
