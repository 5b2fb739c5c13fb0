// The Linux leaf of the daemon's start-up: the single-instance lock file, the
// log, the version text, the INI file and its globals, and the VPN client:
// made at start-up, logged in automatically (by the account and password
// given at start, else by the stored token with -A), stopped and deleted
// once the wait ends. Until the local RPC server exists nothing else drives
// the client.
#pragma once

#include "core/startup/service_main_base.h"

class ServiceMainLinux : public ServiceMainBase {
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
    bool InitConfig() override;
    void InitGlobal() override;
    int Startup() override;
    void AutoLogin() override;

    // The automatic login by stored token, when -A, the INI and a stored token allow it.
    void AutoLoginByToken();
    // Stops the client (forgetting the session), ends its reactors and deletes it.
    void StopClient();

    // The RPC-ready lock's path, in the same folder as the single-instance one.
    std::string RpcLockPath() const;

private:
    int m_nMutexFd = -1;
};
