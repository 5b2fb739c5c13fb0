// The daemon's VPN client on Linux: the common client as it is; the service
// creates exactly one at start-up and deletes it at stop.
#pragma once

#include <string>

#include "core/client/vpn_client_common.h"

class VpnClientLinux : public VpnClientCommon {
public:
    explicit VpnClientLinux(const std::string& version, const VpnServices& services = VpnServices(),
                            VpnNetworkBase::DriverFactory driver_factory = VpnNetworkBase::DriverFactory());
    ~VpnClientLinux() override;
};
