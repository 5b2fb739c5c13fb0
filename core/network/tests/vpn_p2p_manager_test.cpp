// The P2P manager with doubles around it: a recording network core, the
// member table, a recording sink, a recording TCP side and request steps on a
// hand-moved timeline. The UDP engine is the real one, on loopback, logging
// in to the test P2P server where a test needs a logged-in engine.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/network/tests/p2p_manager_doubles.h"
#include "core/network/vpn_p2p_manager.h"
#include "core/other/global.h"
#include "core/other/hook_cmd.h"
#include "minivpn/p2p/tests/acceptor_fixture.h"
#include "minivpn/p2p/stun_punch.h"
#include "minivpn/p2p/tests/p2p_test_util.h"
#include "netbase/memorysocketserver.h"
#include "testing/fakes/fake_services.h"
#include "testing/p2pserver/p2p_forward_server.h"
#include "vpn/tests/log_capture.h"

namespace pn = p2p_negotiation;
using p2pmgr_test::FakeP2PNetwork;
using p2pmgr_test::RecordingTcpPaths;
using p2pmgr_test::Sent;
using p2pmgr_test::StepTimeline;
using p2ptest::WaitFor;

namespace {

// The command-line settings the manager reads, restored after each test.
struct SavedP2PGlobals {
    // The values are copied when the fixture object is built, which is before SetUp overwrites the
    // globals. The atomic settings are read with load(), so what is kept is a plain value.
    SavedP2PGlobals()
        : bind(g_strP2PBind),
          bind6(g_strP2PBindIPv6),
          svr(g_strP2PSvr),
          key(g_strP2PSvrKey),
          svr6(g_strP2PSvr6),
          key6(g_strP2PSvrKey6),
          script(g_strP2PInitScriptFileName),
          ipv4_first(g_strP2PIPv4First),
          no_stun(g_noStunMbrs),
          mlink(g_bMLink),
          port(g_nP2PLocalPort.load()),
          tcp_port(g_nP2PTCPLocalPort.load()),
          use_rsa(g_nUseRsa.load())
    {
    }
    // Writes back what the constructor saved. g_nUseRsa is among the values although SetUp does
    // not touch it, because Run changes it from the session's encrypt type; without this line one
    // test's value would leak into the next.
    ~SavedP2PGlobals()
    {
        g_strP2PBind = bind;
        g_strP2PBindIPv6 = bind6;
        g_strP2PSvr = svr;
        g_strP2PSvrKey = key;
        g_strP2PSvr6 = svr6;
        g_strP2PSvrKey6 = key6;
        g_strP2PInitScriptFileName = script;
        g_strP2PIPv4First = ipv4_first;
        g_noStunMbrs = no_stun;
        g_bMLink = mlink;
        g_nP2PLocalPort = port;
        g_nP2PTCPLocalPort = tcp_port;
        g_nUseRsa = use_rsa;
    }
    // The members are initialised in this order, whatever the initialiser list says. A new setting
    // needs four edits: a field here, an entry in the initialiser list, a line in the destructor
    // and, if tests depend on its start value, a line in SetUp.
    std::string bind, bind6, svr, key, svr6, key6, script, ipv4_first;
    std::set<uint32_t> no_stun;
    bool mlink;
    uint16_t port, tcp_port;
    int32_t use_rsa;
};

// Builds an online member whose name and serial number follow from the id, so member 2002 is
// "member-2002" with "SN2002". Bit 0x400 in funcs marks a member that gets the longer answer with
// IPv6 fields; the default of 0 gives the short one. The NAT type turns up again in byte 34 of the
// session-up report.
std::shared_ptr<MyVPNGrpMbr> Member(uint32_t id, uint32_t funcs = 0, nat_type_t nat = NAT_TYPE_PORT_RESTRICTED_CONE)
{
    auto m = std::make_shared<MyVPNGrpMbr>();
    m->id = id;
    m->name = "member-" + std::to_string(id);
    m->sn = "SN" + std::to_string(id);
    m->online = true;
    m->funcs = funcs;
    m->nat = nat;
    return m;
}

// Reads four bytes with the lowest first, so 0C 00 00 00 gives 12. There is no bounds check: the
// caller must know that at + 3 is inside the vector. The top byte is widened to unsigned before
// the shift, because a byte of 0x80 or more shifted by 24 does not fit a signed int.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

// Holds one manager and the doubles it is wired to. A test adjusts the globals, the session or the
// doubles first, then calls Make or RunLoggedIn, and drives time through steps. The manager
// receives plain pointers to net, sink and clock, so these must outlive it.
class P2PManagerTest : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        // Binding to loopback together with port 0 below lets the system pick a free port, so
        // tests do not fight over a fixed one. Tests that need the port ask GetBindAddress after
        // Run.
        g_strP2PBind = "127.0.0.1";
        g_strP2PBindIPv6 = "::1";
        g_strP2PSvr.clear();
        g_strP2PSvrKey.clear();
        g_strP2PSvr6.clear();
        g_strP2PSvrKey6.clear();
        g_strP2PInitScriptFileName.clear();
        g_strP2PIPv4First.clear();
        g_noStunMbrs.clear();
        g_bMLink = false;
        g_nP2PLocalPort = 0;
        g_nP2PTCPLocalPort = 0;
        // With no IPv4 P2P server in the session there is nothing to log in to, so tests get a
        // manager that runs without being logged in, unless they fill in the address. A test that
        // changes session afterwards has to call SetSession again.
        session.p2p_address.clear();
        net.SetSession(session);
    }
    // The manager is destroyed before LogCapture is torn down and while the doubles it points to
    // are still alive. The hook runner is process-wide and may refer to locals of the finished
    // test, so it is put back for the next one.
    void TearDown() override
    {
        mgr.reset();
        SetHookRunner(nullptr);
        LogCapture::TearDown();
    }
    // Builds the manager and replaces the held one. The scheduler is chosen in order: a given one
    // wins, then the hand-moved timeline, and with_loop = false makes a manager without an event
    // loop. The new manager is constructed before the old one is destroyed, so a test that calls
    // this repeatedly stops or resets the old manager first.
    VpnP2PManager& Make(int app_type = 2, bool with_loop = true, VpnP2PManager::StepScheduler scheduler = nullptr)
    {
        VpnP2PManager::Parts parts;
        parts.tcp = tcp;
        // Captured by value, because the manager calls this function long after Make has returned.
        // Type 2 uses the session's own server, while type 0 follows the best line.
        parts.app_type = [app_type] { return app_type; };
        parts.clock = &clock;
        if (scheduler)
            parts.scheduler = std::move(scheduler);
        else if (with_loop)
            parts.scheduler = steps.Scheduler();
        else
            parts.no_event_loop = true;
        mgr = std::make_unique<VpnP2PManager>(&net, members, reactor, &sink, std::move(parts));
        return *mgr;
    }
    // Starts the test P2P server and lets the manager log in to it.
    void RunLoggedIn(int app_type = 2, VpnP2PManager::StepScheduler scheduler = nullptr)
    {
        std::string error;
        // Port 0 lets the server choose its port, which authority() then reports for the session.
        // A failed ASSERT in this helper ends the helper and not the test that called it.
        ASSERT_TRUE(server.Start("127.0.0.1", 0, "", &error)) << error;
        session.p2p_address = server.authority();
        session.p2p_key = "server-key";
        net.SetSession(session);
        Make(app_type, true, std::move(scheduler));
        ASSERT_TRUE(mgr->Run());
        // A true result from Run means that the login was started, not that it is finished. The
        // answer arrives on another thread, so the helper polls until the engine reports the
        // login.
        ASSERT_TRUE(WaitFor([&] { return mgr->IsLoginUDP(); }));
    }
    // Encodes a peer's negotiation request with a public and a local IPv4 address. Addresses go in
    // network byte order, hence htonl, while ports are plain numbers. The flags name the two
    // addresses that are present, so no IPv6 address is announced. A nonzero fwd_index is the
    // peer's forwarding index, which the manager stores for that member.
    std::vector<uint8_t> Request(uint32_t fwd_index = 0, uint32_t delay = 0)
    {
        pn::p2p_req r;
        r.public_ipv4_be = htonl(0xC6336407);  // 198.51.100.7
        r.local_ipv4_be = htonl(0x0A000007);   // 10.0.0.7
        r.public_port = 5007;
        r.local_port = 6007;
        r.fwd_index = fwd_index;
        r.delay_hint = delay;
        r.flags = pn::kPublicIpv4 | pn::kLocalIpv4;
        r.key.fill(0x42);
        return pn::encode_p2p_req(r);
    }

    // The order of these members matters. saved_globals comes first, so it is destroyed last and
    // restores the settings after everything else is gone. clock precedes steps, which is built
    // from it, and mgr comes last, so it would go before all it points to even without the reset
    // in TearDown.
    SavedP2PGlobals saved_globals;
    ManualClock clock;
    StepTimeline steps{clock};
    FakeP2PNetwork net;
    VpnMemberMgr members{nullptr};
    zv_test::FakeP2PInfoSink sink;
    CReactor reactor;
    std::shared_ptr<RecordingTcpPaths> tcp = std::make_shared<RecordingTcpPaths>();
    VpnClientSession session;
    zv_test::P2PForwardServer server;
    std::unique_ptr<VpnP2PManager> mgr;
};

// ---- server and key choice ----

TEST(P2PServerChoiceTest, ServerAndKeyByApplicationTypeLineListAndFallback)
{
    VpnClientSession s;
    s.p2p_address = "own.example:3478";
    s.p2p_key = "own-key";
    s.p2p_address6 = "[2001:db8::5]:3478";
    s.p2p_key6 = "own-key6";
    // The list is keyed by server address, and the value repeats the address, then gives the key
    // and the line's name. A best line is looked up by this address, so it must match including
    // the port.
    s.p2p_servers["line.example:3478"] = {"line.example:3478", "line-key", "east"};
    // Each row gives the family, application type and best line, then the expected server and key.
    // Row two finds "line.example:3478" in the list and takes "line-key" with it. Row three names
    // a line the list does not have, so server and key both fall back to the session's; they are
    // never mixed.
    struct Case {
        bool v6;
        int app_type;
        std::string best;
        std::string server, key;
    } cases[] = {
        {false, 2, "line.example:3478", "own.example:3478", "own-key"},   // type 2: the session's, whatever the probe
        {false, 0, "line.example:3478", "line.example:3478", "line-key"}, // the line's key from the list
        {false, 0, "other.example:1", "own.example:3478", "own-key"},     // line not listed: the session's
        {false, 0, "own.example:3478", "own.example:3478", "own-key"},
        {false, 0, "", "", ""},                                            // nothing known
        {true, 2, "line.example:3478", "[2001:db8::5]:3478", "own-key6"},
        {true, 0, "other.example:1", "[2001:db8::5]:3478", "own-key6"},
    };
    for (const Case& c : cases) {
        const P2PServerChoice got = ChooseP2PServer(s, c.v6, c.app_type, c.best);
        EXPECT_EQ(got.server, c.server) << c.best << " type " << c.app_type;
        EXPECT_EQ(got.key, c.key) << c.best << " type " << c.app_type;
    }
}

