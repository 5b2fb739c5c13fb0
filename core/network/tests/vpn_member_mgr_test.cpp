/*
 * Drives the member tables with XML messages or hand-built records and compares the outcome with
 * the expected events, lookups and counters. XML goes through ApplyMemberXml into mgr, which
 * reports to the recording listener; Member and WithLan build records that are inserted without
 * any XML. Events pile up in the listener until take() hands them over, so a test calls take()
 * after its setup to see only what the next message raises. When a MemberTable test ends, the
 * indexes are checked against the records once more. The last two tests use the MAC index and the
 * MAC type alone.
 */
#include "core/network/vpn_member_mgr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "core/network/tests/member_events.h"
#include "vpn/tests/log_capture.h"

namespace {

using Events = std::vector<std::string>;

// The result is in network byte order, the form in which the tables keep and look up addresses.
uint32_t Ip(const char* text) { return inet_addr(text); }
// Mac(0x01) is 00-16-3E-00-01-01, the MAC of member 101 in the list fixtures. The second argument
// replaces the fifth byte, so Mac(0x01, 0x11) is 00-16-3E-00-11-01.
_MACADDR Mac(uint8_t last, uint8_t fifth = 0x01)
{
    _MACADDR m;
    const uint8_t b[6] = {0x00, 0x16, 0x3E, 0x00, fifth, last};
    for (int i = 0; i < 6; ++i) m.b[i] = b[i];
    return m;
}

// Sets the address both as text and as number, since no XML parse fills in the other form here.
// Without a mac argument the record has the zero MAC and stands for a member that has none. Tests
// rely on the derived texts, such as "m1" and "SN-1".
std::shared_ptr<MyVPNGrpMbr> Member(uint32_t id, const char* ip, _MACADDR mac = {}, bool online = true)
{
    auto m = std::make_shared<MyVPNGrpMbr>();
    m->id = id;
    m->name = "m" + std::to_string(id);
    m->sn = "SN-" + std::to_string(id);
    m->ip = ip;
    m->vip = Ip(ip);
    m->mac = mac;
    m->online = online;
    return m;
}

// Call it before the insert, so that the LAN is already in the record when the table indexes it.
// Text and number are set together, as in Member.
void WithLan(MyVPNGrpMbr& m, const char* lan, const char* mask)
{
    m.lan_ip = lan;
    m.lan_mask = mask;
    m.lan_ip_addr = Ip(lan);
    m.lan_mask_addr = Ip(mask);
}

class MemberTable : public LogCapture {
protected:
    // EXPECT rather than ASSERT, because a failed ASSERT would return before the base class has
    // torn down its log capture.
    void TearDown() override
    {
        std::string why;
        EXPECT_TRUE(mgr.CheckIndexes(&why)) << why;
        LogCapture::TearDown();
    }
    // Returns false when the document is refused. The two pointers receive the reset values of the
    // member list and of the net group list; a test passes null for what it does not need.
    bool Apply(const std::string& fixture, int* reset = nullptr, int* group_reset = nullptr)
    {
        return ApplyMemberXml(mgr, MemberFixture(fixture), reset, group_reset);
    }
    bool ApplyText(const std::string& text, int* reset = nullptr)
    {
        return ApplyMemberXml(mgr, text, reset);
    }
    // A failed ASSERT only returns from this helper, so the calling test goes on after it.
    void Check()
    {
        std::string why;
        ASSERT_TRUE(mgr.CheckIndexes(&why)) << why;
    }

    // Declared before mgr, which holds its address: members are built in this order and destroyed
    // in reverse, so the listener outlives the manager.
    RecordingMemberListener events;
    VpnMemberMgr mgr{&events};
};

// ---------------------------------------------------------------------------
// The member XML, fixture by fixture, to the events it raises

TEST_F(MemberTable, CompleteListUpdatesKnownInsertsNewAndDeletesUnlistedWithStoredRecord)
{
    int reset = -1;
    ASSERT_TRUE(Apply("list_ac.xml", &reset));
    EXPECT_EQ(reset, 1);
    EXPECT_EQ(events.take(), (Events{"insert 101 alice-laptop online=1 reset=1", "insert 103 office-router online=1 reset=1"}));
    EXPECT_TRUE(mgr.GetMbrsFinished());

    // Stored are 101 and 103, and the list names 101 and 102. So 101 is updated and 102 inserted
    // during the walk, and 103 can be deleted only afterwards, once it is known that the list does
    // not name it. That is why the delete event comes last.
    ASSERT_TRUE(Apply("list_ab.xml", &reset));
    EXPECT_EQ(events.take(), (Events{"update 101 alice-laptop->alice-desktop online=1->1 reset=1",
                                     "insert 102 bob-phone online=0 reset=1", "delete 103 office-router reset=1"}));
    // The delete event carries what the table held, so the listener can remove the member's LAN route.
    ASSERT_EQ(events.deleted.size(), 1u);
    EXPECT_EQ(events.deleted[0].lan_ip, "192.168.10.1");
    EXPECT_EQ(events.deleted[0].lan_mask_addr, Ip("255.255.255.0"));
    EXPECT_EQ(events.deleted[0].mac, Mac(0x03));
    EXPECT_EQ(mgr.GetMemberCount(), 2u);
    EXPECT_EQ(mgr.GetMbrByID(103), nullptr);
    EXPECT_EQ(mgr.GetOnlineMemberCount(), 1u);
}

// The reset is still reported as 1, but a complete list that names nobody is not taken as an order
// to delete everybody: both stored members stay and the listener hears nothing.
TEST_F(MemberTable, CompleteListWithoutMembersRemovesNothing)
{
    ASSERT_TRUE(Apply("list_ac.xml"));
    events.take();
    int reset = 0;
    ASSERT_TRUE(Apply("list_empty.xml", &reset));
    EXPECT_EQ(reset, 1);
    EXPECT_TRUE(events.take().empty());
    EXPECT_EQ(mgr.GetMemberCount(), 2u);
}

TEST_F(MemberTable, SparseLogoutMarksOfflineAndKeepsTheMemberReachable)
{
    ASSERT_TRUE(Apply("list_ac.xml"));
    events.take();
    ASSERT_EQ(mgr.GetOnlineMemberCount(), 2u);
    ASSERT_TRUE(Apply("logout_sparse.xml"));
    // The new name in the event is empty because the element carried none. Address and MAC are
    // treated differently: they are filled in from the stored record, as the checks on
    // events.updated below show.
    EXPECT_EQ(events.take(), (Events{"update 101 alice-laptop-> online=1->0 reset=0"}));
    EXPECT_EQ(mgr.GetOnlineMemberCount(), 1u);
    EXPECT_FALSE(mgr.MemberIsOnline(101));
    // The element had no address and no MAC: the stored ones stay, indexes included.
    _MACADDR mac;
    ASSERT_TRUE(mgr.GetMacByIP(Ip("10.26.0.101"), mac, true));
    EXPECT_EQ(mac, Mac(0x01));
    auto m = mgr.GetMbrByMac(Mac(0x01));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ip, "10.26.0.101");
    ASSERT_EQ(events.updated.size(), 1u);
    EXPECT_EQ(events.updated[0].ip, "10.26.0.101");
    EXPECT_EQ(events.updated[0].mac, Mac(0x01));
}

