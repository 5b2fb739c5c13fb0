// Member link diagnosis of the network core against the fake P2P manager: the
// channel a probe takes, who is probed, weak links, the rounds and their
// settings, and the link upload with its reporting rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/network/link_diagnosis.h"
#include "core/network/tests/network_session_fixture.h"

using namespace vpnmsg;
using namespace zv_test;
using namespace member_funcs;

namespace {

// Runs the core's probe, weak-link and upload routines on the reactor, or lets the fake clock
// trigger them, and reads the outcome from the logs of the fake P2P manager, the fake stream and
// the listener, or from the member's state. The fixture joins as member 1001 and adds members that
// carry a probe ring, on which some tests call ping and pong themselves to build a history of
// answered and lost probes. An unanswered probe counts as lost by the clock, so time has to be
// advanced between sending probes and judging them. Helpers clear the logs, so a count starts at
// the last clearing.
const uint8_t kOwnMac[6] = {0x02, 0x0A, 0x0E, 0x0D, 0x0C, 0x0B};
constexpr uint32_t kDiag = 0x10;  // answers diagnosis probes

// p2p is null until a session has been joined, and Pings reads through it unchecked, so a test has
// to join first. JoinAs fetches the manager; a test that joins by itself has to do the same.
class LinkDiagnosis : public NetworkSession {
protected:
    void JoinAs(VpnClientSession s = AliceSession())
    {
        Join(s);
        p2p = services.LastP2PManager();
        // The client has an entry in its own member list too. The uploads expected below do not
        // list it as a link, so a list with 1001 alone gives null links.
        AddMember(1001, "10.26.0.2", kOwnMac, 0);
        core->stream->Clear();
    }
    std::shared_ptr<MyVPNGrpMbr> AddMember(uint32_t id, const char* ip, const uint8_t mac[6], uint32_t funcs,
                                           bool online = true, uint8_t kcp = 0)
    {
        auto m = NewMember(id, ip, mac, funcs, online, kcp);
        InsertMember(m);
        // Drops what the insertion itself caused, so that a test sees its own calls and events.
        // The stream is not cleared here.
        if (p2p) p2p->calls.Clear();
        listener.calls.Clear();
        return m;
    }
    // The probe sends, "Op(link)" each.
    std::string Pings()
    {
        std::string out;
        for (const RecordedCall& c : p2p->calls.All()) {
            // Keeps calls in the order they were made, so the resulting string also checks which
            // channel was tried before which. A ping call has to record its link as the first
            // argument.
            if (c.op.find("Ping") == std::string::npos) continue;
            out += (out.empty() ? "" : " ") + c.op + "(" + c.args[0] + ")";
        }
        return out;
    }
    // Relay probes sent to `member`.
    size_t RelayProbes(uint32_t member, uint32_t type = kInnerMbrPing)
    {
        size_t n = 0;
        for (const auto& [t, payload] : Sent()) {
            // The message type is tested before decoding, since other payloads on the stream are
            // not forward messages. A forward message that does not decode is not counted.
            ForwardMessage f;
            if (t == kForward && DecodeForward(AsBytes(payload), f) == ForwardCheck::kOk && f.destination == member &&
                f.inner_type == type)
                ++n;
        }
        return n;
    }
    std::string LastUpload()
    {
        const auto all = listener.Args("OnLinkDiagnoseUpload");
        if (all.empty()) return std::string();
        Json::Value v;
        Json::Reader().parse(all.back(), v);
        // The links in member id order.
        if (v["links"].isArray()) {
            std::vector<Json::Value> links(v["links"].begin(), v["links"].end());
            std::sort(links.begin(), links.end(),
                      [](const Json::Value& a, const Json::Value& b) { return a["hostid"].asUInt() < b["hostid"].asUInt(); });
            // The links were copied out above, so the array can be emptied and refilled in sorted
            // order. This keeps the expected strings independent of the order in which the core
            // lists members.
            v["links"] = Json::Value(Json::arrayValue);
            for (const Json::Value& l : links) v["links"].append(l);
        }
        // FastWriter puts object keys in alphabetical order and ends with a newline, which is why
        // the expected strings start with hostid and end in "\n". Reading v["links"] above creates
        // a null entry if the upload has none, so an absent field and a null one look the same
        // here.
        return Json::FastWriter().write(v);
    }