// ---- Run, Stop, ProcP2PInit ----

TEST_F(P2PManagerTest, EncryptTypeGivesUseRsaValue)
{
    // Pairs of the session's encrypt type and the value Run must leave in g_nUseRsa. The mapping
    // is not the identity: 0 stays 0, but 1 becomes 2 and 2 becomes 3.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 2}, {2, 3}};
    for (auto [encrypt, want] : cases) {
        session.encrypt_type = encrypt;
        net.SetSession(session);
        Make();
        // The result is not checked, because the session has no IPv4 server and Run reports that
        // as false. The manager is running all the same, which is what the test asks for next.
        mgr->Run();
        EXPECT_EQ(g_nUseRsa.load(), want) << encrypt;
        EXPECT_TRUE(mgr->IsRunning());
        mgr->Stop();
        EXPECT_FALSE(mgr->IsRunning());
    }
}

// Separates two things that are easily taken for one: the return value of Run tells about the IPv4
// login, and IsRunning tells whether the engines came up. With an IPv6 server alone the first is
// false and the second is true.
TEST_F(P2PManagerTest, RunWithoutIpv4ServerIsFalseEvenWhenIpv6LoginStarts)
{
    session.p2p_address6 = "[::1]:3478";
    net.SetSession(session);
    Make(2);
    EXPECT_FALSE(mgr->Run());
    // Both engines initialised: running, with the failed IPv4 login logged.
    EXPECT_TRUE(mgr->IsRunning());
    EXPECT_TRUE(logged_has("login p2p failed(ipv4) : "));
    // LoginUDP called on its own fails the same way, since no IPv4 server can be chosen from the
    // command line or the session.
    EXPECT_EQ(mgr->LoginUDP(), static_cast<int>(P2P_ERR_NO_INIT));
}

// The local port is the evidence here. No port is configured, so a rebuilt engine would be given a
// fresh one by the system; the same number after the second Run shows that the engine was left
// alone.
TEST_F(P2PManagerTest, SecondRunLogsAndReinitialisesNothing)
{
    Make();
    mgr->Run();
    std::string a1, t1;
    uint16_t p1 = 0, tp1 = 0;
    mgr->GetBindAddress(a1, t1, p1, tp1);
    ASSERT_NE(p1, 0);
    // The second call returns true although the first one had no server to log in to. It means
    // "already running" and says nothing about a login.
    EXPECT_TRUE(mgr->Run());
    EXPECT_TRUE(logged_has("[VpnP2PManager] has run, rerun need to call stop first"));
    std::string a2, t2;
    uint16_t p2 = 0, tp2 = 0;
    mgr->GetBindAddress(a2, t2, p2, tp2);
    EXPECT_EQ(p1, p2);
    EXPECT_EQ(a2, "127.0.0.1");
    // The TCP address comes from the recording TCP side, not from a real socket, which is why it
    // differs from the loopback address of the UDP engine.
    EXPECT_EQ(t2, "192.0.2.10");
}

// The TCP side is the part that fails, and by then the UDP engine may already be open. Run has to
// close it again, otherwise the manager would hold a bound socket while reporting that it is not
// running.
TEST_F(P2PManagerTest, FailedTcpInitStopsRunAndClosesTheUdpEngine)
{
    tcp->init_ok = false;
    Make();
    EXPECT_FALSE(mgr->Run());
    EXPECT_FALSE(mgr->IsRunning());
    EXPECT_TRUE(logged_has("[VpnP2PManager] p2p tcp init failed"));
    EXPECT_FALSE(mgr->Engine().initialised());
    // The same manager is used again without a Stop in between. A failed Run must leave it in a
    // state from which Run can succeed.
    tcp->init_ok = true;
    mgr->Run();
    EXPECT_TRUE(mgr->IsRunning());
}

TEST_F(P2PManagerTest, PresetMirrorPortIsTheBoundPortOnlyWithoutConfiguredPort)
{
    // The in-memory network lets the engine bind a low port.
    talk_base::MemoryNetwork memnet;
    // These are locals, and the manager keeps pointers to them. It must therefore be gone before
    // the test body ends; the reset in TearDown would come too late, so the loop resets it at the
    // end of each round.
    talk_base::MemorySocketServer ss4(&memnet), ss6(&memnet);
    g_strP2PBind = "10.0.0.1";
    g_strP2PBindIPv6 = "fd00::1";
    // The three rows cover the order of choice for the local port. A preset port of 80 is bound
    // when nothing is configured, a configured 4321 wins over the preset 80, and with neither the
    // engine takes whatever nonzero port it is given.
    struct Case {
        bool preset;
        uint16_t configured;
        uint16_t want;  // 0: any port
    } cases[] = {{true, 0, 80}, {true, 4321, 4321}, {false, 0, 0}};
    for (const Case& c : cases) {
        g_nP2PLocalPort = c.configured;
        VpnP2PManager::Parts parts;
        parts.ss4 = &ss4;
        parts.ss6 = &ss6;
        parts.app_type = [] { return 2; };
        parts.clock = &clock;
        parts.scheduler = steps.Scheduler();
        mgr = std::make_unique<VpnP2PManager>(&net, members, reactor, &sink, std::move(parts));
        if (c.preset) {
            ASSERT_TRUE(mgr->SetPresetP2PMirrorAddr(4, "2001:db8::80", 80));
        }
        mgr->Run();
        std::string ip, tcp_ip;
        uint16_t port = 0, tcp_port = 0;
        mgr->GetBindAddress(ip, tcp_ip, port, tcp_port);
        if (c.want)
            EXPECT_EQ(port, c.want);
        else
            EXPECT_NE(port, 0);
        // Releases the port and the socket servers before the next round builds its manager on the
        // same in-memory addresses.
        mgr.reset();
    }
    EXPECT_TRUE(logged_has("set preset p2p mirror address(udp public ip6) success: ip = 2001:db8::80, port = 80"));
}

TEST_F(P2PManagerTest, SetUpHookGetsTheBoundAddressAndPortAlone)
{
    // Collects the argument list of each hook run. The runner returns 0, which stands for a script
    // that ended well, so no real process is started here.
    std::vector<std::vector<std::string>> runs;
    SetHookRunner([&](const std::vector<std::string>& argv) {
        runs.push_back(argv);
        return 0;
    });
    g_strP2PInitScriptFileName = "/etc/zv/p2p-up.sh";
    Make();
    mgr->Run();
    // One Run must call the hook once. The comparison below covers the whole list, so an extra
    // argument would fail as well as a wrong one. The port is the one really bound, not the
    // configured 0.
    ASSERT_EQ(runs.size(), 1u);
    std::string ip, tcp_ip;
    uint16_t port = 0, tcp_port = 0;
    mgr->GetBindAddress(ip, tcp_ip, port, tcp_port);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"/etc/zv/p2p-up.sh", "127.0.0.1", std::to_string(port)}));
}

// The real runner: Run returns only after the script ended, and the script
// got the bound address and port as its only two arguments.
TEST_F(P2PManagerTest, SetUpHookHasEndedWhenRunReturns)
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zvp2phook.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string script = dir + "/p2p-up.sh", out = dir + "/args";
    // The sleep makes the order visible: if Run returned without waiting, the file would not be
    // there yet when it is read. "$#" writes the number of arguments, so a third one would show
    // up. The temporary stream is closed at the end of this statement, which matters because a
    // script still open for writing may be refused by the system when it is started.
    std::ofstream(script) << "#!/bin/sh\nsleep 0.3\necho \"$# $1 $2\" > " << out << "\n";
    ::chmod(script.c_str(), 0755);
    g_strP2PInitScriptFileName = script;
    Make();
    mgr->Run();
    std::string ip, tcp_ip;
    uint16_t port = 0, tcp_port = 0;
    mgr->GetBindAddress(ip, tcp_ip, port, tcp_port);
    std::ifstream f(out);
    std::string written;
    std::getline(f, written);
    EXPECT_EQ(written, "2 127.0.0.1 " + std::to_string(port));
    std::error_code ec;
    // The overload with an error code does not throw, so a cleanup problem cannot turn into a test
    // failure.
    std::filesystem::remove_all(dir, ec);
}

TEST_F(P2PManagerTest, Ipv4FirstSwitchIsOffOnlyForExactlyFalse)
{
    // The switch compares the text exactly. "False" and "0" look like off but leave IPv4 first,
    // and so does an empty setting, which is the default.
    const std::pair<const char*, bool> cases[] = {{"false", false}, {"False", true}, {"0", true}, {"", true}};
    for (auto [text, want] : cases) {
        g_strP2PIPv4First = text;
        Make();
        mgr->Run();
        // The setting is read when Run sets up the engine, so the value is looked up on the engine
        // after Run and not right after Make.
        EXPECT_EQ(mgr->Engine().stun_engine()->ipv4_first(), want) << text;
        mgr->Stop();
    }
}

