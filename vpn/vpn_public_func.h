// Who and where this daemon is: platform and client-type codes, the OS name,
// host name and machine code (MAC address) for login requests and member
// records, the local address toward the internet, GUIDs, the RPC event check
// text and the splitting of "host:port" texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/lock.h"

enum EPlatform_Type : int {
    EPLATFORM_OPENWRT = 0,
    EPLATFORM_WINDOWS = 1,
    EPLATFORM_LINUX = 2,
    EPLATFORM_ANDROID = 3,
    EPLATFORM_IOS = 4,
    EPLATFORM_MAC = 5,
};

enum EClient_Type : int {
    ECLIENT_PERSONAL = 1,
    ECLIENT_ENTERPRISE = 2,
    ECLIENT_BOX = 3,
};

struct _MACADDR {
    uint8_t b[6] = {};

    _MACADDR() = default;
    // Reads up to six hexadecimal groups of at most two digits. A group ends at
    // '-', or after two characters at the next character, which is dropped (so
    // "AA-BB-CC-DD-EE-FF" and "AA:BB:CC:DD:EE:FF" agree, and "A-B-C-D-E-F" is
    // 0A-0B-0C-0D-0E-0F); bytes without a group stay 0. A null text gives zeros.
    explicit _MACADDR(const char* text);

    // "%02X-%02X-%02X-%02X-%02X-%02X".
    std::string to_string() const;

    bool operator==(const _MACADDR& o) const = default;
    // The all-zero address: what a member without a known MAC carries.
    bool is_zero() const { return (b[0] | b[1] | b[2] | b[3] | b[4] | b[5]) == 0; }
};

// True for the broadcast address FF-FF-FF-FF-FF-FF (six bytes at mac).
inline bool IsBroadcastMac(const uint8_t* mac)
{
    for (int i = 0; i < 6; ++i)
        if (mac[i] != 0xFF) return false;
    return true;
}

template <>
struct std::hash<_MACADDR> {
    size_t operator()(const _MACADDR& m) const noexcept
    {
        uint64_t v = 0;
        for (uint8_t byte : m.b) v = (v << 8) | byte;
        // Members' MACs often differ only in their last bytes; mix them into the high bits too.
        v *= 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(v ^ (v >> 29));
    }
};

// Two hexadecimal characters per byte, high nibble first, for
// min(len, out_len / 2) bytes; upper-case digits when `upper` is not 0. No
// terminating zero is written.
void bin2hex(const unsigned char* data, unsigned long len, char* out, unsigned long out_len, int upper);

int GetPlatformType();
std::string GetPlatformType(int type);
int GetLocalEClientType();
std::string GetClientType(int type);
std::string GetLocalClientType();
std::string GetSimpleOSName();
// The distribution's name and version ("Debian GNU/Linux 12 (bookworm)"); empty when unknown.
std::string GetFullVersion();
std::string GetManufacturer();
// uname's system name and release joined by a space, or "UnKnown".
std::string GetOSName();
std::string GetHostName();

// The machine code as "%02x:%02x:%02x:%02x:%02x:%02x": the primary interface's
// hardware address, else one derived from the machine id, else
// "00:01:02:03:04:05". Always true.
bool GetMacAddress(std::string& mac);
// The same address as bytes.
bool GetMacAddress(_MACADDR& mac);
// The hardware address or the one derived from the machine id, as the text
// above; false (and `mac` untouched) when the machine offers neither, where
// GetMacAddress would answer its fixed default.
bool GetMachineMacAddress(std::string& mac);

bool is_ip_address(int family, const char* text);
// The local address a datagram toward `destination` would leave from; nothing is sent.
bool get_output_ip(const char* destination, std::string& ip);
bool get_output_ipv6(const char* destination, std::string& ip);

class VpnIPHelper {
public:
    // Where the local address toward the internet is looked for, per family:
    // only a route lookup, nothing is sent there. Defaults "8.8.8.8" and
    // "2400:3200::1"; an empty text restores the default.
    static std::string ProbeTargetV4();
    static std::string ProbeTargetV6();
    static void SetProbeTargets(const std::string& v4, const std::string& v6);

    // The local address toward the probe target of the family, found now
    // (through the test probe when one is set), without cache or option.
    static bool FindOutputIP(std::string& ip);
    static bool FindOutputIPv6(std::string& ip);

    // The "outputip" option when set, else the cached local IPv4 address toward
    // the internet (found again after ClearOutputIP), or the empty text.
    static std::string GetOutputIP();
    static void ClearOutputIP();

    // How the address is found; tests replace it. It is handed the probe
    // target of the family asked for. An empty function restores
    // get_output_ip and get_output_ipv6.
    using Probe = std::function<bool(const char* destination, std::string& ip)>;
    static void SetProbe(Probe probe);
};

// Fills `n` bytes from the kernel's random generator, retrying interrupted
// calls. False (with errno set, `out` partly filled) when the generator fails.
bool FillFromKernelRandom(void* out, size_t n);
std::string CreateGuid();
// The "rpc_check" text of RPC events for a Unix time in seconds.
std::string GetRpcCheck(uint64_t unix_seconds);
std::string DecodeVpnToken(const std::string& token);
bool GetHostPort(const char* text, std::string& host, uint16_t& port);