// A login for an id that is not stored acts as an insert, so the listener gets an insert event and
// not an update. A modified op for such an id is dropped instead, as the next test shows.
TEST_F(MemberTable, LoginOfUnknownMemberInsertsItOnline)
{
    ASSERT_TRUE(Apply("login_unknown.xml"));
    EXPECT_EQ(events.take(), (Events{"insert 104 carol-laptop online=1 reset=0"}));
    EXPECT_TRUE(mgr.MemberIsOnline(104));
    EXPECT_EQ(mgr.GetOnlineMemberCount(), 1u);
}

TEST_F(MemberTable, ModifiedUnknownMemberChangesNothing)
{
    ASSERT_TRUE(Apply("modified_unknown.xml"));
    EXPECT_TRUE(events.take().empty());
    EXPECT_EQ(mgr.GetMemberCount(), 0u);
}

// A member element may carry its own reset, which counts only when the list around it has reset 0.
// Under 2 the element is ignored. Under 0 the first pass inserts 105 and the same text again
// updates it, so repeating the message adds no second record.
TEST_F(MemberTable, OwnResetUpsertsUnderResetZeroOnly)
{
    ASSERT_TRUE(Apply("own_reset_under_2.xml"));
    EXPECT_TRUE(events.take().empty());
    EXPECT_EQ(mgr.GetMemberCount(), 0u);
    ASSERT_TRUE(Apply("own_reset_under_0.xml"));
    EXPECT_EQ(events.take(), (Events{"insert 105 dave-nas online=1 reset=0"}));
    ASSERT_TRUE(Apply("own_reset_under_0.xml"));
    EXPECT_EQ(events.take(), (Events{"update 105 dave-nas->dave-nas online=1->1 reset=0"}));
    EXPECT_EQ(mgr.GetMemberCount(), 1u);
}

// A bad id costs only its own element: the walk goes on to 107. The id has to be range-checked
// before it is narrowed, because 4294967397 is 4294967296 + 101 and would otherwise hit member
// 101.
TEST_F(MemberTable, MembersWithoutUsableIdAreSkippedAndLaterOnesTaken)
{
    ASSERT_TRUE(Apply("bad_ids.xml"));
    EXPECT_EQ(events.take(), (Events{"insert 107 erin-laptop online=1 reset=0"}));
    EXPECT_EQ(mgr.GetMemberCount(), 1u);
    // 4294967397 would be 101 cut to 32 bits.
    EXPECT_EQ(mgr.GetMbrByID(101), nullptr);
}

TEST_F(MemberTable, TextElementsConvertByTheirOwnRules)
{
    ASSERT_TRUE(Apply("text_values.xml"));
    auto m = mgr.GetMbrByID(108);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->online) << "only the text 0 is offline";
    EXPECT_FALSE(m->hide) << "only the text 1 hides";
    EXPECT_EQ(m->name, "frank-pc") << "element names are exact";
    EXPECT_EQ(m->dev_type, "");
    EXPECT_EQ(m->lan_ip, "not-an-address");
    // inet_addr returns 0xFFFFFFFF for bad text, which would look like a real address or a full
    // mask. The number is therefore set to 0, while the text stays as received.
    EXPECT_EQ(m->lan_ip_addr, 0u) << "a bad address is 0, not 255.255.255.255";
    EXPECT_EQ(m->lan_mask_addr, Ip("255.255.0.0"));
    // The value is cut to one byte, so 258 would also be stored as 2.
    EXPECT_EQ(m->platform_type, 2) << "low 8 bits";
    EXPECT_EQ(m->vgrpid, 0);
    // A member can have no probe ring, so code that uses link_diag has to test it for null first.
    EXPECT_EQ(m->link_diag, nullptr);
    EXPECT_TRUE(logged_has("[VpnMemberMgr] member(108) lan_ip is not an IPv4 address: not-an-address"));
    EXPECT_TRUE(logged_has("[VpnMemberMgr] <member> sn:SN-0108, name:frank-pc, dev_type:, type, macaddr:00-16-3E-00-01-08, "
                           "ip:10.26.0.108, lan_ip:not-an-address, lan_mask:255.255.0.0 , vgrpid:0, online:1"));
    auto hidden = mgr.GetMbrByID(109);
    ASSERT_NE(hidden, nullptr);
    EXPECT_TRUE(hidden->hide);
    EXPECT_FALSE(hidden->online);
}

TEST_F(MemberTable, OpsMatchInAnyCase)
{
    ASSERT_TRUE(Apply("list_ac.xml"));
    events.take();
    ASSERT_TRUE(Apply("op_case.xml"));
    EXPECT_EQ(events.take(), (Events{"delete 103 office-router reset=0", "insert 110 grace-tablet online=1 reset=0"}));
}

