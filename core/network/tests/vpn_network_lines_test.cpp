// P2P-server lines of the network core against the fake prober: probing at the
// join, the end of a probe round, the reactions to P2P-server errors, manual
// line and member probes; and the core's state dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "core/network/link_diagnosis.h"
#include "core/network/tests/network_session_fixture.h"
#include "vpn/package_info.h"

using namespace vpnmsg;
using namespace zv_test;

namespace {

// A first byte of 0x02 makes these locally administered unicast addresses, so they cannot clash
// with a vendor's. kOwnMac goes with member 1001, which the dump below reports as "my id".
const uint8_t kOwnMac[6] = {0x02, 0x0A, 0x0E, 0x0D, 0x0C, 0x0B};
const uint8_t kBobMac[6] = {0x02, 0x0B, 0x0B, 0x0B, 0x0B, 0x02};
const uint8_t kCarolMac[6] = {0x02, 0x0C, 0x0C, 0x0C, 0x0C, 0x03};

// Builds Alice's session with one line per host. The host string, port included, is both the map
// key and the line's address, so a repeated host would overwrite its entry instead of adding a
// second line. An empty p2p_address stands for a session without a default server.
VpnClientSession WithLines(std::vector<std::string> hosts, const std::string& p2p_address)
{
    VpnClientSession s = AliceSession();
    for (const std::string& h : hosts) s.p2p_servers[h] = VpnP2PServerLine{"line-" + h, h, "k"};
    s.p2p_address = p2p_address;
    return s;
}

class Lines : public NetworkSession {
protected:
    // The array parameter is really a pointer, so the compiler does not check the length: pass a
    // full six-byte MAC.
    void AddMember(uint32_t id, const char* ip, const uint8_t mac[6], bool online, uint32_t funcs = 0)
    {
        InsertMember(NewMember(id, ip, mac, funcs, online));
    }
    // Asks the services again on each call, so a test always talks to the most recently created
    // prober and keeps no pointer of its own.
    std::shared_ptr<FakeProbeLine> prober() { return services.LastProbeLine(); }
};

// With no default to fall back on, the join starts a probe round and holds the P2P module back.
// Only the end of the round calls Run and reports phase 6.
TEST_F(Lines, TwoLinesWithoutADefaultAreBothProbedAndTheP2PModuleWaitsForTheResult)
{
    Join(WithLines({"p2p-a.test:7000", "p2p-b.test:7000"}, ""));
    EXPECT_TRUE(logged_has("[VpnNetworkBase] default p2p server empty"));
    // Either line may become the backup while the round is open, so the test does not pin the
    // choice.
    const std::string backup = prober()->backup.get();
    EXPECT_TRUE(backup == "p2p-a.test:7000" || backup == "p2p-b.test:7000") << backup;
    EXPECT_EQ(prober()->calls.LastArgs("Start"), std::vector<std::string>{"p2p-a.test:7000,p2p-b.test:7000"});
    EXPECT_TRUE(prober()->probing.get());
    auto p2p = services.LastP2PManager();
    EXPECT_EQ(p2p->calls.Count("Run"), 0u);
    // Phases are recorded as two numbers joined by a comma. "5,0" must have been reported by now,
    // while "6,0" must be absent because Run has not been called yet.
    const auto phases = listener.Args("OnVpnNetworkPhase");
    EXPECT_NE(std::find(phases.begin(), phases.end(), "5,0"), phases.end());
    EXPECT_EQ(std::find(phases.begin(), phases.end(), "6,0"), phases.end());

    // Has to be set before Finish, since it is the end of the round that triggers Run and the
    // "6,1" report checked below.
    p2p->run.set(true);
    // Taken before Finish so that the later check counts only the stop caused by the end of the
    // round, whatever the join itself did.
    const size_t stops = prober()->calls.Count("StopProbe");
    ASSERT_TRUE(prober()->Finish("p2p-b.test:7000"));
    clock.Settle();
    EXPECT_EQ(p2p->calls.Count("Run"), 1u);
    EXPECT_EQ(listener.Args("OnVpnNetworkPhase").back(), "6,1");
    EXPECT_EQ(listener.Count("OnP2PModuleRunning"), 1u);
    EXPECT_EQ(prober()->calls.Count("StopProbe"), stops + 1);
    EXPECT_TRUE(logged_has("[VpnNetworkBase] OnProbeDone, run p2p(1)"));
}

// Three ways to end up without a probe: a single line that is also the default, where the join
// runs the P2P module at once; an empty line list; and a different app_type.
TEST_F(Lines, NoProbeForOneLineNoLinesOrAnotherApplication)
{
    Join(WithLines({"p2p-a.test:7000"}, "p2p-a.test:7000"));
    EXPECT_TRUE(logged_has("[VpnNetworkBase] only one p2p server, not to probe"));
    EXPECT_EQ(prober()->calls.Count("Start"), 0u);
    EXPECT_EQ(services.LastP2PManager()->calls.Count("Run"), 1u);

    // Starts as true so that only a refusal returned by StartProbeLine can satisfy the check.
    bool started = true;
    OnReactor([&] {
        core->SetSession(WithLines({}, "p2p-d.test:7000"));
        started = core->StartProbeLine([](const std::string&) {});
    });
    EXPECT_FALSE(started);
    // A refused probe still leaves the prober with a backup, here the session's default address.
    EXPECT_EQ(prober()->backup.get(), "p2p-d.test:7000");
    EXPECT_TRUE(logged_has("[VpnNetworkBase] no p2p servers to probe"));

    // g_AppInfo is global, so the record is saved here and put back straight after the call;
    // otherwise later tests would run with the changed app_type.
    PackageInfo::Record saved = g_AppInfo.Get(), other = saved;
    other.app_type = 3;
    g_AppInfo.Set(other);
    OnReactor([&] {
        core->SetSession(WithLines({"p2p-a.test:7000"}, "p2p-d.test:7000"));
        started = core->StartProbeLine([](const std::string&) {});
    });
    g_AppInfo.Set(saved);
    EXPECT_FALSE(started);
    EXPECT_FALSE(prober()->probing.get());
}

// Follows the reactions to server errors in sequence on one joined core: the delayed login, the
// re-probe when the last result is stale, the IPv6 login and an unknown error type. Later steps
// rely on the counts left by earlier ones.
TEST_F(Lines, ADroppedUdpSessionMarksTheHostDownAndLogsInAgainAfterThreeSeconds)
{
    Join(WithLines({"p2p-a.test:7000", "p2p-b.test:7000"}, "p2p-a.test:7000"));
    auto p2p = services.LastP2PManager();
    // Decides whether an error leads to a new probe: while the last result counts as valid, the
    // core only logs in again.
    prober()->valid_time.set(true);
    const size_t starts = prober()->calls.Count("Start");
    OnReactor([&] { core->OnP2PServerError("p2p-a.test", P2PErrDisconnectUDP); });
    EXPECT_TRUE(logged_has("[VpnNetworkBase] OnP2PServerError, host=p2p-a.test, type=P2PErrDisconnectUDP"));
    EXPECT_EQ(prober()->calls.LastArgs("SetHostDown"), std::vector<std::string>{"p2p-a.test"});
    // Pins the delay to the millisecond: nothing at 2999, and the login one millisecond later, at
    // 3000.
    ASSERT_TRUE(clock.Advance(2999));
    EXPECT_EQ(p2p->calls.Count("LoginUDP"), 0u);
    ASSERT_TRUE(clock.Advance(1));
    EXPECT_EQ(p2p->calls.Count("ProcP2PInit"), 1u);
    EXPECT_EQ(p2p->calls.Count("LoginUDP"), 1u);
    // The last result is still valid: no re-probe.
    EXPECT_EQ(prober()->calls.Count("Start"), starts);

    // A stale result is probed again; that round's end only stops the prober.
    prober()->valid_time.set(false);
    // Unlike the login, the re-probe does not wait three seconds: it has started once the clock
    // settles, with no time advanced.
    OnReactor([&] { core->OnP2PServerError("p2p-b.test", P2PErrLoginFail); });
    clock.Settle();
    EXPECT_EQ(prober()->calls.Count("Start"), starts + 1);
    EXPECT_TRUE(logged_has("[VpnNetworkBase] DoProbeLine, start to probe"));
    // The baseline shows that the end of this round does not call Run again. The log carries 0
    // here, where the round begun by a join without a default logs 1.
    const size_t runs = p2p->calls.Count("Run");
    ASSERT_TRUE(prober()->Finish("p2p-b.test:7000"));
    clock.Settle();
    EXPECT_EQ(p2p->calls.Count("Run"), runs);
    EXPECT_TRUE(logged_has("[VpnNetworkBase] OnProbeDone, run p2p(0)"));

    // IPv6 errors log in over IPv6 again; an unknown type does nothing more.
    OnReactor([&] {
        // Both errors are raised before time moves on, so a single LoginUDP6 after three seconds
        // also shows that type 42 scheduled no second one.
        core->OnP2PServerError("p2p-b.test", P2PErrDisconnectUDP6);
        core->OnP2PServerError("p2p-b.test", static_cast<P2PErrorType>(42));
    });
    ASSERT_TRUE(clock.Advance(3000));
    EXPECT_EQ(p2p->calls.Count("LoginUDP6"), 1u);
    EXPECT_TRUE(logged_has("host=p2p-b.test, type=Unknown"));
}

TEST_F(Lines, StopKillsThePendingRelogin)
{
    Join(WithLines({}, "p2p-a.test:7000"));
    auto p2p = services.LastP2PManager();
    // The error comes first so that a login is already pending when Stop runs. Advancing 5000 ms
    // goes well past the 3000 ms delay, so a surviving timer would show up as a LoginUDP call.
    OnReactor([&] {
        core->OnP2PServerError("p2p-a.test", P2PErrDisconnectUDP);
        core->Stop();
    });
    ASSERT_TRUE(clock.Advance(5000));
    EXPECT_EQ(p2p->calls.Count("LoginUDP"), 0u);
}

// Runs without a join: a manual probe needs only the lines passed in and the prober. The result is
// JSON text, or an empty string on refusal or failure.
TEST_F(Lines, ManualProbeLeavesUnansweredEchoesOut)
{
    // An entry of -1 is an echo without an answer. {12, -1, 30} is reported as [ 12, 30 ], and a
    // line with three misses stays in the result with an empty list.
    prober()->manual_rtts.set({{"p2p-a.test", {12, -1, 30}}, {"p2p-b.test", {-1, -1, -1}}});
    // The first id is 2^53 + 1, which a double cannot hold: it would round to 9007199254740992.
    // The expected text therefore proves that ids are written as 64-bit integers.
    const std::map<std::string, std::pair<std::string, uint64_t>> lines = {
        {"p2p-a.test", {"line-a", 9007199254740993ull}}, {"p2p-b.test", {"line-b", 2}}};
    EXPECT_EQ(core->ManualProbeLine(lines, 3),
              "{\n"
              "   \"diagnosis\" : [\n"
              "      {\n"
              "         \"latency\" : [ 12, 30 ],\n"
              "         \"line\" : \"line-a\",\n"
              "         \"server_id\" : 9007199254740993\n"
              "      },\n"
              "      {\n"
              "         \"latency\" : [],\n"
              "         \"line\" : \"line-b\",\n"
              "         \"server_id\" : 2\n"
              "      }\n"
              "   ]\n"
              "}\n");
    EXPECT_EQ(core->ManualProbeLine({}, 3), "");
    EXPECT_TRUE(logged_has("[VpnNetworkBase] ManualProbeLine servers empty"));
    // Counts of 0 and 101 are refused, although the same lines gave a result with a count of 3.
    EXPECT_EQ(core->ManualProbeLine(lines, 0), "");
    EXPECT_EQ(core->ManualProbeLine(lines, 101), "");
    // The echo times set above are still in place, so the empty string comes from the prober's
    // failure alone.
    prober()->manual_result.set(false);
    EXPECT_EQ(core->ManualProbeLine(lines, 3), "");
    EXPECT_TRUE(logged_has("[VpnNetworkBase] ManualProbeLine error"));
}

TEST_F(Lines, ProbeLinkListsOtherMembersAndProbesTheOnlineOnes)
{
    Join();
    AddMember(1001, "10.26.0.2", kOwnMac, true);
    AddMember(1002, "10.26.0.3", kBobMac, true);
    AddMember(1003, "10.26.0.4", kCarolMac, false);
    prober()->manual_rtts.set({{"10.26.0.3", {7}}});
    // An empty filter means every member except oneself: 1001 is online but not listed. The
    // offline 1003 is listed with both flags false, while 1002, which is online and has an answer,
    // gets both true.
    auto all = core->ProbeLink({});
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], std::make_tuple(1002, std::string("SN-1002"), true, true));
    EXPECT_EQ(all[1], std::make_tuple(1003, std::string("SN-1003"), false, false));
    EXPECT_EQ(prober()->calls.LastArgs("ManualProbe"), (std::vector<std::string>{"1", "1"}));
    // The filter takes serial numbers, not ids, and naming an offline member still returns its
    // row.
    auto some = core->ProbeLink({"SN-1003"});
    ASSERT_EQ(some.size(), 1u);
    EXPECT_EQ(std::get<0>(some[0]), 1003);
}

