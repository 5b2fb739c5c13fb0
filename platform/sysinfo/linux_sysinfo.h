// The Linux side of the system-information layer: routes from procfs, interface
// addresses from sysfs, the machine id and os-release from /etc.
#pragma once

#include <string>

#include "platform/sysinfo/sysinfo.h"

namespace zv::platform {

class LinuxSysInfo : public ISysInfo {
public:
    // `root` prefixes every file read, so tests can hand in a prepared tree.
    explicit LinuxSysInfo(std::string root = "/");

    std::optional<HardwareAddress> PrimaryHardwareAddress() override;
    std::optional<UnameInfo> Uname() override;
    int HostName(std::string& name) override;
    std::string MachineId() override;
    std::string OsPrettyName() override;
    std::string OsVersionId() override;
    // From sys/class/dmi/id/sys_vendor.
    std::string SystemVendor() override;
    // From proc/self/statm (sizes in pages).
    int ProcessMemory(int64_t& resident_bytes, int64_t& virtual_bytes) override;

    // The interface of the best default route (IPv4 first, then IPv6); empty for none.
    std::string DefaultRouteInterface();

private:
    std::string path(const std::string& rel) const { return root_ + rel; }
    std::optional<HardwareAddress> InterfaceAddress(const std::string& ifname);
    std::string OsReleaseValue(const std::string& key);
    std::optional<HardwareAddress> LowestIndexEthernet();

    std::string root_;
};

}  // namespace zv::platform
