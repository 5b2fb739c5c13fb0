/*
 * Drives a packet filter through its outgoing, incoming and buffer hooks with hand-built Ethernet
 * frames, and checks which pass. Policy takes one path: JSON goes into the strategy store, the
 * store yields sorted strategies, a server clock and a resource table, and the filter turns these
 * into entries and gateway routes. Verdicts also depend on state that earlier frames leave behind,
 * namely reply records and tracked connections, so the order of frames within a test matters. Time
 * moves by explicit steps of a test clock, and names resolve through a fake resolver. The fake
 * directory records the route batches that the filter hands over.
 */
#include "core/network/vpn_filter_mgr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "core/network/tests/filter_frames.h"
#include "core/network/vpn_member_mgr.h"
#include "netbase/resolve/fake_resolver.h"
#include "testing/fakes/fake_member_directory.h"
#include "vpn/tests/policy_clock.h"
#include "vpn/zero_trust_strategy.h"

namespace {

using filter_frames::Build;
using filter_frames::FrameSpec;
using filter_frames::Ip;
using filter_frames::Mac;

// The member on whose machine the filter runs; its frames carry this id in the source MAC.
constexpr uint32_t kSelf = 1;
// Passed in with each rebuild and expected back unchanged as the value of the route batch.
constexpr uint32_t kTag = 0xFFFFFFFF;

// The action is quoted here, but targets is pasted as it stands and must already be a JSON array
// such as [8,9]. The window from 00:00 to 00:00 stands for the whole day, so a strategy built here
// applies at the Monday noon that Apply sets.
std::string AllWeekAllDay(int id, int order, const char* action, const char* targets)
{
    return "{\"strategyid\":" + std::to_string(id) + ",\"orderid\":" + std::to_string(order) + ",\"action\":\"" +
           action + "\",\"targets\":" + targets +
           R"(,"weeks":[0,1,2,3,4,5,6],"times":[{"starttime":"00:00","endtime":"00:00"}]})";
}

class FilterMgr : public ::testing::Test {
protected:
    // Type 4 switches judging on; under type 1 the hooks let everything through. No strategy is
    // loaded here, so a test that skips Apply starts with no entries, and unicast to a member is
    // refused unless a reply record covers it.
    void SetUp() override
    {
        AddMember(kSelf, "10.26.0.1", "0");
        AddMember(8, "10.26.0.8", "2");  // a gateway box with a LAN behind it
        AddMember(9, "10.26.0.9", "0");
        filter.SetNetworkType(4, kSelf);
        resolver.Answer("wiki.example", {"10.0.0.5"});
        resolver.Fail("gone.example", EAI_NONAME);
    }
    // The id is cut to one byte for the MAC, so ids must stay below 256 to keep members apart. The
    // dev_type decides whether resources behind the member get routes: "2" does, "0" does not.
    void AddMember(uint32_t id, const char* ip, const char* dev_type)
    {
        auto m = std::make_shared<MyVPNGrpMbr>();
        m->id = id;
        m->sn = "SN-" + std::to_string(id);
        m->ip = ip;
        m->vip = Ip(ip);
        m->mac = Mac(static_cast<uint8_t>(id));
        m->dev_type = dev_type;
        m->online = true;
        members.InsertMemeber(m);
    }
    // Applies a strategy list and a resource list as the network core would.
    void Apply(const std::vector<std::string>& strategies, const std::string& resources = "[]")
    {
        // Both lists replace what an earlier Apply loaded, so leaving out the resources clears the
        // old ones. A failed ASSERT returns from this helper but not from the calling test, which
        // would then go on with the previous entries.
        std::string list;
        for (const std::string& s : strategies) list += (list.empty() ? "" : ",") + s;
        ASSERT_TRUE(store.parse(R"({"oper":"reset","servertime":)" + std::to_string(PolicyClock::Monday(12, 0)) +
                                R"(,"strategies":[)" + list + "]}"));
        ASSERT_TRUE(store.parse_resource(R"({"oper":0,"resource":)" + resources + "}", true));
        Rebuild();
    }
    void Rebuild() { Rebuild(filter); }
    // Hands the store's strategies and resources to `f`, as the network core does.
    void Rebuild(VpnFilterMgr& f)
    {
        // The server time is handed over together with the local clock point it belongs to, which
        // lets the filter work out the current server time later without another rebuild.
        zero_trust_strategy::ServerClock clock;
        std::vector<access_strategy> sorted;
        store.get_strategies(clock, sorted);
        VpnNetResourceTable table;
        store.get_resource(table);
        f.SetStrategyResource(kTag, clock.server_time, clock.clock_point, sorted, table);
    }
    static FrameSpec To(uint32_t member, const char* dst, uint8_t protocol = 6, uint16_t dport = 80)
    {
        FrameSpec s;
        s.dst_mac = Mac(static_cast<uint8_t>(member));
        s.src_mac = Mac(kSelf);
        s.src = Ip("10.26.0.1");
        s.dst = Ip(dst);
        s.protocol = protocol;
        s.dport = dport;
        return s;
    }
    bool Out(const FrameSpec& s)
    {
        const std::vector<uint8_t> f = Build(s);
        return filter.JudgeOutgoing(f.data(), f.size());
    }
    bool In(const FrameSpec& s)
    {
        const std::vector<uint8_t> f = Build(s);
        return filter.OnWriteVNCFrame(reinterpret_cast<const char*>(f.data()), static_cast<unsigned>(f.size()));
    }
    // One resource behind member 8, tied to strategy 1. The extra text is inserted straight after
    // a finished JSON field, so it must begin with a comma.
    static std::string Wiki(const char* ip = "wiki.example", int scheme = 1, const char* extra = "")
    {
        return std::string(R"([{"hostid":8,"res":[{"id":4,"ip":")") + ip + R"(","scheme":)" +
               std::to_string(scheme) + R"(,"strategyids":[1])" + extra + "}]}]";
    }

    // Declaration order matters here: the resolver must outlive the scope that installs it, and
    // the filter is built from bypass and members, so both come before it and are destroyed after
    // it.
    PolicyClock time;
    netbase::FakeResolver resolver;
    netbase::ScopedSystemResolver resolver_scope{&resolver};
    VpnMemberMgr members{nullptr};
    zv_test::FakeMemberDirectory bypass;
    VpnFilterMgr filter{&bypass, members};
    zero_trust_strategy store;
};

TEST_F(FilterMgr, OutsideZeroTrustNetworksBothHooksPassEverything)
{
    filter.SetNetworkType(1, kSelf);
    // Four bytes cannot hold an Ethernet header, and the later calls pass null, so a pass shows
    // that the frame is not looked at in this network type.
    const uint8_t short_frame[4] = {};
    EXPECT_TRUE(filter.JudgeOutgoing(short_frame, sizeof short_frame));
    EXPECT_TRUE(filter.OnWriteVNCFrame(nullptr, 0));
    EXPECT_TRUE(filter.OnReadVNCFrame(nullptr));
    EXPECT_TRUE(Out(To(77, "10.26.0.77")));
    EXPECT_TRUE(In(To(77, "10.26.0.77")));
}

TEST_F(FilterMgr, BroadcastPassesWhileUnknownMulticastAndNonIpFramesDrop)
{
    // No strategy is loaded yet, so the broadcast passes without any entry to allow it.
    FrameSpec broadcast = To(8, "10.26.0.255", 17, 137);
    std::memset(broadcast.dst_mac.b, 0xFF, 6);
    EXPECT_TRUE(Out(broadcast));
    EXPECT_FALSE(Out(To(77, "10.26.0.77")));
    FrameSpec multicast = To(8, "224.0.0.251", 17, 5353);
    const uint8_t mdns[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
    std::memcpy(multicast.dst_mac.b, mdns, 6);
    EXPECT_FALSE(Out(multicast));
    Apply({AllWeekAllDay(1, 1, "allow", "[8]")});
    EXPECT_TRUE(Out(To(8, "10.26.0.8")));
    EXPECT_FALSE(Out(To(8, "10.26.0.8", 2)));  // IGMP
    FrameSpec ipv6 = To(8, "10.26.0.8");
    ipv6.ether_type = 0x86DD;
    EXPECT_FALSE(Out(ipv6));
    // Strategy 1 does not name member 9, so this pass shows that ARP is let through without an
    // allowing entry. Otherwise address resolution would fail before any flow could be judged.
    FrameSpec arp_reply = To(9, "10.26.0.9");
    arp_reply.ether_type = 0x0806;
    EXPECT_TRUE(Out(arp_reply));
    std::vector<uint8_t> f = Build(To(8, "10.26.0.8"));
    CRefObj<IBuffer> buf = cpy2buf(f.data(), f.size());
    EXPECT_TRUE(filter.OnReadVNCFrame(buf.get()));
    // Under type 4 a missing buffer is refused, while the same call passes under type 1.
    EXPECT_FALSE(filter.OnReadVNCFrame(nullptr));
}

TEST_F(FilterMgr, StrategiesDecideInOrderForTheWholeMember)
{
    // Both strategies name member 8, and the deny with orderid 10 wins over the allow with orderid
    // 5. Member 9 is named by the allow alone. With no resources loaded, that allow covers the
    // whole member, whatever the protocol or port.
    Apply({AllWeekAllDay(1, 10, "deny", "[8]"), AllWeekAllDay(2, 5, "allow", "[8,9]")});
    EXPECT_FALSE(Out(To(8, "10.26.0.8")));
    EXPECT_TRUE(Out(To(9, "10.26.0.9", 17, 53)));  // a DNS query is a UDP flow like any other
    EXPECT_TRUE(Out(To(9, "10.26.0.9", 1, 0)));
}

TEST_F(FilterMgr, AnAnswerToAMembersFrameWithinTenSecondsPasses)
{
    FrameSpec syn;
    syn.dst_mac = Mac(kSelf);
    syn.src_mac = Mac(8);
    syn.src = Ip("10.26.0.8");
    syn.dst = Ip("10.26.0.1");
    syn.sport = 40001;
    syn.dport = 22;
    EXPECT_TRUE(In(syn));
    EXPECT_EQ(filter.ReplyRecordCount(), 1u);
    FrameSpec answer = To(8, "10.26.0.8", 6, 40001);
    answer.sport = 22;
    EXPECT_TRUE(Out(answer));
    ASSERT_TRUE(time.clock.Advance(10000));
    EXPECT_TRUE(Out(answer));  // each answer keeps the record fresh
    ASSERT_TRUE(time.clock.Advance(10001));
    EXPECT_FALSE(Out(answer));  // judged by the (empty) entries again
    EXPECT_EQ(filter.ReplyRecordCount(), 0u);
}

TEST_F(FilterMgr, AnAllowedFlowIsTrackedWhileItIsUsed)
{
    const int64_t monday_noon = PolicyClock::Monday(12, 0);
    ASSERT_TRUE(store.parse(R"({"oper":"reset","servertime":)" + std::to_string(monday_noon) +
                            R"(,"strategies":[{"strategyid":1,"targets":[8],"action":"allow","weeks":[1],)"
                            R"("times":[{"starttime":"12:00","endtime":"12:01"}]}]})"));
    Rebuild();
    EXPECT_TRUE(Out(To(8, "10.26.0.8")));
    // Past the window (12:01:59) the tracked flow still passes while it is
    // used at least every ten seconds; a new flow does not.
    for (int i = 0; i < 25; ++i) {
        // The steps run without a rebuild, so the closing of the window is found by the filter
        // itself. The 24th step reaches 12:02:00, the first moment outside the window, and the
        // 25th ends at 12:02:05.
        ASSERT_TRUE(time.clock.Advance(5000));
        ASSERT_TRUE(Out(To(8, "10.26.0.8"))) << i;
    }
    // Port 443 has no tracked flow, so it falls back to the entries, whose window has closed.
    EXPECT_FALSE(Out(To(8, "10.26.0.8", 6, 443)));
    ASSERT_TRUE(time.clock.Advance(10001));
    EXPECT_FALSE(Out(To(8, "10.26.0.8")));
}

TEST_F(FilterMgr, EntriesFollowTheirServerClockAcrossTheWindow)
{
    // The closing minute counts in full, so 17:00 lasts until 17:00:59.999 and the step to
    // 17:01:00 shuts the entry. Each check uses a new port, since a repeated one would pass as a
    // tracked flow and hide the change.
    ASSERT_TRUE(store.parse(R"({"oper":"reset","servertime":)" + std::to_string(PolicyClock::Monday(17, 0, 58)) +
                            R"(,"strategies":[{"strategyid":1,"targets":[8],"action":"allow","weeks":[1],)"
                            R"("times":[{"starttime":"08:00","endtime":"17:00"}]}]})"));
    Rebuild();
    EXPECT_TRUE(Out(To(8, "10.26.0.8", 6, 1)));
    ASSERT_TRUE(time.clock.Advance(1999));  // 17:00:59.999
    EXPECT_TRUE(Out(To(8, "10.26.0.8", 6, 2)));
    ASSERT_TRUE(time.clock.Advance(1));
    EXPECT_FALSE(Out(To(8, "10.26.0.8", 6, 3)));
}

TEST_F(FilterMgr, AWebResourceOpensOnlyItsAddressAndPorts)
{
    Apply({AllWeekAllDay(1, 1, "allow", "[8]")}, Wiki());
    EXPECT_TRUE(Out(To(8, "10.0.0.5", 6, 80)));
    EXPECT_FALSE(Out(To(8, "10.0.0.5", 6, 22)));
    EXPECT_FALSE(Out(To(8, "10.0.0.5", 1, 0)));  // the ICMP switch is off
    EXPECT_FALSE(Out(To(8, "10.0.0.6", 6, 80)));
    EXPECT_FALSE(Out(To(8, "10.26.0.8", 6, 80)));

    Apply({AllWeekAllDay(1, 1, "allow", "[8]")}, Wiki("wiki.example", 1, R"(,"isopenicmp":true)"));
    EXPECT_TRUE(Out(To(8, "10.0.0.5", 1, 0)));
}

TEST_F(FilterMgr, AnAllowWhoseResourcesDidNotResolveOpensNothing)
{
    // The name fails to resolve, so the strategy has a resource but no address to open. It must
    // not be treated like a strategy without resources, because that one opens the whole member,
    // as the last step here shows.
    Apply({AllWeekAllDay(1, 1, "allow", "[8]")}, Wiki("gone.example"));
    EXPECT_EQ(filter.EntryCount(), 0u);
    EXPECT_FALSE(Out(To(8, "10.0.0.5", 6, 80)));
    EXPECT_FALSE(Out(To(8, "10.26.0.8", 6, 22)));
    // A deny in the same place keeps its whole-member entry.
    Apply({AllWeekAllDay(1, 9, "deny", "[8]"), AllWeekAllDay(2, 1, "allow", "[8]")}, Wiki("gone.example"));
    EXPECT_FALSE(Out(To(8, "10.26.0.8", 6, 22)));
    // Without any resource the allow opens the member.
    Apply({AllWeekAllDay(1, 1, "allow", "[8]")});
    EXPECT_TRUE(Out(To(8, "10.26.0.8", 6, 22)));
}

// After the frame to port 21, the first other port, 30000, is accepted and written into the
// connection record. Port 30001 then finds nothing open, while 30000 keeps passing.
TEST_F(FilterMgr, ADataConnectionTiesItselfToTheFirstOtherPort)
{
    Apply({AllWeekAllDay(1, 1, "allow", "[8]")}, Wiki("wiki.example", 3));
    EXPECT_TRUE(Out(To(8, "10.0.0.5", 6, 21)));
    EXPECT_TRUE(Out(To(8, "10.0.0.5", 6, 30000)));
    EXPECT_FALSE(Out(To(8, "10.0.0.5", 6, 30001)));
    EXPECT_TRUE(Out(To(8, "10.0.0.5", 6, 30000)));
    bool tied = false;
    for (const ConnTrackItem& c : filter.GetConnections()) {
        EXPECT_NE(c.port, 0) << "the open port-0 record was taken over";
        tied |= c.port == 30000 && c.address == Ip("10.0.0.5");
    }
    EXPECT_TRUE(tied);
}

TEST_F(FilterMgr, ShortFramesAndOptionsAreReadSafely)
{
    Apply({AllWeekAllDay(1, 1, "allow", "[8]")}, Wiki());
    // Options move the ports; at a fixed offset the option bytes would read as port 22.
    FrameSpec with_options = To(8, "10.0.0.5", 6, 80);
    // Two option words lengthen the IP header by 8 bytes, so the ports start at byte 42 instead of
    // 34.
    with_options.option_words = 2;
    EXPECT_TRUE(Out(with_options));
    with_options.dport = 22;
    EXPECT_FALSE(Out(with_options));

    const std::vector<uint8_t> whole = Build(To(8, "10.0.0.5", 6, 80));
    // The lengths sit on the edges of the headers: 14 is Ethernet alone, 33 is one byte short of
    // the IP header, 34 has no ports, and 37 cuts the destination port in half. Each is refused,
    // although the whole frame would be allowed.
    for (size_t len : {size_t{14}, size_t{20}, size_t{33}, size_t{34}, size_t{37}}) {
        SCOPED_TRACE(len);
        EXPECT_FALSE(filter.JudgeOutgoing(whole.data(), len));
    }
    EXPECT_FALSE(filter.JudgeOutgoing(whole.data(), 13));

    FrameSpec from_member = To(kSelf, "10.26.0.1", 6, 22);
    from_member.src = Ip("10.26.0.8");
    const std::vector<uint8_t> in = Build(from_member);
    EXPECT_FALSE(filter.OnWriteVNCFrame(reinterpret_cast<const char*>(in.data()), 13));
    // Incoming frames are treated differently from outgoing ones: at 36 bytes the destination port
    // is missing, so the frame passes but leaves no reply record that could let an answer out.
    EXPECT_TRUE(filter.OnWriteVNCFrame(reinterpret_cast<const char*>(in.data()), 36));
    EXPECT_EQ(filter.ReplyRecordCount(), 0u);
    FrameSpec bad_ihl = from_member;
    // Ten option words make a 60-byte IP header, which would end at byte 74, beyond the 50 bytes
    // kept. The ports must not be read from there.
    bad_ihl.option_words = 10;
    std::vector<uint8_t> cut = Build(bad_ihl);
    cut.resize(50);
    EXPECT_TRUE(filter.OnWriteVNCFrame(reinterpret_cast<const char*>(cut.data()), static_cast<unsigned>(cut.size())));
    EXPECT_EQ(filter.ReplyRecordCount(), 0u);
}

TEST_F(FilterMgr, ALaterFragmentPassesOnlyAfterAnAllowedFlowToItsPeer)
{
    Apply({AllWeekAllDay(1, 1, "allow", "[8]")}, Wiki("wiki.example", 6, R"(,"port":"5000")"));
    FrameSpec later = To(8, "10.0.0.5", 17, 0);
    // The offset counts units of 8 bytes, so 185 means byte 1480 of the datagram. Such a fragment
    // carries no UDP header, so there is no port to compare with 5000, and it is matched by
    // protocol and peer against the tracked flows instead.
    later.fragment_offset = 185;
    later.payload = 0;
    EXPECT_FALSE(Out(later));
    FrameSpec first = To(8, "10.0.0.5", 17, 5000);
    first.more_fragments = true;
    EXPECT_TRUE(Out(first));
    EXPECT_TRUE(Out(later));
    FrameSpec other_protocol = later;
    other_protocol.protocol = 6;
    EXPECT_FALSE(Out(other_protocol));
    ASSERT_TRUE(time.clock.Advance(10001));
    EXPECT_FALSE(Out(later));
}

TEST_F(FilterMgr, ReplyRecordsAreCappedOldestFirst)
{
    FrameSpec s;
    s.dst_mac = Mac(kSelf);
    s.src = Ip("10.26.0.8");
    s.dst = Ip("10.26.0.1");
    s.dport = 22;
    const size_t extra = 100;
    // The clock stands still, so records leave because of the cap and not their age. Source ports
    // 0 to 99 are pushed out and port 100 is the oldest one left. The cap plus 100 must fit in 16
    // bits, or ports would repeat and the count would fall short.
    for (size_t i = 0; i < VpnFilterMgr::kMaxReplyRecords + extra; ++i) {
        s.sport = static_cast<uint16_t>(i);
        ASSERT_TRUE(In(s));
    }
    EXPECT_EQ(filter.ReplyRecordCount(), VpnFilterMgr::kMaxReplyRecords);
    EXPECT_FALSE(filter.JudgeReplyPacket(6, Ip("10.26.0.8"), 0));
    EXPECT_TRUE(filter.JudgeReplyPacket(6, Ip("10.26.0.8"), static_cast<uint16_t>(extra)));
}

TEST_F(FilterMgr, ResourcesBehindAGatewayMemberGetHostRoutes)
{
    // Resources 4 and 5 share one address behind gateway 8 and must merge into a single route.
    // Resource 7 sits behind the local member itself and gets none.
    const std::string two = R"([{"hostid":8,"res":[{"id":4,"ip":"10.0.0.5","scheme":1,"strategyids":[1]},)"
                            R"({"id":5,"ip":"10.0.0.5","scheme":2,"strategyids":[1]}]},)"
                            R"({"hostid":9,"res":[{"id":6,"ip":"10.0.1.9","scheme":1,"strategyids":[1]}]},)"
                            R"({"hostid":1,"res":[{"id":7,"ip":"10.0.2.1","scheme":1,"strategyids":[1]}]}])";
    Apply({AllWeekAllDay(1, 1, "allow", "[8,9]")}, two);
    std::vector<zv_test::FakeMemberDirectory::Batch> batches = bypass.batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].option, BYPASS_ADD);
    EXPECT_EQ(batches[0].value, kTag);
    ASSERT_EQ(batches[0].routes.size(), 1u);  // one route per target and gateway; member 9 is no gateway
    const BYPASS_ROUTE& r = batches[0].routes[0];
    EXPECT_EQ(r.target, "10.0.0.5");
    EXPECT_EQ(r.netmask, "255.255.255.255");
    EXPECT_EQ(r.gateway, "10.26.0.8");
    EXPECT_EQ(r.id, 0u);
    EXPECT_TRUE(r.enabled);
    unsigned gateway = 0;
    EXPECT_TRUE(bypass.QueryGatewayByTarget(Ip("10.0.0.5"), gateway));
    EXPECT_EQ(gateway, Ip("10.26.0.8"));

