/*
 * Feeds hand-built Ethernet frames to the ARP and DHCP filters and checks the replies byte by
 * byte. In the reply tests a filter runs over the fixture's fake member directory with a null
 * driver: Input takes the request, then Reply or Output gives the result. Where the question is
 * whether a frame goes on to the next listener, the test gives the filter a driver that was never
 * started and calls OnReadVNCFrame, whose false means the frame was taken. The last two tests
 * leave frames out and work on the DHCP option helpers over plain memory.
 */
#include <gtest/gtest.h>

#include "vpn/utun/arp_filter.h"
#include "vpn/utun/dhcp_filter.h"
#include "vpn/utun/tests/driver_fixture.h"

namespace zv_test {
namespace {

const uint8_t kHostMac[6] = {0x02, 0x00, 0x05, 0x00, 0x00, 0x00};  // carries member id 5
const uint8_t kOtherMac[6] = {0x02, 0x00, 0x06, 0x00, 0x00, 0x00};
const uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

class TapFilters : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This machine is member 5. Its directory address ends in 5 while the DHCP plan gives it
        // host part 6 of the 172/8 network, so the tests notice a filter that confuses the two.
        dir.SetSelf(5, Ip("10.0.0.5"), Mac(kHostMac));
        dir.AddMember({Ip("10.0.0.2"), Mac(kMemberMac), 0, 0, "SN-A"});
    }
    static _MACADDR Mac(const uint8_t* b)
    {
        _MACADDR m;
        std::memcpy(m.b, b, 6);
        return m;
    }
    Bytes ArpReply(const Bytes& request)
    {
        CMyARPFilter f(nullptr, &dir);
        if (!f.Input(reinterpret_cast<const char*>(request.data()), static_cast<unsigned>(request.size()))) return {};
        return Bytes(f.Reply(), f.Reply() + CClientARPFilter::kReplySize);
    }
    // The reply to a DHCP frame, or nothing.
    Bytes DhcpReply(const Bytes& request)
    {
        CMyDHCPFilter f(nullptr, &dir);
        if (!f.Input(reinterpret_cast<const char*>(request.data()), static_cast<unsigned>(request.size()))) return {};
        // The buffer comes with a reference that has to be released here, after its bytes are
        // copied.
        IBuffer* out = nullptr;
        EXPECT_TRUE(f.Output(&out));
        Bytes b(out->GetPointer(), out->GetPointer() + out->GetSize());
        out->Release();
        EXPECT_FALSE(f.Output(&out)) << "a reply is handed out once";
        return b;
    }
    static void ExpectChecksumsVerify(const Bytes& r)
    {
        // The fixed offsets below need the full size. Summing data that already holds its own
        // checksum gives zero after the final complement, so no expected sums are spelled out.
        ASSERT_EQ(r.size(), kDhcpReplySize);
        EXPECT_EQ(Checksum(&r[14], 20), 0) << "IPv4 header checksum";
        uint32_t pseudo = SumWords(&r[26], 8);  // both addresses
        // The pseudo-header adds protocol 17 and the UDP length: 8 bytes of header, 240 of fixed
        // DHCP fields with the cookie and 60 of options make 308.
        pseudo += 17 + 308;
        EXPECT_EQ(Checksum(&r[34], 308, pseudo), 0) << "UDP checksum with the pseudo-header";
    }
    // The options of a reply as (code, value) pairs up to the end marker.
    static std::vector<DhcpOption> Options(const Bytes& r)
    {
        std::vector<DhcpOption> out;
        // Options start at 282: 14 Ethernet, 20 IPv4, 8 UDP, 236 fixed DHCP bytes and 4 of cookie.
        // A zero is a pad without a length byte and moves the walk by one; another option moves it
        // by 2 plus its length, so 6 for a four-byte address.
        for (size_t i = 282; i + 1 < r.size() && r[i] != 255;) {
            if (r[i] == 0) {
                ++i;
                continue;
            }
            out.push_back({r[i], Bytes(r.begin() + i + 2, r.begin() + i + 2 + r[i + 1])});
            i += 2 + r[i + 1];
        }
        return out;
    }

    FakeMemberDirectory dir;
};