// The call still succeeds, but no delete event is raised. A listener can therefore count on a
// delete event to carry a record that was really stored.
TEST_F(MemberTable, DeleteOfUnknownMemberRaisesNothing)
{
    ASSERT_TRUE(ApplyText("<members><member id=\"55\" op=\"del\"/></members>"));
    EXPECT_TRUE(events.take().empty());
}

// The walk looks for the first child named member and from there takes the element siblings
// whatever their name. Peer 5 stands before that point and is passed over, peer 7 stands after it
// and is stored, and the comment node between them is stepped across.
TEST_F(MemberTable, WalkTakesEverySiblingAfterTheFirstMember)
{
    ASSERT_TRUE(ApplyText("<members><peer id=\"5\" op=\"add\"/><member id=\"6\" op=\"add\"/>"
                          "<peer id=\"7\" op=\"add\"/><!-- note --><member id=\"8\" op=\"add\"/></members>"));
    EXPECT_EQ(mgr.GetMbrByID(5), nullptr);
    EXPECT_NE(mgr.GetMbrByID(6), nullptr);
    EXPECT_NE(mgr.GetMbrByID(7), nullptr);
    EXPECT_NE(mgr.GetMbrByID(8), nullptr);
}

TEST_F(MemberTable, MembersElementIsTheRootInAnyCaseOrItsExactChild)
{
    // As the root element, the name is compared without regard to case.
    ASSERT_TRUE(ApplyText("<MEMBERS reset=\"1\"><member id=\"1\"/></MEMBERS>"));
    EXPECT_EQ(mgr.GetMemberCount(), 1u);
    // As a child, the name must match exactly, so this document is refused and member 2 is not
    // stored.
    EXPECT_FALSE(ApplyText("<vpn><MEMBERS reset=\"1\"><member id=\"2\"/></MEMBERS></vpn>"));
    EXPECT_TRUE(logged_has("[VpnMemberMgr] Parse XML Data fails, not find <members> node"));
    EXPECT_TRUE(logged_has("[VpnMemberMgr] Invalid XML Data.[errorCode: 2]"));
    ASSERT_TRUE(ApplyText("<vpn><members reset=\"1\"><member id=\"2\"/></members></vpn>"));
    // The accepted list is complete and names only 2, so member 1 from the first document is
    // deleted.
    EXPECT_EQ(mgr.GetMbrByID(1), nullptr);
    EXPECT_NE(mgr.GetMbrByID(2), nullptr);
}

TEST_F(MemberTable, FailedDocumentChangesNoMember)
{
    ASSERT_TRUE(Apply("list_ac.xml"));
    events.take();
    std::string deep = "<members>";
    // 100000 open elements go beyond the parser's depth limit, which ends the parse with an error
    // before the nesting can use up the stack.
    for (int i = 0; i < 100000; ++i) deep += "<member>";
    // The third text holds a usable add for member 9 before it breaks off. The count staying at 2
    // shows that a document must parse to its end before any member is touched.
    const std::string bad[] = {"", "not xml at all", "<members><member id=\"9\" op=\"add\">", "<vpn><other/></vpn>", deep};
    for (const std::string& text : bad) {
        int reset = -1;
        EXPECT_FALSE(ApplyMemberXml(mgr, text, &reset)) << text.substr(0, 60);
        EXPECT_TRUE(events.take().empty());
        EXPECT_EQ(mgr.GetMemberCount(), 2u);
    }
    EXPECT_TRUE(logged_has("[VpnMemberMgr] parse vpn group xml error occurred: elements nested too deep"));
    EXPECT_TRUE(logged_has("[VpnMemberMgr] vpn net group parse xml occur exception: xml parse error"));
    // After a failed load there is no document: the next steps refuse rather than read a stale one.
    EXPECT_FALSE(mgr.ParseXML("<broken"));
    int reset = 0;
    EXPECT_FALSE(mgr.ParseNetGroupXml(reset));
    EXPECT_FALSE(mgr.ParseXML(reset, 10));
    EXPECT_EQ(mgr.GetMemberCount(), 2u);
}

TEST_F(MemberTable, ModifiedAddressAndMacAreFoundAtOnce)
{
    ASSERT_TRUE(Apply("list_ac.xml"));
    unsigned id = 0;
    ASSERT_TRUE(mgr.GetIDByMac(Mac(0x01), id));  // the old MAC is now cached
    // The change has to reach the address index, the MAC index and the cached lookup together. If
    // the cache kept the old MAC, GetIDByMac would go on answering 101 for an address the member
    // no longer has.
    ASSERT_TRUE(Apply("modified_address.xml"));
    _MACADDR mac;
    ASSERT_TRUE(mgr.GetMacByIP(Ip("10.26.0.111"), mac, true));
    EXPECT_EQ(mac, Mac(0x01, 0x11));
    EXPECT_FALSE(mgr.GetMacByIP(Ip("10.26.0.101"), mac, true));
    auto m = mgr.GetMbrByMac(Mac(0x01, 0x11));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->id, 101u);
    EXPECT_EQ(m->vip, Ip("10.26.0.111"));
    EXPECT_EQ(mgr.GetMbrByMac(Mac(0x01)), nullptr);
    EXPECT_FALSE(mgr.GetIDByMac(Mac(0x01), id));
}

