/*
 * Acts as a small DHCP server for the host, working out the address on each request instead of
 * keeping a lease table. Input screens a raw frame; ProcessDHCP copies it into a zeroed message,
 * asks AssignIP for the address and chooses between offer, ACK, NAK and silence. The send
 * functions only build the answer in reply_; Output then hands out a copy and clears ready_.
 * CMyDHCPFilter derives the address from the member id and writes the answer back through the
 * driver. Addresses travel in network byte order, and only the plan constants and their arithmetic
 * use host order.
 */
#include "vpn/utun/dhcp_filter.h"

#include <arpa/inet.h>

#include <cstring>

#include "base/crc/inet_checksum.h"
#include "vpn/utun/vpn_ethernet_driver.h"

namespace {

constexpr uint8_t kPad = 0;
constexpr uint8_t kEnd = 255;
constexpr uint8_t kOverload = 52;
constexpr uint8_t kMessageType = 53;
constexpr uint8_t kRequestedIP = 50;
constexpr uint8_t kServerId = 54;
constexpr uint8_t kLease = 51;
constexpr uint8_t kSubnet = 1;
constexpr uint8_t kDnsOption = 6;
constexpr size_t kOptionsArea = sizeof(DHCP::options);  // 308
// An option occupies its length plus 2 bytes, then comes the marker. At the limit of 304 for start
// plus length, the marker lands at index 306, still inside the 308-byte area.
constexpr size_t kAddLimit = kOptionsArea - 4;           // room kept for the end marker
constexpr uint32_t kLeaseSeconds = 31536000;              // 365 days
constexpr uint32_t kMagicCookie = 0x63825363;
constexpr uint8_t kBroadcastMac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr uint8_t kZeroMac[6] = {};

enum : unsigned { DHCPDISCOVER = 1, DHCPOFFER = 2, DHCPREQUEST = 3, DHCPACK = 5, DHCPNAK = 6 };

enum OptionType { OPTION_IP, OPTION_IP_PAIR, OPTION_STRING, OPTION_BOOLEAN, OPTION_U8, OPTION_U16, OPTION_S16,
                  OPTION_U32, OPTION_S32 };

// Indexed by OptionType, so the order must follow the enum; a new type needs its length at the
// same position.
constexpr uint8_t kTypeLength[] = {4, 8, 1, 1, 1, 2, 2, 4, 4};

struct OptionRow {
    const char* name;
    uint8_t code;
    OptionType type;
};

// Names and value types of the options the filter knows; list options are sized by their element.
constexpr OptionRow kOptions[] = {
    {"subnet", 0x01, OPTION_IP},    {"timezone", 0x02, OPTION_S32}, {"router", 0x03, OPTION_IP},
    {"timesvr", 0x04, OPTION_IP},   {"namesvr", 0x05, OPTION_IP},   {"dns", 0x06, OPTION_IP},
    {"logsvr", 0x07, OPTION_IP},    {"cookiesvr", 0x08, OPTION_IP}, {"lprsvr", 0x09, OPTION_IP},
    {"hostname", 0x0c, OPTION_STRING}, {"bootsize", 0x0d, OPTION_U16}, {"domain", 0x0f, OPTION_STRING},
    {"swapsvr", 0x10, OPTION_IP},   {"rootpath", 0x11, OPTION_STRING}, {"ipttl", 0x17, OPTION_U8},
    {"mtu", 0x1a, OPTION_U16},      {"broadcast", 0x1c, OPTION_IP}, {"ntpsrv", 0x2a, OPTION_IP},
    {"wins", 0x2c, OPTION_IP},      {"requestip", 0x32, OPTION_IP}, {"lease", 0x33, OPTION_U32},
    {"dhcptype", 0x35, OPTION_U8},  {"serverid", 0x36, OPTION_IP},  {"message", 0x38, OPTION_STRING},
    {"renewal", 0x3a, OPTION_U32},  {"rebinding", 0x3b, OPTION_U32}, {"tftp", 0x42, OPTION_STRING},
    {"bootfile", 0x43, OPTION_STRING},
};

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// One walk over an options area of `size` bytes: the value of `code`, with the
// overload flags of option 52 collected on the way. `stop` tells the caller the
// walk met a value running past the area.
const uint8_t* walk(const uint8_t* area, size_t size, int code, int* len, int* overload, bool* past)
{
    size_t i = 0;
    while (i < size) {
        const uint8_t c = area[i];
        if (c == kPad) {
            ++i;
            continue;
        }
        if (c == kEnd) break;
        // A code in the last byte has no length byte after it, so the area counts as cut short.
        if (i + 1 >= size) {
            *past = true;
            break;
        }
        const size_t l = area[i + 1];
        // With size 10, i = 6 and l = 3 the option would end at 11, so it is refused before its
        // value can be returned.
        if (i + 2 + l > size) {
            *past = true;
            break;
        }
        if (c == code) {
            if (len) *len = static_cast<int>(l);
            return area + i + 2;
        }
        // get_option passes null when it walks file or sname, so an option 52 found there cannot
        // extend the search again.
        if (c == kOverload && l >= 1 && overload) *overload = area[i + 2];
        i += 2 + l;
    }
    return nullptr;
}

}  // namespace