TEST_F(TapFilters, ArpReplyGoldenBytes)
{
    const Bytes req = ArpFrame(kHostMac, Ip("10.0.0.5"), Ip("10.0.0.2"));
    const Bytes want = {
        0x02, 0x00, 0x05, 0x00, 0x00, 0x00,  // to the asking host
        0x02, 0x00, 0x00, 0x00, 0x00, 0x02,  // from the member's MAC
        0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x02,
        0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 10, 0, 0, 2,  // sender: the member
        0x02, 0x00, 0x05, 0x00, 0x00, 0x00, 10, 0, 0, 5,  // target: the asking host
    };
    EXPECT_EQ(ArpReply(req), want);
    // A question about this machine's own address is answered too. Bytes 22 to 27 are the sender's
    // hardware address, behind 14 bytes of Ethernet header and 8 of fixed ARP fields.
    const Bytes own = ArpReply(ArpFrame(kOtherMac, Ip("10.0.0.9"), Ip("10.0.0.5")));
    ASSERT_EQ(own.size(), 42u);
    EXPECT_EQ(Bytes(own.begin() + 22, own.begin() + 28), Bytes(kHostMac, kHostMac + 6)) << "own address, own MAC";
}

TEST_F(TapFilters, ArpWithoutAnAnswer)
{
    Bytes short_req = ArpFrame(kHostMac, Ip("10.0.0.5"), Ip("10.0.0.2"));
    // A whole ARP frame is 14 + 28 = 42 bytes, so this one lacks the last byte of its target
    // address.
    short_req.resize(41);
    const Bytes cases[] = {
        ArpFrame(kHostMac, Ip("10.0.0.5"), Ip("10.0.0.77")),      // nobody owns it
        ArpFrame(kHostMac, Ip("10.0.0.5"), Ip("10.0.0.2"), 2),    // a reply from the host
        ArpFrame(kHostMac, Ip("10.0.0.5"), Ip("10.0.0.2"), 1, 6), // not Ethernet
        short_req,
    };
    for (const Bytes& c : cases) EXPECT_TRUE(ArpReply(c).empty());
}

TEST_F(TapFilters, ArpFramesNeverReachTheNetworkCore)
{
    RecordingListener main;
    // The driver is not started, so there is no device an answer could go to; whether the frame is
    // taken must not depend on that.
    VpnNLEthernetDriver driver(&main, &dir, &dir, false, VNC_MODE_NL);
    CMyARPFilter f(&driver, &dir);
    const Bytes cases[] = {ArpFrame(kHostMac, Ip("10.0.0.5"), Ip("10.0.0.2")),
                           ArpFrame(kHostMac, Ip("10.0.0.5"), Ip("10.0.0.77"))};
    for (const Bytes& c : cases) {
        CRefObj<IBuffer> b = cpy2buf(c.data(), c.size());
        EXPECT_FALSE(f.OnReadVNCFrame(b.get())) << "taken, answered or not";
    }
    const Bytes ip = Ethernet(kMemberMac, kHostMac, 0x0800, Ipv4(Ip("10.0.0.5"), Ip("10.0.0.2"), 1, Icmp(8, 1, 1, 4)));
    CRefObj<IBuffer> b = cpy2buf(ip.data(), ip.size());
    EXPECT_TRUE(f.OnReadVNCFrame(b.get()));
}

