// Tap mode: answers this machine's own DHCP DISCOVER and REQUEST with a fixed
// plan (172.0.0.1 + member id, mask 255.0.0.0, server 172.0.0.1), so the host
// configures its interface without a DHCP server on the virtual LAN. No lease
// state is kept: every request is answered from the plan. Runs on the
// driver's sender thread; every option walk stays inside the received frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vpn/utun/frame_filter.h"
#include "vpn/utun/vnc_interfaces.h"

class VpnNLEthernetDriver;

#pragma pack(push, 1)
struct ETH_HEADER {
    uint8_t dst[6];
    uint8_t src[6];
    uint16_t type;  // big-endian
};
struct IPHDR {
    uint8_t ver_ihl;
    uint8_t tos;
    uint16_t tot_len;
    uint16_t id;
    uint16_t frag_off;
    uint8_t ttl;
    uint8_t protocol;
    uint16_t check;
    uint32_t saddr;
    uint32_t daddr;
};
struct UDPHDR {
    uint16_t source;
    uint16_t dest;
    uint16_t len;
    uint16_t check;
};
struct DHCP {
    uint8_t op;
    uint8_t htype;
    uint8_t hlen;
    uint8_t hops;
    uint32_t xid;
    uint16_t secs;
    uint16_t flags;
    uint32_t ciaddr;
    uint32_t yiaddr;
    uint32_t siaddr;
    uint32_t giaddr;
    uint8_t chaddr[16];
    uint8_t sname[64];
    uint8_t file[128];
    uint32_t cookie;
    uint8_t options[308];
};
#pragma pack(pop)

constexpr size_t kDhcpFixed = offsetof(DHCP, options);  // 240
constexpr size_t kDhcpFrameHeader = sizeof(ETH_HEADER) + sizeof(IPHDR) + sizeof(UDPHDR);  // 42
// A reply: the headers, the fixed part and 60 bytes of options.
constexpr size_t kDhcpReplySize = 342;
static_assert(kDhcpFixed == 240 && kDhcpFrameHeader == 42);

// What ProcessDHCP hands the reply builders (addresses in network byte order).
struct DHCP_SERVER_OPTIONS {
    uint8_t server_mac[6];
    uint8_t zero[6];
    uint32_t server_ip;
    uint32_t assigned_ip;
    uint32_t netmask;
    uint32_t unused;
    uint32_t dns;  // 0: no DNS option
};

// A reply frame under construction: room for a whole DHCP message, of which
// the first kDhcpReplySize bytes are sent.
struct DHCP_REPLY_FRAME {
    ETH_HEADER eth;
    IPHDR ip;
    UDPHDR udp;
    DHCP dhcp;
};
static_assert(sizeof(DHCP_REPLY_FRAME) >= kDhcpReplySize);

// Option helpers over a 308-byte options area that ends with 255.
// The value of `code` in the request's options (`options_len` bytes received),
// then, as option 52 asks, in its file and sname fields; null when absent or
// when its value would run past the area.
const uint8_t* get_option(const DHCP* dhcp, int code, int* len, int options_len);
// Appends option (code, length, value); 0 when it does not fit, else its size.
int add_option_string(uint8_t* options, const uint8_t* option);
// Appends a table option with the low bytes of `value` (addresses and the lease
// already in network byte order); 0 for a code not in the table.
int add_simple_option(uint8_t* options, uint8_t code, uint32_t value);

// Internet checksum of `len` bytes (network byte order result, as stored).
uint16_t dhcp_checksum(const void* data, size_t len, uint32_t initial = 0);

void write_raw_packet(DHCP_REPLY_FRAME* reply, uint32_t source_ip, uint32_t dest_ip, const uint8_t* dest_mac,
                      const uint8_t* source_mac);
void sendOffer(const DHCP* request, const DHCP_SERVER_OPTIONS& opts, DHCP_REPLY_FRAME* reply);
void sendACK(const DHCP* request, const DHCP_SERVER_OPTIONS& opts, DHCP_REPLY_FRAME* reply);
void sendNAK(const DHCP* request, const DHCP_SERVER_OPTIONS& opts, DHCP_REPLY_FRAME* reply);

class CDHCPFilter : public IFrameFilter {
public:
    bool Input(IBuffer* frame) override;
    bool Input(const char* data, unsigned len);
    bool Output(IBuffer** out) override;
    ~CDHCPFilter() override = default;
    // The address and mask (network byte order) for a client MAC; false when it gets none.
    virtual bool AssignIP(const _MACADDR& mac, unsigned& ip, unsigned& mask) = 0;

    bool SetIPAddress(unsigned ip);
    bool SetNetMask(const char* text);
    bool SetMacAddress(const _MACADDR& mac);

    bool DHCPMessageOurs(const ETH_HEADER* eth, const IPHDR* ip, const UDPHDR* udp, const DHCP* dhcp);
    unsigned GetDHCPMessageType(const DHCP* dhcp, int options_len);

    unsigned LastMessageType() const { return last_type_; }
    const uint8_t* Reply() const { return reinterpret_cast<const uint8_t*>(&reply_); }

private:
    bool ProcessDHCP(const uint8_t* frame, unsigned len, int options_len);

    std::string netmask_text_;
    uint32_t netmask_ = 0;
    unsigned last_type_ = 0;
    bool ready_ = false;
    DHCP_REPLY_FRAME reply_{};
    uint32_t server_ip_ = 0;
    _MACADDR server_mac_;
};

class CMyDHCPFilter : public CDHCPFilter, public IVncEventListener {
public:
    CMyDHCPFilter(VpnNLEthernetDriver* driver, IMemQueryInterface* members);

    // Only this machine's interface, whose MAC carries the member id in bytes
    // 2 to 5 (little-endian), gets 172.0.0.1 + id / 255.0.0.0.
    bool AssignIP(const _MACADDR& mac, unsigned& ip, unsigned& mask) override;
    // False when a reply was written for the frame.
    bool OnReadVNCFrame(IBuffer* frame) override;

private:
    VpnNLEthernetDriver* driver_;
    IMemQueryInterface* members_;
};