// Follows the three ways through ProcP2PInit by its log lines. The number at the end of the line
// tells how far it got: 2 when no best line is known, 3 when there is one and the need for a
// restart is examined.
TEST_F(P2PManagerTest, ProcP2PInitRestartsOnlyOnChangeOrSystemError)
{
    Make();
    mgr->Run();
    // No best line: nothing.
    mgr->ProcP2PInit();
    EXPECT_TRUE(logged_has("[VpnP2PManager] VpnP2PManager::ProcP2PInit 2"));
    EXPECT_FALSE(logged_has("VpnP2PManager::Stop begin"));
    // Same bind addresses, no system error: nothing.
    net.SetBestLine("127.0.0.1:1");
    mgr->ProcP2PInit();
    EXPECT_TRUE(logged_has("[VpnP2PManager] VpnP2PManager::ProcP2PInit 3"));
    EXPECT_FALSE(logged_has("VpnP2PManager::Stop begin"));
    // After a system error it always restarts, and the restart clears the flag.
    mgr->on_sys_error();
    // on_sys_error merely sets a flag. The restart is left to the next ProcP2PInit, so the flag
    // must still be set at this point.
    EXPECT_TRUE(mgr->HasSysError());
    mgr->ProcP2PInit();
    EXPECT_TRUE(logged_has("[VpnP2PManager] reinit occur, m_bSysErr=1"));
    EXPECT_TRUE(logged_has("VpnP2PManager::Stop end"));
    EXPECT_FALSE(mgr->HasSysError());
    EXPECT_TRUE(mgr->IsRunning());
    // A changed bind address restarts as well.
    g_strP2PBind = "127.0.0.2";
    mgr->ProcP2PInit();
    // The 0 in the line shows that this restart was caused by the changed bind address and not by
    // a leftover system error.
    EXPECT_TRUE(logged_has("[VpnP2PManager] reinit occur, m_bSysErr=0"));
    std::string ip, tcp_ip;
    uint16_t port = 0, tcp_port = 0;
    mgr->GetBindAddress(ip, tcp_ip, port, tcp_port);
    EXPECT_EQ(ip, "127.0.0.2");
}

// On Stop the manager uploads a record for a transport that was logged in. UDP has no server in
// this test and never logs in, so the TCP double's logged_in flag alone decides: no record in the
// first round and one "tcp" record in the second.
TEST_F(P2PManagerTest, StopWithNoServerLoggedInUploadsNoServerRecord)
{
    tcp->logged_in = false;
    Make();
    mgr->Run();
    mgr->Stop();
    EXPECT_EQ(sink.calls.Count("UploadP2PServerInfo"), 0u);
    tcp->logged_in = true;
    // A stopped manager can be run again, so both rounds use the same object.
    mgr->Run();
    mgr->Stop();
    EXPECT_EQ(sink.calls.ArgsOf("UploadP2PServerInfo"), (std::vector<std::vector<std::string>>{{"tcp"}}));
}

TEST_F(P2PManagerTest, LoginReportsBaseInfoKeepsTheKeyOutOfTheLogAndSetsChannelState)
{
    // Puts one unrelated entry into the list, so that it is not empty and yet does not contain the
    // session's server. That separates "server not in the list" from "no list at all" for the line
    // check at the end.
    session.p2p_servers["unused.example:1"] = {"unused.example:1", "k", "west"};
    RunLoggedIn();
    EXPECT_TRUE(mgr->IsSupportFwd());
    EXPECT_NE(mgr->GetSvrSessionId(), 0);
    std::string ip;
    uint16_t port = 0;
    EXPECT_EQ(mgr->GetPublicAddress(ip, port), 0);
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_EQ(mgr->GetCurretP2PServer(), server.authority());
    // The report may be sent a little after IsLoginUDP turns true, because the login is handled on
    // another thread. Hence the wait before the body is read.
    ASSERT_TRUE(WaitFor([&] { return net.CountOf(pn::kBaseInfo4) == 1; }));
    const auto base = net.SentOf(pn::kBaseInfo4)[0].body;
    ASSERT_EQ(base.size(), pn::kBaseInfo4Size);
    // Byte 3 is the lowest byte of the member id, as expected of a big-endian number in bytes 0 to
    // 3. Byte 4 is the first octet of the address, the 127 of 127.0.0.1.
    EXPECT_EQ(base[3], net.member_id & 0xff);
    EXPECT_EQ(base[4], 127);
    EXPECT_FALSE(logged_has("server-key"));
    // The line of the session's server is not in the list: no line reported.
    EXPECT_EQ(sink.calls.Count("PutCurrentLine"), 0u);
}

TEST_F(P2PManagerTest, CloseRelayP2PIsNotSupported)
{
    Make();
    // The answer is one fixed code that does not depend on the member. Zero, an ordinary id and
    // all bits set are tried, none of which is in the member table.
    for (uint32_t m : {0u, 7u, 0xFFFFFFFFu}) EXPECT_EQ(mgr->CloseMbrRelayP2PResult(m), 0xC008004u);
}

// ---- negotiation ----

TEST_F(P2PManagerTest, UdpRequestsWithGuardAreScheduledOnceIn30Seconds)
{
    members.InsertMemeber(Member(2002));
    // Nothing logged in: refused.
    Make();
    EXPECT_FALSE(mgr->SendP2PStunRequestEx(2002, true));
    // RunLoggedIn builds its own manager. Without this reset the new one would be constructed
    // while the first still exists.
    mgr.reset();
    RunLoggedIn();
    EXPECT_TRUE(mgr->SendP2PStunRequestEx(2002, true));
    EXPECT_FALSE(mgr->SendP2PStunRequestEx(2002, true));
    // A true result means that the request was scheduled, not sent. The message goes out when the
    // timeline runs the step, so without this advance the count would still be zero.
    steps.Advance(1);
    ASSERT_EQ(net.CountOf(pn::kReqUdp), 1u);
    const Sent req = net.SentOf(pn::kReqUdp)[0];
    EXPECT_EQ(req.dest, 2002u);
    ASSERT_EQ(req.body.size(), pn::kReqSize);
    pn::p2p_req decoded;
    ASSERT_TRUE(pn::decode_p2p_req(req.body.data(), req.body.size(), decoded));
    EXPECT_EQ(decoded.public_ipv4_be, htonl(0x7F000001));
    EXPECT_TRUE(decoded.flags & pn::kPublicIpv4);
    EXPECT_EQ(decoded.delay_hint, 0u);
    // Time now stands at 29001 ms, still inside the 30000 ms guard. The next advance brings it to
    // 30001 ms, where a request is accepted again. The refused calls in between must not restart
    // the guard, otherwise that last call would fail.
    steps.Advance(29000);
    EXPECT_FALSE(mgr->SendP2PStunRequestEx(2002, true));
    steps.Advance(1000);
    EXPECT_TRUE(mgr->SendP2PStunRequestEx(2002, true));
    // Without the guard, every call schedules.
    EXPECT_TRUE(mgr->SendP2PStunRequestEx(2002, false));
    EXPECT_TRUE(mgr->SendP2PStunRequestEx(2002, false));
    steps.Advance(1);
    // One from the first call, one after the guard ended and two without the guard. The last three
    // were scheduled at the same moment, so unguarded calls are not merged into one.
    EXPECT_EQ(net.CountOf(pn::kReqUdp), 4u);
}

TEST_F(P2PManagerTest, DelayHintIsTheRoundTripOnlyBelowOneSecond)
{
    RunLoggedIn();
    // Pairs of the measured round trip to the VPN server and the hint expected in the request. 999
    // is passed on unchanged, while 1000 already gives 0, so one second itself is outside the
    // range.
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 0}, {1, 1}, {999, 999}, {1000, 0}, {5000, 0}};
    // Each case uses its own member, so nothing kept per member from an earlier case can influence
    // the next. The count also makes the destination check below meaningful.
    uint32_t member = 3000;
    for (auto [rtt, want] : cases) {
        mgr->UpdateToVpnSvrTime(rtt);
        ASSERT_TRUE(mgr->SendP2PStunRequestEx(member, false));
        steps.Advance(1);
        const auto reqs = net.SentOf(pn::kReqUdp);
        ASSERT_FALSE(reqs.empty());
        pn::p2p_req r;
        ASSERT_TRUE(pn::decode_p2p_req(reqs.back().body.data(), reqs.back().body.size(), r));
        EXPECT_EQ(reqs.back().dest, member);
        EXPECT_EQ(r.delay_hint, want) << rtt;
        ++member;
    }
}

// Make without Run is enough here, because the addresses for the request come from the TCP double.
// A sequence is held as one pending timer until its last request has gone out.
TEST_F(P2PManagerTest, TcpSequenceSendsThreeRequestsHalfASecondThenThirtySecondsApart)
{
    Make();
    std::vector<uint64_t> sent_at;
    // The relay is called at the moment of sending, so the timeline's current time is the send
    // time. Looking at the recorded messages afterwards would give their number but not their
    // spacing.
    net.SetRelay([&](const Sent& s) {
        if (s.type == pn::kReqTcp) sent_at.push_back(steps.now());
    });
    EXPECT_TRUE(mgr->SendP2PTcpStunRequestEx(2002));
    EXPECT_EQ(mgr->PendingTcpTimers(), 1u);
    // At 45000 ms two requests are out, at 500 and 30500, and the third is due at 60500. The 30
    // second guard has passed, so the refusal below is caused by the sequence still running.
    steps.Advance(45000);
    // Still running past the guard: refused.
    EXPECT_FALSE(mgr->SendP2PTcpStunRequestEx(2002));
    steps.Advance(200000);
    EXPECT_EQ(sent_at, (std::vector<uint64_t>{500, 30500, 60500}));
    EXPECT_EQ(mgr->PendingTcpTimers(), 0u);
    ASSERT_EQ(net.CountOf(pn::kReqTcp), 3u);
    EXPECT_EQ(net.SentOf(pn::kReqTcp)[0].body.size(), pn::kReqSize);
    // Ended: a new call after the guard starts a new sequence.
    EXPECT_TRUE(mgr->SendP2PTcpStunRequestEx(2002));
}

// With neither a local nor a public TCP address there is nothing a peer could connect to, so no
// request is sent. The sequence must still end by itself; a timer that kept rearming would show up
// in PendingTcpTimers.
TEST_F(P2PManagerTest, TcpSequenceWithoutAddressesEndsAfterTheRetry)
{
    tcp->local_ip.clear();
    tcp->public_ip.clear();
    Make();
    EXPECT_TRUE(mgr->SendP2PTcpStunRequestEx(2002));
    steps.Advance(100000);
    EXPECT_EQ(net.CountOf(pn::kReqTcp), 0u);
    EXPECT_EQ(mgr->PendingTcpTimers(), 0u);
    EXPECT_TRUE(logged_has("_ProcessP2PTcpContext local ip and mirror ip empty()"));
}