TEST_F(TapFilters, DiscoverFromTheHostGetsTheOfferOfItsPlan)
{
    // Option 53 with value 1 is a DISCOVER. The reply has a fixed size whatever its options need:
    // 14 + 20 + 8 + 300 = 342.
    const Bytes r = DhcpReply(DhcpFrame(kHostMac, {{53, {1}}}));
    ASSERT_EQ(r.size(), 342u);
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 6), Bytes(kBroadcast, kBroadcast + 6));
    EXPECT_EQ(Bytes(r.begin() + 6, r.begin() + 12), (Bytes{0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(Be16(&r[12]), 0x0800);
    EXPECT_EQ(r[14], 0x45);
    EXPECT_EQ(Be16(&r[16]), 328);
    EXPECT_EQ(r[22], 64);
    EXPECT_EQ(r[23], 17);
    EXPECT_EQ(Bytes(r.begin() + 26, r.begin() + 30), (Bytes{172, 0, 0, 1}));
    EXPECT_EQ(Bytes(r.begin() + 30, r.begin() + 34), (Bytes{255, 255, 255, 255}));
    EXPECT_EQ(Be16(&r[34]), 67);
    EXPECT_EQ(Be16(&r[36]), 68);
    EXPECT_EQ(Be16(&r[38]), 308);
    EXPECT_EQ(r[42], 2);
    EXPECT_EQ(r[43], 1);
    EXPECT_EQ(r[44], 6);
    EXPECT_EQ(Bytes(r.begin() + 46, r.begin() + 50), (Bytes{0x12, 0x34, 0x56, 0x78})) << "xid";
    EXPECT_EQ(Bytes(r.begin() + 52, r.begin() + 54), (Bytes{0x80, 0x00})) << "flags";
    // The plan's host part is the member id plus one, so member 5 gets 6; host part 1 is the
    // server itself.
    EXPECT_EQ(Bytes(r.begin() + 58, r.begin() + 62), (Bytes{172, 0, 0, 6})) << "yiaddr";
    EXPECT_EQ(Bytes(r.begin() + 62, r.begin() + 66), (Bytes{172, 0, 0, 1})) << "siaddr";
    EXPECT_EQ(Bytes(r.begin() + 70, r.begin() + 76), Bytes(kHostMac, kHostMac + 6));
    EXPECT_EQ(Bytes(r.begin() + 86, r.begin() + 278), Bytes(192, 0)) << "sname and file";
    EXPECT_EQ(Bytes(r.begin() + 278, r.begin() + 282), (Bytes{0x63, 0x82, 0x53, 0x63}));
    // Message type 2 (OFFER), server, lease and mask. The lease 0x01E13380 is 31536000 seconds, or
    // 365 days, high byte first. The list takes 22 of the 60 option bytes, which leaves 38 zeros.
    const Bytes options = {53, 1, 2, 54, 4, 172, 0, 0, 1, 51, 4, 0x01, 0xE1, 0x33, 0x80, 1, 4, 255, 0, 0, 0, 255};
    EXPECT_EQ(Bytes(r.begin() + 282, r.begin() + 282 + options.size()), options);
    EXPECT_EQ(Bytes(r.begin() + 282 + options.size(), r.end()), Bytes(60 - options.size(), 0));
    ExpectChecksumsVerify(r);
}

TEST_F(TapFilters, RequestsGetAckNakOrNothing)
{
    const auto req = [](std::vector<DhcpOption> o) {
        o.insert(o.begin(), DhcpOption{53, {3}});
        return DhcpFrame(kHostMac, o);
    };
    const Bytes ack = DhcpReply(req({{50, {172, 0, 0, 6}}, {54, {172, 0, 0, 1}}}));
    ASSERT_EQ(ack.size(), 342u);
    EXPECT_EQ(ack[284], 5) << "ACK";
    EXPECT_EQ(Bytes(ack.begin(), ack.begin() + 6), Bytes(kHostMac, kHostMac + 6)) << "to chaddr";
    EXPECT_EQ(Bytes(ack.begin() + 30, ack.begin() + 34), (Bytes{172, 0, 0, 6})) << "to yiaddr";
    ExpectChecksumsVerify(ack);
    const std::vector<DhcpOption> want = {{53, {5}}, {54, {172, 0, 0, 1}}, {51, {0x01, 0xE1, 0x33, 0x80}},
                                          {1, {255, 0, 0, 0}}};
    const std::vector<DhcpOption> got = Options(ack);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].code, want[i].code);
        EXPECT_EQ(got[i].value, want[i].value);
    }

    // Option 54 names the server the client has chosen. When that is another one, even a NAK would
    // disturb their exchange, so nothing is sent.
    EXPECT_TRUE(DhcpReply(req({{50, {172, 0, 0, 6}}, {54, {172, 0, 0, 2}}})).empty()) << "another server's";

    // Host part 9 is not what the plan gives this machine. The NAK is broadcast, as the client has
    // no valid address to receive it on, and its options end after the server's address, with no
    // lease or mask.
    const Bytes nak = DhcpReply(req({{50, {172, 0, 0, 9}}}));
    ASSERT_EQ(nak.size(), 342u);
    EXPECT_EQ(nak[284], 6) << "NAK";
    EXPECT_EQ(Bytes(nak.begin(), nak.begin() + 6), Bytes(kBroadcast, kBroadcast + 6));
    EXPECT_EQ(Bytes(nak.begin() + 30, nak.begin() + 34), (Bytes{255, 255, 255, 255}));
    EXPECT_EQ(Bytes(nak.begin() + 285, nak.begin() + 292), (Bytes{54, 4, 172, 0, 0, 1, 255}));
    ExpectChecksumsVerify(nak);

    const Bytes renew = DhcpReply(DhcpFrame(kHostMac, {{53, {3}}}, Ip("172.0.0.6")));
    ASSERT_EQ(renew.size(), 342u) << "no option 50: ciaddr is the request";
    EXPECT_EQ(renew[284], 5);
    EXPECT_EQ(Bytes(renew.begin() + 30, renew.begin() + 34), (Bytes{172, 0, 0, 6}));
}

