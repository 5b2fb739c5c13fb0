// The Linux leaf of the daemon's start-up: the single-instance lock file, the
// log, the version text and (once it exists) the VPN client.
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

    // The RPC-ready lock's path, in the same folder as the single-instance one.
    std::string RpcLockPath() const;

private:
    int m_nMutexFd = -1;
};