    std::shared_ptr<FakeP2PManager> p2p;
};

const uint8_t kBobMac[6] = {0x02, 0x0B, 0x0B, 0x0B, 0x0B, 0x02};
const uint8_t kCarolMac[6] = {0x02, 0x0C, 0x0C, 0x0C, 0x0C, 0x03};

TEST_F(LinkDiagnosis, ProbeTakesTheMembersChannelsInOrderAndEndsAtTheRelay)
{
    // Declared before the g_ switches are changed, so that its lifetime spans the changes.
    SwitchScope keep;
    JoinAs();
    AddMember(1002, "10.26.0.3", kBobMac, kDiag);
    std::shared_ptr<link_diagnosis> ring;
    ASSERT_TRUE(core->Members().GetLinkDiagByID(1002, ring));
    // With the logins up, a channel missing from a row is due to that row's columns and not to a
    // server that is down.
    p2p->login_udp.set(true);
    p2p->support_fwd.set(true);
    p2p->tcp_login.set(true);
    p2p->send_result.set(1);  // no channel takes a probe: every one is tried

    struct Row {
        int force_forward;
        bool tcp_first;
        uint32_t funcs;
        bool no_p2p_fwd;
        const char* pings;
    };
    // Links 11 and 12 are direct UDP and TCP, 14 and 15 the forward servers over UDP and TCP, and
    // 13 is a further link sent with SendP2PPing. tcp_first swaps 11 and 12; force_forward 5 swaps
    // 14 and 15 as well; 2 drops 11 and 12 and puts 15 before 14. Without the function bits 12 and
    // 15 fall out, and no_p2p_fwd removes 13, 14 and 15. In the last row 2 and no_p2p_fwd together
    // leave no channel but the relay.
    const Row rows[] = {
        {0, false, kTcpP2P | kTcpForward, false,
         "SendP2PPing(11) SendP2PTcpPing(12) SendP2PPing(13) SendFwdPing(14) SendFwdPingTcp(15)"},
        {0, true, kTcpP2P | kTcpForward, false,
         "SendP2PTcpPing(12) SendP2PPing(11) SendP2PPing(13) SendFwdPing(14) SendFwdPingTcp(15)"},
        {5, false, kTcpP2P | kTcpForward, false,
         "SendP2PTcpPing(12) SendP2PPing(11) SendP2PPing(13) SendFwdPingTcp(15) SendFwdPing(14)"},
        {2, true, kTcpP2P | kTcpForward, false, "SendP2PPing(13) SendFwdPingTcp(15) SendFwdPing(14)"},
        {0, true, 0, false, "SendP2PPing(11) SendP2PPing(13) SendFwdPing(14)"},
        {5, false, 0, false, "SendP2PPing(11) SendP2PPing(13) SendFwdPing(14)"},
        {2, false, 0, false, "SendP2PPing(13) SendFwdPing(14)"},
        {0, false, kTcpP2P | kTcpForward, true, "SendP2PPing(11) SendP2PTcpPing(12)"},
        {5, true, kTcpP2P | kTcpForward, true, "SendP2PTcpPing(12) SendP2PPing(11)"},
        {2, false, kTcpP2P | kTcpForward, true, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.force_forward) + " tcp_first=" + std::to_string(r.tcp_first) +
                     " funcs=" + std::to_string(r.funcs) + " no_p2p_fwd=" + std::to_string(r.no_p2p_fwd));
        g_bP2PTcpFirst = r.tcp_first;
        g_bNoP2PFwd = r.no_p2p_fwd;
        p2p->calls.Clear();
        core->stream->Clear();
        bool sent = false;
        // The ids are not passed in numeric order: 13 comes after 15, though it is tried between
        // the direct links and the forward servers.
        OnReactor([&] { sent = core->OnLinkDiagnosePing(1002, ring, 11, 12, 14, 15, 13, r.force_forward, 1, r.funcs); });
        EXPECT_TRUE(sent);
        EXPECT_EQ(Pings(), r.pings);
        EXPECT_EQ(RelayProbes(1002), 1u);
    }

    // The first channel that takes the probe ends it.
    g_bP2PTcpFirst = true;
    g_bNoP2PFwd = false;
    // A send result of 0 means the channel took the probe, so the search stops there and the relay
    // is not reached.
    p2p->send_result.set(0);
    p2p->calls.Clear();
    core->stream->Clear();
    OnReactor([&] { core->OnLinkDiagnosePing(1002, ring, 11, 12, 14, 15, 13, 0, 1, kTcpP2P); });
    EXPECT_EQ(Pings(), "SendP2PTcpPing(12)");
    EXPECT_EQ(RelayProbes(1002), 0u);