TEST_F(TapFilters, MessagesThatPassOnUnanswered)
{
    const Bytes no_options = DhcpFrame(kHostMac, {});
    ASSERT_EQ(no_options.size(), 282u);
    const Bytes to_host = DhcpFrame(kHostMac, {{53, {1}}}, 0, nullptr, kOtherMac);
    const Bytes cases[] = {
        DhcpFrame(kHostMac, {{53, {7}}}),                    // RELEASE
        DhcpFrame(kHostMac, {{53, {8}}}),                    // INFORM
        DhcpFrame(kHostMac, {{53, {1}}}, 0, kOtherMac),      // chaddr is not the sender
        DhcpFrame(kOtherMac, {{53, {1}}}),                   // not this machine's MAC
        no_options,
        DhcpFrame(kHostMac, {{53, {1, 2}}}),                 // a type of two bytes
        DhcpFrame(kHostMac, {{53, {1}}}, 0, nullptr, nullptr, false),  // no end marker: still read
    };
    // The last case is left out because it is answered: running out of bytes ends the option list
    // just as an end marker does.
    for (size_t i = 0; i + 1 < std::size(cases); ++i) EXPECT_TRUE(DhcpReply(cases[i]).empty()) << i;
    EXPECT_EQ(DhcpReply(cases[std::size(cases) - 1]).size(), 342u);

    RecordingListener main;
    VpnNLEthernetDriver driver(&main, &dir, &dir, false, VNC_MODE_NL);
    CMyDHCPFilter f(&driver, &dir);
    // Unlike ARP frames without an answer, these DHCP frames go on to the next listener.
    for (const Bytes& c : {to_host, cases[0], cases[1], cases[2], no_options}) {
        CRefObj<IBuffer> b = cpy2buf(c.data(), c.size());
        EXPECT_TRUE(f.OnReadVNCFrame(b.get())) << "passed on";
    }
}

TEST_F(TapFilters, AssignIPServesOnlyThisMachineAndStaysInsideThePlan)
{
    CMyDHCPFilter f(nullptr, &dir);
    unsigned ip = 1, mask = 1;
    EXPECT_TRUE(f.AssignIP(Mac(kHostMac), ip, mask));
    EXPECT_EQ(ip, Ip("172.0.0.6"));
    EXPECT_EQ(mask, Ip("255.0.0.0"));
    ip = mask = 7;
    EXPECT_FALSE(f.AssignIP(Mac(kOtherMac), ip, mask));
    EXPECT_EQ(ip, 7u) << "outputs untouched";
    // Id 0 would land on the server's host part 1, and 0xFFFFFE on the all-ones broadcast address.
    // Larger ids do not fit the 24 host bits, and 0xFFFFFFFF plus one wraps to 0. The highest id
    // served is therefore 0xFFFFFD, with host part 0xFFFFFE.
    const struct {
        unsigned id;
        bool ok;
        const char* ip;
    } cases[] = {{0, false, ""}, {1, true, "172.0.0.2"}, {0xFFFFFD, true, "172.255.255.254"},
                 {0xFFFFFE, false, ""}, {0xFFFFFF, false, ""}, {0x01000000, false, ""}, {0xFFFFFFFF, false, ""}};
    for (const auto& c : cases) {
        FakeMemberDirectory d;
        _MACADDR mac;
        mac.b[0] = 2;
        // The id lies in MAC bytes 2 to 5, low byte first: 0xFFFFFD becomes FD FF FF 00. The
        // directory and the question use the same MAC, so a refusal comes from the id.
        for (int i = 0; i < 4; ++i) mac.b[2 + i] = static_cast<uint8_t>(c.id >> (8 * i));
        d.SetSelf(c.id, 0, mac);
        CMyDHCPFilter g(nullptr, &d);
        EXPECT_EQ(g.AssignIP(mac, ip, mask), c.ok) << c.id;
        if (c.ok) {
            EXPECT_EQ(IpText(ip), c.ip);
        }
    }
    // A host without its address gets no offer and a NAK to its request.
    FakeMemberDirectory none;
    none.SetSelf(0, 0, Mac(kHostMac));
    CMyDHCPFilter g(nullptr, &none);
    const Bytes discover = DhcpFrame(kOtherMac, {{53, {1}}});
    EXPECT_FALSE(g.Input(reinterpret_cast<const char*>(discover.data()), static_cast<unsigned>(discover.size())));
}