// Compares the whole dump as one text. The inputs use distinct values, so a number printed under
// the wrong heading breaks the match.
TEST_F(Lines, DumpOfTheJoinedNetwork)
{
    Join();
    AddMember(1001, "10.26.0.2", kOwnMac, true);
    AddMember(1002, "10.26.0.3", kBobMac, true, 0x10);
    core->Members().SetMbrP2PID(1002, 11);
    // The two uploads land in separate counters: 300 in the VPN server relay line and 5 in the
    // direriz p2p line, which gives the total of 305.
    core->OnTrafficDataUpdate(1002, ETRAFFIC_UPLOAD, ETRAFFIC_CHANNEL_RELAY, 1, 300);
    core->OnTrafficDataUpdate(1002, ETRAFFIC_UPLOAD, ETRAFFIC_CHANNEL_DIRERIZ, 0, 5);
    auto p2p = services.LastP2PManager();
    p2p->public_ip.set("198.51.100.7");
    p2p->public_port.set(4500);
    p2p->base_connections4.set({{"198.51.100.9:7000", 3}});
    p2p->p2p_connections.set({p2p_connection{1002, "198.51.100.8", 4600}});
    p2p->svr_session_id.set(77);
    // Key 0 fills the "udp public ip4" row; the other seven rows then print none.
    services.mirror_addrs.addrs.set({{0, {"203.0.113.5", 6000}}});
    // Debug also flips this global trace switch on each call, so its value is kept for comparison.
    const bool trace = g_print_forward.load();
    std::ostringstream os;
    core->Debug(os);
    EXPECT_NE(g_print_forward.load(), trace);
    // The own member is marked with +++ and its block ends at "is kcp"; traffic, P2P id and ping
    // figures appear only for the other member. The Chinese labels are compared byte by byte, so
    // this file's encoding must match that of the dump code.
    const std::string expected =
        "*****group debug*****\n"
        "my id : 1001\n"
        "member info -> \n"
        "------------------------\n"
        "+++id : 1001\n"
        "user : user1001\n"
        "online status : 1\n"
        "ip : 10.26.0.2\n"
        "sn/machine: SN-1001\n"
        "lan ip : \n"
        "lan mask : \n"
        "connect type : tcp forward\n"
        "is force forward : no\n"
        "public port : 0\n"
        "local port : 0\n"
        "is kcp : no\n"
        "------------------------\n"
        "id : 1002\n"
        "user : user1002\n"
        "online status : 1\n"
        "ip : 10.26.0.3\n"
        "sn/machine: SN-1002\n"
        "lan ip : \n"
        "lan mask : \n"
        "connect type : tcp forward\n"
        "is force forward : no\n"
        "public port : 0\n"
        "local port : 0\n"
        "is kcp : no\n"
        "upload traffic for member 1002: \n"
        "p2p流量udp :0\n"
        "p2p流量tcp :0\n"
        "p2p服务器转发流量tcp :0\n"
        "p2p服务器转发流量udp :0\n"
        "direriz 转发流量 :0\n"
        "direriz p2p流量 :5\n"
        "vpn服务器转发流量 :300\n"
        "流量总和 :305\n"
        "p2p id : 11\n"
        "public ip : 198.51.100.7 port : 4500\n"
        "avg delay : no check\n"
        "max delay : no check\n"
        "total ping count : 0\n"
        "lose ping count : 0\n"
        "------------------------\n"
        "my public address:198.51.100.7 port:4500\n"
        "------------------------\n"
        "connecting sessions\n"
        "ip port=198.51.100.9:7000 session id=3\n"
        "------------------------\n"
        "connected sessions\n"
        "------------------------\n"
        "p2p server session id = 77\n"
        "------------------------\n"
        "p2p info\n"
        "member id=1002 ip=198.51.100.8 port=4600\n"
        "------------------------\n"
        "tcp p2p info\n"
        "------------------------\n"
        "p2p mirror preset info\n"
        "udp public ip4 : ip = 203.0.113.5, port = 6000\n"
        "udp private ip4 : none\n"
        "tcp public ip4 : none\n"
        "tcp private ip4 : none\n"
        "udp public ip6 : none\n"
        "udp private ip6 : none\n"
        "tcp public ip6 : none\n"
        "tcp private ip6 : none\n"
        "------------------------\n"
        "traffic info\n"
        "send traffic=0\n"
        "recv traffic=0\n"
        "------------------------\n"
        "drop info\n"
        "relay frames dropped : 0\n"
        "relay received frames dropped : 0\n"
        "inbound frames dropped (short) : 0\n"
        "inbound frames dropped (not ipv4) : 0\n"
        "inbound frames dropped (unknown sender) : 0\n"
        "inbound frames dropped (forged source) : 0\n"
        "inbound frames dropped (no owner) : 0\n"
        "inbound frames dropped (own source) : 0\n"
        "------------------------\n"
        "current forward server(p2pserver) info\n"
        "address(ipv4) = \n"
        "address(ipv6) = \n"
        "supporter host id = 0(offline)\n"
        "------------------------\n"
        "------------------------\n";
    EXPECT_EQ(os.str(), expected);
    // The second call flips the switch back, leaving the global as the test found it. The text it
    // appends to os is not compared.
    core->Debug(os);
    EXPECT_EQ(g_print_forward.load(), trace);
}

