/*
 * Runs the connection and address checks and writes their reports. The Dump functions do the
 * probing and answer with small integer codes; the VpnDumpSteps methods turn those codes into text
 * and a success flag. Both server checks resolve the host first and connect only to the IPv4
 * address found, over TCP or through a short-lived DumpUDPClient. Both conflict checks pass each
 * address and mask to DumpIPConflict, which compares them with the host's own networks. The
 * connect reports replace the result's description, while the conflict reports are added to it.
 */
#include "core/dump/vpn_dump.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/logger/flogger.h"
#include "netbase/resolve/o_dnscache.h"
#include "platform/route/route_system.h"
#include "vpn/vpn_public_func.h"

namespace {

// Longer than the 10 s of looks below, so the looks decide when a probe is given up.
constexpr int kUdpConnectTimeoutMs = 90000;
constexpr int kUdpLooks = 20;
constexpr auto kUdpLookEvery = std::chrono::milliseconds(500);

// Closes its descriptor on every path.
struct Fd {
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor a second time, so copying is ruled out.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int fd;
};

// A dotted mask as its prefix length; -1 for a text that is not one or a
// mask whose bits are not contiguous.
int MaskPrefix(const std::string& text)
{
    const std::optional<uint32_t> mask = zv::platform::ParseIpv4(text);
    if (!mask) return -1;
    // In host order the mask's first bit is the top bit, which lets the loop count leading ones
    // from the left. Its bound of 32 also keeps the shift within the type's width.
    const uint32_t host_order = ntohl(*mask);
    int prefix = 0;
    while (prefix < 32 && (host_order & (0x80000000u >> prefix))) ++prefix;
    return zv::platform::PrefixMask(prefix) == *mask ? prefix : -1;
}

std::string NetText(uint32_t network, int prefix)
{
    return zv::platform::Ipv4Text(network & zv::platform::PrefixMask(prefix)) + "/" +
           zv::platform::Ipv4Text(zv::platform::PrefixMask(prefix));
}

// The first lines of both server checks; «ip» in `ip` when the name resolved.
bool ResolveLines(const std::string& first_line, const std::string& host, std::string& report, std::string& ip)
{
    const bool resolved = DumpDns(host, ip) == 0;
    report = first_line + host + "\n";
    report += "正在检测服务器...\n";
    if (!resolved) report += "解析DNS失败\n";
    return resolved;
}

// Success ends with a blank line, failure does not. Only the flag is set in `result`; the caller
// stores the report.
void ConnectLines(bool connected, const std::string& ip, DUMP_RESULT& result, std::string& report)
{
    if (connected)
        report += "成功连接服务器：" + ip + "\n\n";
    else
        report += "连接服务器失败：" + ip + "\n";
    result.success = connected;
}

}  // namespace

int DumpDns(const std::string& host, std::string& address)
{
    hostent* h = thread_dns_resolver::o_gethostbyname(host.c_str());
    // An answer of another address family counts as no address.
    if (!h || h->h_addrtype != AF_INET || !h->h_addr_list) return 1;
    for (char** a = h->h_addr_list; *a; ++a) {
        char text[INET_ADDRSTRLEN] = {};
        if (!::inet_ntop(AF_INET, *a, text, sizeof text)) continue;
        // Written only on success, so a failed lookup leaves the caller's text as it was.
        address = text;
        return 0;
    }
    return 1;
}

int DumpTCPConnect(const std::string& address, uint16_t port, int timeout_ms)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return 3;
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.fd < 0) return 2;
    // The socket is non-blocking, so the usual result is EINPROGRESS and the wait happens in poll,
    // where it can be limited.
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return 0;
    if (errno != EINPROGRESS) return 3;
    // The system's own time-out is about two minutes, far too long for a
    // caller that waits on the RPC thread.
    pollfd p{s.fd, POLLOUT, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeout_ms);
    } while (rc < 0 && errno == EINTR);
    // Zero means that the time ran out, a negative value that poll itself failed.
    if (rc <= 0) return 3;
    int error = 0;
    socklen_t len = sizeof error;
    // A refused connect also wakes poll, so only SO_ERROR tells whether the connection was made.
    if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return 3;
    return 0;
}

int DumpUDPConnect(const std::string& address, uint16_t port)
{
    DumpUDPClient client;
    if (!client.Connect(talk_base::SocketAddress(address, port))) return 3;
    for (int look = 0; look < kUdpLooks; ++look) {
        // Sleeps before each look, so even an immediate connection takes about 500 ms to be
        // reported.
        std::this_thread::sleep_for(kUdpLookEvery);
        if (client.connected()) return 0;
    }
    return 3;
}