const uint8_t* get_option(const DHCP* dhcp, int code, int* len, int options_len)
{
    if (!dhcp || options_len <= 0) return nullptr;
    // The length comes from the received frame and may exceed the array, so it is capped to keep
    // the walk inside options.
    const size_t size = static_cast<size_t>(options_len) < kOptionsArea ? static_cast<size_t>(options_len) : kOptionsArea;
    int overload = 0;
    bool past = false;
    if (const uint8_t* v = walk(dhcp->options, size, code, len, &overload, &past)) return v;
    // When the main area is cut short the search ends here, and overload flags collected before
    // the damage are not followed.
    if (past) return nullptr;
    if (overload & 1) {
        if (const uint8_t* v = walk(dhcp->file, sizeof dhcp->file, code, len, nullptr, &past)) return v;
    }
    past = false;
    // An overrun in file does not end the search: sname is still walked if its flag is set.
    if (overload & 2) {
        if (const uint8_t* v = walk(dhcp->sname, sizeof dhcp->sname, code, len, nullptr, &past)) return v;
    }
    return nullptr;
}

// Appends a complete option (code, length, value) over the end marker and writes a new marker
// behind it. Returns the bytes added, or 0 if there is no room. The area must already hold a
// marker, otherwise the scan runs to the end and nothing is added. Example: after the 3-byte
// message type the marker is at 3; a 6-byte server id then fills 3 to 8 and the marker moves to 9.
int add_option_string(uint8_t* options, const uint8_t* option)
{
    size_t end = 0;
    while (end < kOptionsArea && options[end] != kEnd) {
        if (options[end] == kPad)
            ++end;
        else if (end + 1 < kOptionsArea)
            end += 2 + options[end + 1];
        else
            return 0;
    }
    if (end >= kOptionsArea || end + option[1] > kAddLimit) return 0;
    std::memcpy(options + end, option, option[1] + 2u);
    options[end + option[1] + 2] = kEnd;
    return option[1] + 2;
}

// Looks up the value's size by code and passes the finished option to add_option_string.
// Multi-byte values are stored as they lie in memory, so the caller converts numbers to network
// order first. A code absent from kOptions, or a type longer than 4 bytes, adds nothing and
// returns 0.
int add_simple_option(uint8_t* options, uint8_t code, uint32_t value)
{
    int length = -1;
    for (const OptionRow& row : kOptions) {
        if (row.code == code) length = kTypeLength[row.type];
    }
    if (length < 0 || length > 4) return 0;
    uint8_t option[6] = {code, static_cast<uint8_t>(length)};
    // The low `length` bytes as they lie in memory.
    if (length == 4) {
        std::memcpy(option + 2, &value, 4);
    } else if (length == 2) {
        const uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(option + 2, &v, 2);
    } else {
        option[2] = static_cast<uint8_t>(value);
    }
    return add_option_string(options, option);
}

