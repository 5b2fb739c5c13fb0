/*
 * Translates address families between the peers' numbering and the socket API's, and supplies
 * result texts, the outgoing local address and a lock-free log limiter whose stamp the caller
 * owns.
 */
#include "minivpn/p2p/p2pcommon.h"

#include <sys/socket.h>

#include "base/clock.h"
#include "vpn/vpn_public_func.h"

int af_of(int p2p_family)
{
    if (p2p_family == P2P_FAMILY_V4) return AF_INET;
    if (p2p_family == P2P_FAMILY_V6) return AF_INET6;
    return AF_UNSPEC;
}

int p2p_family_of(int af)
{
    if (af == AF_INET) return P2P_FAMILY_V4;
    if (af == AF_INET6) return P2P_FAMILY_V6;
    return 0;
}

const char* family_name(int p2p_family)
{
    if (p2p_family == P2P_FAMILY_V4) return "ipv4";
    if (p2p_family == P2P_FAMILY_V6) return "ipv6";
    return "unknown";
}

std::string get_p2p_errcode_desc(p2p_errcode code)
{
    switch (code) {
    case P2P_OK: return "success";
    case P2P_ERR_INSIDE: return "inside error";
    case P2P_ERR_NO_INIT: return "no initialization";
    case P2P_ERR_NO_LOGIN: return "no logine";
    case P2P_ERR_NOT_SUPPORT: return "no support this function";
    case P2P_ERR_PARAM: return "param error";
    case P2P_ERR_REPEAT: return "repeat";
    case P2P_ERR_MEMORY: return "memory";
    case P2P_ERR_NOT_EXIST: return "resource is not exist";
    default: return "";
    }
}

bool detect_local_ip(std::string& ip)
{
    std::string found;
    // `ip` is written only on success, so a false return leaves the caller's value as it was.
    if (!VpnIPHelper::FindOutputIP(found) || found.empty()) return false;
    ip = found;
    return true;
}

bool log_once_per(std::atomic<int64_t>& stamp, int64_t interval_seconds)
{
    const int64_t now = ClockUnixSeconds();
    int64_t last = stamp.load(std::memory_order_relaxed);
    // A zero stamp passes at once. With stamp 100 and interval 60, second 159 is refused and 160
    // passes; a clock set back below 100 also passes, or logging would stay silent until it caught
    // up.
    if (last != 0 && now - last < interval_seconds && now >= last) return false;
    // Threads may pass the check together; once one moves the stamp, those holding the old value
    // get false.
    return stamp.compare_exchange_strong(last, now, std::memory_order_relaxed);
}