    // Links that are not there are not tried.
    p2p->calls.Clear();
    core->stream->Clear();
    // An absent direct link, or an absent 13, is 0xFFFFFFFF, while an absent forward id is 0.
    // Sends would still succeed here, so the empty log shows that none was attempted.
    OnReactor([&] { core->OnLinkDiagnosePing(1002, ring, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, 0, 1, kTcpP2P); });
    EXPECT_EQ(Pings(), "");
    EXPECT_EQ(RelayProbes(1002), 1u);
}

TEST_F(LinkDiagnosis, OnlyKcpMembersAreProbedUnlessUploadsOrTheRpcAskForIt)
{
    VpnClientSession s = AliceSession();
    // Uploads alone are reason enough to probe members without KCP, so they are switched off to
    // see the refusal.
    s.isuploadlink = false;
    JoinAs(s);
    auto bob = AddMember(1002, "10.26.0.3", kBobMac, kDiag);
    bool sent = true;
    // The argument before the function bits is the member's KCP value. With 0 the probe is
    // refused; the same call with 1 goes out.
    OnReactor([&] { sent = core->OnLinkDiagnosePing(1002, bob->link_diag, 11, 12, 0, 0, 13, 0, 0, 0); });
    EXPECT_FALSE(sent);
    // The refusal comes before the ring is touched, so no probe time is recorded.
    EXPECT_EQ(bob->link_diag->last_probe_time(), 0);
    OnReactor([&] { sent = core->OnLinkDiagnosePing(1002, bob->link_diag, 11, 12, 0, 0, 13, 0, 1, 0); });
    EXPECT_TRUE(sent);
    // Stands for the RPC of the test's name: once an interval is set this way, the call that was
    // refused at first goes through with KCP still 0.
    ASSERT_TRUE(core->SetMbrLinkDiagnosisConfig(30, 0));
    OnReactor([&] { sent = core->OnLinkDiagnosePing(1002, bob->link_diag, 11, 12, 0, 0, 13, 0, 0, 0); });
    EXPECT_TRUE(sent);
    // Without a ring there is nothing to record the probe in.
    OnReactor([&] { sent = core->OnLinkDiagnosePing(1002, nullptr, 11, 12, 0, 0, 13, 0, 1, 0); });
    EXPECT_FALSE(sent);
    EXPECT_TRUE(logged_has("[VpnNetworkBase] link diagnosis : ping failed"));
}

TEST_F(LinkDiagnosis, TwoLostProbesMarkAKcpMemberWeakAndItsFramesTakeKcp)
{
    JoinAs();
    auto bob = AddMember(1002, "10.26.0.3", kBobMac, kDiag | kKcp, true, 1);
    auto carol = AddMember(1003, "10.26.0.4", kCarolMac, kDiag | kKcp, true, 0);
    // Gives the KCP step a direct link to go over.
    core->Members().SetMbrP2PID(1002, 11);
    unsigned seq, ex;
    for (auto* m : {bob.get(), carol.get()}) {
        ASSERT_TRUE(m->link_diag->ping(seq, ex));
        ASSERT_TRUE(m->link_diag->ping(seq, ex));
    }
    // Both members leave two probes unanswered for 10001 ms, just over ten seconds, and the check
    // then counts them as lost.
    clock.Advance(10001);
    OnReactor([&] {
        // Both lost 2 of 2 probes. Bob's KCP value is 1 and Carol's 0, and that alone keeps Carol
        // from being marked.
        core->_CheckWeakNetwork(1002, bob->link_diag, 1, false);
        core->_CheckWeakNetwork(1003, carol->link_diag, 0, false);
    });
    EXPECT_TRUE(logged_has("[VpnNetworkBase] check network weak_status=1, totalCount=2, loseCount=2, recvCount=0"));
    MemberChannelState s;
    core->Members().WithMbrByID(1002, [&](MyVPNGrpMbr& m) { s = MemberChannelState::Of(m); });
    EXPECT_TRUE(s.weak);
    // Switches and readiness are left at their defaults, so KCP comes first because of the
    // member's state alone.
    EXPECT_EQ(MakeChannelOrder(false, s, ChannelSwitches{}, P2PReadiness{}).steps[0], ChannelStep::kP2PKcp);
    core->Members().WithMbrByID(1003, [&](MyVPNGrpMbr& m) { s = MemberChannelState::Of(m); });
    EXPECT_FALSE(s.weak);

    // Answers clear the mark again once the lost probes left the ring.
    for (int i = 0; i < 10; ++i) {
        // pong needs the very pair of numbers that ping handed out. Ten answered probes fill the
        // ring and push out the two lost ones.
        ASSERT_TRUE(bob->link_diag->ping(seq, ex));
        ASSERT_TRUE(bob->link_diag->pong(seq, ex));
    }
    OnReactor([&] { core->_CheckWeakNetwork(1002, bob->link_diag, 1, true); });
    core->Members().WithMbrByID(1002, [&](MyVPNGrpMbr& m) { s = MemberChannelState::Of(m); });
    EXPECT_FALSE(s.weak);
}

