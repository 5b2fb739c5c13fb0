/*
 * Checks the fakes that stand in for the VPN services: what they log, which results can be set,
 * and how a test fires their callbacks. FakeVpnServices hands out factories through Services();
 * code under test would call those, while the test reaches the same object through the Last...
 * getters. Settings are made before the call that reads them, and the call log is read afterwards
 * as text.
 */
#include <gtest/gtest.h>

#include "core/network/vpn_member_mgr.h"
#include "testing/fakes/fake_services.h"

namespace {

using zv_test::FakeVpnServices;

// Keeps the last NAT type delivered; the initial NAT_TYPE_UNKNOWN shows that no result has come
// yet.
struct Listener : nat_detect_listener {
    void on_nat_detect_result(nat_type_t t) override { got = t; }
    nat_type_t got = NAT_TYPE_UNKNOWN;
};

TEST(FakeServices, FactoriesMakeFakesThatOutliveTheirUsersAndRecordWhatTheyWereGiven)
{
    FakeVpnServices fakes;
    // Set on the container before the factory runs, so that the manager made below returns true
    // from Run.
    fakes.p2p_run.set(true);
    VpnServices s = fakes.Services();
    CReactor reactor;
    VpnMemberMgr members(nullptr);
    zv_test::FakeP2PInfoSink sink;
    {
        // The inner block stands for a user of the services: its own handles go at the closing
        // brace, and the checks after it rely on the container still holding the fakes.
        auto p2p = s.p2p_manager(nullptr, members, reactor, &sink);
        EXPECT_TRUE(p2p->Run());
        EXPECT_EQ(p2p->SendP2P(9, "abc", 3), 0);
        p2p->UpdateToVpnSvrTime(42);
        auto up = s.traffic_upload(reactor, nullptr);
        EXPECT_TRUE(up->Run(nullptr));
    }
    auto p2p = fakes.LastP2PManager();
    ASSERT_TRUE(p2p);
    EXPECT_EQ(p2p->sink, &sink);
    EXPECT_EQ(p2p->calls.Ops(), (std::vector<std::string>{"Run", "SendP2P", "UpdateToVpnSvrTime"}));
    // The frame's bytes are left out of the logged arguments, which hold the peer and the length;
    // LastFrame gives the bytes.
    EXPECT_EQ(p2p->calls.LastArgs("SendP2P"), (std::vector<std::string>{"9", "3"}));
    EXPECT_EQ(p2p->LastFrame(), "abc");
    EXPECT_EQ(fakes.LastTrafficUpload()->reactor, &reactor);
    // A pointer argument is logged as whether it was set, so the null given to Run reads "false".
    EXPECT_EQ(fakes.LastTrafficUpload()->calls.LastArgs("Run"), (std::vector<std::string>{"false"}));
    EXPECT_EQ(fakes.p2p_managers().size(), 1u);
    EXPECT_EQ(s.telemetry, &fakes.telemetry);
}

TEST(FakeServices, ResultsAreSettableAndArgumentsRenderedAsText)
{
    zv_test::FakeP2PManager p2p;
    p2p.send_result.set(-5);
    EXPECT_EQ(p2p.SendFwd(3, "x", 1, true), -5);
    EXPECT_EQ(p2p.calls.LastArgs("SendFwd"), (std::vector<std::string>{"3", "1", "true"}));
    p2p.PushMemberForwardInfo(7, VpnForwardInfo{true, 2, 1});
    EXPECT_EQ(p2p.calls.LastArgs("PushMemberForwardInfo"), (std::vector<std::string>{"7", "true", "2", "1"}));
    p2p.login_udp.set(true);
    EXPECT_TRUE(p2p.IsLoginUDP());
    EXPECT_EQ(p2p.calls.Count("IsLoginUDP"), 0u);  // per-frame reads stay out of the log
    p2p.SetNatType(NAT_TYPE_SYMMETRIC);
    // Enum values are logged as their number, so this line also depends on the numbering of
    // nat_type_t.
    EXPECT_EQ(p2p.calls.LastArgs("SetNatType"), (std::vector<std::string>{"5"}));
}

TEST(FakeServices, CallbacksOfTheRealServicesAreMadeByTheTest)
{
    FakeVpnServices fakes;
    VpnServices s = fakes.Services();
    Listener l;
    auto nat = s.nat_detect();
    auto fake_nat = fakes.LastNatDetect();
    EXPECT_FALSE(fake_nat->Deliver(NAT_TYPE_FULL_CONE));  // not started
    EXPECT_TRUE(nat->start("127.0.0.1:3478", 10000, false, &l));
    EXPECT_TRUE(fake_nat->Deliver(NAT_TYPE_FULL_CONE));
    EXPECT_EQ(l.got, NAT_TYPE_FULL_CONE);
    nat->close();
    // close() detaches the listener: a later Deliver reports false and l keeps its earlier result.
    EXPECT_FALSE(fake_nat->Deliver(NAT_TYPE_SYMMETRIC));

    auto probe = s.probe_line();
    std::string best;
    probe->SetProbeDoneCallback([&](const std::string& b) { best = b; });
    EXPECT_TRUE(fakes.LastProbeLine()->Finish("10.0.0.1:5000"));
    EXPECT_EQ(best, "10.0.0.1:5000");
    probe->SetBackup("b:1");
    EXPECT_EQ(probe->GetBest(), "b:1");
    fakes.LastProbeLine()->manual_rtts.set({{"h", {3, -1}}});
    std::vector<ProbeInfo> hosts{ProbeInfo("h", 2), ProbeInfo("other", 2)};
    EXPECT_TRUE(probe->ManualProbe(hosts, 2));
    EXPECT_EQ(hosts[0].rtt, (std::vector<int>{3, -1}));
    // A host without scripted times gets -1 for each of the two rounds asked for, while "h" gets
    // its scripted list as it stands.
    EXPECT_EQ(hosts[1].rtt, (std::vector<int>{-1, -1}));

    int asked = 0;
    auto auth = s.auth_local_service();
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->GetState(), 1);
    auth->SetAuthRequestCallback([&] { ++asked; });
    // RequestAuth plays the service's side and runs the callback set just before; the counter
    // proves it ran once, before the call returned.
    EXPECT_TRUE(fakes.LastAuthService()->RequestAuth());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(auth->SendUserInfo("client_ruz", "1.2.3", "acct", "avatar.png", 77));
    EXPECT_EQ(fakes.LastAuthService()->calls.LastArgs("SendUserInfo"),
              (std::vector<std::string>{"client_ruz", "1.2.3", "acct", "avatar.png", "77"}));
}

