// The Linux leaf of the daemon's start-up: the single-instance lock file, the
// log, the version text, the VPN client, the RPC-ready lock and the
// desktop-shell test. The RPC start-up itself (server, service, automatic
// login by stored token, stop order) is ServiceMainRpc's.
#pragma once

#include "core/startup/service_main_rpc.h"

class ServiceMainLinux : public ServiceMainRpc {
public:
    // Lock files live in g_strLockDir ("--lockdir", /tmp by default).
    static constexpr const char* kSingletonLockName = "vynvpnsvr_mutex";
    static constexpr const char* kRpcLockName = "vynvpnsvr_rpc_mutex";
    // Readable by the desktop application, writable by nobody else.
    static constexpr unsigned kLockFileMode = 0644;

    ServiceMainLinux();
    ~ServiceMainLinux() override;

    bool IsSingleton() override;
    bool InitLog() override;
    const char* GetVersion() override;
    VpnClientBase* CreateVpnClient() override;
    // By the account and password given at start, else by the stored token.
    void AutoLogin() override;
    // A write lock over the RPC-ready file, held until the process ends.
    bool CreateRpcMutex() override;
    void DestroyRpcMutex() override {}
    // Whether a desktop shell of this product runs: a process of an ordinary
    // user (not this daemon, not vynvpn-cli) whose executable name holds
    // "vynvpn" or "vynenterprise".
    bool IsShellUIExist() override;

    // The RPC-ready lock's path, in the same folder as the single-instance one.
    std::string RpcLockPath() const;

private:
    int m_nMutexFd = -1;
    int m_nRpcMutexFd = -1;
};