// The result is already in network order and can be stored in a header as it is. `initial` brings
// in words summed beforehand, such as the pseudo-header.
uint16_t dhcp_checksum(const void* data, size_t len, uint32_t initial)
{
    return htons(ChecksumFold(ChecksumAdd(static_cast<const uint8_t*>(data), len, initial)));
}

// Wraps the Ethernet, IP and UDP headers around a finished DHCP body. It has to run last, because
// the UDP checksum covers the body and an option added afterwards would invalidate it. The lengths
// are fixed: 8 bytes of UDP header and 300 of message make 308, and 20 more for IP make 328.
void write_raw_packet(DHCP_REPLY_FRAME* reply, uint32_t source_ip, uint32_t dest_ip, const uint8_t* dest_mac,
                      const uint8_t* source_mac)
{
    constexpr uint16_t kUdpLength = kDhcpReplySize - sizeof(ETH_HEADER) - sizeof(IPHDR);  // 308
    std::memcpy(reply->eth.dst, dest_mac, 6);
    std::memcpy(reply->eth.src, source_mac, 6);
    reply->eth.type = htons(0x0800);

    reply->udp.source = htons(67);
    reply->udp.dest = htons(68);
    reply->udp.len = htons(kUdpLength);
    // The checksum field lies within the summed bytes, so it must be zero while the sum is taken.
    reply->udp.check = 0;
    // The pseudo-header: both addresses, the protocol and the UDP length.
    const auto* s = reinterpret_cast<const uint8_t*>(&source_ip);
    const auto* d = reinterpret_cast<const uint8_t*>(&dest_ip);
    const uint32_t pseudo = be16(s) + be16(s + 2) + be16(d) + be16(d + 2) + 17u + kUdpLength;
    uint16_t udp_sum = dhcp_checksum(&reply->udp, kUdpLength, pseudo);
    if (udp_sum == 0) udp_sum = 0xFFFF;  // 0 would mean "no checksum"
    reply->udp.check = udp_sum;

    reply->ip.ver_ihl = 0x45;
    reply->ip.tos = 0;
    reply->ip.tot_len = htons(kDhcpReplySize - sizeof(ETH_HEADER));  // 328
    reply->ip.id = 0;
    reply->ip.frag_off = 0;
    reply->ip.ttl = 64;
    reply->ip.protocol = 17;
    reply->ip.check = 0;
    reply->ip.saddr = source_ip;
    reply->ip.daddr = dest_ip;
    // Covers just the IP header, so every field above must have its final value by now, with check
    // still zero.
    reply->ip.check = dhcp_checksum(&reply->ip, sizeof(IPHDR));
}

namespace {

// The common part of every reply: the fixed fields, the cookie and the end marker.
void begin_reply(const DHCP* request, const DHCP_SERVER_OPTIONS& opts, DHCP_REPLY_FRAME* reply, uint8_t type)
{
    // reply_ is reused between requests, so clearing it keeps old data out and leaves the bytes
    // behind the end marker as padding.
    std::memset(reply, 0, sizeof *reply);
    DHCP& d = reply->dhcp;
    d.op = 2;
    d.htype = 1;
    d.hlen = 6;
    // The host pairs a reply with its request by this id, so it is echoed unchanged.
    d.xid = request->xid;
    d.flags = request->flags;
    d.ciaddr = request->ciaddr;
    d.yiaddr = opts.assigned_ip;
    d.siaddr = opts.server_ip;
    d.giaddr = request->giaddr;
    std::memcpy(d.chaddr, request->chaddr, sizeof d.chaddr);
    d.cookie = htonl(kMagicCookie);
    // The marker must be in place before the first option is added, since add_option_string
    // searches for it to find its write position.
    d.options[0] = kEnd;
    add_simple_option(d.options, kMessageType, type);
}

// Only the lease time needs converting; the addresses and the mask are already in network order.
// With the message type, the four options here take 27 bytes at most, plus one for the end marker.
void add_lease_options(const DHCP_SERVER_OPTIONS& opts, DHCP_REPLY_FRAME* reply)
{
    uint8_t* o = reply->dhcp.options;
    add_simple_option(o, kServerId, opts.server_ip);
    add_simple_option(o, kLease, htonl(kLeaseSeconds));
    add_simple_option(o, kSubnet, opts.netmask);
    if (opts.dns) add_simple_option(o, kDnsOption, opts.dns);
}

}  // namespace

