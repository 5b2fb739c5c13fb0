// A socket address that may still carry an unresolved host name: the address
// value every socket, connector and datagram path of the network base passes
// around by value.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "netbase/ipaddress.h"

namespace talk_base {

class SocketAddress {
public:
    SocketAddress();
    SocketAddress(const std::string& hostname, int port);
    SocketAddress(const IPAddress& ip, int port);
    SocketAddress(uint32_t ip_as_host_order_integer, int port);
    SocketAddress(const SocketAddress& addr);
    SocketAddress& operator=(const SocketAddress& addr);

    void Clear();

    // A literal address keeps its text as the host name; anything else is a
    // name still to be resolved.
    void SetIP(const std::string& hostname);
    void SetIP(const IPAddress& ip);
    void SetIP(uint32_t ip_as_host_order_integer);
    // Fills in the address of a resolved name, keeping the name.
    void SetResolvedIP(const IPAddress& ip);
    void SetPort(int port);
    void SetScopeID(int id) { scope_id_ = id; }

    const std::string& hostname() const { return hostname_; }
    uint32_t ip() const { return ip_.v4AddressAsHostOrderInteger(); }
    const IPAddress& ipaddr() const { return ip_; }
    int family() const { return ip_.family(); }
    uint16_t port() const { return port_; }
    int scope_id() const { return scope_id_; }
    bool literal() const { return literal_; }

    bool IsAnyIP() const;
    bool IsUnresolvedIP() const;
    bool IsNil() const { return hostname_.empty() && IPIsUnspec(ip_) && port_ == 0; }

    std::string HostAsURIString() const;
    std::string ToString() const;
    bool FromString(const std::string& str);

    bool EqualIPs(const SocketAddress& addr) const;
    bool EqualPorts(const SocketAddress& addr) const;
    bool operator==(const SocketAddress& addr) const;
    bool operator!=(const SocketAddress& addr) const { return !(*this == addr); }
    // Orders by IP, then port, so addresses can key maps.
    bool operator<(const SocketAddress& addr) const;

    void ToSockAddr(sockaddr_in* saddr) const;
    int ToSockAddrStorage(sockaddr_storage* saddr) const;

private:
    std::string hostname_;
    IPAddress ip_;
    uint16_t port_;
    int32_t scope_id_;
    bool literal_;
};

std::ostream& operator<<(std::ostream& os, const SocketAddress& addr);

bool SocketAddressFromSockAddrStorage(const sockaddr_storage& saddr, SocketAddress* out);

}  // namespace talk_base
