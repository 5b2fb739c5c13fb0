// What the machine says about itself: the primary hardware address, the kernel's
// name and release, the host name, the machine id, the distribution's name and
// version, the machine's maker and the process's memory use.
// One narrow interface, the Linux implementation and an in-memory fake.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::platform {

using HardwareAddress = std::array<uint8_t, 6>;

struct UnameInfo {
    std::string sysname;
    std::string release;
};

class ISysInfo {
public:
    virtual ~ISysInfo() = default;
    // The hardware address of the interface that carries the default route,
    // else of the Ethernet interface with the lowest index; none when neither
    // has a usable (non-zero) address.
    virtual std::optional<HardwareAddress> PrimaryHardwareAddress() = 0;
    virtual std::optional<UnameInfo> Uname() = 0;
    // 0 and the name, or the system error number.
    virtual int HostName(std::string& name) = 0;
    // The 32 hexadecimal digits of the machine id; empty when there is none.
    virtual std::string MachineId() = 0;
    // The distribution's PRETTY_NAME; empty when unknown.
    virtual std::string OsPrettyName() = 0;
    // The distribution's VERSION_ID ("12"); empty when unknown.
    virtual std::string OsVersionId() { return {}; }
    // The machine's maker as its firmware names it (DMI sys_vendor); empty
    // when unknown.
    virtual std::string SystemVendor() { return {}; }
    // This process's resident and virtual size in bytes: 0, or the system
    // error number with the outputs untouched.
    virtual int ProcessMemory(int64_t& resident_bytes, int64_t& virtual_bytes) = 0;
};

// The process's provider: the machine's own unless a test installed another.
ISysInfo& SysInfo();
// Installs `info` (not owned) for the process; null restores the machine's.
void SetSysInfo(ISysInfo* info);

// A stable, locally administered unicast address derived from a machine id, for
// machines without any hardware address. The id itself cannot be read back.
HardwareAddress DeriveHardwareAddress(std::string_view machine_id);

}  // namespace zv::platform
