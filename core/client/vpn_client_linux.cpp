/*
 * Passes version, services and driver factory on to the common client and adds no behaviour
 * itself.
 */
#include "core/client/vpn_client_linux.h"

VpnClientLinux::VpnClientLinux(const std::string& version, const VpnServices& services,
                               VpnNetworkBase::DriverFactory driver_factory)
    : VpnClientCommon(version, services, std::move(driver_factory))
{
}

VpnClientLinux::~VpnClientLinux() = default;