// The offer goes straight to the host only if it reports a current address in ciaddr. Otherwise
// both the IP and the Ethernet destination are broadcast, as the host does not own the offered
// address yet.
void sendOffer(const DHCP* request, const DHCP_SERVER_OPTIONS& opts, DHCP_REPLY_FRAME* reply)
{
    begin_reply(request, opts, reply, DHCPOFFER);
    add_lease_options(opts, reply);
    if (request->ciaddr != 0)
        write_raw_packet(reply, opts.server_ip, request->ciaddr, request->chaddr, opts.server_mac);
    else
        write_raw_packet(reply, opts.server_ip, INADDR_BROADCAST, kBroadcastMac, opts.server_mac);
}

// Unlike an offer, an ACK goes to the host's own MAC in both cases; with no ciaddr, the assigned
// address serves as the IP destination.
void sendACK(const DHCP* request, const DHCP_SERVER_OPTIONS& opts, DHCP_REPLY_FRAME* reply)
{
    begin_reply(request, opts, reply, DHCPACK);
    add_lease_options(opts, reply);
    const uint32_t to = request->ciaddr != 0 ? request->ciaddr : opts.assigned_ip;
    write_raw_packet(reply, opts.server_ip, to, request->chaddr, opts.server_mac);
}

// A refusal names the server but carries no lease, mask or DNS option. It is broadcast because the
// host's current address may not be valid here.
void sendNAK(const DHCP* request, const DHCP_SERVER_OPTIONS& opts, DHCP_REPLY_FRAME* reply)
{
    begin_reply(request, opts, reply, DHCPNAK);
    add_simple_option(reply->dhcp.options, kServerId, opts.server_ip);
    write_raw_packet(reply, opts.server_ip, INADDR_BROADCAST, kBroadcastMac, opts.server_mac);
}

// ---------------------------------------------------------------------------

bool CDHCPFilter::SetIPAddress(unsigned ip)
{
    // Expected in network byte order: it is copied into packets and compared with the raw bytes of
    // option 54.
    server_ip_ = ip;
    return true;
}

bool CDHCPFilter::SetNetMask(const char* text)
{
    netmask_text_ = text ? text : "";
    in_addr a{};
    // Text that inet_pton rejects sets the mask to 0 instead of keeping the previous one.
    netmask_ = inet_pton(AF_INET, netmask_text_.c_str(), &a) == 1 ? a.s_addr : 0;
    return false;
}

bool CDHCPFilter::SetMacAddress(const _MACADDR& mac)
{
    server_mac_ = mac;
    return true;
}

// Accepts only client-to-server traffic (UDP 68 to 67) whose Ethernet destination is broadcast or
// all zeros. The hardware address in the message must equal the frame's source MAC, so a request
// made on behalf of another machine gets no answer.
bool CDHCPFilter::DHCPMessageOurs(const ETH_HEADER* eth, const IPHDR* ip, const UDPHDR* udp, const DHCP* dhcp)
{
    if (ntohs(eth->type) != 0x0800 || ip->protocol != 17) return false;
    if (std::memcmp(eth->dst, kBroadcastMac, 6) != 0 && std::memcmp(eth->dst, kZeroMac, 6) != 0) return false;
    if (ntohs(udp->dest) != 67 || ntohs(udp->source) != 68) return false;
    if (dhcp->hlen != 6) return false;
    return std::memcmp(eth->src, dhcp->chaddr, 6) == 0;
}

