// In-memory system information for tests: every answer is a public field.
#pragma once

#include <cerrno>
#include <cstdint>

#include "platform/sysinfo/sysinfo.h"

namespace zv::platform {

// The answers are read from the fields on each call, so a test can change one between two queries.
// Nothing locks, so threads must be kept apart by the test itself.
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
        // A non-zero `host_error` is handed back as the error number and `name` stays as the
        // caller left it.
        if (host_error) return host_error;
        name = host_name;
        return 0;
    }
    std::string MachineId() override { return machine_id; }
    std::string OsPrettyName() override { return pretty_name; }
    std::string OsVersionId() override { return version_id; }
    std::string SystemVendor() override { return sys_vendor; }
    int ProcessMemory(int64_t& resident, int64_t& virt) override
    {
        // Counted before the error check, so queries that are made to fail are counted as well.
        ++memory_queries;
        if (memory_error) return memory_error;
        resident = resident_bytes;
        virt = virtual_bytes;
        return 0;
    }

    // Starts without a value: the fake machine has no hardware address until a test sets one.
    std::optional<HardwareAddress> address;
    std::optional<UnameInfo> uname = UnameInfo{"Linux", "6.1.0-test"};
    std::string host_name = "fakehost";
    int host_error = 0;
    std::string machine_id;
    std::string pretty_name = "Debian GNU/Linux 12 (bookworm)";
    std::string version_id = "12";
    std::string sys_vendor;
    int64_t resident_bytes = 0;
    int64_t virtual_bytes = 0;
    int memory_error = 0;
    int memory_queries = 0;
    int address_queries = 0;
    int uname_calls = 0;
};

}  // namespace zv::platform