TEST_F(MemberTable, UpdateKeepsRuntimeStateAndReportsIt)
{
    // The options are stored before member 101 exists. They wait in their own maps, and the insert
    // copies them into the new record.
    mgr.InsertFFwd(101, 5);
    mgr.InsertKcp(101, 1);
    ASSERT_TRUE(Apply("list_ac.xml"));
    auto first = mgr.GetMbrByID(101);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->force_forward, 5);
    EXPECT_EQ(first->kcp, 1);
    ASSERT_NE(first->link_diag, nullptr);
    // These values come from the running connection and not from the XML, so a list that replaces
    // the record has to carry them over.
    ASSERT_TRUE(mgr.SetMbrP2PID(101, 77));
    ASSERT_TRUE(mgr.SetMbrDelay(101, 12));
    ASSERT_TRUE(mgr.SetDirerizID(101, 9, 2));
    ASSERT_TRUE(mgr.SetDirerizName(101, "node-9"));
    ASSERT_TRUE(mgr.SetMbrWeak(101, true));
    events.updated.clear();
    ASSERT_TRUE(Apply("list_ab.xml"));
    ASSERT_FALSE(events.updated.empty());
    const MyVPNGrpMbr& now = events.updated[0];
    // The event still reports the measured delay of 12, although the stored record starts again at
    // 0xFFFFFFFF. A listener that needs the last delay must take it from the event.
    EXPECT_EQ(now.p2p_id, 77u);
    EXPECT_EQ(now.delay, 12u);
    EXPECT_EQ(now.direriz_id, 9u) << "a complete list keeps the overlay link";
    EXPECT_EQ(now.direriz_name, "node-9");
    auto stored = mgr.GetMbrByID(101);
    EXPECT_EQ(stored->p2p_id, 77u);
    EXPECT_EQ(stored->delay, 0xFFFFFFFFu) << "a new list entry starts without a measured delay";
    EXPECT_TRUE(stored->weak);
    EXPECT_EQ(stored->direriz_state, 2);
    // The replaced record gets a fresh probe ring, so old probes do not count for the new one.
    // Whoever still holds the first record goes on using the old ring.
    EXPECT_NE(stored->link_diag, first->link_diag);
    // The record handed out before keeps its texts; the table has a new one.
    EXPECT_EQ(first->name, "alice-laptop");
    EXPECT_EQ(stored->name, "alice-desktop");
}

// The same member is added three times and gets a ring sized from the probe count of that call. A
// count of 5 is raised to 10 slots, 30 is taken as it is, and 1073741824 is cut to 1024, which
// bounds the memory for one member.
TEST_F(MemberTable, ProbeRingFollowsTheProbeCountWithinBounds)
{
    const std::string doc = "<members><member id=\"3\" op=\"add\"><funcs>16</funcs></member></members>";
    const struct {
        unsigned probe_count;
        uint32_t slots;
    } cases[] = {{5, 10}, {30, 30}, {1u << 30, 1024}};
    for (const auto& c : cases) {
        ASSERT_TRUE(ApplyMemberXml(mgr, doc, nullptr, nullptr, c.probe_count));
        std::shared_ptr<link_diagnosis> ring;
        ASSERT_TRUE(mgr.GetLinkDiagByID(3, ring));
        ASSERT_NE(ring, nullptr);
        EXPECT_EQ(ring->ring_size(), c.slots) << c.probe_count;
    }
    EXPECT_TRUE(logged_has("[VpnMemberMgr] member(3) support link diagnosis"));
}

TEST_F(MemberTable, NetGroupsWithoutOpSilenceLaterEvents)
{
    int greset = -1;
    ASSERT_TRUE(Apply("list_ac.xml", nullptr, &greset));
    EXPECT_EQ(greset, 1);
    events.take();
    ASSERT_TRUE(Apply("vgrp_ops.xml", nullptr, &greset));
    EXPECT_EQ(greset, 1);
    // Only groups 7 and 5 raise events, although 8 and 9 are stored too, as the list below shows.
    // Once a group without an op has been met, the groups after it are stored silently.
    EXPECT_EQ(events.take(), (Events{"group insert 7 Lab", "group update 5 Office-2 old_pid=0 changed=1"}));
    std::vector<VpnNetGroup> groups;
    mgr.GetNetGroupList(groups);
    std::vector<std::string> names;
    // Each string holds id, name and parent: "7:Lab:5" is group 7 below group 5.
    for (const auto& g : groups) names.push_back(std::to_string(g.id) + ":" + g.name + ":" + std::to_string(g.pid));
    EXPECT_EQ(names, (std::vector<std::string>{"0:Default:-1", "5:Office-2:-1", "7:Lab:5", "8:Warehouse:-1", "9:Late:-1"}));
    EXPECT_TRUE(logged_has("[VpnMemberMgr] <vgrp> id:7, name:Lab, parent:5, access_list:, op:add"));
}

// Reset 2 first drops the stored groups and then takes the ones in the document, so exactly one is
// left. The op is add, yet no event is raised, so a listener must look at the reset value and read
// the whole list again.
TEST_F(MemberTable, NetGroupResetEmptiesTheListAndSilencesEvents)
{
    ASSERT_TRUE(Apply("list_ac.xml"));
    events.take();
    int greset = 0;
    ASSERT_TRUE(ApplyMemberXml(mgr, "<vpn><vgrps reset=\"2\"><vgrp id=\"4\" op=\"add\"/></vgrps><members/></vpn>",
                               nullptr, &greset));
    EXPECT_EQ(greset, 2);
    EXPECT_TRUE(events.take().empty());
    EXPECT_EQ(mgr.GetNetGroupCount(), 1);
}

// Missing net groups are no failure: the document is accepted and the group reset becomes 0.
// Starting from -1 shows that the value was really written.
TEST_F(MemberTable, DocumentWithoutNetGroupsSaysSo)
{
    int greset = -1;
    ASSERT_TRUE(ApplyMemberXml(mgr, "<members/>", nullptr, &greset));
    EXPECT_EQ(greset, 0);
    EXPECT_TRUE(logged_has("[VpnMemberMgr] vpn has no net group data"));
}