    // The same routes again are handed over again, none removed.
    bypass.ClearBatches();
    Rebuild();
    batches = bypass.batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].option, BYPASS_ADD);
    EXPECT_EQ(batches[0].routes.size(), 1u);

    // A deny opens no route, so the old one goes.
    bypass.ClearBatches();
    Apply({AllWeekAllDay(1, 1, "deny", "[8,9]")}, two);
    batches = bypass.batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].option, BYPASS_DELETE);
    EXPECT_EQ(batches[0].routes[0].target, "10.0.0.5");
    EXPECT_TRUE(filter.GetInstalledRoutes().empty());

    // Outside zero trust the routes follow the resources alone.
    bypass.ClearBatches();
    // The store still holds the deny, yet the route comes back, because SetResource is given no
    // strategies to weigh.
    VpnNetResourceTable table;
    store.get_resource(table);
    filter.SetResource(kTag, table);
    EXPECT_EQ(filter.GetInstalledRoutes().size(), 1u);
    EXPECT_EQ(filter.EntryCount(), 0u);
}

TEST_F(FilterMgr, RoutesAreInstalledAfterTheEntriesAreInPlace)
{
    // The override judges a frame from a second thread in the middle of the route handover. If the
    // filter held a lock needed for judging during this call, the verdict would not arrive within
    // five seconds and in_time would stay false.
    struct Bypass : zv_test::FakeMemberDirectory {
        VpnFilterMgr* filter = nullptr;
        std::vector<uint8_t> frame;
        bool passed = false;
        bool in_time = false;
        void UpdateBypassInfo(const std::vector<BYPASS_ROUTE>& routes, BYPASS_OPTION option, uint32_t value) override
        {
            // A frame on the sender thread while the routes go in: it must not
            // wait for them, and it meets the new entries.
            auto judged =
                std::async(std::launch::async, [this] { return filter->JudgeOutgoing(frame.data(), frame.size()); });
            in_time = judged.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
            if (in_time) passed = judged.get();
            FakeMemberDirectory::UpdateBypassInfo(routes, option, value);
        }
    } slow;
    VpnFilterMgr f(&slow, members);
    f.SetNetworkType(4, kSelf);
    // Must be set before the rebuild, because the override uses this pointer as soon as routes are
    // handed over.
    slow.filter = &f;
    slow.frame = Build(To(8, "10.0.0.5", 6, 80));
    ASSERT_TRUE(store.parse(R"({"oper":"reset","strategies":[)" + AllWeekAllDay(1, 1, "allow", "[8]") + "]}"));
    ASSERT_TRUE(store.parse_resource(R"({"oper":0,"resource":)" + Wiki() + "}", true));
    Rebuild(f);
    EXPECT_TRUE(slow.in_time);
    EXPECT_TRUE(slow.passed);
}