int DumpIPConflict(const std::string& address, const std::string& netmask, std::string* network, std::string* local)
{
    const std::optional<uint32_t> ip = zv::platform::ParseIpv4(address);
    const int prefix = MaskPrefix(netmask);
    // Unusable texts give 0, as does a failure to read the host's networks below, so 0 does not
    // prove that the networks were compared.
    if (!ip || prefix < 0) return 0;
    const std::string net = NetText(*ip, prefix);
    LOG_DEBUG("[dump] check conflict ip(%s) mask(%s) net(%s)", address.c_str(), netmask.c_str(),
              zv::platform::Ipv4Text(*ip & zv::platform::PrefixMask(prefix)).c_str());
    zv::platform::HostIpv4Networks host;
    if (zv::platform::RouteSystem().HostNetworks(host) != 0) return 0;
    for (const zv::platform::HostIpv4Address& a : host.addresses) {
        // The first overlapping host network ends the search, and the output texts are written
        // only then.
        if (!zv::platform::NetworksOverlap(*ip, prefix, a.address, a.prefix)) continue;
        if (network) *network = net;
        if (local) *local = NetText(a.address, a.prefix);
        return 1;
    }
    return 0;
}

// ---- DumpUDPClient ------------------------------------------------------------------------------

DumpUDPClient::~DumpUDPClient()
{
    // `m_key` is filled in by a successful SendConnectMsg, so there is nothing to disconnect
    // without one.
    if (m_sent) Disconnect(m_key);
    Close();
}

bool DumpUDPClient::Connect(const talk_base::SocketAddress& peer)
{
    std::string local;
    // Port 0 leaves the choice of a free local port to the system.
    talk_base::SocketAddress bind_at("0.0.0.0", 0);
    if (get_output_ip(peer.ipaddr().ToString().c_str(), local)) bind_at = talk_base::SocketAddress(local, 0);
    uint16_t port = 0;
    if (Open(port, bind_at) != 0) return false;
    m_sent = SendConnectMsg(peer, std::string(), &m_key, nullptr, 0, kUdpConnectTimeoutMs) == 0;
    // True means only that the request was sent; whether the peer answered shows later in
    // connected().
    return m_sent;
}

void DumpUDPClient::OnConnectOK(CSockItem*, int)
{
    LOG_INFO("[dump_udp_client] OnConnectOK");
    m_connected = true;
}

void DumpUDPClient::OnDisconnect(CSockItem*, int)
{
    LOG_INFO("[dump_udp_client] OnDisconnect");
    // Clears the flag again, so a look sees the present state and not that a connection once
    // existed.
    m_connected = false;
}

// ---- the steps ----------------------------------------------------------------------------------

void VpnDumpSteps::DumpWrapTCPConnect(const std::string& host, uint16_t port, int server_type, DUMP_RESULT& result,
                                      bool)
{
    // `ip` is filled only when the name resolves, and the connect runs only in that case. Any
    // `server_type` other than 0 is labelled VPN.
    std::string report, ip;
    const std::string first = std::string("正在解析") + (server_type == 0 ? "API" : "VPN") + "服务器域名：";
    if (ResolveLines(first, host, report, ip))
        ConnectLines(DumpTCPConnect(ip, port) == 0, ip, result, report);
    else
        result.success = false;
    result.description = report;
}

void VpnDumpSteps::DumpWrapUDPConnect(const std::string& host, uint16_t port, DUMP_RESULT& result, bool)
{
    std::string report, ip;
    if (ResolveLines("正在解析转发服务器域名", host, report, ip))
        ConnectLines(DumpUDPConnect(ip, port) == 0, ip, result, report);
    else
        result.success = false;
    result.description = report;
}

void VpnDumpSteps::DumpWrapMbrIPConflict(const std::list<VPNGroupMember>& members, DUMP_RESULT& result, bool)
{
    std::string report = "正在检测当前VPN网络里的成员IP网络段\n";
    // Starts as true and is cleared by the first conflict; the loop still goes on, so every
    // conflicting member gets a line.
    result.success = true;
    for (const VPNGroupMember& m : members) {
        // A member without a LAN address or mask has nothing to compare and does not count as a
        // conflict.
        if (m.lan_ip.empty() || m.lan_mask.empty()) continue;
        std::string network, local;
        if (DumpIPConflict(m.lan_ip, m.lan_mask, &network, &local) != 1) continue;
        report += m.name + " " + network + " 与本地网络 " + local + " 冲突\n";
        result.success = false;
    }
    if (result.success) report += "网络成员IP无冲突\n";
    report += "\n";
    // Appended, so earlier text in the result is kept; the blank line above separates this report
    // from the next.
    result.description += report;
}

// Works like the member check, but without a heading line or a closing blank line.
void VpnDumpSteps::DumpWrapBypassIPConflict(const std::vector<BYPASS_ROUTE>& routes, DUMP_RESULT& result, bool)
{
    std::string report;
    result.success = true;
    for (const BYPASS_ROUTE& r : routes) {
        if (r.target.empty() || r.netmask.empty()) continue;
        std::string network, local;
        if (DumpIPConflict(r.target, r.netmask, &network, &local) != 1) continue;
        report += "旁路 " + network + " 与本地网络 " + local + " 冲突\n";
        result.success = false;
    }
    if (result.success) report += "旁路与本地IP不存在冲突\n";
    result.description += report;
}

VpnDumpSteps& VpnDumpSteps::Instance()
{
    // Built on the first call; the language makes that initialization safe when several threads
    // arrive at once.
    static VpnDumpSteps steps;
    return steps;
}