TEST_F(MemberTable, ListenerMayCallBackIntoTheTablesFromEveryEvent)
{
    // Each event asks another thread to take the member lock: it only gets it when no lock is held.
    int calls = 0;
    bool blocked = false;
    events.on_event = [&] {
        ++calls;
        // A call from this thread could get through a recursive mutex that is still held, so the
        // question is asked from another one. The async policy is needed: a deferred task would
        // run in the waiting thread, and wait_for would never report it as ready.
        auto probe = std::async(std::launch::async, [&] { return mgr.GetMemberCount(); });
        if (probe.wait_for(std::chrono::seconds(20)) != std::future_status::ready) blocked = true;
        std::list<MyVPNGrpMbr> all;
        mgr.GetMbrs(all);
        mgr.IsForceForward(1);
    };
    ASSERT_TRUE(Apply("list_ac.xml"));
    ASSERT_TRUE(Apply("list_ab.xml"));  // update, insert and the complete-list delete
    ASSERT_TRUE(Apply("logout_sparse.xml"));
    ASSERT_TRUE(Apply("op_case.xml"));
    // list_ac gives 2 inserts, list_ab an update, an insert and a delete, and the logout 1 update.
    // op_case adds only the insert of 110, because list_ab has already deleted 103. That makes 7.
    EXPECT_GE(calls, 7);
    EXPECT_FALSE(blocked);
}

// ---------------------------------------------------------------------------
// Lookups

TEST_F(MemberTable, ExactLookupMatchesOnlyTheVirtualAddress)
{
    ASSERT_TRUE(Apply("list_ac.xml"));
    _MACADDR mac;
    EXPECT_TRUE(mgr.GetMacByIP(Ip("192.168.10.20"), mac, false));
    EXPECT_EQ(mac, Mac(0x03));
    EXPECT_FALSE(mgr.GetMacByIP(Ip("192.168.10.20"), mac, true));
    EXPECT_TRUE(mgr.GetMacByIP(Ip("10.26.0.103"), mac, true));
    EXPECT_FALSE(mgr.GetMacByIP(Ip("192.168.11.20"), mac, false));
    EXPECT_FALSE(mgr.GetMacByIP(0, mac, false));
}

TEST_F(MemberTable, VirtualAddressBeatsLanAndLongerPrefixWins)
{
    auto wide = Member(1, "10.26.0.1", Mac(1));
    WithLan(*wide, "172.16.0.1", "255.255.0.0");
    auto narrow = Member(2, "10.26.0.2", Mac(2));
    WithLan(*narrow, "172.16.5.1", "255.255.255.0");
    auto owner = Member(3, "172.16.5.9", Mac(3));
    mgr.InsertMemeber(wide);
    mgr.InsertMemeber(narrow);
    mgr.InsertMemeber(owner);
    const struct {
        const char* ip;
        uint32_t id;
    } cases[] = {{"172.16.5.9", 3}, {"172.16.5.10", 2}, {"172.16.6.10", 1}, {"10.26.0.2", 2}};
    for (const auto& c : cases) {
        auto m = mgr.GetMbrByIP(Ip(c.ip), false);
        ASSERT_NE(m, nullptr) << c.ip;
        EXPECT_EQ(m->id, c.id) << c.ip;
    }
    // With the narrow LAN gone, the same address has to fall back to the wide one and not end in a
    // miss.
    mgr.DeleteMemeber(2);
    EXPECT_EQ(mgr.GetMbrByIP(Ip("172.16.5.10"), false)->id, 1u);
    Check();
}

TEST_F(MemberTable, DeletedCachedMemberNoLongerAnswersItsMac)
{
    ASSERT_TRUE(Apply("list_ac.xml"));
    unsigned id = 0;
    // This hit puts the member into the lookup cache, so the delete has to clear the cache as well
    // as the index.
    ASSERT_TRUE(mgr.GetIDByMac(Mac(0x01), id));
    EXPECT_EQ(id, 101u);
    mgr.DeleteMemeber(101);
    EXPECT_FALSE(mgr.GetIDByMac(Mac(0x01), id));
    EXPECT_EQ(mgr.GetMbrByMac(Mac(0x01)), nullptr);
}

TEST_F(MemberTable, ZeroMacIsNeverIndexedNorCached)
{
    // Both records have the zero MAC. If it were a key, a lookup would lead to one of them at
    // random and hide the other.
    mgr.InsertMemeber(Member(1, "10.26.0.1"));
    mgr.InsertMemeber(Member(2, "10.26.0.2"));
    unsigned id = 0;
    nat_type_t nat;
    ASSERT_TRUE(mgr.GetNatType(1, nat));  // a getter hit must not cache the zero MAC
    EXPECT_FALSE(mgr.GetIDByMac(_MACADDR(), id));
    EXPECT_EQ(mgr.GetMbrByMac(_MACADDR()), nullptr);
    mgr.AttachMacToMbr(_MACADDR(), 1);
    EXPECT_EQ(mgr.GetMbrByMac(_MACADDR()), nullptr);
    // The frame path reaches a MAC-less member by its address instead.
    auto m = mgr.GetMbrByIP(Ip("10.26.0.2"), true);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->id, 2u);
    Check();
}

TEST_F(MemberTable, AttachedMacsLeadToTheMemberUntilItGoes)
{
    mgr.InsertMemeber(Member(1, "10.26.0.1", Mac(1)));
    mgr.InsertMemeber(Member(2, "10.26.0.2", Mac(2)));
    EXPECT_TRUE(mgr.AttachMacToMbr(Mac(0x52), 2));
    EXPECT_TRUE(mgr.AttachMacToMbr(Mac(0x50), 1));
    // An attached MAC belongs to one member at a time, and the latest attach wins. The entry also
    // has to leave member 2's side, which Check confirms.
    EXPECT_TRUE(mgr.AttachMacToMbr(Mac(0x52), 1));  // a host moved from behind member 2 to behind member 1
    EXPECT_FALSE(mgr.AttachMacToMbr(Mac(0x51), 99));
    unsigned id = 0;
    ASSERT_TRUE(mgr.GetIDByMac(Mac(0x50), id));
    EXPECT_EQ(id, 1u);
    ASSERT_TRUE(mgr.GetIDByMac(Mac(0x52), id));
    EXPECT_EQ(id, 1u);
    Check();
    // Deleting a member takes its attached MACs along. 0x52 does not return to member 2, where it
    // was before; it is unknown until it is attached again.
    mgr.DeleteMemeber(1);
    EXPECT_FALSE(mgr.GetIDByMac(Mac(0x50), id));
    EXPECT_FALSE(mgr.GetIDByMac(Mac(0x52), id));
    EXPECT_NE(mgr.GetMbrByID(2), nullptr);
}

