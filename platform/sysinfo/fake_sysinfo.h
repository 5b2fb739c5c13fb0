// In-memory system information for tests: every answer is a public field.
#pragma once

#include <cerrno>

#include "platform/sysinfo/sysinfo.h"

namespace zv::platform {

class FakeSysInfo : public ISysInfo {
public:
    std::optional<HardwareAddress> PrimaryHardwareAddress() override
    {
        ++address_queries;
        return address;
    }
    std::optional<UnameInfo> Uname() override
    {
        ++uname_calls;
        return uname;
    }
    int HostName(std::string& name) override
    {
        if (host_error) return host_error;
        name = host_name;
        return 0;
    }
    std::string MachineId() override { return machine_id; }
    std::string OsPrettyName() override { return pretty_name; }

    std::optional<HardwareAddress> address;
    std::optional<UnameInfo> uname = UnameInfo{"Linux", "6.1.0-test"};
    std::string host_name = "fakehost";
    int host_error = 0;
    std::string machine_id;
    std::string pretty_name = "Debian GNU/Linux 12 (bookworm)";
    int address_queries = 0;
    int uname_calls = 0;
};

}  // namespace zv::platform