TEST_F(LinkDiagnosis, TimerRoundsProbeOnlineMembersWithRingsAndTheSettingsStopThem)
{
    JoinAs();
    auto bob = AddMember(1002, "10.26.0.3", kBobMac, kDiag, true, 1);
    auto carol = AddMember(1003, "10.26.0.4", kCarolMac, kDiag, false, 1);
    // One default interval of 60 s, hence one round. Bob has no links, so his probe ends at the
    // relay, where RelayProbes can count it; Carol is offline and is passed over.
    ASSERT_TRUE(clock.Advance(60000));
    EXPECT_EQ(RelayProbes(1002), 1u);
    EXPECT_EQ(RelayProbes(1003), 0u);
    EXPECT_TRUE(logged_has("[VpnNetworkBase] trigger member link diagnosis task"));

    uint32_t timer = 0, data = 0;
    core->GetMbrLinkDiagnosisConfig(timer, data);
    EXPECT_EQ(timer, 60u);
    EXPECT_EQ(data, 10u);
    EXPECT_FALSE(core->SetMbrLinkDiagnosisConfig(0xFFFFFFFF, 0));
    ASSERT_TRUE(core->SetMbrLinkDiagnosisConfig(5, 7));
    // Lets the queued change take effect before the clock moves; otherwise the 5 s might run
    // against the old timer.
    clock.Settle();
    core->stream->Clear();
    ASSERT_TRUE(clock.Advance(5000));
    EXPECT_EQ(RelayProbes(1002), 1u);
    core->GetMbrLinkDiagnosisConfig(timer, data);
    EXPECT_EQ(timer, 5u);
    EXPECT_EQ(data, 7u);

    ASSERT_TRUE(core->SetMbrLinkDiagnosisConfig(0, 0));
    clock.Settle();
    EXPECT_TRUE(logged_has("link diagnosis interval no data be changed(0), , so no need to tigge by timer"));
    core->stream->Clear();
    // Long enough for two rounds at the default 60 s or 24 at the previous 5 s, so a timer that
    // survived the 0 would show up.
    ASSERT_TRUE(clock.Advance(120000));
    EXPECT_EQ(RelayProbes(1002), 0u);
}

TEST_F(LinkDiagnosis, RelayProbeIsAnsweredAndTheAnswerFillsTheRing)
{
    JoinAs();
    auto bob = AddMember(1002, "10.26.0.3", kBobMac, kDiag, true, 1);
    OnReactor([&] { core->_LinkDiagnosePingImpl(1002, nullptr); });
    ASSERT_EQ(RelayProbes(1002), 1u);
    ForwardMessage f;
    const auto sent = Sent();
    for (const auto& [t, payload] : sent)
        if (t == kForward) {
            ASSERT_EQ(DecodeForward(AsBytes(payload), f), ForwardCheck::kOk);
        }
    ASSERT_EQ(f.inner_payload.size(), 12u);
    // The probe is three big-endian 32-bit words: the sender's id, then the two numbers the ring
    // handed out.
    EXPECT_EQ(GetBE32(f.inner_payload.data()), 1001u);
    const uint32_t seq = GetBE32(f.inner_payload.data() + 4), ex = GetBE32(f.inner_payload.data() + 8);
    // The 20 ms between probe and answer are the delay expected below.
    clock.Advance(20);
    uint8_t answer[12];
    // The answer carries the answering member's id and returns both numbers unchanged, as the ring
    // uses them to find the probe.
    PutBE32(answer, 1002);
    PutBE32(answer + 4, seq);
    PutBE32(answer + 8, ex);
    Deliver(kForward, EncodeForward(1002, 1001, kInnerMbrPong, AsBytes(answer, 12)));
    EXPECT_EQ(bob->link_diag->get_avg_delay(), 20u);
    // A repeated answer is refused.
    Deliver(kForward, EncodeForward(1002, 1001, kInnerMbrPong, AsBytes(answer, 12)));
    EXPECT_TRUE(logged_has("pong failed in link diagnosis when receive member pong, member id = 1002"));
}