// Attached MACs may move between members, but a member's own MAC stays with its owner. Otherwise
// one frame carrying that source MAC would send member 2's traffic to member 1.
TEST_F(MemberTable, NoFrameTakesAMembersOwnMacAway)
{
    mgr.InsertMemeber(Member(1, "10.26.0.1", Mac(1)));
    mgr.InsertMemeber(Member(2, "10.26.0.2", Mac(2)));
    EXPECT_FALSE(mgr.AttachMacToMbr(Mac(2), 1));
    EXPECT_TRUE(mgr.AttachMacToMbr(Mac(2), 2));  // its own MAC stays its own
    unsigned id = 0;
    ASSERT_TRUE(mgr.GetIDByMac(Mac(2), id));
    EXPECT_EQ(id, 2u);
    Check();
}

TEST_F(MemberTable, InsertOverAnExistingIdLeavesNoStaleIndexEntry)
{
    auto a = Member(1, "10.26.0.1", Mac(1));
    WithLan(*a, "192.168.1.1", "255.255.255.0");
    mgr.InsertMemeber(a);
    mgr.AttachMacToMbr(Mac(0x40), 1);
    // This insert replaces record 1 with one that has another address, another MAC and no LAN. The
    // keys of the old record have to go first, or lookups would still reach a record that is no
    // longer in the table.
    mgr.InsertMemeber(Member(1, "10.26.0.9", Mac(9)));
    Check();
    _MACADDR mac;
    EXPECT_FALSE(mgr.GetMacByIP(Ip("10.26.0.1"), mac, false));
    EXPECT_FALSE(mgr.GetMacByIP(Ip("192.168.1.7"), mac, false));
    EXPECT_EQ(mgr.GetMbrByMac(Mac(1)), nullptr);
    EXPECT_EQ(mgr.GetMemberCount(), 1u);
}

TEST_F(MemberTable, MacBySerialPrefersTheCachedMember)
{
    mgr.InsertMemeber(Member(1, "10.26.0.1", Mac(1)));
    mgr.InsertMemeber(Member(2, "10.26.0.2", Mac(2)));
    _MACADDR mac;
    ASSERT_TRUE(mgr.GetMacBySN("SN-2", mac));
    EXPECT_EQ(mac, Mac(2));
    EXPECT_FALSE(mgr.GetMacBySN("SN-3", mac));
    // The serial must match as a whole: "SN-" begins both stored serials and still finds neither.
    EXPECT_FALSE(mgr.GetMacBySN("SN-", mac));
}

TEST_F(MemberTable, SettersAndGettersReachOnlyKnownMembers)
{
    mgr.InsertMemeber(Member(7, "10.26.0.7", Mac(7)));
    // Id 7 is stored and 8 is not, so each call must return true in the first pass and false in
    // the second. The values differ from one setter to the next, so a write to a neighbouring
    // field would show up below.
    for (int id : {7, 8}) {
        const bool known = id == 7;
        EXPECT_EQ(mgr.SetConnectType(id, ECONNECT_P2P), known);
        // Only the low 8 bits are kept: 0x105 reads back as 5, and 0x101 in SetMbrKcp as 1.
        EXPECT_EQ(mgr.SetForceForward(id, 0x105), known);
        EXPECT_EQ(mgr.SetNatType(id, NAT_TYPE_SYMMETRIC), known);
        EXPECT_EQ(mgr.SetMbrFwdID(id, 11), known);
        EXPECT_EQ(mgr.SetMbrFwdID6(id, 12), known);
        EXPECT_EQ(mgr.SetMbrFwdIDTcp(id, 13), known);
        EXPECT_EQ(mgr.SetMbrFwdIDTcp6(id, 14), known);
        EXPECT_EQ(mgr.SetMbrKcp(id, 0x101), known);
        EXPECT_EQ(mgr.SetMbrWeak(id, true), known);
        EXPECT_EQ(mgr.SetMbrP2PID(id, 21), known);
        EXPECT_EQ(mgr.SetMbrP2PIDTcp(id, 22), known);
        EXPECT_EQ(mgr.SetDirerizID(id, 31, 3), known);
        EXPECT_EQ(mgr.SetDirerizName(id, "n"), known);
        EXPECT_EQ(mgr.SetMbrRelayP2PID(id, 41), known);
        EXPECT_EQ(mgr.SetMbrDelay(id, 51), known);
        EXPECT_EQ(mgr.SetMbrVirtualIP(id, Ip("10.26.1.7")), known);
        EXPECT_EQ(mgr.SetP2PPort(id, 1000, 2000), known);
        nat_type_t nat{};
        unsigned u = 0;
        EXPECT_EQ(mgr.GetNatType(id, nat), known);
        EXPECT_EQ(mgr.GetMbrP2PID(id, u), known);
        EXPECT_EQ(mgr.GetMbrFunction(id, u), known);
    }
    auto m = mgr.GetMbrByID(7);
    EXPECT_EQ(m->connect_type, ECONNECT_P2P);
    EXPECT_EQ(m->force_forward, 5);
    EXPECT_EQ(m->kcp, 1);
    EXPECT_EQ(m->fwd_id_tcp6, 14u);
    EXPECT_EQ(m->direriz_name, "n");
    EXPECT_EQ(m->ip, "10.26.1.7");
    EXPECT_EQ(m->p2p_port2, 2000);
    unsigned u = 0;
    nat_type_t nat{};
    ASSERT_TRUE(mgr.GetNatType(7, nat));
    EXPECT_EQ(nat, NAT_TYPE_SYMMETRIC);
    ASSERT_TRUE(mgr.GetMbrP2PIDTcp(7, u));
    EXPECT_EQ(u, 22u);
    ASSERT_TRUE(mgr.GetMbrRelayP2PID(7, u));
    EXPECT_EQ(u, 41u);
    ASSERT_TRUE(mgr.GetMbrDelay(7, u));
    EXPECT_EQ(u, 51u);
    _MACADDR mac;
    EXPECT_TRUE(mgr.GetMacByIP(Ip("10.26.1.7"), mac, true)) << "a new virtual address is indexed at once";
    EXPECT_FALSE(mgr.GetMacByIP(Ip("10.26.0.7"), mac, true));
    Check();
}