// A service that is missing is a null pointer from the factory, while one that is present but not
// running is an object with another GetState value, so callers have two cases to handle.
TEST(FakeServices, TheBridgeCanBeMissingOrNotRunning)
{
    FakeVpnServices fakes;
    fakes.auth_available.set(false);
    EXPECT_EQ(fakes.Services().auth_local_service(), nullptr);
    fakes.auth_available.set(true);
    fakes.auth_state.set(3);
    EXPECT_EQ(fakes.Services().auth_local_service()->GetState(), 3);
}

TEST(FakeServices, PolicyFakeDeniesOnlyTheListedPairs)
{
    zv_test::FakeZeroTrustStrategy zt;
    // A pair has a direction: {1, 2} denies 1 to 2, while 2 to 1 still passes.
    zt.denied.set({{1, 2}});
    IZeroTrustStrategy& i = zt;
    EXPECT_FALSE(i.allow_pass(1, 2));
    EXPECT_TRUE(i.allow_pass(2, 1));
    EXPECT_TRUE(i.allow_pass(1, 1));
    zt.parse_result.set(false);
    EXPECT_FALSE(i.parse("{\"oper\":\"reset\"}"));
    // The text is logged even though parse was set to fail.
    EXPECT_EQ(zt.calls.LastArgs("parse"), (std::vector<std::string>{"{\"oper\":\"reset\"}"}));
}

}  // namespace