TEST_F(P2PManagerTest, TcpRequestWithoutEventLoopIsProcessedAtOnce)
{
    // The false selects a manager without an event loop. There is nothing to run a delayed step,
    // so the request has to be sent inside the call, and the count is checked without moving the
    // timeline.
    Make(2, false);
    EXPECT_TRUE(mgr->SendP2PTcpStunRequestEx(5000));
    EXPECT_EQ(net.CountOf(pn::kReqTcp), 1u);
    EXPECT_TRUE(logged_has("The other member's ID is large"));
    // No login has taken place, and the UDP request is refused even with its guard switched off.
    EXPECT_FALSE(mgr->SendP2PStunRequestEx(5000, false));
}

TEST_F(P2PManagerTest, RequestFromNoStunMemberIsAnsweredWithIndexesStoredButNotPunched)
{
    members.InsertMemeber(Member(2002));
    // Members in this set are not to be punched toward. They still take part in the exchange: the
    // request is answered and its forwarding index stored, so that traffic can go through the P2P
    // server.
    g_noStunMbrs = {2002};
    RunLoggedIn();
    // 77 is the peer's forwarding index and has to end up in the member's fwd_id below.
    const auto body = Request(77);
    ASSERT_TRUE(mgr->OnPassP2pCntRequest(2002, reinterpret_cast<const char*>(body.data()), body.size(), 0));
    ASSERT_EQ(net.CountOf(pn::kResUdp), 1u);
    EXPECT_EQ(net.SentOf(pn::kResUdp)[0].body.size(), pn::kResSizeNoV6);
    auto m = members.GetMbrByID(2002);
    EXPECT_EQ(mbr_load(m->fwd_id), 77u);
    EXPECT_TRUE(logged_has("[VpnP2PManager] stun disable : member id(2002)"));
    // No punching was started toward the member: no stun record.
    p2p_stun_timer_info info;
    // A punch leaves a record for the member in the STUN engine, so its absence is the proof that
    // none was started. The log check covers the same from the manager's side.
    EXPECT_FALSE(mgr->Engine().stun_engine()->member_record(2002, info));
    EXPECT_FALSE(logged_has("receive P2P request, start UDP stun"));
}

TEST_F(P2PManagerTest, RequestIsAnsweredByTheMembersIpv6BitAndPunched)
{
    // Bit 0x400 is the one difference that decides the size of the answer: 2002 gets the form with
    // IPv6 fields, 2003 the shorter one. The two members also use different transports, so each
    // answer can be told apart by its type.
    members.InsertMemeber(Member(2002, 0x400));
    members.InsertMemeber(Member(2003, 0));
    RunLoggedIn();
    const auto body = Request();
    // The last argument names the transport the request came for: 0 is UDP and is answered with
    // kResUdp, 1 is TCP and is answered with kResTcp.
    ASSERT_TRUE(mgr->OnPassP2pCntRequest(2002, reinterpret_cast<const char*>(body.data()), body.size(), 0));
    ASSERT_TRUE(mgr->OnPassP2pCntRequest(2003, reinterpret_cast<const char*>(body.data()), body.size(), 1));
    ASSERT_EQ(net.CountOf(pn::kResUdp), 1u);
    EXPECT_EQ(net.SentOf(pn::kResUdp)[0].body.size(), pn::kResSize);
    ASSERT_EQ(net.CountOf(pn::kResTcp), 1u);
    EXPECT_EQ(net.SentOf(pn::kResTcp)[0].body.size(), pn::kResSizeNoV6);
    EXPECT_TRUE(logged_has("receive P2P request, start UDP stun (public 198.51.100.7:5007 local 10.0.0.7:6007"));
    // A TCP request is handed to the TCP side for punching, with the peer's public address from
    // the request. The UDP log line above belongs to member 2002.
    EXPECT_EQ(tcp->Count("Stun 2003 198.51.100.7:5007"), 1u);
    auto m = members.GetMbrByID(2002);
    // The request's public port goes to p2p_port and its local port to p2p_port2. Exchanging the
    // two would still compile, which is why the request uses two different numbers.
    EXPECT_EQ(mbr_load(m->p2p_port), 5007);
    EXPECT_EQ(mbr_load(m->p2p_port2), 6007);
}