// Finds option 53 in the main options area only, without following overload into file or sname.
// Returns 0xFFFFFFFF if the option is missing, cut short or not exactly one byte long, a value
// that matches no message type.
unsigned CDHCPFilter::GetDHCPMessageType(const DHCP* dhcp, int options_len)
{
    const size_t size = options_len <= 0 ? 0
                        : static_cast<size_t>(options_len) < kOptionsArea ? static_cast<size_t>(options_len)
                                                                           : kOptionsArea;
    const uint8_t* o = dhcp->options;
    size_t i = 0;
    while (i < size) {
        if (o[i] == kPad) {
            ++i;
            continue;
        }
        if (o[i] == kEnd) break;
        if (o[i] == kMessageType) {
            if (i + 2 < size && o[i + 1] == 1) return o[i + 2];
            break;
        }
        if (i + 1 >= size) break;
        i += 2 + o[i + 1];
    }
    return 0xFFFFFFFF;
}

bool CDHCPFilter::Input(IBuffer* frame)
{
    if (!frame) return ready_ = false;
    return Input(frame->GetPointer(), static_cast<unsigned>(frame->GetSize()));
}

bool CDHCPFilter::Input(const char* data, unsigned len)
{
    // Cleared first, so a rejected frame also discards a reply that was never fetched.
    ready_ = false;
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    if (!p || len < kDhcpFrameHeader + kDhcpFixed + 1) return false;
    // Requiring 0x45 means an IP header of exactly 20 bytes, which puts the UDP destination port
    // at 14 + 20 + 2 = 36 and lets the fixed frame layout be used.
    if (p[12] != 0x08 || p[13] != 0x00 || p[14] != 0x45 || p[23] != 17 || be16(p + 36) != 67) return false;
    const int options_len = static_cast<int>(len - (kDhcpFrameHeader + kDhcpFixed));
    return ready_ = ProcessDHCP(p, len, options_len);
}

bool CDHCPFilter::ProcessDHCP(const uint8_t* frame, unsigned len, int options_len)
{
    // The frame is copied into a whole message, so a short one reads as zeros
    // past its end and nothing beyond the received bytes is ever read.
    DHCP_REPLY_FRAME req{};
    std::memcpy(&req, frame, len < sizeof req ? len : sizeof req);
    const IPHDR& ip = req.ip;
    // The IP length must match the received size exactly, so truncated frames and frames with
    // trailing bytes are both dropped. With 60 option bytes it has to be 60 + 20 + 8 + 240 = 328.
    if (ntohs(ip.tot_len) != static_cast<size_t>(options_len) + sizeof(IPHDR) + sizeof(UDPHDR) + kDhcpFixed) return false;
    // The mask keeps the fragment offset. In a later fragment, the bytes after the IP header are
    // not a UDP header.
    if ((ntohs(ip.frag_off) & 0x1FFF) != 0) return false;
    if (!DHCPMessageOurs(&req.eth, &req.ip, &req.udp, &req.dhcp)) return false;
    // Recorded before the type is judged, so last_type_ also reflects messages that are then
    // refused.
    last_type_ = GetDHCPMessageType(&req.dhcp, options_len);
    if (req.dhcp.op != 1 || (last_type_ != DHCPDISCOVER && last_type_ != DHCPREQUEST)) return false;

    _MACADDR client;
    std::memcpy(client.b, req.dhcp.chaddr, 6);
    unsigned assigned = 0;
    unsigned mask = 0;
    const bool have = AssignIP(client, assigned, mask);
    // Discards whatever a failed AssignIP may have written, so a NAK carries zero and not a
    // half-made address.
    if (!have) assigned = mask = 0;

    DHCP_SERVER_OPTIONS opts{};
    std::memcpy(opts.server_mac, server_mac_.b, 6);
    opts.server_ip = server_ip_;
    opts.assigned_ip = assigned;
    opts.netmask = mask;

    if (last_type_ == DHCPDISCOVER) {
        // An offer of 0.0.0.0 is of no use to the host.
        if (!have) return false;
        sendOffer(&req.dhcp, opts, &reply_);
        return true;
    }
    int len50 = 0, len54 = 0;
    const uint8_t* requested = get_option(&req.dhcp, kRequestedIP, &len50, options_len);
    const uint8_t* server = get_option(&req.dhcp, kServerId, &len54, options_len);
    // A requested address of the wrong length is treated as absent.
    if (requested && len50 != 4) requested = nullptr;
    uint32_t requested_ip = 0;
    if (requested) std::memcpy(&requested_ip, requested, 4);
    // A server id means the host is choosing among offers. Only an exact match of server and
    // address earns an ACK; anything else stays unanswered, since the host may have picked another
    // server.
    if (server) {
        uint32_t server_id = 0;
        if (len54 == 4) std::memcpy(&server_id, server, 4);
        if (have && requested && requested_ip == assigned && len54 == 4 && server_id == server_ip_) {
            sendACK(&req.dhcp, opts, &reply_);
            return true;
        }
        return false;
    }
    // Without a server id the host is confirming or renewing an address it already has, so a
    // refusal is sent to make it start over.
    if (!have) {
        sendNAK(&req.dhcp, opts, &reply_);
        return true;
    }
    if (!requested) requested_ip = req.dhcp.ciaddr;
    if (requested_ip == assigned)
        sendACK(&req.dhcp, opts, &reply_);
    else
        sendNAK(&req.dhcp, opts, &reply_);
    return true;
}