TEST_F(FilterMgr, ResetForgetsEverythingButRemovesNoRoute)
{
    // The steps up to Reset leave an entry, a tracked connection, a reply record and a route, so
    // the empty counts afterwards mean something. The batches are cleared first, so any batch seen
    // later would come from Reset itself.
    Apply({AllWeekAllDay(1, 1, "allow", "[8]")}, Wiki());
    EXPECT_TRUE(Out(To(8, "10.0.0.5", 6, 80)));
    FrameSpec from_member = To(kSelf, "10.26.0.1", 6, 22);
    from_member.src = Ip("10.26.0.8");
    EXPECT_TRUE(In(from_member));
    bypass.ClearBatches();
    filter.Reset();
    EXPECT_EQ(filter.EntryCount(), 0u);
    EXPECT_EQ(filter.ReplyRecordCount(), 0u);
    EXPECT_EQ(filter.ConnectionCount(), 0u);
    EXPECT_TRUE(filter.GetInstalledRoutes().empty());
    EXPECT_TRUE(bypass.batches().empty());
    EXPECT_FALSE(Out(To(8, "10.0.0.5", 6, 80)));
}

TEST(FilterMatchers, ProtocolZeroMatchesEveryFlowAndTheRestMatchAddressAndPortRange)
{
    const VpnFilterPacketBase any(0, 0, 0, false, 0);
    EXPECT_TRUE(any.MatchResouce(17, 1, 2, 3, 4, nullptr));
    // The ports 8000 and 8080 form an inclusive range, so 8080 matches and 8081 does not. The host
    // text "x" differs from wiki.example and still matches, so the name does not take part in the
    // decision.
    const VpnFilterPacketHttp web(6, 8000, Ip("10.0.0.5"), false, 8080, "wiki.example", "10.0.0.5");
    EXPECT_TRUE(web.MatchResouce(6, 0, 0, Ip("10.0.0.5"), 8000, nullptr));
    EXPECT_TRUE(web.MatchResouce(6, 0, 0, Ip("10.0.0.5"), 8080, "x"));
    EXPECT_FALSE(web.MatchResouce(6, 0, 0, Ip("10.0.0.5"), 8081, nullptr));
    EXPECT_FALSE(web.MatchResouce(17, 0, 0, Ip("10.0.0.5"), 8000, nullptr));
    EXPECT_FALSE(web.MatchResouce(6, 0, 0, Ip("10.0.0.6"), 8000, nullptr));
    // The bounds are not swapped when the first is the larger: no port is both at least 90 and at
    // most 80, so 85 does not match.
    const VpnFilterPacketBase reversed(6, 90, Ip("10.0.0.5"), false, 80);
    EXPECT_FALSE(reversed.MatchResouce(6, 0, 0, Ip("10.0.0.5"), 85, nullptr));
}

}  // namespace