// A request of one transport arrives while the manager gathers the
// addresses to answer one of the other: each is answered with the addresses
// and key of its own transport, once.
TEST_F(P2PManagerTest, RequestsOfBothTransportsPendingTogetherEachGetTheirOwnAddresses)
{
    struct Case {
        const char* name;
        bool tcp_first;
        bool tcp_known;  // the TCP side has addresses
    } cases[] = {
        {"tcp first", true, true},
        {"udp first", false, true},
        {"tcp first, no tcp address", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        members.InsertMemeber(Member(2002));
        members.InsertMemeber(Member(2003));
        // Every byte 0x77 makes the TCP key recognisable and different from the UDP engine's own
        // key, so an answer carrying the wrong transport's key cannot pass.
        tcp->key.fill(0x77);
        tcp->local_ip = c.tcp_known ? "192.0.2.10" : "";
        tcp->public_ip = c.tcp_known ? "198.51.100.10" : "";
        Make();
        mgr->Run();
        // Forgets whatever Run itself sent, so the counts below cover the answers alone.
        net.Clear();
        const auto body = Request();
        const char* d = reinterpret_cast<const char*>(body.data());
        // 2002 asks over UDP, 2003 over TCP; the second arrives meanwhile.
        auto udp = [&] { EXPECT_TRUE(mgr->OnPassP2pCntRequest(2002, d, body.size(), 0)); };
        auto tcp_req = [&] { EXPECT_TRUE(mgr->OnPassP2pCntRequest(2003, d, body.size(), 1)); };
        // The callback fires when the manager reads the TCP side's forwarding index, that is,
        // while it is gathering what it needs for the first answer. The second request is thus
        // nested inside the first call, without threads or timing. The casts are needed because
        // the two lambdas have different types and the conditional operator needs a common one.
        tcp->OnNextIndexRead(c.tcp_first ? std::function<void()>(udp) : std::function<void()>(tcp_req));
        if (c.tcp_first)
            tcp_req();
        else
            udp();

        std::string ip, tcp_ip;
        uint16_t port = 0, tcp_port = 0;
        mgr->GetBindAddress(ip, tcp_ip, port, tcp_port);
        ASSERT_EQ(net.CountOf(pn::kResUdp), 1u);
        const Sent u = net.SentOf(pn::kResUdp)[0];
        EXPECT_EQ(u.dest, 2002u);
        pn::p2p_res ur;
        ASSERT_TRUE(pn::decode_p2p_res(u.body.data(), u.body.size(), ur));
        EXPECT_EQ(ur.local_ipv4_be, htonl(0x7F000001));
        // The UDP answer must carry the UDP engine's port. If the nested TCP request had
        // overwritten shared state, 4100 from the TCP double would appear here instead.
        EXPECT_EQ(ur.local_port, port);
        EXPECT_EQ(ur.public_ipv4_be, 0u);  // not logged in to a P2P server
        EXPECT_EQ(0, std::memcmp(ur.key.data(), mgr->Engine().own_key().data(), ur.key.size()));
        if (c.tcp_known) {
            ASSERT_EQ(net.CountOf(pn::kResTcp), 1u);
            const Sent t = net.SentOf(pn::kResTcp)[0];
            EXPECT_EQ(t.dest, 2003u);
            pn::p2p_res tr;
            ASSERT_TRUE(pn::decode_p2p_res(t.body.data(), t.body.size(), tr));
            EXPECT_EQ(tr.local_ipv4_be, htonl(0xC000020A));   // 192.0.2.10
            EXPECT_EQ(tr.local_port, 4100);
            EXPECT_EQ(tr.public_ipv4_be, htonl(0xC633640A));  // 198.51.100.10
            EXPECT_EQ(tr.public_port, 4200);
            EXPECT_EQ(tr.key, tcp->key);
            EXPECT_EQ(tcp->Count("Stun 2003 198.51.100.7:5007"), 1u);
        } else {
            // Without any TCP address there is no answer and no TCP punching, and the reason is
            // logged. The UDP answer above must be unaffected by this.
            EXPECT_EQ(net.CountOf(pn::kResTcp), 0u);
            EXPECT_EQ(tcp->Count("Stun 2003"), 0u);
            EXPECT_TRUE(logged_has("no tcp address to answer the p2p request of member(2003)"));
        }
        // Nothing is left queued: a later request is answered alone.
        net.Clear();
        ASSERT_TRUE(mgr->OnPassP2pCntRequest(2002, d, body.size(), 0));
        EXPECT_EQ(net.CountOf(pn::kResUdp), 1u);
        EXPECT_EQ(net.CountOf(pn::kResTcp), 0u);
        // The next round starts with a new manager and a new TCP double, so neither the changed
        // addresses nor a queued request can carry over.
        mgr.reset();
        tcp = std::make_shared<RecordingTcpPaths>();
    }
}

TEST_F(P2PManagerTest, ShortAndDeniedBodiesAreDroppedAndNothingIsStored)
{
    members.InsertMemeber(Member(2002));
    Make();
    // Longer than any minimum in the table, so the buffer is valid for each length passed. All
    // zeros also means that what gets past the length check carries index 0.
    const std::vector<uint8_t> zeros(200, 0);
    const char* d = reinterpret_cast<const char*>(zeros.data());
    struct Case {
        const char* what;
        std::function<bool(uint32_t)> call;
        uint32_t minimum;
    } cases[] = {
        {"request", [&](uint32_t n) { return mgr->OnPassP2pCntRequest(2002, d, n, 0); }, 12},
        {"response", [&](uint32_t n) { return mgr->OnPassP2pCntResponse(2002, d, n, 0); }, 32},
        {"index request", [&](uint32_t n) { return mgr->OnPassP2PSvrIdxReq(2002, d, n); }, 12},
        {"index response", [&](uint32_t n) { return mgr->OnPassP2PSvrIdxRes(2002, d, n); }, 12},
        {"disconnect", [&](uint32_t n) { return mgr->OnPassP2PDisconnectNotify(2002, d, n); }, 8},
        {"name request", [&](uint32_t n) { return mgr->OnPassDirerizNameReq(2002, d, n); }, 4},
        {"name response", [&](uint32_t n) { return mgr->OnPassDirerizNameRes(2002, d, n); }, 4},
    };
    for (const Case& c : cases) {
        // One byte below the minimum is refused and the minimum itself is accepted, which fixes
        // the limit exactly. For an index request that is 11 against 12.
        EXPECT_FALSE(c.call(c.minimum - 1)) << c.what;
        EXPECT_TRUE(c.call(c.minimum)) << c.what;
    }
    EXPECT_TRUE(logged_has("Invalid Package."));
    // A denied response of any length is dropped.
    pn::p2p_res res;
    // A nonzero result marks the request as denied. The index 9 is put in on purpose: it must not
    // reach the member, whose fwd_id stays 0.
    res.result = 1;
    res.fwd_index = 9;
    const auto denied = pn::encode_p2p_res(res, true);
    EXPECT_FALSE(mgr->OnPassP2pCntResponse(2002, reinterpret_cast<const char*>(denied.data()), denied.size(), 0));
    EXPECT_TRUE(logged_has("p2p request denied."));
    EXPECT_EQ(mbr_load(members.GetMbrByID(2002)->fwd_id), 0u);
}

TEST_F(P2PManagerTest, ResponseStoresIndexesTellsTheSinkAndPunches)
{
    members.InsertMemeber(Member(2002));
    RunLoggedIn();
    pn::p2p_res res;
    res.public_ipv4_be = htonl(0xC6336408);
    res.public_port = 5008;
    res.flags = pn::kPublicIpv4;
    // A response carries the indexes of both transports, whichever transport it answers. The
    // different values 31 and 32 show that each lands in its own field.
    res.fwd_index = 31;
    res.tcp_fwd_index = 32;
    const auto body = pn::encode_p2p_res(res, true);
    net.ClearSent();
    ASSERT_TRUE(mgr->OnPassP2pCntResponse(2002, reinterpret_cast<const char*>(body.data()), body.size(), 0));
    auto m = members.GetMbrByID(2002);
    EXPECT_EQ(mbr_load(m->fwd_id), 31u);
    EXPECT_EQ(mbr_load(m->fwd_id_tcp), 32u);
    EXPECT_EQ(net.TypeChanges(), std::vector<int>{2002});
    EXPECT_EQ(sink.calls.ArgsOf("SetP2PResponse"),
              (std::vector<std::vector<std::string>>{{"2002", "4", "false", "0"}}));
    EXPECT_TRUE(logged_has("receive P2P response, start UDP stun (public 198.51.100.8:5008"));
    p2p_stun_timer_info info;
    // A member record exists once punching has been started, the opposite of what is expected for
    // a member in g_noStunMbrs.
    EXPECT_TRUE(mgr->Engine().stun_engine()->member_record(2002, info));
}

TEST_F(P2PManagerTest, IndexRequestsAreLimitedPerMemberAndTcp6IsStoredButNotAnswered)
{
    members.InsertMemeber(Member(2002));
    Make();
    // The limit of one request per member in ten seconds is shared by the UDP and the TCP form.
    // The second call therefore returns true without sending anything, and the count stays at 1
    // until the timeline has moved 10000 ms.
    EXPECT_TRUE(mgr->SendP2PSvrIndexRequest(2002));
    EXPECT_TRUE(mgr->SendP2PSvrTcpIndexRequest(2002));
    EXPECT_EQ(net.CountOf(pn::kIndexReq), 1u);
    steps.Advance(10000);
    EXPECT_TRUE(mgr->SendP2PSvrTcpIndexRequest(2002));
    ASSERT_EQ(net.CountOf(pn::kIndexReq), 2u);
    // Byte 8 of the body is the tunnel type. It tells that the request sent after the wait is the
    // TCP one and not a repeat of the UDP one.
    EXPECT_EQ(net.SentOf(pn::kIndexReq)[1].body[8], pn::kTcp4);

    const auto tcp6 = pn::encode_fwd_index({55, pn::kTcp6});
    ASSERT_TRUE(mgr->OnPassP2PSvrIdxReq(2002, reinterpret_cast<const char*>(tcp6.data()), tcp6.size()));
    EXPECT_EQ(net.CountOf(pn::kIndexRes), 0u);
    EXPECT_EQ(mbr_load(members.GetMbrByID(2002)->fwd_id_tcp6), 55u);
    EXPECT_TRUE(logged_has("forward tunnel type = tcp6"));
    // An index the TCP side has is answered.
    tcp->fwd_index = 12;
    const auto tcp4 = pn::encode_fwd_index({0, pn::kTcp4});
    ASSERT_TRUE(mgr->OnPassP2PSvrIdxReq(2002, reinterpret_cast<const char*>(tcp4.data()), tcp4.size()));
    ASSERT_EQ(net.CountOf(pn::kIndexRes), 1u);
    // In this body the index starts at byte 4, lowest byte first, and the tunnel type follows at
    // byte 8. 12 is the value given to the TCP double above.
    EXPECT_EQ(Le32(net.SentOf(pn::kIndexRes)[0].body, 4), 12u);
    // A response is stored by its tunnel type too: type kUdp6 puts 66 into fwd_id6 and leaves the
    // other indexes alone.
    const auto res = pn::encode_fwd_index({66, pn::kUdp6});
    ASSERT_TRUE(mgr->OnPassP2PSvrIdxRes(2002, reinterpret_cast<const char*>(res.data()), res.size()));
    EXPECT_EQ(mbr_load(members.GetMbrByID(2002)->fwd_id6), 66u);
}

TEST_F(P2PManagerTest, DisconnectNoticeClosesOnlyItsTransport)
{
    members.InsertMemeber(Member(2002));
    Make();
    // Gives the member a live session on both transports and known ports, so that each notice has
    // something to clear and something it must leave.
    members.SetMbrP2PID(2002, 5);
    members.SetMbrP2PIDTcp(2002, 6);
    members.SetP2PPort(2002, 100, 200);
    const auto tcp_notice = pn::encode_disconnect(true);
    ASSERT_TRUE(
        mgr->OnPassP2PDisconnectNotify(2002, reinterpret_cast<const char*>(tcp_notice.data()), tcp_notice.size()));
    auto m = members.GetMbrByID(2002);
    // All bits set means "no session". Zero would not do as a marker in a check like this one,
    // since the test has to tell a cleared id from one that was never set.
    EXPECT_EQ(mbr_load(m->p2p_id_tcp), 0xFFFFFFFFu);
    EXPECT_EQ(mbr_load(m->p2p_id), 5u);
    EXPECT_EQ(tcp->Count("CloseMbrP2P 2002"), 1u);
    // The first four bytes name the transport. Zero is UDP, and 7, an unknown value, is treated
    // like UDP as well: a notice closes the TCP session when it names TCP and the UDP session
    // otherwise.
    for (uint32_t transport : {0u, 7u}) {
        members.SetMbrP2PID(2002, 5);
        std::vector<uint8_t> udp_notice(8, 0);
        std::memcpy(udp_notice.data(), &transport, 4);
        ASSERT_TRUE(
            mgr->OnPassP2PDisconnectNotify(2002, reinterpret_cast<const char*>(udp_notice.data()), udp_notice.size()));
        EXPECT_EQ(mbr_load(m->p2p_id), 0xFFFFFFFFu);
        EXPECT_EQ(mbr_load(m->p2p_port), 0);
    }
    // Still the one call from the TCP notice; the two UDP notices must not have reached the TCP
    // side. All three notices changed the member's connection type, which the next line checks.
    EXPECT_EQ(tcp->Count("CloseMbrP2P 2002"), 1u);
    EXPECT_EQ(net.TypeChanges(), (std::vector<int>{2002, 2002, 2002}));
}

TEST_F(P2PManagerTest, NodeNamesAreExchangedOncePerTenSeconds)
{
    members.InsertMemeber(Member(2002));
    Make();
    mgr->SetDirerizName("node-a");
    EXPECT_TRUE(mgr->SendDirerizNameRequest(2002));
    // The second call falls within the ten seconds. It returns true but sends nothing, so the
    // caller cannot tell a suppressed request from a sent one.
    EXPECT_TRUE(mgr->SendDirerizNameRequest(2002));
    ASSERT_EQ(net.CountOf(pn::kNodeNameReq), 1u);
    std::string name;
    const auto req = net.SentOf(pn::kNodeNameReq)[0].body;
    ASSERT_TRUE(pn::decode_node_name(req.data(), req.size(), name));
    EXPECT_EQ(name, "node-a");
    const auto peer = pn::encode_node_name("node-b");
    // A peer's request does two things: it stores the name it carries and is answered with this
    // side's name. That way one exchange informs both ends.
    ASSERT_TRUE(mgr->OnPassDirerizNameReq(2002, reinterpret_cast<const char*>(peer.data()), peer.size()));
    EXPECT_EQ(members.GetMbrByID(2002)->direriz_name, "node-b");
    EXPECT_EQ(net.CountOf(pn::kNodeNameRes), 1u);
}

// ---- events ----

TEST_F(P2PManagerTest, PongIsReportedOnlyWhenTheDelayMovedByFourOrMore)
{
    members.InsertMemeber(Member(2002));
    members.InsertMemeber(Member(2003));
    Make();
    // The stored delay is what a new one is compared with. 103 differs by 3 and is not reported;
    // 104 differs by 4 and is. It also shows that 103 was not stored, since from there 104 would
    // be a step of 1.
    members.SetMbrDelay(2002, 100);
    mgr->on_pong(1, 2002, 103);
    EXPECT_EQ(net.CountOf(pn::kDelay), 0u);
    EXPECT_TRUE(logged_has("no need to report vpn server"));
    mgr->on_pong(1, 2002, 104);
    ASSERT_EQ(net.CountOf(pn::kDelay), 1u);
    unsigned delay = 0;
    ASSERT_TRUE(members.GetMbrDelay(2002, delay));
    EXPECT_EQ(delay, 104u);
    // With no stored delay there is nothing to compare with, so even a delay of 1 is reported.
    mgr->on_pong(1, 2003, 1);  // no stored delay
    EXPECT_EQ(net.CountOf(pn::kDelay), 2u);
    const auto body = net.SentOf(pn::kDelay)[1].body;
    EXPECT_EQ(body.size(), pn::kShortReportSize);
    EXPECT_EQ(body[11], 1);  // big-endian delay
}

TEST_F(P2PManagerTest, SessionUpAndDownFollowTheMemberTable)
{
    members.InsertMemeber(Member(2002));
    Make();
    // The fourth argument from the end marks a relayed session. Its id is kept in relay_p2p_id,
    // apart from the direct one, and neither the VPN server nor the connection type hears of it.
    mgr->on_login_client_ex(9, 2002, true, "192.0.2.7", 80, 0);
    EXPECT_EQ(mbr_load(members.GetMbrByID(2002)->relay_p2p_id), 9u);
    EXPECT_EQ(net.CountOf(pn::kSessionUp), 0u);
    EXPECT_TRUE(net.TypeChanges().empty());

    mgr->on_login_client_ex(5, 2002, false, "192.0.2.7", 80, 0);
    auto m = members.GetMbrByID(2002);
    EXPECT_EQ(mbr_load(m->p2p_id), 5u);
    // A new session has no measured delay yet, so a fixed start value is stored until the first
    // pong.
    EXPECT_EQ(mbr_load(m->delay), pn::kSessionUpDelay);
    ASSERT_EQ(net.CountOf(pn::kSessionUp), 1u);
    const auto up = net.SentOf(pn::kSessionUp)[0].body;
    ASSERT_EQ(up.size(), pn::kSessionUpSize);
    EXPECT_EQ(std::vector<uint8_t>(up.begin() + 8, up.begin() + 12), (std::vector<uint8_t>{0xC0, 0x00, 0x02, 0x07}));
    EXPECT_EQ(std::vector<uint8_t>(up.begin() + 12, up.begin() + 14), (std::vector<uint8_t>{0x00, 0x50}));
    EXPECT_EQ(up[34], NAT_TYPE_PORT_RESTRICTED_CONE);
    EXPECT_EQ(up[35], 0);
    EXPECT_EQ(sink.calls.ArgsOf("SetP2PConnect"),
              (std::vector<std::vector<std::string>>{{"2002", "true", "false", "4", "0"}}));

    // An IPv6 peer: the id and the report, no sink call.
    mgr->on_login_client_ex(6, 2002, false, "2001:db8::7", 80, 0);
    EXPECT_EQ(net.CountOf(pn::kSessionUp), 2u);
    EXPECT_EQ(net.SentOf(pn::kSessionUp)[1].body[35], 1);
    EXPECT_EQ(sink.calls.Count("SetP2PConnect"), 1u);
    // Session 6 replaced 5 while 5 was still entered. That is allowed and logged, and it sets up
    // the next step, where the end of 5 arrives late.
    EXPECT_TRUE(logged_has("old p2p id is 5, not invalid p2p id"));

    // A stale session id changes nothing.
    mgr->on_disconnect_client_ex(5, 2002, false);
    // The end of a session counts when its id is the one in the member table. Without this check
    // the late end of 5 would cut off the working session 6.
    EXPECT_TRUE(logged_has("old p2p id is 6, not 5"));
    EXPECT_EQ(net.CountOf(pn::kSessionDown), 0u);
    // The current one ends with no other session: down, -1 and a notice.
    mgr->on_disconnect_client_ex(6, 2002, false);
    EXPECT_EQ(net.CountOf(pn::kSessionDown), 1u);
    EXPECT_EQ(mbr_load(m->p2p_id), 0xFFFFFFFFu);
    ASSERT_EQ(net.CountOf(pn::kDisconnect), 1u);
    // The first byte names the transport whose session ended, 0 for UDP.
    EXPECT_EQ(net.SentOf(pn::kDisconnect)[0].body[0], 0);
    mgr->on_disconnect_client_ex(9, 2002, true);
    EXPECT_EQ(mbr_load(m->relay_p2p_id), 0xFFFFFFFFu);
}

// A member with two live UDP sessions, one per family, on the manager's
// engine (over the in-memory network; the member's side is a bare engine
// that dials in as the punching would). When the session in use ends, the
// member's P2P id moves to the other one: 0x80112 names it and no
// disconnect notice goes out. Only the end of the last one notifies.
struct MoveCase {
    const char* name;
    const char* ipv4_first;  // the manager's switch
    bool v4_in_use;          // the session in use once both are up
};

// Replaces the loopback sockets of the base fixture by an in-memory network that has both
// families, with a second engine playing member 2002. Both ends run in this process, so a test can
// end a session at the member's side and watch what the manager does.
class P2PManagerSessionMove : public P2PManagerTest, public ::testing::WithParamInterface<MoveCase> {
protected:
    void SetUp() override
    {
        P2PManagerTest::SetUp();
        // Set after the base SetUp, which fills in loopback addresses. The in-memory network needs
        // addresses that agree with the ones Up dials.
        g_strP2PBind = "10.0.0.1";
        g_strP2PBindIPv6 = "fd00::1";
    }
    // Same parts as Make, plus the two in-memory socket servers. It is called by the test and not
    // by SetUp, because g_strP2PIPv4First has to be set before Run.
    void MakeOnMemoryNetwork()
    {
        VpnP2PManager::Parts parts;
        parts.ss4 = &ss4;
        parts.ss6 = &ss6;
        parts.tcp = tcp;
        parts.app_type = [] { return 2; };
        parts.clock = &clock;
        parts.scheduler = steps.Scheduler();
        mgr = std::make_unique<VpnP2PManager>(&net, members, reactor, &sink, std::move(parts));
    }
    // Opens the member's session of one family toward the manager; the ids
    // at the member's side and at the manager's.
    void Up(bool v6, uint32_t& at_peer, uint32_t& at_mgr)
    {
        p2p_acceptor& engine = mgr->Engine();
        std::string ip;
        uint16_t port = 0;
        // The port is read from the IPv4 service but used for both families, so this relies on the
        // engine binding the same port number for IPv4 and IPv6.
        engine.udp4()->get_local(ip, port);
        const int family = v6 ? 30 : 2;
        const std::string mgr_ip = v6 ? "fd00::1" : "10.0.0.1";
        const std::string peer_key = v6 ? peer.Key6() : peer.Key4();
        // Each end is told beforehand which member and key belong to the other's address, which is
        // what negotiation would otherwise have brought about. Both entries have to be there
        // before connect, and the family number must agree between the table key and the connect
        // call.
        peer.acceptor->stun_engine()->stun_table().add(combind_ip_port(family, mgr_ip, port), 1001, engine.own_key(),
                                                       true);
        engine.stun_engine()->stun_table().add(peer_key, 2002, peer.acceptor->own_key(), true);
        auto svc = v6 ? peer.acceptor->udp6() : peer.acceptor->udp4();
        ASSERT_EQ(svc->connect(mgr_ip, port, 3, at_peer, family, ""), P2P_OK);
        auto mine = v6 ? engine.udp6() : engine.udp4();
        ASSERT_TRUE(WaitFor([&] {
            // The manager's side sees the session later than the member's side and under an id of
            // its own. Finding the id is not enough; the loop also waits until the STUN engine
            // knows its properties.
            at_mgr = mine->find_session_by_ipport(peer_key);
            std::string i;
            uint16_t p = 0;
            return at_mgr != udp_service::kNoSession && engine.stun_engine()->get_p2p_props(at_mgr, i, p);
        }));
        // The rest of the path-up step (the manager's events) runs before
        // what is queued after it.
        std::atomic<bool> passed{false};
        engine.get_event_loop()->queue_in_loop([&] { passed = true; });
        ASSERT_TRUE(WaitFor([&] { return passed.load(); }));
    }
    // Gives the member's current UDP session id, 0 if the lookup stores nothing, and 0xFFFFFFFF
    // when the member has no session.
    unsigned P2PId()
    {
        unsigned id = 0;
        members.GetMbrP2PID(2002, id);
        return id;
    }

    // The manager lives in the base fixture, so its destructor would run after these members are
    // gone. It is the reset in TearDown that ends it while the network and socket servers still
    // exist.
    talk_base::MemoryNetwork memnet;
    talk_base::MemorySocketServer ss4{&memnet}, ss6{&memnet};
    p2ptest::Peer peer{&memnet, 2002, "10.0.0.2", "fd00::2"};
};

TEST_P(P2PManagerSessionMove, EndOfTheSessionInUseMovesToTheOtherWithoutNotice)
{
    const MoveCase& c = GetParam();
    g_strP2PIPv4First = c.ipv4_first;
    members.InsertMemeber(Member(2002));
    MakeOnMemoryNetwork();
    mgr->Run();
    ASSERT_TRUE(mgr->Engine().initialised());
    ASSERT_TRUE(peer.Init());
    // The member's engine gets the same preference as the manager's, so both ends settle on the
    // same session when two are up. The empty string is not "false" and therefore means IPv4
    // first.
    peer.acceptor->stun_engine()->set_ipv4_first(std::string(c.ipv4_first) != "false");
    uint32_t peer4 = 0, mgr4 = 0, peer6 = 0, mgr6 = 0;
    Up(false, peer4, mgr4);
    // The IPv4 session comes first in both cases and is in use until the second one is up. Waiting
    // here keeps the two login events in a known order.
    ASSERT_TRUE(WaitFor([&] { return P2PId() == mgr4; }));
    Up(true, peer6, mgr6);
    ASSERT_TRUE(WaitFor([&] { return sink.calls.Count("SetP2PConnect") == 2; }));
    // From here the test speaks of the session in use and the other one. With IPv4 first the later
    // IPv6 session must not take over; with the switch at "false" it must.
    const uint32_t in_use = c.v4_in_use ? mgr4 : mgr6, other = c.v4_in_use ? mgr6 : mgr4;
    ASSERT_EQ(P2PId(), in_use);
    net.ClearSent();

    // The session in use ends at the member's side.
    if (c.v4_in_use)
        peer.acceptor->udp4()->disconnect(peer4);
    else
        peer.acceptor->udp6()->disconnect(peer6);
    // Two things have to be true together: the old session was reported as down and the id already
    // names the survivor. The id check alone could pass before the report is out.
    ASSERT_TRUE(WaitFor([&] { return net.CountOf(pn::kSessionDown) == 1 && P2PId() == other; }));
    ASSERT_TRUE(WaitFor([&] { return net.CountOf(pn::kSessionUp) == 1; }));
    const std::vector<uint8_t> up = net.SentOf(pn::kSessionUp)[0].body;
    ASSERT_EQ(up.size(), pn::kSessionUpSize);
    // Bytes 4 to 7 hold the id of the member the report is about, with the high byte first.
    EXPECT_EQ(uint32_t(up[4]) << 24 | up[5] << 16 | up[6] << 8 | up[7], 2002u);
    const uint16_t peer_port = peer.Port();
    EXPECT_EQ(std::vector<uint8_t>(up.begin() + 12, up.begin() + 14),
              (std::vector<uint8_t>{static_cast<uint8_t>(peer_port >> 8), static_cast<uint8_t>(peer_port)}));
    if (c.v4_in_use) {
        // Moved to the IPv6 session: fd00::2 and the IPv6 flag.
        EXPECT_EQ(up[35], 1);
        // fd00::2 written out as 16 bytes is fd, fourteen zeros and 02. IPv6 addresses sit in
        // bytes 18 to 33, behind the IPv4 fields, so the IPv4 address and this one never share a
        // place.
        std::vector<uint8_t> want(16, 0);
        want[0] = 0xfd;
        want[15] = 2;
        EXPECT_EQ(std::vector<uint8_t>(up.begin() + 18, up.begin() + 34), want);
    } else {
        EXPECT_EQ(up[35], 0);
        EXPECT_EQ(std::vector<uint8_t>(up.begin() + 8, up.begin() + 12), (std::vector<uint8_t>{10, 0, 0, 2}));
    }
    EXPECT_EQ(net.CountOf(pn::kDisconnect), 0u);
    EXPECT_FALSE(logged_has("p2p disconnect and to notify peer"));
    // One change of connection type for the whole move. The member went from one direct session to
    // another, so no intermediate state without a session is announced.
    EXPECT_EQ(net.TypeChanges(), std::vector<int>{2002});
    unsigned delay = 0;
    ASSERT_TRUE(members.GetMbrDelay(2002, delay));
    // The stored delay belonged to the old path, so it goes back to the start value.
    EXPECT_EQ(delay, pn::kSessionUpDelay);
    ASSERT_EQ(mgr->Engine().find_mbr_p2p_id(2002), static_cast<int>(other));

    // The last one ends: no successor, so the member is told (UDP).
    net.ClearSent();
    if (c.v4_in_use)
        peer.acceptor->udp6()->disconnect(peer6);
    else
        peer.acceptor->udp4()->disconnect(peer4);
    ASSERT_TRUE(WaitFor([&] { return net.CountOf(pn::kDisconnect) == 1; }));
    EXPECT_EQ(P2PId(), 0xFFFFFFFFu);
    EXPECT_EQ(net.CountOf(pn::kSessionDown), 1u);
    // With no successor there must be no second session-up report, in contrast to the first half
    // of the test.
    EXPECT_EQ(net.CountOf(pn::kSessionUp), 0u);
    const Sent notice = net.SentOf(pn::kDisconnect)[0];
    EXPECT_EQ(notice.dest, 2002u);
    EXPECT_EQ(notice.body[0], 0);
    EXPECT_TRUE(logged_has("p2p disconnect and to notify peer"));
}

// The first row leaves the switch empty, so IPv4 is in use and the move goes to IPv6; the second
// does the reverse. The names become part of the test names, where GoogleTest accepts letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Families, P2PManagerSessionMove,
                         ::testing::Values(MoveCase{"ipv4_in_use_moves_to_ipv6", "", true},
                                           MoveCase{"ipv6_in_use_moves_to_ipv4", "false", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The member's last session ends while this side's login to it over another
// address is under way (two sessions that came up at once, one of them
// dropped at the other end): the disconnect notice, which would end every
// session of the member there, waits for that login, and goes out when no
// session came of it.
class P2PManagerNotice : public P2PManagerSessionMove {};

// Uses a fixture class of its own, because GoogleTest does not let TEST_F and TEST_P share one
// suite. The parameter interface is inherited but has no value here, so GetParam must not be
// called in this test.
TEST_F(P2PManagerNotice, TheNoticeWaitsForALoginUnderWayToTheMember)
{
    members.InsertMemeber(Member(2002));
    MakeOnMemoryNetwork();
    mgr->Run();
    ASSERT_TRUE(mgr->Engine().initialised());
    ASSERT_TRUE(peer.Init());
    std::shared_ptr<p2p_stun> engine = mgr->Engine().stun_engine();
    // Negotiated with the member; a punch of its comes from a port where
    // nothing answers, so this side's connect there waits.
    ASSERT_EQ(engine->stun("10.0.0.2", 5000, "", 0, "", "", 0, peer.acceptor->own_key(), 2002, 0), P2P_OK);
    // A punch message made with the member's real key, so the engine takes it as coming from
    // member 2002 although it arrives from port 7777 and not from the negotiated 5000.
    const std::vector<uint8_t> punch_msg = punch::build_message(peer.acceptor->own_key(), 2002, {});
    engine->input_recv_stranger("10.0.0.2", 7777, reinterpret_cast<const char*>(punch_msg.data()),
                                static_cast<uint32_t>(punch_msg.size()), 0, 0);
    // From here on a login to the member is under way and stays so. The real session opened next
    // exists beside it, which is the situation the test needs.
    ASSERT_TRUE(WaitFor([&] { return engine->dialling(2002); }));
    uint32_t peer4 = 0, mgr4 = 0;
    Up(false, peer4, mgr4);
    ASSERT_TRUE(WaitFor([&] { return P2PId() == mgr4; }));
    net.ClearSent();

    peer.acceptor->udp4()->disconnect(peer4);
    // The member's session is gone from the table at once; it is just the notice to the peer that
    // is held back.
    ASSERT_TRUE(WaitFor([&] { return P2PId() == 0xFFFFFFFFu; }));
    ASSERT_TRUE(WaitFor([&] { return logged_has("is under way: the notice waits for it"); }));
    EXPECT_EQ(net.CountOf(pn::kDisconnect), 0u);
    // No session came of the login: the notice goes out, once. The wait's
    // timer is armed on the manager's thread after the line above, so the
    // clock keeps stepping until the notice is out.
    for (int i = 0; i < VpnP2PManager::kNoticeRounds; ++i) steps.Advance(VpnP2PManager::kNoticeWaitMs);
    ASSERT_TRUE(WaitFor([&] {
        if (net.CountOf(pn::kDisconnect) == 1) return true;
        steps.Advance(VpnP2PManager::kNoticeWaitMs);
        return false;
    }));
    // One more waiting period after the notice is out. A timer that was left armed would send a
    // second notice here and raise the count to 2.
    steps.Advance(VpnP2PManager::kNoticeWaitMs);
    EXPECT_EQ(net.CountOf(pn::kDisconnect), 1u);

}

TEST_F(P2PManagerTest, TcpSessionEventsSetTheTcpIdAndNotifyOnlyWithoutSuccessor)
{
    members.InsertMemeber(Member(2002));
    Make();
    mgr->Run();
    // The TCP double hands back the callbacks that the manager registered in Run. The test then
    // plays the TCP side by calling them directly.
    auto cb = tcp->Get();
    ASSERT_TRUE(cb.session_up && cb.session_down);
    cb.session_up(40, 2002);
    auto m = members.GetMbrByID(2002);
    EXPECT_EQ(mbr_load(m->p2p_id_tcp), 40u);
    EXPECT_EQ(sink.calls.LastArgs("SetP2PConnect"), (std::vector<std::string>{"2002", "true", "false", "4", "1"}));
    // The third argument is the session that takes over. 41 is entered in place of 40 and the peer
    // is not told, because the member remains connected.
    cb.session_down(40, 2002, 41);
    EXPECT_EQ(mbr_load(m->p2p_id_tcp), 41u);
    EXPECT_EQ(net.CountOf(pn::kDisconnect), 0u);
    // Session 39 is not the member's current one, so its end is ignored although it names no
    // successor.
    cb.session_down(39, 2002, 0xFFFFFFFF);  // stale
    EXPECT_EQ(mbr_load(m->p2p_id_tcp), 41u);
    cb.session_down(41, 2002, 0xFFFFFFFF);
    EXPECT_EQ(mbr_load(m->p2p_id_tcp), 0xFFFFFFFFu);
    ASSERT_EQ(net.CountOf(pn::kDisconnect), 1u);
    // The first byte is 1 here, for TCP, where a UDP session's notice has 0. The peer uses it to
    // close the right transport.
    EXPECT_EQ(net.SentOf(pn::kDisconnect)[0].body[0], 1);
    cb.frame("frame", 5, 2002);
    ASSERT_EQ(net.Frames().size(), 1u);
    EXPECT_EQ(net.Frames()[0].protocol, 1);
    cb.fwd_failed(41);
    cb.server_lost();
    EXPECT_TRUE(logged_has("[VpnP2PManager] disconnect p2p tcp server"));
}

TEST_F(P2PManagerTest, ForwardedFrameIsDeliveredOnlyForTheMemberHoldingTheSendersIndex)
{
    members.InsertMemeber(Member(2002));
    members.InsertMemeber(Member(2003));
    Make();
    // The index is what ties a forwarded frame to its sender: a frame that names member 2002 has
    // to come from index 5, one that names 2003 from index 6.
    members.SetMbrFwdID(2002, 5);
    members.SetMbrFwdID(2003, 6);
    mgr->on_recv_p2p_svr_fwd("good", 4, 2002, 5);
    // Member 2003 claims to be 2002, or an unknown member is named.
    mgr->on_recv_p2p_svr_fwd("spoof", 5, 2002, 6);
    mgr->on_recv_p2p_svr_fwd("spoof", 5, 2002, 6);
    mgr->on_recv_p2p_svr_fwd("nobody", 6, 9999, 6);
    const auto frames = net.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].frame, "good");
    EXPECT_EQ(frames[0].source, 2002u);
    EXPECT_EQ(frames[0].channel, 1);
    // Two spoofed frames and one for an unknown member. The counter goes up for each of them,
    // while the request for an index below is limited in time.
    EXPECT_EQ(mgr->DroppedForwardFrames(), 3u);
    // The named member is asked for its index, once in ten seconds.
    ASSERT_EQ(net.CountOf(pn::kIndexReq), 1u);
    EXPECT_EQ(net.SentOf(pn::kIndexReq)[0].dest, 2002u);
    // The TCP forward path is checked against the TCP index.
    mgr->Run();
    // The TCP index 8 differs from the member's UDP index 6. The frame with 8 is delivered and the
    // one with 5 is dropped, which brings the counter from 3 to 4.
    members.SetMbrFwdIDTcp(2003, 8);
    auto cb = tcp->Get();
    cb.fwd_frame("tcp-good", 8, 2003, 8);
    cb.fwd_frame("tcp-spoof", 9, 2003, 5);
    ASSERT_EQ(net.Frames().size(), 2u);
    EXPECT_EQ(net.Frames()[1].protocol, 1);
    EXPECT_EQ(mgr->DroppedForwardFrames(), 4u);
    std::ostringstream os;
    mgr->DebugDrops(os);
    EXPECT_NE(os.str().find("p2p forwarded frames dropped : 4\n"), std::string::npos) << os.str();
    EXPECT_NE(os.str().find("udp stack ipv4 writer dropped : 0\n"), std::string::npos) << os.str();
}

TEST_F(P2PManagerTest, ForwardErrorsAndServerLossClearIndexes)
{
    members.InsertMemeber(Member(2002));
    members.InsertMemeber(Member(2003));
    Make();
    members.SetMbrFwdID(2002, 5);
    members.SetMbrFwdID(2003, 6);
    // The error names an index, not a member. The manager clears it where it is stored, so 2002
    // loses its index and 2003 keeps 6.
    mgr->on_send_p2p_fwd_error(5);
    EXPECT_EQ(mbr_load(members.GetMbrByID(2002)->fwd_id), 0u);
    EXPECT_EQ(mbr_load(members.GetMbrByID(2003)->fwd_id), 6u);
    // Losing the server makes the remaining indexes useless, since they were given out by it. The
    // reason code 3 is passed through to the uploaded record, and the time of loss comes from the
    // manual clock, so it can be compared exactly.
    mgr->on_disconnect_p2p_svr(3);
    EXPECT_EQ(mbr_load(members.GetMbrByID(2003)->fwd_id), 0u);
    EXPECT_EQ(sink.calls.ArgsOf("UploadP2PServerInfo"), (std::vector<std::vector<std::string>>{{"udp"}}));
    EXPECT_EQ(sink.ServerInfos()[0]->reason, 3u);
    EXPECT_EQ(sink.ServerInfos()[0]->disconnect, static_cast<uint64_t>(clock.UnixSeconds()));
}

// The P2P-TCP server is the IPv4 P2P server's address: the command line's
// with its key, else the session's (type 2) or the best line's.
TEST_F(P2PManagerTest, TcpLoginGoesToTheServerOfTheCommandLineElseTheChosenOne)
{
    // The rows follow the order of choice: a command-line server is used with its own key even
    // though the session has one, then the session's server with the session's key, and with
    // neither the login fails without touching the TCP side.
    struct Case {
        const char* fixed;
        const char* fixed_key;
        const char* own;  // the session's P2P server
        int want;
        const char* call;  // the TCP side's call, "" for none
    } cases[] = {
        {"203.0.113.10:7000", "cli-key", "own.example:3478", 0, "ConnectServer 203.0.113.10:7000 cli-key"},
        {"", "", "own.example:3478", 0, "ConnectServer own.example:3478 own-key"},
        {"", "", "", static_cast<int>(P2P_ERR_NO_INIT), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixed);
        g_strP2PSvr = c.fixed;
        g_strP2PSvrKey = c.fixed_key;
        session.p2p_address = c.own;
        session.p2p_key = "own-key";
        net.SetSession(session);
        tcp = std::make_shared<RecordingTcpPaths>();
        Make(2, false);
        EXPECT_EQ(mgr->LoginTcp(), c.want);
        std::vector<std::string> connects;
        // The double records other calls too, so the list is reduced to those that begin with
        // "ConnectServer". Comparing the whole list also catches a second connect.
        for (const std::string& call : tcp->Calls())
            if (call.rfind("ConnectServer", 0) == 0) connects.push_back(call);
        if (*c.call)
            EXPECT_EQ(connects, std::vector<std::string>{c.call});
        else
            EXPECT_TRUE(connects.empty());
        mgr.reset();
    }
}

TEST_F(P2PManagerTest, CurrentLineIsReportedOncePerName)
{
    session.p2p_servers["line.example:3478"] = {"line.example:3478", "k", "east"};
    net.SetSession(session);
    // Type 0 makes the manager follow the best line. With type 2 it would take the session's
    // server, which is empty here.
    Make(0);
    mgr->Run();
    tcp->Get();
    net.SetBestLine("line.example:3478");
    mgr->LoginTcp();
    auto cb = tcp->Get();
    // Two logins to the same line, as after a reconnect. The name is reported the first time and
    // not again. The sink gets the line's name and the host without its port.
    cb.logged_in();
    cb.logged_in();
    EXPECT_EQ(sink.calls.ArgsOf("PutCurrentLine"),
              (std::vector<std::vector<std::string>>{{"east", "line.example"}}));
}

TEST_F(P2PManagerTest, MemberInfoRecordCarriesTheMemberAndOwnNatType)
{
    Make();
    // Sets this side's NAT type, which is kept in a static of the record class, while the member's
    // type is a field of each record. Two different types are used so that a mix-up would be
    // noticed.
    mgr->SetNatType(NAT_TYPE_SYMMETRIC);
    auto m = Member(2002, 0, NAT_TYPE_FULL_CONE);
    m->version = "5.1";
    mgr->PushMemberP2PInfo(*m);
    ASSERT_EQ(sink.P2PInfos().size(), 1u);
    const auto info = sink.P2PInfos()[0];
    EXPECT_EQ(info->targetid, 2002u);
    EXPECT_EQ(info->target, "member-2002");
    EXPECT_EQ(info->targetclientversion, "5.1");
    EXPECT_EQ(info->targetnattype, NAT_TYPE_FULL_CONE);
    EXPECT_EQ(info->forward.channel, 1);
    EXPECT_FALSE(info->guid.empty());
    EXPECT_EQ(VpnP2PInfo::m_nNatType.load(), NAT_TYPE_SYMMETRIC);
}

// ---- the frame path ----

// The request operations hold the timer locks while they schedule a step
// (the step scheduler is called under them); with a scheduler that stops
// there, both timer locks stay held while the frame thread sends: every
// send goes through and none waits for them.
TEST_F(P2PManagerTest, SendsGoThroughWhileTheManagersTimerLocksAreHeld)
{
    // The gate's state is guarded by gate_mu: held counts the requests stopped in the scheduler,
    // open lets them go on, and hold switches the stopping off for later calls.
    std::mutex gate_mu;
    std::condition_variable gate_cv;
    bool hold = true, open = false;
    int held = 0;
    VpnP2PManager::StepScheduler inner = steps.Scheduler();
    RunLoggedIn(2, [&](int delay_ms, std::function<void()> fn) {
        {
            std::unique_lock<std::mutex> l(gate_mu);
            if (hold) {
                ++held;
                gate_cv.notify_all();
                // The wait is limited to ten seconds so that a failing test ends by itself. It
                // also sets an upper bound for the check below: the sends get 3 seconds, so one
                // that was waiting for a lock is noticed before the gate could open on its own.
                gate_cv.wait_for(l, std::chrono::seconds(10), [&] { return open; });
            }
        }
        return inner(delay_ms, std::move(fn));
    });
    auto release = [&] {
        // Both flags are needed: open wakes the calls that are waiting now, and clearing hold lets
        // later ones pass without stopping.
        std::lock_guard<std::mutex> l(gate_mu);
        hold = false;
        open = true;
        gate_cv.notify_all();
    };
    // One request per transport, because each has its own timer lock. The two threads stop inside
    // the scheduler and keep their lock for as long as the gate is closed.
    std::thread udp_request([&] { mgr->SendP2PStunRequestEx(2002, true); });
    std::thread tcp_request([&] { mgr->SendP2PTcpStunRequestEx(2003); });
    {
        std::unique_lock<std::mutex> l(gate_mu);
        // The sends are worth testing once both locks are held, so this waits for the second
        // arrival.
        const bool both = gate_cv.wait_for(l, std::chrono::seconds(5), [&] { return held == 2; });
        EXPECT_TRUE(both) << "the request operations did not reach the scheduler";
    }
    std::atomic<bool> sent{false};
    std::vector<int> results;
    std::thread frames([&] {
        const char frame[] = "frame";
        // These six return a status, and 0 is expected from each. The calls after them are made
        // for another reason: to show that they come back at all, even for a session id like 12345
        // that no session has.
        results = {mgr->SendP2PTcp(1, frame, 5),     mgr->SendFwdTcp(9, frame, 5),
                   mgr->SendP2PTcpPing(1, 1, 0),     mgr->SendFwdPingTcp(9, 2, 0),
                   mgr->SendFwd(9, frame, 5, false), mgr->SendFwdPing(9, 3, 0)};
        mgr->SendP2P(12345, frame, 5);
        mgr->SendP2PKcp(12345, frame, 5);
        mgr->SendP2PPing(12345, 4, 0);
        mgr->SendFwd6(9, frame, 5, false);
        mgr->SendDireRiz(1, frame, 5);
        mgr->SendFrameByDireRiz(1, 1001, 2002, frame, 5);
        (void)mgr->IsLoginUDP();
        (void)mgr->IsSupportFwd();
        (void)mgr->IsTcpLogin();
        sent.store(true);
    });
    const bool through = WaitFor([&] { return sent.load(); }, 3000);
    // Must come before the joins. The request threads cannot finish while the gate is closed, so
    // joining first would sit out the timeout.
    release();
    frames.join();
    udp_request.join();
    tcp_request.join();
    EXPECT_TRUE(through) << "a send waited for a lock the request operations hold";
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0, 0, 0}));
    // The held requests went on once let go.
    EXPECT_EQ(mgr->PendingUdpTimers(), 1u);
    EXPECT_EQ(mgr->PendingTcpTimers(), 1u);
}

}  // namespace
