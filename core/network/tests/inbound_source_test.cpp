// Which sources a member's frame may carry: a table of senders and sources.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/network/inbound_source.h"

namespace {

// inet_addr yields network byte order, the order in which addresses lie in a frame, so table
// entries compare directly with bytes copied out of one. Masking works too, since address, mask
// and subnet share that order.
uint32_t A(const char* dotted) { return inet_addr(dotted); }

// Members 1 (this client) 10.26.0.2, 2 10.26.0.3 with LAN 192.168.7.0/24,
// 3 10.26.0.4 without LAN; bypass 172.16.0.0/16 via member 2, 172.16.9.0/24 via
// member 3, 0.0.0.0/0 nowhere.
class Directory : public IInboundDirectory {
public:
    Directory()
    {
        // The fields are id, virtual address, LAN subnet and LAN mask. A zero mask means the
        // member has no LAN.
        members_[1] = {1, A("10.26.0.2"), 0, 0};
        members_[2] = {2, A("10.26.0.3"), A("192.168.7.0"), A("255.255.255.0")};
        members_[3] = {3, A("10.26.0.4"), 0, 0};
        // With a zero mask, ip & 0 equals the subnet 0 for every address, so without the mask
        // check in OwnerOfAddress this member would own 8.8.8.8.
        members_[4] = {4, A("10.26.0.5"), A("0.0.0.0"), A("0.0.0.0")};  // a LAN text of 0.0.0.0/0
        routes_ = {{A("172.16.9.0"), A("255.255.255.0"), A("10.26.0.4")},
                   {A("172.16.0.0"), A("255.255.0.0"), A("10.26.0.3")}};
    }
    bool MemberById(uint32_t id, InboundMember& out) override
    {
        auto it = members_.find(id);
        if (it == members_.end()) return false;
        out = it->second;
        return true;
    }
    // Virtual addresses of all members are tried before any LAN, so a member's own address wins
    // over a subnet that happens to contain it. With `exact` set the LAN pass is skipped. On
    // failure `id` keeps its old value.
    bool OwnerOfAddress(uint32_t ip, bool exact, uint32_t& id) override
    {
        for (auto& [k, m] : members_)
            if (m.vip == ip) return id = k, true;
        if (exact) return false;
        for (auto& [k, m] : members_)
            if (m.lan_mask && (ip & m.lan_mask) == m.lan_net) return id = k, true;
        return false;
    }
    bool BypassGateway(uint32_t ip, uint32_t& gateway) override
    {
        for (const auto& r : routes_)  // longest first
            if ((ip & r[1]) == r[0]) return gateway = r[2], true;
        return false;
    }

private:
    std::map<uint32_t, InboundMember> members_;
    std::vector<std::array<uint32_t, 3>> routes_;
};

// Fields that don't fit in `length` are left out, so short frames can be built without writing
// past the string's end.
std::string Frame(const char* source, size_t length = 60, uint16_t type = 0x0800, uint8_t version = 4)
{
    std::string f(length, '\0');
    if (length > 13) {
        f[12] = static_cast<char>(type >> 8);
        f[13] = static_cast<char>(type);
    }
    // The shift binds tighter than the or: version 4 gives 0x45, where 5 is a header length of
    // five 32-bit words, 20 bytes.
    if (length > 14) f[14] = static_cast<char>(version << 4 | 5);
    // The source sits at 14 + 12 = 26 and ends at byte 29. A 33-byte frame therefore carries a
    // whole source and is still kShort, because Ethernet plus IPv4 headers need 14 + 20 = 34.
    if (length >= 30) {
        const uint32_t s = A(source);
        std::memcpy(&f[26], &s, 4);
    }
    return f;
}

struct Case {
    const char* name;
    std::string frame;
    uint32_t sender;
    InboundVerdict verdict;
    // The member the source is credited to; it is 0 in every row whose verdict isn't kPass.
    uint32_t member;
};

TEST(InboundSource, TableOfSendersAndSources)
{
    const Case cases[] = {
        {"sender's own address", Frame("10.26.0.3"), 2, InboundVerdict::kPass, 2},
        {"sender's LAN subnet", Frame("192.168.7.44"), 2, InboundVerdict::kPass, 2},
        {"bypass subnet the sender serves", Frame("172.16.200.1"), 2, InboundVerdict::kPass, 2},
        {"more specific bypass served by another member", Frame("172.16.9.1"), 2, InboundVerdict::kForgedSource, 0},
        {"that subnet from its gateway", Frame("172.16.9.1"), 3, InboundVerdict::kPass, 3},
        {"another member's address", Frame("10.26.0.4"), 2, InboundVerdict::kForgedSource, 0},
        {"this client's address", Frame("10.26.0.2"), 2, InboundVerdict::kForgedSource, 0},
        {"outside address", Frame("8.8.8.8"), 2, InboundVerdict::kForgedSource, 0},
        {"another member's LAN", Frame("192.168.7.44"), 3, InboundVerdict::kForgedSource, 0},
        {"a 0.0.0.0/0 LAN text holds nothing", Frame("8.8.8.8"), 4, InboundVerdict::kForgedSource, 0},
        {"unknown sender", Frame("10.26.0.9"), 99, InboundVerdict::kUnknownSender, 0},
        {"sender named as this client", Frame("10.26.0.2"), 1, InboundVerdict::kOwnSource, 0},
        {"no sender: another member's address", Frame("10.26.0.3"), 0, InboundVerdict::kPass, 2},
        {"no sender: a member's LAN", Frame("192.168.7.1"), 0, InboundVerdict::kPass, 2},
        {"no sender: a bypass subnet", Frame("172.16.9.7"), 0, InboundVerdict::kPass, 3},
        {"no sender: this client's address", Frame("10.26.0.2"), 0, InboundVerdict::kOwnSource, 0},
        {"no sender: outside address", Frame("8.8.8.8"), 0, InboundVerdict::kNoOwner, 0},
        {"33 bytes", Frame("10.26.0.3", 33), 2, InboundVerdict::kShort, 0},
        {"34 bytes", Frame("10.26.0.3", 34), 2, InboundVerdict::kPass, 2},
        {"13 bytes", Frame("10.26.0.3", 13), 2, InboundVerdict::kShort, 0},
        {"ARP", Frame("10.26.0.3", 60, 0x0806), 2, InboundVerdict::kNotIPv4, 0},
        {"IPv6", Frame("10.26.0.3", 80, 0x86DD, 6), 2, InboundVerdict::kNotIPv4, 0},
        {"IPv4 EtherType, version 6", Frame("10.26.0.3", 60, 0x0800, 6), 2, InboundVerdict::kNotIPv4, 0},
    };
    Directory dir;
    for (const Case& c : cases) {
        const InboundCheck r = CheckInboundSource(reinterpret_cast<const uint8_t*>(c.frame.data()), c.frame.size(),
                                                  c.sender, 1, dir);
        // Comparing names makes a failure print a readable verdict, and the std::string on one
        // side makes it compare text rather than pointers.
        EXPECT_EQ(InboundVerdictName(r.verdict), std::string(InboundVerdictName(c.verdict))) << c.name;
        EXPECT_EQ(r.member, c.member) << c.name;
    }
}

TEST(InboundSource, NullFrameIsShort)
{
    Directory dir;
    // The length of 100 would be enough for a frame, so only the null pointer can lead to kShort
    // here.
    EXPECT_EQ(CheckInboundSource(nullptr, 100, 2, 1, dir).verdict, InboundVerdict::kShort);
}

}  // namespace