// Each refused frame must raise the counter for its own reason and no other of those checked, and
// the totals must reach the dump.
TEST_F(Lines, DumpCountsTheFramesDroppedOnTheWayToTheInterface)
{
    Join();
    AddMember(1001, "10.26.0.2", kOwnMac, true);
    AddMember(1002, "10.26.0.3", kBobMac, true);
    AddMember(1003, "10.26.0.4", kCarolMac, true);
    const uint8_t zero[6] = {};
    // Carol's address from Bob, twice; a frame cut short.
    const std::string forged = Ipv4Frame(kOwnMac, zero, "10.26.0.4", "10.26.0.2", 100);
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(core->OnReceiveEthernetFrame(forged.data(), forged.size(), nullptr, 1002, 0, 0));
    // 33 bytes are a 14-byte Ethernet header plus 19, one short of the smallest IPv4 header of 20.
    // The source is Bob's real address, so length is the only reason to drop it.
    const std::string cut = Ipv4Frame(kOwnMac, zero, "10.26.0.3", "10.26.0.2", 33);
    EXPECT_FALSE(core->OnReceiveEthernetFrame(cut.data(), 33, nullptr, 1002, 0, 0));
    std::ostringstream os;
    core->Debug(os);
    const std::string dump = os.str();
    EXPECT_NE(dump.find("inbound frames dropped (forged source) : 2\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("inbound frames dropped (short) : 1\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("inbound frames dropped (own source) : 0\n"), std::string::npos) << dump;
}

}  // namespace
