/*
 * Supplies the client's identity and environment facts: machine code, platform and host names,
 * outbound IP addresses, GUIDs, the RPC check text and host/port parsing. The machine code
 * functions share one lookup that falls from a hardware address to a value derived from the
 * machine id, and differ in what they do when both are missing. Outbound addresses come from a
 * configured value, a replaceable probe or a connected UDP socket. The OS name and the IPv4
 * outbound address are cached behind their own locks, while the probe and its targets sit behind a
 * separate mutex.
 */
#include "vpn/vpn_public_func.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "base/base64.h"
#include "base/logger/flogger.h"
#include "base/md5.h"
#include "core/other/global.h"
#include "netbase/ipaddress.h"
#include "netbase/socketaddress.h"
#include "platform/sysinfo/sysinfo.h"

namespace {

// Must name the same six bytes as kDefault in the _MACADDR overload of GetMacAddress, so that both
// overloads report one fallback.
constexpr const char* kDefaultMac = "00:01:02:03:04:05";
// Doubles as the "not read yet" mark of the OS name cache, so a failed read is retried on the next
// call of GetOSName.
constexpr const char* kUnknownOS = "UnKnown";
constexpr uint16_t kProbePort = 1900;
// Mixed into the RPC check text; the RPC client holds the same value.
constexpr const char* kRpcCheckKey = "zv-rpc-event-check";

// The locks and caches here are function-local statics: each is built on first use, so a call made
// during another file's static initialisation still finds it ready.
CMutexLock& os_name_lock()
{
    static CMutexLock lock("os name");
    return lock;
}
std::string& os_name_cache()
{
    static std::string name = kUnknownOS;
    return name;
}

CMutexLock& output_ip_lock()
{
    static CMutexLock lock("output ip");
    return lock;
}
std::string& output_ip_cache()
{
    static std::string ip;
    return ip;
}
constexpr const char* kDefaultProbeTargetV4 = "8.8.8.8";
constexpr const char* kDefaultProbeTargetV6 = "2400:3200::1";

std::mutex& probe_mutex()
{
    static std::mutex m;
    return m;
}
VpnIPHelper::Probe& probe_override()
{
    static VpnIPHelper::Probe p;
    return p;
}
// Returns a reference into shared state, so callers hold probe_mutex() while they read or assign
// through it.
std::string& probe_target(bool v6)
{
    static std::string v4_target = kDefaultProbeTargetV4;
    static std::string v6_target = kDefaultProbeTargetV6;
    return v6 ? v6_target : v4_target;
}

// The local address toward the family's probe target, through the test probe when set.
bool probe_output_ip(bool v6, std::string& ip)
{
    VpnIPHelper::Probe probe;
    std::string target;
    {
        // Probe and target are copied as a pair and the mutex is released before the probe runs. A
        // slow probe therefore doesn't block the setters, and a probe may itself call them without
        // deadlocking on this mutex.
        std::lock_guard<std::mutex> g(probe_mutex());
        probe = probe_override();
        target = probe_target(v6);
    }
    if (probe) return probe(target.c_str(), ip);
    return v6 ? get_output_ipv6(target.c_str(), ip) : get_output_ip(target.c_str(), ip);
}

// Closes its descriptor on every path.
struct Socket {
    // A failed socket() leaves fd at -1; users test it before use, and the destructor then has
    // nothing to close.
    explicit Socket(int family) : fd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Socket()
    {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor twice, the second time perhaps hitting one that has
    // since been reused.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd;
};

std::string format_mac(const uint8_t* b, bool upper_dashes)
{
    // Six pairs of digits, five separators and the terminator: 12 + 5 + 1 = 18.
    char buf[18];
    std::snprintf(buf, sizeof buf,
                  upper_dashes ? "%02X-%02X-%02X-%02X-%02X-%02X" : "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5]);
    return buf;
}

// The bytes of the machine code; false when only the fixed default is left.
bool machine_code(uint8_t out[6])
{
    // Tries the primary hardware address first, then an address derived from the machine id. On
    // false, `out` has not been written, so callers must not read it.
    auto& info = zv::platform::SysInfo();
    if (auto hw = info.PrimaryHardwareAddress()) {
        std::memcpy(out, hw->data(), 6);
        LOG_DEBUG("[GetMacAddress] This system's built-in MAC address is %02x:%02x:%02x:%02x:%02x:%02x.\n", out[0],
                  out[1], out[2], out[3], out[4], out[5]);
        return true;
    }
    std::string id = info.MachineId();
    if (id.empty()) {
        LOG_WARN("[GetMacAddress] no hardware address and no machine id, using %s", kDefaultMac);
        return false;
    }
    auto derived = zv::platform::DeriveHardwareAddress(id);
    std::memcpy(out, derived.data(), 6);
    LOG_WARN("[GetMacAddress] no hardware address found, using %02x:%02x:%02x:%02x:%02x:%02x derived from the machine id",
             out[0], out[1], out[2], out[3], out[4], out[5]);
    return true;
}

}  // namespace

_MACADDR::_MACADDR(const char* text)
{
    if (!text) return;
    // The leading hexadecimal digits of a group; anything else ends the number.
    auto value = [](const char* g, size_t n) {
        unsigned v = 0;
        for (size_t i = 0; i < n; ++i) {
            const char c = g[i];
            unsigned d;
            if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
            else break;
            v = v * 16 + d;
        }
        return static_cast<uint8_t>(v);
    };
    // Parses up to six groups of at most two characters. With "0A-1B", '0' and 'A' are held, '-'
    // closes the group as 0x0A, and the terminator closes "1B" as 0x1B before the loop breaks.
    // Bytes after the last group are not written here.
    char group[2] = {};
    size_t held = 0;
    size_t filled = 0;
    for (const char* p = text; filled < sizeof b; ++p) {
        const char c = *p;
        // Two characters already held: this one closes the group and is dropped.
        const bool closes = c == '\0' || c == '-' || held == 2;
        if (!closes) {
            group[held++] = c;
            continue;
        }
        // Stored before the terminator test below, so the last group isn't lost; an empty text
        // still writes b[0] = 0.
        b[filled++] = value(group, held);
        held = 0;
        if (c == '\0') break;
    }
}

std::string _MACADDR::to_string() const { return format_mac(b, true); }

void bin2hex(const unsigned char* data, unsigned long len, char* out, unsigned long out_len, int upper)
{
    if (!data || !out) return;
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Only whole digit pairs that fit are written, and no terminator is added. For 16 bytes and
    // out_len 33, 33 / 2 = 16 gives 32 digits and leaves out[32] to the caller.
    const unsigned long n = len < out_len / 2 ? len : out_len / 2;
    for (unsigned long i = 0; i < n; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0x0F];
    }
}

int GetPlatformType() { return EPLATFORM_MAC; }

std::string GetPlatformType(int type)
{
    switch (type) {
    case EPLATFORM_OPENWRT: return "openwrt";
    case EPLATFORM_WINDOWS: return "windows";
    case EPLATFORM_LINUX: return "linux";
    case EPLATFORM_ANDROID: return "android";
    case EPLATFORM_IOS: return "ios";
    case EPLATFORM_MAC: return "mac";
    default: return "";
    }
}

int GetLocalEClientType() { return ECLIENT_ENTERPRISE; }

std::string GetClientType(int type)
{
    switch (type) {
    case ECLIENT_PERSONAL: return "personal";
    case ECLIENT_ENTERPRISE: return "enterprise";
    case ECLIENT_BOX: return "box";
    default: return "";
    }
}

std::string GetLocalClientType() { return GetClientType(GetLocalEClientType()); }

std::string GetSimpleOSName() { return "mac"; }

std::string GetFullVersion() { return zv::platform::SysInfo().OsPrettyName(); }

std::string GetManufacturer() { return ""; }

std::string GetOSName()
{
    CAutoLock lock(os_name_lock());
    std::string& cache = os_name_cache();
    if (cache == kUnknownOS) {
        // When Uname gives nothing, the cache keeps its initial text and that text is returned.
        if (auto u = zv::platform::SysInfo().Uname()) cache = u->sysname + " " + u->release;
    }
    return cache;
}

std::string GetHostName()
{
    std::string name;
    int err = zv::platform::SysInfo().HostName(name);
    if (err != 0) {
        LOG_ERROR("[VpnPublicFunc] GetHostName Error Code=%d", err);
        return "";
    }
    LOG_INFO("[VpnPublicFunc] GetHostName OK %s", name.c_str());
    return name;
}

bool GetMacAddress(std::string& mac)
{
    uint8_t b[6];
    // `b` is read only when machine_code filled it. The fallback also returns true, so a caller
    // that must tell a real code from the default uses GetMachineMacAddress.
    mac = machine_code(b) ? format_mac(b, false) : kDefaultMac;
    return true;
}

bool GetMacAddress(_MACADDR& mac)
{
    static constexpr uint8_t kDefault[6] = {0, 1, 2, 3, 4, 5};
    if (!machine_code(mac.b)) std::memcpy(mac.b, kDefault, 6);
    return true;
}

bool GetMachineMacAddress(std::string& mac)
{
    uint8_t b[6];
    // Unlike GetMacAddress, reports the missing machine code and leaves `mac` as it was.
    if (!machine_code(b)) return false;
    mac = format_mac(b, false);
    return true;
}

bool is_ip_address(int family, const char* text)
{
    // Other families are refused here, so inet_pton sees only the two that in6_addr's 16 bytes can
    // hold.
    if (!text || (family != AF_INET && family != AF_INET6)) return false;
    unsigned char buf[sizeof(in6_addr)];
    return ::inet_pton(family, text, buf) == 1;
}

bool get_output_ip(const char* destination, std::string& ip)
{
    if (!destination) return false;
    in_addr dst{};
    if (::inet_pton(AF_INET, destination, &dst) != 1 || dst.s_addr == INADDR_NONE) return false;
    Socket s(AF_INET);
    if (s.fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kProbePort);
    to.sin_addr = dst;
    // Connecting a UDP socket sends no packet. It makes the kernel choose a route and bind the
    // matching local address, which getsockname then reads; with no route to the destination the
    // call fails.
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(s.fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return false;
    char text[INET_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return false;
    ip = text;
    return true;
}

bool get_output_ipv6(const char* destination, std::string& ip)
{
    if (!destination) return false;
    talk_base::SocketAddress to(destination, kProbePort);
    sockaddr_storage storage{};
    int len = to.ToSockAddrStorage(&storage);
    Socket s(AF_INET6);
    // The family is checked as well as the length because an IPv4 destination would also give a
    // filled storage, which doesn't suit the IPv6 socket.
    if (len <= 0 || storage.ss_family != AF_INET6 || s.fd < 0 ||
        ::connect(s.fd, reinterpret_cast<sockaddr*>(&storage), static_cast<socklen_t>(len)) != 0) {
        LOG_ERROR("[tesknethelper] get_output_ipv6 connect fail");
        return false;
    }
    sockaddr_storage local{};
    socklen_t llen = sizeof local;
    if (::getsockname(s.fd, reinterpret_cast<sockaddr*>(&local), &llen) != 0) {
        LOG_ERROR("[tesknethelper] get_output_ipv6 getsockname fail");
        return false;
    }
    char text[INET6_ADDRSTRLEN];
    if (!talk_base::ConvertInetNtop(&local, text, sizeof text)) {
        LOG_ERROR("[tesknethelper] get_output_ipv6 ConvertInetNtop fail");
        return false;
    }
    ip = text;
    return true;
}

std::string VpnIPHelper::GetOutputIP()
{
    // The configured address wins over the cache and is never copied into it.
    if (!g_strOutputIP.empty()) return g_strOutputIP;
    CAutoLock lock(output_ip_lock());
    std::string& cache = output_ip_cache();
    // The lock is held across the probe, so concurrent first callers share one result. A failed
    // probe returns before the cache is set, and the next call tries again. After a success the
    // address stays until ClearOutputIP, even if the targets or the probe change.
    if (cache.empty()) {
        std::string ip;
        if (!probe_output_ip(false, ip)) {
            LOG_ERROR("[SaaSHelper] get output ip failed");
            return "";
        }
        cache = ip;
    }
    return cache;
}

void VpnIPHelper::ClearOutputIP()
{
    CAutoLock lock(output_ip_lock());
    output_ip_cache().clear();
}

std::string VpnIPHelper::ProbeTargetV4()
{
    std::lock_guard<std::mutex> g(probe_mutex());
    return probe_target(false);
}

std::string VpnIPHelper::ProbeTargetV6()
{
    std::lock_guard<std::mutex> g(probe_mutex());
    return probe_target(true);
}

void VpnIPHelper::SetProbeTargets(const std::string& v4, const std::string& v6)
{
    std::lock_guard<std::mutex> g(probe_mutex());
    // An empty text restores that family's default. The texts aren't checked here; one that
    // get_output_ip can't parse shows up later as a failed probe.
    probe_target(false) = v4.empty() ? kDefaultProbeTargetV4 : v4;
    probe_target(true) = v6.empty() ? kDefaultProbeTargetV6 : v6;
}

// The configured outbound address stands for the probe here as in
// GetOutputIP: on a machine whose routes do not reach the probe target it is
// the only way to name the address.
bool VpnIPHelper::FindOutputIP(std::string& ip)
{
    if (!g_strOutputIP.empty()) {
        ip = g_strOutputIP;
        return true;
    }
    // Probes afresh on each call, neither reading nor filling the cache of GetOutputIP.
    return probe_output_ip(false, ip);
}

// The configured outbound address is not consulted for IPv6.
bool VpnIPHelper::FindOutputIPv6(std::string& ip) { return probe_output_ip(true, ip); }

void VpnIPHelper::SetProbe(Probe probe)
{
    std::lock_guard<std::mutex> g(probe_mutex());
    // An empty probe brings back the socket-based lookup, since probe_output_ip tests it before
    // calling.
    probe_override() = std::move(probe);
}

bool FillFromKernelRandom(void* out, size_t n)
{
    auto* p = static_cast<uint8_t*>(out);
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from `got`. On false the buffer may be partly filled.
    while (got < n) {
        ssize_t r = ::getrandom(p + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

std::string CreateGuid()
{
    uint8_t u[16];
    if (!FillFromKernelRandom(u, sizeof u)) {
        // Without the kernel's generator there is no good randomness to be had;
        // the C library's keeps the text well-formed at least.
        for (uint8_t& b : u) b = static_cast<uint8_t>(std::rand());
    }
    u[6] = static_cast<uint8_t>((u[6] & 0x0F) | 0x40);  // version 4: random
    u[8] = static_cast<uint8_t>((u[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // The first two groups are assembled low byte first: bytes 01 02 03 04 print as 04030201. u[3]
    // is widened to unsigned before the shift, as a value of 0x80 or more would otherwise reach
    // the sign bit of an int.
    uint32_t d1 = u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24);
    unsigned d2 = u[4] | (u[5] << 8);
    unsigned d3 = u[6] | (u[7] << 8);
    // 32 digits, four dashes and the terminator make 37.
    char buf[37];
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", d1, d2, d3, u[8], u[9], u[10],
                  u[11], u[12], u[13], u[14], u[15]);
    return buf;
}

std::string GetRpcCheck(uint64_t unix_seconds)
{
    // The seconds are appended in decimal, so both sides must use the same second to get the same
    // text.
    std::string text = std::string(kRpcCheckKey) + std::to_string(unix_seconds);
    md5_state_t st;
    md5_byte_t digest[16];
    md5_init_(&st);
    md5_append(&st, reinterpret_cast<const md5_byte_t*>(text.data()), static_cast<int>(text.size()));
    md5_finish_(&st, digest);
    // Six of the 16 digest bytes are kept; being a multiple of three, they encode to exactly eight
    // Base64 characters without padding.
    return Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), 6));
}

std::string DecodeVpnToken(const std::string& token) { return token; }

bool GetHostPort(const char* text, std::string& host, uint16_t& port)
{
    // On false, here or for an unclosed bracket, `host` and `port` are left untouched.
    if (!text || !*text) return false;
    std::string s(text);
    if (s[0] == '[') {
        size_t close = s.find(']');
        if (close == std::string::npos) return false;  // an unterminated literal names no host
        host = s.substr(1, close - 1);
        // The search starts after the bracket, so the colons of the address aren't taken for the
        // port separator: "[::1]:80" gives host "::1" and port 80, while "[::1]" gives port 0.
        size_t colon = s.find(':', close + 1);
        port = colon == std::string::npos ? 0 : static_cast<uint16_t>(std::atoi(s.c_str() + colon + 1));
        return true;
    }
    size_t colon = s.rfind(':');
    if (colon == std::string::npos) {
        host = s;
        // Port 0 tells the caller that the text named none.
        port = 0;
    } else {
        host = s.substr(0, colon);
        port = static_cast<uint16_t>(std::atoi(s.c_str() + colon + 1));
    }
    return true;
}