TEST_F(MemberTable, IdsBeyondSignedRangeWorkThroughIntSetters)
{
    // As an int this id is -2147483647. Converting it back to 32 unsigned bits gives the same id,
    // so ids above 2147483647 still work through the int parameters.
    const uint32_t big = 0x80000001u;
    mgr.InsertMemeber(Member(big, "10.26.0.9", Mac(9)));
    EXPECT_TRUE(mgr.SetMbrP2PID(static_cast<int>(big), 5));
    unsigned u = 0;
    ASSERT_TRUE(mgr.GetMbrP2PID(static_cast<int>(big), u));
    EXPECT_EQ(u, 5u);
}

TEST_F(MemberTable, BulkClearsTouchEveryMember)
{
    for (uint32_t id = 1; id <= 3; ++id) {
        mgr.InsertMemeber(Member(id, ("10.26.0." + std::to_string(id)).c_str(), Mac(static_cast<uint8_t>(id))));
        mgr.SetMbrP2PID(static_cast<int>(id), id);
        // Members 1 and 3 get 7 and member 2 gets 8, so clearing 7 must leave member 2 alone.
        mgr.SetMbrFwdID(static_cast<int>(id), id % 2 ? 7 : 8);
        mgr.SetMbrFwdID6(static_cast<int>(id), 7);
        mgr.SetMbrFwdIDTcp(static_cast<int>(id), 7);
    }
    unsigned id = 0;
    mgr.GetIDByMac(Mac(2), id);  // the cached member is cleared too
    mgr.ClearFwdIDUDP4(7);
    mgr.ClearAllP2PID();
    // No member has 8 as its IPv6 value, so this call changes nothing and fwd_id6 stays 7 for all
    // three.
    mgr.ClearFwdIDUDP6(8);
    mgr.ClearFwdIDTCP4(7);
    std::list<MyVPNGrpMbr> all;
    mgr.GetMbrs(all);
    ASSERT_EQ(all.size(), 3u);
    for (const auto& m : all) {
        // A cleared p2p_id is 0xFFFFFFFF, while a cleared forward id is 0.
        EXPECT_EQ(m.p2p_id, 0xFFFFFFFFu);
        EXPECT_EQ(m.fwd_id, m.id % 2 ? 0u : 8u);
        EXPECT_EQ(m.fwd_id6, 7u);
        EXPECT_EQ(m.fwd_id_tcp, 0u);
    }
    mgr.ClearAllFwdIDUDP4();
    mgr.ClearAllFwdIDUDP6();
    mgr.ClearAllFwdIDTCP4();
    all.clear();
    // The list holds copies of the records, so it has to be fetched again to see the second round
    // of clears.
    mgr.GetMbrs(all);
    for (const auto& m : all) EXPECT_EQ(m.fwd_id + m.fwd_id6 + m.fwd_id_tcp, 0u);
}

TEST_F(MemberTable, TrafficCountersAddUpAndClear)
{
    mgr.InsertMemeber(Member(1, "10.26.0.1", Mac(1)));
    mgr.InsertMemeber(Member(2, "10.26.0.2", Mac(2)));
    // The received bytes come first and the sent ones second: 100 + 50 gives 150 received, 10 + 5
    // gives 15 sent.
    EXPECT_TRUE(mgr.AddMbrTraffic(1, 100, 10));
    EXPECT_TRUE(mgr.AddMbrTraffic(2, 50, 5));
    EXPECT_FALSE(mgr.AddMbrTraffic(3, 1, 1));
    long long recv = 0, sent = 0;
    mgr.GetTrafficData(recv, sent);
    EXPECT_EQ(recv, 150);
    EXPECT_EQ(sent, 15);
    auto m = mgr.GetMbrByID(1);
    const int64_t created = m->traffic.create_sec;
    mgr.ClearTrafficData();
    recv = sent = 0;
    mgr.GetTrafficData(recv, sent);
    EXPECT_EQ(recv + sent, 0);
    // m was taken before the clear and still shows its effect, so the counters are reset inside
    // the record and not by replacing it. The creation time survives the clear.
    EXPECT_EQ(m->traffic.scale, 1);
    EXPECT_EQ(m->traffic.create_sec, created);
    EXPECT_GT(created, 0);
}

TEST_F(MemberTable, OnlineCountAndFinishedFlag)
{
    EXPECT_FALSE(mgr.GetMbrsFinished());
    mgr.InsertMemeber(Member(1, "10.26.0.1", Mac(1)));
    // One online member is not enough, since it can be this machine itself; a second one has to be
    // online. Member 3 is offline and does not count.
    EXPECT_FALSE(mgr.HasOnlineMemberUnThreadSafe()) << "this machine alone";
    mgr.InsertMemeber(Member(2, "10.26.0.2", Mac(2)));
    mgr.InsertMemeber(Member(3, "10.26.0.3", Mac(3), false));
    EXPECT_TRUE(mgr.HasOnlineMemberUnThreadSafe());
    EXPECT_EQ(mgr.GetOnlineMemberCount(), 2u);
    // An applied member list sets the finished flag even when it is empty, and ClearAll takes it
    // back together with the members.
    ASSERT_TRUE(ApplyText("<members/>"));
    EXPECT_TRUE(mgr.GetMbrsFinished());
    mgr.ClearAll();
    EXPECT_FALSE(mgr.GetMbrsFinished());
    EXPECT_EQ(mgr.GetOnlineMemberCount(), 0u);
    EXPECT_EQ(mgr.GetMemberCount(), 0u);
}

