// Records of the joined network's members and net groups as the relay server
// lists them, with the runtime state the network core keeps per member, and
// the listener that hears every change of the member tables.
// A record starts with the values noted beside each field.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "vpn/vpn_public_func.h"

class link_diagnosis;

// How a member is reached now.
enum EConnectType : int32_t {
    ECONNECT_TCP_FORWARD = 0,
    ECONNECT_P2P = 1,
    ECONNECT_P2P_FORWARD = 2,
    ECONNECT_P2P_TCP = 3,
    ECONNECT_TCP_P2P = 4,
    ECONNECT_DIRERIZ = 5,
    ECONNECT_DIRERIZ_FORWARD = 6,
};

// A member's NAT as NAT detection classifies it; the relay server may send any 32-bit value.
enum nat_type_t : uint32_t {
    NAT_TYPE_UNKNOWN = 0,
    NAT_TYPE_NO_NAT = 1,
    NAT_TYPE_FULL_CONE = 2,
    NAT_TYPE_ADDR_RESTRICTED_CONE = 3,
    NAT_TYPE_PORT_RESTRICTED_CONE = 4,
    NAT_TYPE_SYMMETRIC = 5,
    NAT_TYPE_SYMMETRIC_UPNP = 6,
};

struct MbrTraffic {
    MbrTraffic();

    int64_t recv_bytes = 0;
    int64_t sent_bytes = 0;
    int64_t recv_packets = 0;
    int64_t sent_packets = 0;
    int32_t scale = 1;
    // Wall-clock time of creation, twice (microseconds part first, then seconds).
    int64_t create_usec = 0;
    int64_t create_sec = 0;
    int64_t mark_usec = 0;
    int64_t mark_sec = 0;
};

// A member as the relay server lists it.
struct VPNGroupMember {
    uint32_t id = 0;
    _MACADDR mac;
    std::string sn;
    std::string dev_type;
    std::string type;
    std::string name;
    std::string ip;
    std::string lan_ip;
    std::string lan_mask;
    std::string version;
    bool online = false;
    EConnectType connect_type = ECONNECT_TCP_FORWARD;
    nat_type_t nat = NAT_TYPE_UNKNOWN;
    int32_t vgrpid = 0;
    uint8_t platform_type = 0;
    uint8_t client_type = 0;
    bool hide = false;
    uint8_t force_forward = 0;
    uint8_t kcp = 0;
};

// A member with what this client learns about it at run time. The member
// tables share one record between their indexes and the callers that look it
// up. The texts, the MAC, the addresses and `link_diag` of a record handed out
// never change: a change of them replaces the record in the tables. The
// numbers below that setters change (ids, flags, delay, NAT, ports, traffic)
// are written in place under the table's lock, so a holder that reads them
// without the lock reads them with mbr_load().
struct MyVPNGrpMbr : VPNGroupMember {
    uint32_t delay = 0xFFFFFFFF;
    uint32_t fwd_id = 0;
    uint32_t fwd_id6 = 0;
    uint32_t fwd_id_tcp = 0;
    uint32_t fwd_id_tcp6 = 0;
    uint32_t p2p_id = 0xFFFFFFFF;
    uint32_t direriz_id = 0xFFFFFFFF;
    int32_t direriz_state = 0;
    uint32_t p2p_id_tcp = 0xFFFFFFFF;
    uint32_t relay_p2p_id = 0xFFFFFFFF;
    MbrTraffic traffic;
    uint16_t p2p_port = 0;
    uint16_t p2p_port2 = 0;
    uint32_t funcs = 0;
    bool weak = false;
    std::shared_ptr<link_diagnosis> link_diag;
    std::string direriz_name;
    // Network byte order.
    uint32_t vip = 0;
    uint32_t lan_ip_addr = 0;
    uint32_t lan_mask_addr = 0;

    // How the member is reached with the UDP (IPv4, forwarding) and TCP
    // sessions of the P2P service as given: the connect type of its channel
    // order (defined with the channel order, core/network/channel_order.cpp).
    EConnectType getForwardType(bool udpReady, bool tcpReady) const;
};

// Reads a field of a shared member record that the tables may write in place
// at the same time (see MyVPNGrpMbr).
template <class T>
T mbr_load(const T& field)
{
    static_assert(std::is_trivially_copyable_v<T> && std::atomic_ref<T>::is_always_lock_free);
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

// Writes such a field; the tables hold their lock while they do.
template <class T, class V>
void mbr_store(T& field, V value)
{
    static_assert(std::is_trivially_copyable_v<T> && std::atomic_ref<T>::is_always_lock_free);
    std::atomic_ref<T>(field).store(static_cast<T>(value), std::memory_order_relaxed);
}

struct VpnNetGroup {
    uint32_t id = 0;
    int32_t pid = -1;  // parent group, -1 = none
    int32_t reserved = 0;
    std::string name;
    std::string access_groups;
};

// Hears every change of the member tables. `reset` is the reset value of the
// member list that caused the change. No lock of the tables is held during a
// call, so a listener may call back into them.
class IMemEventListener {
public:
    virtual ~IMemEventListener() = default;
    virtual void OnMemerDeleteEvent(const MyVPNGrpMbr& m, int reset) = 0;
    virtual void OnMemerInsertEvent(const MyVPNGrpMbr& m, int reset) = 0;
    virtual void OnMemerUpdateEvent(const MyVPNGrpMbr& old, const MyVPNGrpMbr& now, int reset) = 0;
    virtual void OnNetGroupDeleteEvent(const VpnNetGroup& g) = 0;
    virtual void OnNetGroupInsertEvent(const VpnNetGroup& g) = 0;
    virtual void OnNetGroupUpdateEvent(const VpnNetGroup& g, unsigned old_pid, bool pid_changed) = 0;
};