bool CDHCPFilter::Output(IBuffer** out)
{
    if (!out || !ready_) return false;
    // Only the fixed wire size is copied, not the whole structure, whose options area is larger.
    // On failure ready_ stays set and the reply can be fetched again.
    CRefObj<IBuffer> b = cpy2buf(&reply_, kDhcpReplySize);
    if (!b) return false;
    *out = b.detach();
    ready_ = false;
    return true;
}

// ---------------------------------------------------------------------------

namespace {
// Kept in host order so that a member id can simply be added.
constexpr uint32_t kPlanBase = 0xAC000001;  // 172.0.0.1, the server itself
constexpr uint32_t kPlanNet = 0xAC000000;
constexpr uint32_t kPlanMask = 0xFF000000;
}  // namespace

CMyDHCPFilter::CMyDHCPFilter(VpnNLEthernetDriver* driver, IMemQueryInterface* members)
    : driver_(driver), members_(members)
{
    SetIPAddress(htonl(kPlanBase));
    SetNetMask("255.0.0.0");
    SetMacAddress(_MACADDR("00-00-00-00-00-01"));
}

bool CMyDHCPFilter::AssignIP(const _MACADDR& mac, unsigned& ip, unsigned& mask)
{
    if (!members_) return false;
    const uint32_t id = members_->GetMemberID();
    // The last four MAC bytes hold the id, lowest byte first: 04-03-02-01 stands for 0x01020304.
    // The first two bytes are not checked.
    const uint32_t carried = uint32_t{mac.b[2]} | (uint32_t{mac.b[3]} << 8) | (uint32_t{mac.b[4]} << 16) |
                             (uint32_t{mac.b[5]} << 24);
    if (carried != id) return false;
    // Id 0 (not joined) would get the server's own address; ids past the plan
    // would leave 172.0.0.0/8 or hit its broadcast address.
    const uint64_t host = uint64_t{kPlanBase} + id;
    if (id == 0 || (host >> 24) != (kPlanNet >> 24) || (host & ~kPlanMask) == ~kPlanMask) return false;
    ip = htonl(static_cast<uint32_t>(host));
    mask = htonl(kPlanMask);
    return true;
}

// Returns true to let the frame continue and false once it has been handled here. Broadcasts that
// Input turns down, including DHCP requests left unanswered, therefore pass on.
bool CMyDHCPFilter::OnReadVNCFrame(IBuffer* frame)
{
    if (!frame || frame->GetSize() < 6) return true;
    if (std::memcmp(frame->GetPointer(), kBroadcastMac, 6) != 0) return true;
    if (!Input(frame)) return true;
    if (!driver_) return true;
    // The outcome of the write is not examined, so the request is consumed even if the reply could
    // not be delivered.
    write_filter_reply(*this, [this](IBuffer* b) { return driver_->WriteFrame(b); });
    return false;
}
