/*
 * Checks what a core gets from the inert service record, and the small record helpers beside it.
 * Half of the tests build an Env, make a service through its factory and expect it to refuse to
 * run, send or report, with outputs overwritten rather than left stale. The policy store is
 * different: it parses a real document and answers from it. The other tests work on the record
 * itself, on free functions or on plain records, and need no Env.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/network/vpn_member_mgr.h"
#include "core/services/inert_services.h"
#include "core/services/zero_trust_store.h"
#include "core/services/policy_records.h"

namespace {

// Locals made from the factories are declared after the Env in each test, so they are destroyed
// before the reactor and member table they were given.
struct Env {
    VpnServices services = MakeInertVpnServices();
    CReactor reactor;
    VpnMemberMgr members{nullptr};
};

TEST(InertServices, EverySlotButTheFilterIsFilled)
{
    VpnServices s = MakeInertVpnServices();
    // Only tests that the slots are set: a std::function converts to false when empty, a pointer
    // when null. No factory is called here.
    EXPECT_TRUE(s.p2p_manager && s.nat_detect && s.probe_line && s.zero_trust_strategy);
    EXPECT_TRUE(s.direriz && s.traffic_upload && s.p2p_info_upload && s.auth_local_service);
    EXPECT_TRUE(s.mirror_addrs && s.acceptor_links && s.dump_steps && s.telemetry);
}

TEST(InertServices, P2PManagerDoesNotRunAndRefusesEverySend)
{
    Env env;
    auto p2p = env.services.p2p_manager(nullptr, env.members, env.reactor, nullptr);
    ASSERT_TRUE(p2p);
    EXPECT_FALSE(p2p->Run());
    const char frame[14] = {};
    // Any nonzero result counts as a refusal; the exact code is left open.
    EXPECT_NE(p2p->SendP2P(1, frame, sizeof frame), 0);
    EXPECT_NE(p2p->SendP2PKcp(1, frame, sizeof frame), 0);
    EXPECT_NE(p2p->SendP2PTcp(1, frame, sizeof frame), 0);
    EXPECT_NE(p2p->SendDireRiz(1, frame, sizeof frame), 0);
    EXPECT_NE(p2p->SendFrameByDireRiz(1, 2, 3, frame, sizeof frame), 0);
    EXPECT_NE(p2p->SendFwd(1, frame, sizeof frame, false), 0);
    EXPECT_NE(p2p->SendFwd6(1, frame, sizeof frame, true), 0);
    EXPECT_NE(p2p->SendFwdTcp(1, frame, sizeof frame), 0);
    EXPECT_NE(p2p->SendP2PPing(1, 2, 3), 0);
    EXPECT_NE(p2p->SendFwdPingTcp(1, 2, 3), 0);
    EXPECT_NE(p2p->LoginUDP(), 0);
    EXPECT_FALSE(p2p->IsLoginUDP() || p2p->IsLoginUDP6() || p2p->IsSupportFwd() || p2p->IsSupportFwd6() ||
                 p2p->IsTcpLogin());
    EXPECT_FALSE(p2p->SendP2PStunRequestEx(7, false));
    // Starting from non-empty values proves that GetBindAddress overwrites all four outputs. The
    // ports are added as int, so 1 + 2 could not wrap to 0 and hide a missed write.
    std::string udp = "x", tcp = "y";
    uint16_t up = 1, tp = 2;
    p2p->GetBindAddress(udp, tcp, up, tp);
    EXPECT_EQ(udp + tcp, "");
    EXPECT_EQ(up + tp, 0);
    EXPECT_TRUE(p2p->OnPassP2pCntRequest(5, frame, 0, 0));  // taken, ignored
    EXPECT_FALSE(p2p->OnFindP2PRelay(frame, 0, nullptr));
}

TEST(InertServices, NatDetectionAndProbingNeverStartAndTheBestLineIsTheBackup)
{
    Env env;
    EXPECT_FALSE(env.services.nat_detect()->start("127.0.0.1:3478", 10000, false, nullptr));
    auto probe = env.services.probe_line();
    EXPECT_FALSE(probe->Start({"a:1", "b:2"}));
    // The lines given to Start are not remembered as candidates; only SetBackup decides the
    // answer.
    EXPECT_EQ(probe->GetBest(), "");
    probe->SetBackup("b:2");
    EXPECT_EQ(probe->GetBest(), "b:2");
    EXPECT_FALSE(probe->IsInValidTime());
    // The 3 gives the record three reply slots. ManualProbe reports success yet leaves each at -1,
    // so a caller must read the slots to learn that no reply came.
    std::vector<ProbeInfo> hosts{ProbeInfo("10.0.0.1", 3)};
    EXPECT_TRUE(probe->ManualProbe(hosts, 3));
    EXPECT_EQ(hosts[0].rtt, (std::vector<int>{-1, -1, -1}));
    // The flag is stored and read back even though Start refused to run.
    probe->SetProbing(true);
    EXPECT_TRUE(probe->IsProbing());
}

TEST(InertServices, PolicyIsTheRealStoreAndTheFilterIsLeftToTheNetworkCore)
{
    Env env;
    auto zt = env.services.zero_trust_strategy();
    ASSERT_NE(dynamic_cast<ZeroTrustStrategyStore*>(zt.get()), nullptr);
    // An empty store lets a member reach only itself.
    EXPECT_FALSE(zt->allow_pass(1, 2));
    EXPECT_TRUE(zt->allow_pass(1, 1));
    EXPECT_FALSE(zt->parse("{}"));
    // Seeded with an entry for member 1, so an empty table afterwards shows that the output is
    // replaced, not merged into.
    VpnNetResourceTable table{{1, {}}};
    zt->get_resource(table);
    EXPECT_TRUE(table.empty());
    // Every weekday is listed and the window starts and ends at 00:00, which the store is expected
    // to treat as in force at any hour. The pair 1 to 2, refused above, is then allowed without
    // the test setting a clock.
    EXPECT_TRUE(zt->parse(R"({"oper":"add","servertime":1700000000,"strategies":[{"strategyid":3,"orderid":1,)"
                          R"("targets":[2],"action":"allow","weeks":[0,1,2,3,4,5,6],)"
                          R"("times":[{"starttime":"00:00","endtime":"00:00"}]}]})"));
    EXPECT_TRUE(zt->allow_pass(1, 2));
    int64_t server_time = 0;
    uint64_t clock_point = 0;
    std::vector<access_strategy> list;
    // The clock point is not compared, because it is the tick at which the document was taken and
    // differs from run to run.
    zt->get_strategies(server_time, clock_point, list);
    EXPECT_EQ(server_time, 1700000000);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].strategy_id, 3);
    EXPECT_FALSE(env.services.filter_mgr);
}

TEST(InertServices, UploadsAreDroppedAndTheLocalAuthBridgeIsNotInitialised)
{
    Env env;
    auto traffic = env.services.traffic_upload(env.reactor, nullptr);
    EXPECT_FALSE(traffic->Run(nullptr));
    // Stop has to be harmless after a Run that failed.
    traffic->Stop();
    auto p2p = env.services.p2p_info_upload(env.reactor, nullptr);
    EXPECT_FALSE(p2p->Run(nullptr));
    p2p->UploadP2PServerInfo(std::make_shared<VpnP2PServerConnectInfo>());
    p2p->PushP2PInfo(std::make_shared<VpnP2PInfo>());
    EXPECT_EQ(env.reactor.TimerCount(), 0u);  // nothing was queued anywhere
    auto auth = env.services.auth_local_service();
    EXPECT_EQ(auth->GetState(), IAuthLocalWebServerService::kStateNotInitialised);
    // Pins the number beside the name. The client keeps the bridge only in state 1, so 3 makes it
    // drop this one.
    EXPECT_EQ(auth->GetState(), 3);
    EXPECT_FALSE(auth->SendUserInfo("client_ruz", "1.0", "acc", "av", 1));
    EXPECT_FALSE(auth->SendAuthResult(true, "t"));
    env.services.telemetry->Upload("https://127.0.0.1", "vynperflogintopic", "{}");
    std::string addr;
    uint16_t port = 0;
    EXPECT_FALSE(env.services.mirror_addrs->get_mirror_addr(0, addr, port));
}

TEST(InertServices, DiagnosisStepsReportThemselvesUnavailable)
{
    Env env;
    DUMP_RESULT r;
    // Set to true first, so the step must write the failure itself.
    r.success = true;
    env.services.dump_steps->DumpWrapTCPConnect("127.0.0.1", 443, 0, r, false);
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.description.empty());
}

TEST(InertServices, WithInertDefaultsKeepsTheSlotsGiven)
{
    // The record does not own dump_steps, so this object has to outlive both records below; it is
    // declared before them.
    struct Mine : IVpnDumpSteps {
        void DumpWrapTCPConnect(const std::string&, uint16_t, int, DUMP_RESULT& r, bool) override { r.success = true; }
        void DumpWrapUDPConnect(const std::string&, uint16_t, DUMP_RESULT&, bool) override {}
        void DumpWrapMbrIPConflict(const std::list<VPNGroupMember>&, DUMP_RESULT&, bool) override {}
        void DumpWrapBypassIPConflict(const std::vector<BYPASS_ROUTE>&, DUMP_RESULT&, bool) override {}
    } mine;
    int made = 0;
    VpnServices given;
    given.dump_steps = &mine;
    // A std::function cannot be compared with another, so the counter shows that the given factory
    // survived: one call through the merged record takes it from 0 to 1.
    given.nat_detect = [&made]() -> std::shared_ptr<INatDetect> {
        ++made;
        return nullptr;
    };
    VpnServices s = WithInertDefaults(given);
    EXPECT_EQ(s.dump_steps, &mine);
    s.nat_detect();
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(s.probe_line && s.telemetry);
}

TEST(DumpSteps, NamesOfTheFiveKindsAndNoneOtherwise)
{
    // Written as plain numbers, not enumerators, so renumbering the enum would fail here.
    const std::map<int, std::string> want = {
        {0, "API服务器"}, {1, "VPN服务器"}, {2, "P2P转发服务器"}, {3, "组成员冲突"}, {4, "旁路冲突"}};
    for (const auto& [type, text] : want) {
        std::string name;
        EXPECT_TRUE(GetDumpName(type, name));
        EXPECT_EQ(name, text);
    }
    // The values next to either end of the valid range and one far beyond it.
    for (int type : {-1, 5, 100}) {
        std::string name = "kept";
        EXPECT_FALSE(GetDumpName(type, name));
        EXPECT_EQ(name, "kept");
    }
}

TEST(DumpSteps, SplitAddressAtTheFirstColonReadingThePortAsAtoiDoes)
{
    struct Case {
        const char* in;
        bool ok;
        const char* host;
        uint16_t port;
    };
    // Rows that fail expect the starting values "old" and 7, so the same loop also checks that
    // outputs stay untouched. 65537 is 0x10001 and keeps only its low 16 bits, 1; text without
    // leading digits, such as "b:80", reads as 0.
    const Case cases[] = {
        {"api.example.test:443", true, "api.example.test", 443},
        {"a:b:80", true, "a", 0},  // two colons: split at the first
        {"h:8080x", true, "h", 8080},
        {"h:", true, "h", 0},
        {":22", true, "", 22},
        {"h:65537", true, "h", 1},  // cut to 16 bits
        {"h:99999999999999999999", true, "h", 0xFFFF},
        {"h: 12", true, "h", 12},
        {"nocolon", false, "old", 7},
        {"", false, "old", 7},
    };
    for (const Case& c : cases) {
        std::string host = "old";
        uint16_t port = 7;
        EXPECT_EQ(SplitAddressToHostAndPort(c.in, host, port), c.ok) << c.in;
        EXPECT_EQ(host, c.host) << c.in;
        EXPECT_EQ(port, c.port) << c.in;
    }
}

TEST(P2PRecords, ProbeInfoStartsWithNoReplies)
{
    ProbeInfo p("h", 4);
    EXPECT_EQ(p.rtt, (std::vector<int>{-1, -1, -1, -1}));
    // This address is a static shared by the whole process, so it is cleared again before other
    // tests can see it.
    VpnP2PInfo::m_strServerIp.set("10.1.2.3");
    EXPECT_EQ(VpnP2PInfo::m_strServerIp.get(), "10.1.2.3");
    VpnP2PInfo::m_strServerIp.set("");
    VpnForwardInfo a{true, 2, 1}, b{true, 2, 1};
    EXPECT_EQ(a, b);
}

}  // namespace