TEST_F(TapFilters, OptionWalksStayInsideTheFrame)
{
    DHCP m{};
    const int n = 10;
    const uint8_t opts[] = {0, 0, 53, 1, 3, 50, 4, 172, 0, 0};  // option 50 runs past the 10 bytes
    std::memcpy(m.options, opts, sizeof opts);
    // The value of option 50 spans indexes 7 to 10, one past the ten received. This byte makes it
    // look complete in memory, so a walk that believed the length byte rather than n would return
    // it.
    m.options[10] = 255;  // beyond the received bytes
    int len = 0;
    EXPECT_EQ(get_option(&m, 50, &len, n), nullptr);
    const uint8_t* t = get_option(&m, 53, &len, n);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(*t, 3);
    EXPECT_EQ(len, 1);
    CMyDHCPFilter f(nullptr, &dir);
    EXPECT_EQ(f.GetDHCPMessageType(&m, n), 3u);
    EXPECT_EQ(f.GetDHCPMessageType(&m, 4), 0xFFFFFFFFu) << "the value byte is past the end";
    EXPECT_EQ(f.GetDHCPMessageType(&m, 0), 0xFFFFFFFFu);

    // Overload: the options continue in file (bit 0), then sname (bit 1).
    DHCP o{};
    // Option 52 with value 3 sets both bits. The length 4 passed below covers this main area
    // alone; file and sname are found through the bits.
    const uint8_t main_opts[] = {52, 1, 3, 255};
    std::memcpy(o.options, main_opts, sizeof main_opts);
    const uint8_t file_opts[] = {50, 4, 172, 0, 0, 6, 255};
    std::memcpy(o.file, file_opts, sizeof file_opts);
    const uint8_t sname_opts[] = {54, 4, 172, 0, 0, 1, 255};
    std::memcpy(o.sname, sname_opts, sizeof sname_opts);
    const uint8_t* v = get_option(&o, 50, &len, 4);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[3], 6);
    v = get_option(&o, 54, &len, 4);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[0], 172);
    // The bytes in sname are still there, but with bit 1 clear they are no longer options.
    o.options[2] = 1;  // file only
    EXPECT_EQ(get_option(&o, 54, &len, 4), nullptr);
}

TEST_F(TapFilters, OptionsAreAddedOnlyWhenTheyFit)
{
    uint8_t area[308] = {};
    // The area needs an end marker before the first add: a new option takes the marker's place and
    // the marker moves behind it. The result is the number of bytes added, 0 for none.
    area[0] = 255;
    EXPECT_EQ(add_simple_option(area, 53, 2), 3);
    EXPECT_EQ(add_simple_option(area, 51, htonl(31536000)), 6);
    EXPECT_EQ(add_simple_option(area, 99, 1), 0) << "not in the table";
    // Values are copied as they lie in memory, so 0x1234 comes out low byte first on a
    // little-endian host. That is why the lease above goes through htonl.
    EXPECT_EQ(add_simple_option(area, 26, 0x1234), 4) << "u16";
    const uint8_t want[] = {53, 1, 2, 51, 4, 0x01, 0xE1, 0x33, 0x80, 26, 2, 0x34, 0x12, 255};
    EXPECT_EQ(Bytes(area, area + sizeof want), Bytes(want, want + sizeof want));
    // This option takes 257 bytes. With 13 in use the first copy fills 13 to 269 and the marker
    // lands on 270; a second would run to 527, far past the 308.
    uint8_t big[2 + 255] = {12, 255};
    int added = 0;
    for (int i = 0; i < 3; ++i) added += add_option_string(area, big) ? 1 : 0;
    EXPECT_EQ(added, 1) << "one long option fits, no second";
    EXPECT_EQ(area[13 + 257], 255);
}

}  // namespace
}  // namespace zv_test