TEST_F(LinkDiagnosis, UploadListsEveryMemberAndLeavesOutAnUnchangedGoodLink)
{
    JoinAs();
    auto bob = AddMember(1002, "10.26.0.3", kBobMac, kDiag);
    AddMember(1003, "10.26.0.4", kCarolMac, 0, false);
    unsigned seq, ex;
    // Ten probes, each answered after 20 ms, make average, minimum and maximum all 20.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(bob->link_diag->ping(seq, ex));
        clock.Advance(20);
        ASSERT_TRUE(bob->link_diag->pong(seq, ex));
    }
    OnReactor([&] { core->_LinkDiagnoseUploadImpl(); });
    // Bob's link has figures and state 0. Carol is offline and has just state -1 without figures.
    EXPECT_EQ(LastUpload(),
              R"({"hostid":1001,"links":[{"avg_delay":20,"hostid":1002,"lose_count":0,"max_delay":20,"member":"SN-1002",)"
              R"("min_delay":20,"state":0,"total_count":10},{"hostid":1003,"member":"SN-1003","state":-1}],)"
              R"("member":"SN-1001","networkid":5001})"
              "\n");

    // Unchanged: a good link and an unreachable member are both left out.
    OnReactor([&] { core->_LinkDiagnoseUploadImpl(); });
    EXPECT_EQ(LastUpload(), R"({"hostid":1001,"links":null,"member":"SN-1001","networkid":5001})"
                            "\n");

    // 2 of 10 lost (20 %, above 10 %): reported again.
    for (int i = 0; i < 10; ++i) {
        // The ring holds ten probes, so these replace the good ones above. Numbers 0 and 1 stay
        // unanswered, which gives total_count 10 and lose_count 2 and not 2 of 20.
        ASSERT_TRUE(bob->link_diag->ping(seq, ex));
        clock.Advance(20);
        if (i >= 2) {
            ASSERT_TRUE(bob->link_diag->pong(seq, ex));
        }
    }
    // Moves the two open probes past the ten seconds after which they count as lost.
    clock.Advance(10001);
    OnReactor([&] { core->_LinkDiagnoseUploadImpl(); });
    const std::string up = LastUpload();
    EXPECT_NE(up.find(R"("hostid":1002,"lose_count":2)"), std::string::npos) << up;
    EXPECT_NE(up.find(R"("total_count":10)"), std::string::npos) << up;
}

TEST_F(LinkDiagnosis, UploadWithoutReportsHasNullLinksAndRunsOnItsTimer)
{
    JoinAs();
    // With no other member there is nothing to list, but the upload still goes out when its 60 s
    // are over.
    ASSERT_TRUE(clock.Advance(60000));
    ASSERT_EQ(listener.Count("OnLinkDiagnoseUpload"), 1u);
    EXPECT_EQ(LastUpload(), R"({"hostid":1001,"links":null,"member":"SN-1001","networkid":5001})"
                            "\n");
    EXPECT_TRUE(logged_has("[VpnNetworkBase] trigger member link diagnosis upload task"));
}

TEST_F(LinkDiagnosis, ZeroTrustMembersThisClientMayNotReachAreReportedUnreachable)
{
    // JoinAs takes a session but no network, so this test joins and fetches the manager by itself.
    Join(AliceSession(), AliceNetwork(4));
    p2p = services.LastP2PManager();
    AddMember(1001, "10.26.0.2", kOwnMac, 0);
    AddMember(1002, "10.26.0.3", kBobMac, 0);
    // Denies the pair from this client to Bob. Bob is online, so his state -1 does not come from
    // being offline as Carol's does above.
    services.LastZeroTrustStrategy()->denied.set({{1001, 1002}});
    OnReactor([&] { core->_LinkDiagnoseUploadImpl(); });
    EXPECT_NE(LastUpload().find(R"({"hostid":1002,"member":"SN-1002","state":-1})"), std::string::npos);
}

}  // namespace
