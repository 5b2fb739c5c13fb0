/*
 * Holds a machine code and a host name for the whole process and works out a code when none was
 * set. A set code wins, then the address from GetMachineMacAddress, then a random one. One mutex
 * guards both strings.
 */
#include "vpn/machine_code.h"

#include <cstdio>
#include <mutex>
#include <random>

#include "base/logger/flogger.h"
#include "vpn/vpn_public_func.h"

std::string MachineCode::m_strMachineCode;
std::string MachineCode::m_strHostName;

namespace {

std::mutex& code_mutex()
{
    static std::mutex m;
    return m;
}

std::string RandomAddress()
{
    uint8_t b[6] = {};
    if (!FillFromKernelRandom(b, sizeof b)) {
        std::random_device device;
        for (uint8_t& x : b) x = static_cast<uint8_t>(device());
    }
    b[0] = static_cast<uint8_t>((b[0] & 0xFC) | 0x02);  // locally administered, unicast
    // Six pairs of digits, five colons and the closing zero byte make 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
    return text;
}

}  // namespace

std::string MachineCode::GetMachineCode(const std::string&)
{
    {
        std::lock_guard<std::mutex> lock(code_mutex());
        if (!m_strMachineCode.empty()) return m_strMachineCode;
    }
    // The lock is already released here, so the address lookup does not hold up the setters.
    std::string mac;
    if (GetMachineMacAddress(mac)) return mac;
    // The static makes concurrent first callers share one draw. It is not stored in
    // m_strMachineCode, so a code set later still takes over.
    static const std::string drawn = [] {
        std::string a = RandomAddress();
        LOG_WARN("[MachineCode] the machine has no hardware address and no machine id, using %s for this run",
                 a.c_str());
        return a;
    }();
    return drawn;
}

void MachineCode::SetMachineCode(const std::string& code)
{
    std::lock_guard<std::mutex> lock(code_mutex());
    m_strMachineCode = code;
}

std::string MachineCode::GetHostName()
{
    std::lock_guard<std::mutex> lock(code_mutex());
    return m_strHostName;
}

void MachineCode::SetHostName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(code_mutex());
    m_strHostName = name;
}