TEST_F(MemberTable, ModifyReturnsTheOldRecordOrAnEmptyOne)
{
    mgr.InsertMemeber(Member(1, "10.26.0.1", Mac(1)));
    auto change = Member(1, "10.26.0.5", Mac(5));
    change->name = "renamed";
    auto old = mgr.ModifyMemeber(1, change);
    EXPECT_EQ(old->name, "m1");
    EXPECT_EQ(mgr.GetMbrByID(1)->name, "renamed");
    EXPECT_EQ(mgr.GetMbrByMac(Mac(5))->id, 1u);
    // For an unknown id the result is an empty record with id 0 and not a null pointer, and
    // nothing is inserted. Callers can tell the two cases apart by the id.
    EXPECT_EQ(mgr.ModifyMemeber(9, change)->id, 0u);
    EXPECT_EQ(mgr.GetMemberCount(), 1u);
    Check();
}

// ---------------------------------------------------------------------------
// Net groups and option maps

TEST_F(MemberTable, NetGroupOperations)
{
    VpnNetGroup a{1, -1, 0, "a", ""}, b{2, 1, 0, "b", ""}, a2{1, 2, 0, "a2", "x"};
    mgr.InsertNetGroup(a);
    mgr.InsertNetGroup(b);
    mgr.InsertNetGroup(a);  // no duplicate check
    EXPECT_EQ(mgr.GetNetGroupCount(), 3);
    // Group 1 is stored twice now, and only the first entry is changed: the list becomes a2, b, a.
    VpnNetGroup old = mgr.ModifyNetGroup(1, a2);
    EXPECT_EQ(old.name, "a");
    VpnNetGroup none = mgr.ModifyNetGroup(9, a2);
    EXPECT_EQ(none.id, 0u);
    EXPECT_EQ(none.pid, 0);
    VpnNetGroup found;
    ASSERT_TRUE(mgr.FindNetGroup(1, found));
    EXPECT_EQ(found.name, "a2");
    EXPECT_EQ(found.access_groups, "x");
    EXPECT_TRUE(mgr.SetGroupName(2, "bee"));
    // The return value is true for an unknown group too, so it does not tell whether a name was
    // changed.
    EXPECT_TRUE(mgr.SetGroupName(99, "nobody"));
    // Removes only the first entry with id 1, which is a2. The second insert of a stays behind
    // group 2.
    mgr.DeleteNetGroup(1);
    // The list starts with one entry to show that the call replaces the contents and does not
    // append to them.
    std::vector<VpnNetGroup> list{VpnNetGroup{}};
    mgr.GetNetGroupList(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "bee");
    EXPECT_EQ(list[1].name, "a");
    EXPECT_FALSE(mgr.FindNetGroup(9, found));
    mgr.ClearNetGroup();
    EXPECT_EQ(mgr.GetNetGroupCount(), 0);
}

TEST_F(MemberTable, OptionMaps)
{
    mgr.InsertFFwd(-3, 2);
    // A second insert under the same key overwrites the value, so -3 reads 4. An id without an
    // entry reads 0, so a stored 0 and no entry look alike to the caller.
    mgr.InsertFFwd(-3, 4);
    mgr.InsertKcp(5, 1);
    EXPECT_EQ(mgr.IsForceForward(-3), 4);
    EXPECT_EQ(mgr.IsForceForward(5), 0);
    EXPECT_EQ(mgr.IsKcp(5), 1);
    mgr.DeleteFFwd(-3);
    mgr.DeleteKcp(5);
    EXPECT_EQ(mgr.IsForceForward(-3), 0);
    EXPECT_EQ(mgr.IsKcp(5), 0);
    mgr.InsertFFwd(1, 1);
    mgr.InsertKcp(1, 1);
    // The option maps are emptied along with the member table, so members inserted later start
    // without the old options.
    mgr.ClearAll();
    EXPECT_EQ(mgr.IsForceForward(1) + mgr.IsKcp(1), 0);
}

TEST(MacIndexer, AddFollowsTheReplaceFlag)
{
    auto a = std::make_shared<MyVPNGrpMbr>();
    a->id = 1;
    auto b = std::make_shared<MyVPNGrpMbr>();
    b->id = 2;
    macaddr_indexer index;
    _MACADDR mac;
    mac.b[5] = 1;
    EXPECT_TRUE(index.add(mac, a, false));
    EXPECT_TRUE(index.add(mac, a, false));
    // Without the replace flag a MAC keeps its first owner. Adding it again for that same owner
    // still counts as success, as the line above shows.
    EXPECT_FALSE(index.add(mac, b, false));
    EXPECT_EQ(index.find(mac), a);
    EXPECT_TRUE(index.add(mac, b, true));
    EXPECT_EQ(index.find(mac), b);
    // Removal looks at the present owner: member 1 lost this MAC to b, so neither remove_member(1)
    // nor remove(mac, 1) may take away b's entry.
    index.remove_member(1);
    EXPECT_EQ(index.find(mac), b);
    index.remove(mac, 1);
    EXPECT_EQ(index.find(mac), b);
    index.remove(mac, 2);
    EXPECT_EQ(index.find(mac), nullptr);
    // The zero MAC is refused even with the replace flag, so it can never become a key.
    EXPECT_FALSE(index.add(_MACADDR(), a, true));
    EXPECT_EQ(index.size(), 0u);
}

TEST(MacAddress, HashAndEquality)
{
    _MACADDR a, b;
    a.b[5] = 1;
    b.b[5] = 1;
    EXPECT_EQ(a, b);
    // Equal addresses must hash alike, or a hash table would miss stored keys. The check further
    // down wants the first byte to take part in the hash as well.
    EXPECT_EQ(std::hash<_MACADDR>()(a), std::hash<_MACADDR>()(b));
    b.b[0] = 1;
    EXPECT_FALSE(a == b);
    EXPECT_NE(std::hash<_MACADDR>()(a), std::hash<_MACADDR>()(b));
    EXPECT_TRUE(_MACADDR().is_zero());
    EXPECT_FALSE(a.is_zero());
}

}  // namespace
