// Records that the VPN core exchanges with the peer-to-peer transport and the
// P2P-information upload: the path a member's frames take, a member's P2P
// record, one server session's record, probe results and link listings.
// A new record starts with empty texts, zero numbers and false flags.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// How the last frame to a member left. Channel: 0 P2P link, 1 forward server of
// the P2P service, 2 relay server, 3 overlay link, 4 overlay forwarder.
// Protocol: 0 UDP, 1 TCP.
struct VpnForwardInfo {
    bool used = false;
    uint8_t channel = 0;
    uint8_t protocol = 0;

    bool operator==(const VpnForwardInfo&) const = default;
};

// A text written by one thread and read by others (the process-wide values of
// the P2P records).
class CSharedText {
public:
    void set(std::string text)
    {
        std::lock_guard<std::mutex> lock(m_);
        text_ = std::move(text);
    }
    std::string get() const
    {
        std::lock_guard<std::mutex> lock(m_);
        return text_;
    }

private:
    mutable std::mutex m_;
    std::string text_;
};

// The P2P record of one peer member.
struct VpnP2PInfo {
    std::string guid;
    std::string target;
    uint32_t targetid = 0;
    std::string targetos;
    std::string targetclientversion;
    std::string targetclienttype;
    bool udp_connected = false;
    bool udp_ipv6 = false;
    uint32_t targetnattype = 0;
    uint64_t timestamp = 0;  // Unix seconds when the record was built
    bool udp_reported4 = false;
    bool udp_reported6 = false;
    std::string event;  // "stun_p2p" or "check_tunnel_mode" in a queued copy
    VpnForwardInfo forward;
    bool tcp_connected = false;
    bool tcp_ipv6 = false;
    bool tcp_reported4 = false;
    bool tcp_reported6 = false;
    bool tcp_record = false;

    // Shared by every record of the process.
    static inline CSharedText m_strOSName;
    static inline CSharedText m_strVersion;
    static inline CSharedText m_strClientType;
    // Host part of the relay server, set by the network core when it connects.
    static inline CSharedText m_strServerIp;
    static inline CSharedText m_strMember;
    static inline std::atomic<uint32_t> m_nMemberId{0};
    static inline std::atomic<uint32_t> m_nNetworkId{0};
    // This client's NAT type, set from NAT detection.
    static inline std::atomic<uint32_t> m_nNatType{0};
};

// One session with a server, reported when it ends. Server type: 0 P2P forward
// server, 1 relay server. Times are Unix seconds.
struct VpnP2PServerConnectInfo {
    std::string guid;
    std::string member;
    uint32_t networkid = 0;
    uint32_t servertype = 0;
    std::string serverip;
    std::string protocol;  // "udp" or "tcp"
    uint64_t connect = 0;
    uint64_t disconnect = 0;
    uint32_t reason = 0;
};

// A probed line: its host text and one round-trip value (ms) per echo, -1
// where no reply came; the wall-clock second it was marked down (0 when not).
struct ProbeInfo {
    explicit ProbeInfo(size_t packet_count = 0) : rtt(packet_count, -1) {}
    ProbeInfo(std::string h, size_t packet_count) : host(std::move(h)), rtt(packet_count, -1) {}
    std::string host;
    std::vector<int> rtt;
    uint64_t timestamp = 0;

    // Integer mean of the replies; -1 when none came.
    int64_t GetAverageTick() const
    {
        int64_t sum = 0, n = 0;
        for (int v : rtt)
            if (v != -1) sum += v, ++n;
        return n ? sum / n : -1;
    }
};

// One P2P link for the state dump.
struct p2p_connection {
    uint32_t member_id = 0;
    std::string address;
    uint16_t port = 0;
};
