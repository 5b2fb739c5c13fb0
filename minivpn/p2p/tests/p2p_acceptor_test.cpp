#include "minivpn/p2p/p2p_acceptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "minivpn/p2p/tests/acceptor_fixture.h"
#include "udplib3/tests/udp_sim.h"
#include "vpn/vpn_public_func.h"

using namespace p2ptest;

namespace {

std::string Message(uint32_t type, const std::string& body, bool vpn_word = false)
{
    std::string m(20, '\0');
    _ZOVO_MSG_HEAD::Write(m.data(), type, static_cast<uint32_t>(20 + body.size()));
    if (vpn_word) std::memcpy(m.data(), "vpn:", 4);
    return m + body;
}

std::string BE32(uint32_t v)
{
    std::string s(4, '\0');
    s[0] = static_cast<char>(v >> 24);
    s[1] = static_cast<char>(v >> 16);
    s[2] = static_cast<char>(v >> 8);
    s[3] = static_cast<char>(v);
    return s;
}

}  // namespace

TEST(P2pErrcode, TextsOfTheCodes)
{
    const std::pair<p2p_errcode, const char*> table[] = {
        {0, "success"},
        {0xC008001, "inside error"},
        {0xC008002, "no initialization"},
        {0xC008003, "no logine"},
        {0xC008004, "no support this function"},
        {0xC008005, "param error"},
        {0xC008006, "repeat"},
        {0xC008007, "memory"},
        {0xC008008, "resource is not exist"},
        {0xC008009, ""},
        {0xC008000, ""},
        {1, ""},
    };
    for (const auto& [code, text] : table) EXPECT_EQ(get_p2p_errcode_desc(code), text) << std::hex << code;
}

TEST(P2pCommon, LocalAddressComesFromTheIpv4ProbeTarget)
{
    std::string asked;
    VpnIPHelper::SetProbe([&](const char* destination, std::string& ip) {
        asked = destination;
        ip = "192.168.7.9";
        return true;
    });
    std::string ip;
    EXPECT_TRUE(detect_local_ip(ip));
    EXPECT_EQ(ip, "192.168.7.9");
    EXPECT_EQ(asked, "8.8.8.8");
    VpnIPHelper::SetProbe([](const char*, std::string&) { return false; });
    std::string none = "kept";
    EXPECT_FALSE(detect_local_ip(none));
    EXPECT_EQ(none, "kept");
    VpnIPHelper::SetProbe(nullptr);
}

TEST(P2pMgr, AddDelFindAndGet)
{
    p2p_mgr t;
    EXPECT_TRUE(t.add(7, "10.0.0.1", 1, true));
    EXPECT_FALSE(t.add(7, "10.0.0.1", 1, true));  // same unit
    EXPECT_TRUE(t.add(7, "10.0.0.2", 2, true));
    EXPECT_FALSE(t.add(7, "10.0.0.3", 3, false));  // present member, one unit only
    EXPECT_TRUE(t.add(3, "10.0.0.9", 9, false));
    std::vector<p2p_connection> all;
    t.get(all);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].member_id, 3u);
    EXPECT_EQ(all[1].address, "10.0.0.1");
    EXPECT_EQ(all[2].address, "10.0.0.2");
    std::string ip;
    uint16_t port = 0;
    ASSERT_TRUE(t.find(7, ip, port));
    EXPECT_EQ(ip, "10.0.0.1");
    EXPECT_FALSE(t.del(7, "10.0.0.1", 2));
    EXPECT_TRUE(t.del(7, "10.0.0.1", 1));
    EXPECT_TRUE(t.del(7, "10.0.0.2", 2));
    EXPECT_FALSE(t.find(7, ip, port));  // an empty member is gone
    std::list<std::pair<std::string, uint16_t>> out;
    EXPECT_FALSE(t.find_and_del(7, out));
    EXPECT_TRUE(t.find_and_del(3, out));
    EXPECT_EQ(out.size(), 1u);
    all.clear();
    t.get(all);
    EXPECT_TRUE(all.empty());
}

TEST_F(AcceptorTest, InitRefusesMemberZeroAndASecondInit)
{
    Peer& a = Add(101, "127.0.0.2", "fd00::2");
    EXPECT_EQ(a.acceptor->login("p2p.test:3478", "k"), P2P_ERR_NO_INIT);
    EXPECT_EQ(a.acceptor->stun("", 0, "", 0, "", "", 0, p2p_key{}, 7, 0), P2P_ERR_NO_INIT);
    std::string l, b;
    uint16_t p = 0;
    EXPECT_EQ(a.acceptor->get_local_address(l, b, p), P2P_ERR_NOT_EXIST);
    EXPECT_EQ(a.acceptor->get_event_loop(), nullptr);
    EXPECT_FALSE(a.acceptor->init(&a.manager, 0, 0x7fff, a.ip4, a.ip6, 0, 0, true));
    EXPECT_FALSE(a.acceptor->init(nullptr, 101, 0x7fff, a.ip4, a.ip6, 0, 0, true));
    ASSERT_TRUE(a.Init());
    EXPECT_NE(a.acceptor->get_event_loop(), nullptr);
    EXPECT_EQ(a.acceptor->sessions()->capacity(), 0x7fffu + 2);
    EXPECT_NE(a.acceptor->own_key(), p2p_key{});
    EXPECT_FALSE(a.Init());
    // Both services share one port number.
    std::string ip6;
    uint16_t port6 = 0;
    a.acceptor->udp6()->get_local(ip6, port6);
    EXPECT_EQ(port6, a.Port());
    ASSERT_EQ(a.acceptor->get_local_address(l, b, p), P2P_OK);
    EXPECT_EQ(l, "127.0.0.2");
    EXPECT_EQ(b, "127.0.0.2");
    EXPECT_EQ(p, a.Port());
    // Nothing logged in to a server yet.
    talk_base::IPAddress pub;
    uint16_t pub_port = 0;
    EXPECT_EQ(a.acceptor->get_public_address_v6(pub, pub_port), P2P_ERR_NO_LOGIN);
    EXPECT_EQ(a.acceptor->stun("", 0, "", 0, "", "", 0, p2p_key{}, 7, 0), P2P_ERR_NO_LOGIN);
    EXPECT_TRUE(logged_has("[p2p_acceptor] p2p server session(udp4 and udp6) id is not exist"));
    EXPECT_EQ(a.acceptor->get_host_and_port(), "");
    EXPECT_EQ(a.acceptor->get_self_fwd_id(), 0u);
    a.acceptor->close();
    EXPECT_EQ(a.acceptor->get_local_address(l, b, p), P2P_ERR_NOT_EXIST);
    EXPECT_TRUE(a.Init());  // again after close
}

TEST_F(AcceptorTest, InitGoesOnWithIpv4AloneAndFailsWhenBothSocketsFail)
{
    Peer& blocker = Add(9, "0.0.0.0", "::");
    ASSERT_TRUE(blocker.Init());
    const uint16_t taken = blocker.Port();
    Peer& a = Add(101, "127.0.0.2", "fd00::2");
    // Only the IPv6 any-address holds the port for this family... and the IPv4 one too.
    EXPECT_FALSE(a.Init(taken));
    EXPECT_TRUE(logged_has("[udp_service] init udpservice(ipv4) failed"));
    EXPECT_TRUE(logged_has("[udp_service] init udpservice(ipv6) failed"));
    blocker.acceptor->udp4()->close();
    EXPECT_TRUE(a.Init(taken));
    EXPECT_EQ(a.acceptor->udp6()->get_local_family(), 0);
    EXPECT_EQ(a.acceptor->udp4()->get_local_family(), 2);
}

TEST_F(AcceptorTest, TwoMembersLogInExchangeFramesAndPingsAndCloseCleanly)
{
    Peer& a = Add(101, "127.0.0.2", "fd00::2");
    Peer& b = Add(202, "127.0.0.3", "fd00::3");
    ASSERT_TRUE(a.Init());
    ASSERT_TRUE(b.Init());
    uint32_t at_a = 0, at_b = 0;
    ASSERT_TRUE(Login(a, b, at_a, at_b));
    EXPECT_EQ(a.manager.kinds(), (std::vector<std::string>{"login", "login_ex"}));
    EXPECT_EQ(a.manager.of("login")[0].member_id, 202u);
    EXPECT_EQ(a.manager.of("login_ex")[0].data, b.Key4());
    EXPECT_EQ(b.manager.of("login")[0].member_id, 101u);
    EXPECT_EQ(b.manager.of("login_ex")[0].data, a.Key4());
    EXPECT_TRUE(a.acceptor->is_stun_success(202));
    EXPECT_TRUE(b.acceptor->is_stun_success(101));
    EXPECT_TRUE(logged_has("on_client_login_req done!"));
    EXPECT_TRUE(logged_has("on_client_login_res done!"));
    // The negotiated entry was used up by the login.
    EXPECT_EQ(b.acceptor->stun_engine()->stun_table().size(), 0u);
    std::vector<p2p_connection> paths;
    b.acceptor->stun_engine()->get_p2p_connections(paths);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].member_id, 101u);

    // Frames both ways: straight, and acked over the KCP carriage.
    ASSERT_EQ(a.acceptor->send_p2p(at_a, "frame-a1", 8), P2P_OK);
    ASSERT_EQ(b.acceptor->send_p2p(at_b, "frame-b1", 8), P2P_OK);
    ASSERT_EQ(a.acceptor->send_p2p_kcp(at_a, "frame-a2", 8), P2P_OK);
    ASSERT_EQ(b.acceptor->send_p2p_kcp(at_b, "frame-b2", 8), P2P_OK);
    ASSERT_TRUE(WaitFor([&] { return a.manager.count("frame") == 2 && b.manager.count("frame") == 2; }));
    for (const auto& e : b.manager.of("frame")) {
        EXPECT_EQ(e.p2p_id, at_b);
        EXPECT_EQ(e.member_id, 101u);
    }
    std::vector<std::string> at_b_frames;
    for (const auto& e : b.manager.of("frame")) at_b_frames.push_back(e.data);
    std::sort(at_b_frames.begin(), at_b_frames.end());
    EXPECT_EQ(at_b_frames, (std::vector<std::string>{"frame-a1", "frame-a2"}));
    EXPECT_EQ(a.acceptor->send_p2p(4321, "x", 1), P2P_ERR_NOT_EXIST);

    // Pings: answered with the sequence and reserved words.
    ASSERT_EQ(a.acceptor->send_p2p_ping(at_a, 7, 9), P2P_OK);
    ASSERT_TRUE(WaitFor([&] { return a.manager.count("pong") == 1; }));
    const auto pong = a.manager.of("pong")[0];
    EXPECT_EQ(pong.p2p_id, at_a);
    EXPECT_EQ(pong.member_id, 202u);
    EXPECT_EQ(pong.data, "7/9");
    // A ping naming another member is not answered.
    const std::string forged = Message(p2p_stun::kMsgPingReq, BE32(999) + BE32(8) + BE32(0));
    ASSERT_EQ(a.acceptor->udp4()->send(at_a, forged.data(), static_cast<uint32_t>(forged.size()), false), P2P_OK);
    ASSERT_TRUE(WaitFor([&] { return logged_has("host id(999) in ping message is not equal session host id(101)"); }));
    EXPECT_EQ(a.manager.count("pong"), 1u);

    // Closing the member: the other side hears of it once.
    EXPECT_EQ(a.acceptor->close_mbr_p2p(202), P2P_OK);
    EXPECT_EQ(a.acceptor->close_mbr_p2p(202), P2P_ERR_NOT_EXIST);
    EXPECT_FALSE(a.acceptor->is_stun_success(202));
    ASSERT_TRUE(WaitFor([&] { return b.manager.count("disconnect_ex") == 1; }));
    EXPECT_EQ(b.manager.of("disconnect")[0].p2p_id, at_b);
    EXPECT_EQ(b.manager.of("disconnect")[0].member_id, 101u);
    EXPECT_FALSE(b.acceptor->is_stun_success(101));
    EXPECT_EQ(a.acceptor->send_p2p(at_a, "late", 4), P2P_ERR_NOT_EXIST);
    EXPECT_EQ(a.acceptor->find_mbr_p2p_id(202), -1);
    // No key is ever written to the log.
    const p2p_key k = b.acceptor->own_key();
    EXPECT_EQ(logged().find(std::string(reinterpret_cast<const char*>(k.data()), k.size())), std::string::npos);
}

// A burst of straight frames as bulk traffic makes them (runs of full-sized
// ones, short ones between) leaves through the socket's batch writer and
// arrives whole and in order.
TEST_F(AcceptorTest, ABurstOfStraightFramesArrivesWholeAndInOrder)
{
    Peer& a = Add(101, "127.0.0.2", "fd00::2");
    Peer& b = Add(202, "127.0.0.3", "fd00::3");
    ASSERT_TRUE(a.Init());
    ASSERT_TRUE(b.Init());
    uint32_t at_a = 0, at_b = 0;
    ASSERT_TRUE(Login(a, b, at_a, at_b));
    std::vector<std::string> sent;
    for (int i = 0; i < 300; ++i) {
        std::string f = "f" + std::to_string(i) + ":";
        f.resize(i % 10 == 9 ? 60 : 1300, static_cast<char>('a' + i % 26));
        ASSERT_EQ(a.acceptor->send_p2p(at_a, f.data(), static_cast<uint32_t>(f.size())), P2P_OK);
        sent.push_back(f);
        if (i % 100 == 99) usleep(2000);  // within the receive buffer of any system
    }
    ASSERT_TRUE(WaitFor([&] { return b.manager.count("frame") >= sent.size(); }));
    std::vector<std::string> got;
    for (const auto& e : b.manager.of("frame")) got.push_back(e.data);
    EXPECT_EQ(got, sent);
}

// A lone frame on an idle path goes at once: nothing on the way waits for
// company, a timer tick or a batch to fill. Round trips of one frame each
// (the far side's answer sent once its frame is in), idle between them; the
// fastest bounds what the path itself adds, the scheduler of a busy machine
// apart (the median is printed).
TEST_F(AcceptorTest, ALoneFrameOnAnIdlePathCrossesBothEnginesWithoutWaiting)
{
    Peer& a = Add(101, "127.0.0.2", "fd00::2");
    Peer& b = Add(202, "127.0.0.3", "fd00::3");
    ASSERT_TRUE(a.Init());
    ASSERT_TRUE(b.Init());
    uint32_t at_a = 0, at_b = 0;
    ASSERT_TRUE(Login(a, b, at_a, at_b));
    using Clock = std::chrono::steady_clock;
    // Waits (spinning, at most a second) until `m` has more than `n` frames.
    auto arrived = [](RecordingManager& m, size_t n) {
        const Clock::time_point limit = Clock::now() + std::chrono::seconds(1);
        while (m.count("frame") <= n) {
            if (Clock::now() > limit) return false;
            std::this_thread::yield();
        }
        return true;
    };
    const std::string ping(84, 'p'), pong(84, 'q');
    std::vector<double> us;
    for (int i = 0; i < 30; ++i) {
        usleep(5000);  // idle: every thread on the way asleep
        const size_t at_b_before = b.manager.count("frame"), at_a_before = a.manager.count("frame");
        const Clock::time_point t0 = Clock::now();
        ASSERT_EQ(a.acceptor->send_p2p(at_a, ping.data(), static_cast<uint32_t>(ping.size())), P2P_OK);
        ASSERT_TRUE(arrived(b.manager, at_b_before)) << "round " << i;
        ASSERT_EQ(b.acceptor->send_p2p(at_b, pong.data(), static_cast<uint32_t>(pong.size())), P2P_OK);
        ASSERT_TRUE(arrived(a.manager, at_a_before)) << "round " << i;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("lone-frame round trip through both engines: fastest %.0f us, median %.0f us\n", us.front(),
                us[us.size() / 2]);
    // Well below a millisecond on an idle machine; the bound leaves room for
    // a sanitizer build on a loaded one and still catches a tick or a
    // delayed acknowledgement of several milliseconds.
    EXPECT_LT(us.front(), 3000.0);
}

TEST_F(AcceptorTest, WithoutStraightSupportFramesGoAsUnackedMessages)
{
    Peer& a = Add(101, "127.0.0.2", "fd00::2");
    Peer& b = Add(202, "127.0.0.3", "fd00::3");
    ASSERT_TRUE(a.Init());
    ASSERT_TRUE(b.Init());
    // a's connect request and confirmation say it takes no straight datagrams.
    std::mutex mu;
    std::vector<std::string> b_to_a;
    net.SetFilter([&](const talk_base::SocketAddress& from, const talk_base::SocketAddress&, std::string& bytes) {
        if (from.ipaddr().ToString() == "127.0.0.2" && bytes.size() >= 30 &&
            (bytes[5] == UDP_CONNECT || bytes[5] == UDP_CONNECT_OK)) {
            bytes[bytes.size() - 6] = static_cast<char>(bytes[bytes.size() - 6] & ~1);
            udptest::FixCrc(bytes);
        }
        if (from.ipaddr().ToString() == "127.0.0.3") {
            std::lock_guard<std::mutex> g(mu);
            b_to_a.push_back(bytes);
        }
        return false;
    });
    uint32_t at_a = 0, at_b = 0;
    ASSERT_TRUE(Login(a, b, at_a, at_b, false, 0));  // plain connection: the bytes can be read
    ASSERT_EQ(b.acceptor->send_p2p(at_b, "no-straight-frame", 17), P2P_OK);
    ASSERT_TRUE(WaitFor([&] { return a.manager.count("frame") == 1; }));
    EXPECT_EQ(a.manager.of("frame")[0].data, "no-straight-frame");
    std::lock_guard<std::mutex> g(mu);
    bool as_message = false;
    for (const auto& d : b_to_a)
        if (d.find(std::string("vpn:")) != std::string::npos && d.find("no-straight-frame") != std::string::npos &&
            d[5] == UDP_DATA_NOACK)
            as_message = true;
    EXPECT_TRUE(as_message);
    net.SetFilter(nullptr);
}

TEST_F(AcceptorTest, LoginResultsForAWrongKeyAndASecondPath)
{
    Peer& a = Add(101, "127.0.0.2", "fd00::2");
    Peer& b = Add(202, "127.0.0.3", "fd00::3");
    Peer& c = Add(101, "127.0.0.4", "fd00::4");  // the same member again from elsewhere
    ASSERT_TRUE(a.Init());
    ASSERT_TRUE(b.Init());
    ASSERT_TRUE(c.Init());

    // Result 1: a presents a key that is not b's.
    p2p_key wrong{};
    wrong.fill(0x5A);
    Negotiate(a, b, false, &wrong);
    Dial(a, b);
    ASSERT_TRUE(WaitFor([&] { return logged_has("[p2p_stun] receive VPNMSG_AUTH_RES 0x1"); }));
    ASSERT_TRUE(WaitFor([&] {
        return a.acceptor->udp4()->find_session_by_ipport(b.Key4()) == udp_service::kNoSession &&
               b.acceptor->udp4()->find_session_by_ipport(a.Key4()) == udp_service::kNoSession;
    }));
    EXPECT_EQ(a.manager.count("login"), 0u);
    EXPECT_EQ(b.manager.count("login"), 0u);
    EXPECT_TRUE(logged_has("RES_INVALID_KEY"));

    // Result 0, then result 2 for a second path of the same member.
    uint32_t at_a = 0, at_b = 0;
    ASSERT_TRUE(Login(a, b, at_a, at_b));
    Negotiate(c, b);
    Dial(c, b);
    ASSERT_TRUE(WaitFor([&] { return logged_has("[p2p_stun] receive VPNMSG_AUTH_RES 0x2"); }));
    EXPECT_TRUE(logged_has("[p2p_stun] p2p connection is exist : on_client_login_req"));
    EXPECT_EQ(b.manager.count("login"), 1u);
    ASSERT_EQ(a.acceptor->send_p2p(at_a, "still-here", 10), P2P_OK);  // the first path is untouched
    ASSERT_TRUE(WaitFor([&] { return b.manager.count("frame") == 1; }));
    EXPECT_EQ(b.manager.of("frame")[0].p2p_id, at_b);
}

// A punch that arrives once the path is up makes the other side connect
// back over the same two sockets: that connection never logs in, and its end
// takes nothing of the path with it (the path tables hold addresses, which
// both connections share).
TEST_F(AcceptorTest, ASecondConnectionOverThePathsSocketsGoesAndLeavesThePath)
{
    Peer& a = Add(101, "127.0.0.2", "fd00::2");
    Peer& b = Add(202, "127.0.0.3", "fd00::3");
    ASSERT_TRUE(a.Init());
    ASSERT_TRUE(b.Init());
    uint32_t at_a = 0, at_b = 0;
    ASSERT_TRUE(Login(a, b, at_a, at_b));
    Negotiate(b, a);
    Dial(b, a);
    ASSERT_TRUE(WaitFor([&] { return logged_has("member id(101) has its path, close session"); }));
    // Both ends of the second connection went (at the stack too); the path stayed.
    ASSERT_TRUE(WaitFor([&] {
        std::map<std::string, uint32_t> at_a_side, at_b_side;
        a.acceptor->udp4()->get_connected_sessions(at_a_side);
        b.acceptor->udp4()->get_connected_sessions(at_b_side);
        return at_a_side.size() == 1 && at_b_side.size() == 1 &&
               a.acceptor->udp4()->getConnectionMan()->size() == 1 &&
               b.acceptor->udp4()->getConnectionMan()->size() == 1;
    }));
    for (Peer* p : {&a, &b}) {
        std::vector<p2p_connection> paths;
        p->acceptor->stun_engine()->get_p2p_connections(paths);
        EXPECT_EQ(paths.size(), 1u) << p->member_id;
        EXPECT_EQ(p->manager.count("login"), 1u) << p->member_id;
        EXPECT_EQ(p->manager.count("disconnect"), 0u) << p->member_id;
    }
    uint32_t m4 = 0, m6 = 0;
    ASSERT_TRUE(a.acceptor->stun_engine()->path_marks(202, m4, m6));
    EXPECT_EQ(m4, at_a);
    ASSERT_TRUE(b.acceptor->stun_engine()->path_marks(101, m4, m6));
    EXPECT_EQ(m4, at_b);
    EXPECT_EQ(a.acceptor->find_mbr_p2p_id(202), static_cast<int>(at_a));
    ASSERT_EQ(a.acceptor->send_p2p(at_a, "after", 5), P2P_OK);
    ASSERT_EQ(b.acceptor->send_p2p(at_b, "after", 5), P2P_OK);
    ASSERT_TRUE(WaitFor([&] { return a.manager.count("frame") == 1 && b.manager.count("frame") == 1; }));
    EXPECT_EQ(a.manager.of("frame")[0].p2p_id, at_a);
    EXPECT_EQ(b.manager.of("frame")[0].p2p_id, at_b);
}

// A login is taken on the socket's thread and reported from the event loop
// afterwards. When the session goes before the loop gets to it (the other
// end gave it up: a connection that lost to one crossing it, say), nothing
// of it is reported or marked as the member's path: the member has none, and
// a path that logs in after it is the one reported.
TEST_F(AcceptorTest, ALoginWhoseSessionWentBeforeTheLoopReportedItIsNotThePath)
{
    Peer& a = Add(101, "127.0.0.2", "fd00::2");
    Peer& b = Add(202, "127.0.0.3", "fd00::3");
    ASSERT_TRUE(a.Init());
    ASSERT_TRUE(b.Init());
    // b's loop is held while a logs in to b and leaves again.
    std::mutex mu;
    std::condition_variable cv;
    bool held = false, go = false;
    b.acceptor->loop().queue_in_loop([&] {
        std::unique_lock<std::mutex> l(mu);
        held = true;
        cv.notify_all();
        cv.wait_for(l, std::chrono::seconds(20), [&] { return go; });
    });
    auto release = [&] {
        std::lock_guard<std::mutex> l(mu);
        go = true;
        cv.notify_all();
    };
    {
        std::unique_lock<std::mutex> l(mu);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return held; }));
    }
    Negotiate(a, b);
    const uint32_t first = Dial(a, b);
    const bool logged_in = WaitFor([&] { return a.manager.count("login_ex") == 1; });
    if (logged_in) EXPECT_EQ(a.acceptor->close_mbr_p2p(202), P2P_OK);
    const bool gone = logged_in && WaitFor([&] {
        return b.acceptor->udp4()->find_session_by_ipport(a.Key4()) == udp_service::kNoSession;
    });
    release();
    ASSERT_TRUE(logged_in);
    ASSERT_TRUE(gone);
    Fence(b.acceptor->loop());
    EXPECT_EQ(b.manager.count("login_ex"), 0u) << "a gone session reported as the path";
    EXPECT_FALSE(b.acceptor->is_stun_success(101));
    EXPECT_EQ(b.acceptor->find_mbr_p2p_id(101), -1);

    // The member's next path is the one reported, marked and carrying frames.
    uint32_t at_a = 0, at_b = 0;
    ASSERT_TRUE(Login(a, b, at_a, at_b));
    EXPECT_NE(at_a, first);
    EXPECT_EQ(b.manager.count("login_ex"), 1u);
    uint32_t m4 = 0, m6 = 0;
    ASSERT_TRUE(b.acceptor->stun_engine()->path_marks(101, m4, m6));
    EXPECT_EQ(m4, at_b);
    EXPECT_EQ(b.acceptor->find_mbr_p2p_id(101), static_cast<int>(at_b));
    ASSERT_EQ(a.acceptor->send_p2p(at_a, "after", 5), P2P_OK);
    ASSERT_TRUE(WaitFor([&] { return b.manager.count("frame") == 1; }));
    EXPECT_EQ(b.manager.of("frame")[0].p2p_id, at_b);
}

TEST_F(AcceptorTest, AnUnknownAddressIsAcceptedOnlyForAMemberWithANegotiation)
{
    Peer& a = Add(101, "127.0.0.2", "fd00::2");
    Peer& b = Add(202, "127.0.0.3", "fd00::3");
    Peer& d = Add(303, "127.0.0.5", "fd00::5");
    ASSERT_TRUE(a.Init());
    ASSERT_TRUE(b.Init());
    ASSERT_TRUE(d.Init());
    // d read b's key (punches carry it in clear) but b negotiated nothing with it.
    d.acceptor->stun_engine()->stun_table().add(b.Key4(), 202, b.acceptor->own_key(), true);
    Dial(d, b);
    ASSERT_TRUE(WaitFor([&] { return logged_has("no negotiation with that member"); }));
    ASSERT_TRUE(WaitFor([&] { return logged_has("[p2p_stun] receive VPNMSG_AUTH_RES 0x1"); }));
    EXPECT_EQ(b.manager.count("login"), 0u);
    // a's NAT chose another port than the one negotiated: its member entry
    // still vouches for it.
    a.acceptor->stun_engine()->stun_table().add(b.Key4(), 202, b.acceptor->own_key(), true);
    b.acceptor->stun_engine()->stun_table().add("127.0.0.2:1", 101, a.acceptor->own_key(), true);
    Dial(a, b);
    ASSERT_TRUE(WaitFor([&] { return b.manager.count("login") == 1 && a.manager.count("login") == 1; }));
    EXPECT_EQ(b.manager.of("login")[0].member_id, 101u);
}

TEST_F(AcceptorTest, DataBeforeTheLoginIsDropped)
{
    Peer& a = Add(101, "127.0.0.2", "fd00::2");
    Peer& b = Add(202, "127.0.0.3", "fd00::3");
    ASSERT_TRUE(a.Init());
    ASSERT_TRUE(b.Init());
    // b expects a at its address, but a never logs in (no stun entry for b).
    b.acceptor->stun_engine()->stun_table().add(a.Key4(), 101, a.acceptor->own_key(), true);
    const uint32_t sid = Dial(a, b);
    ASSERT_TRUE(WaitFor([&] { return logged_has("can not find stun info : on_connect as client"); }));
    ASSERT_TRUE(WaitFor([&] { return b.acceptor->udp4()->find_session_by_ipport(a.Key4()) != udp_service::kNoSession; }));
    const std::string frame = Message(p2p_stun::kMsgData, "sneaky", true);
    const std::string ping = Message(p2p_stun::kMsgPingReq, BE32(101) + BE32(1) + BE32(2));
    ASSERT_EQ(a.acceptor->udp4()->send(sid, frame.data(), static_cast<uint32_t>(frame.size()), true), P2P_OK);
    ASSERT_EQ(a.acceptor->udp4()->send(sid, ping.data(), static_cast<uint32_t>(ping.size()), true), P2P_OK);
    ASSERT_EQ(a.acceptor->udp4()->send_straight(sid, "straight", 8), P2P_OK);
    ASSERT_TRUE(WaitFor([&] { return a.acceptor->udp4()->send_buffers_in_use() == 0; }));
    usleep(100000);
    EXPECT_EQ(b.manager.count("frame"), 0u);
    EXPECT_EQ(a.manager.count("pong"), 0u);
}

struct MarkCase {
    const char* name;
    bool ipv4_first;
    bool v6_first;
    // At the accepting side: the login events, "4"/"6" for the session they name.
    std::vector<std::string> events;
    bool v4_mark, v6_mark;
};

class AcceptorMarks : public AcceptorTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(AcceptorMarks, LoginEventsAndPathMarksFollowTheFamilyPreference)
{
    const MarkCase& c = GetParam();
    Peer& a = Add(101, "127.0.0.2", "fd00::2");
    Peer& b = Add(202, "127.0.0.3", "fd00::3");
    ASSERT_TRUE(a.Init());
    ASSERT_TRUE(b.Init());
    a.acceptor->stun_engine()->set_ipv4_first(c.ipv4_first);
    b.acceptor->stun_engine()->set_ipv4_first(c.ipv4_first);
    uint32_t a4 = 0, b4 = 0, a6 = 0, b6 = 0;
    auto up = [&](bool v6) {
        uint32_t& at_b = v6 ? b6 : b4;
        auto b_svc = v6 ? b.acceptor->udp6() : b.acceptor->udp4();
        const std::string a_key = v6 ? a.Key6() : a.Key4();
        Negotiate(a, b, v6);
        (v6 ? a6 : a4) = Dial(a, b, v6);
        ASSERT_TRUE(WaitFor([&] {
            at_b = b_svc->find_session_by_ipport(a_key);
            std::string ip;
            uint16_t port = 0;
            return at_b != udp_service::kNoSession && b.acceptor->stun_engine()->get_p2p_props(at_b, ip, port);
        }));
        // The rest of the path-up step runs before what is queued after it.
        std::atomic<bool> passed{false};
        b.acceptor->loop().queue_in_loop([&] { passed = true; });
        ASSERT_TRUE(WaitFor([&] { return passed.load(); }));
    };
    up(c.v6_first);
    up(!c.v6_first);
    std::vector<std::string> events;
    for (const auto& e : b.manager.events()) {
        if (e.kind != "login" && e.kind != "login_ex6") continue;
        events.push_back(e.kind + ":" + (e.p2p_id == b6 ? "6" : e.p2p_id == b4 ? "4" : "?"));
    }
    EXPECT_EQ(events, c.events);
    uint32_t m4 = 0, m6 = 0;
    ASSERT_TRUE(b.acceptor->stun_engine()->path_marks(101, m4, m6));
    EXPECT_EQ(m4 != 0, c.v4_mark);
    EXPECT_EQ(m6 != 0, c.v6_mark);
    if (m4) {
        EXPECT_EQ(m4, b4);
    }
    if (m6) {
        EXPECT_EQ(m6, b6);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Order, AcceptorMarks,
    ::testing::Values(
        MarkCase{"v6_first_ipv4_preferred", true, true, {"login_ex6:6", "login:6", "login:4"}, true, true},
        MarkCase{"v6_first_no_preference", false, true, {"login_ex6:6", "login:6"}, false, true},
        MarkCase{"v4_first_ipv4_preferred", true, false, {"login:4", "login_ex6:6"}, true, false},
        MarkCase{"v4_first_no_preference", false, false, {"login:4", "login_ex6:6", "login:6"}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AcceptorTest, DataOnTheIpv6PathIsReportedWithItsSession)
{
    Peer& a = Add(101, "127.0.0.2", "fd00::2");
    Peer& b = Add(202, "127.0.0.3", "fd00::3");
    ASSERT_TRUE(a.Init());
    ASSERT_TRUE(b.Init());
    uint32_t at_a = 0, at_b = 0;
    ASSERT_TRUE(Login(a, b, at_a, at_b, true));
    ASSERT_TRUE(WaitFor([&] { return b.acceptor->stun_engine()->is_stun_success(101) || b.manager.count("login"); }));
    ASSERT_EQ(a.acceptor->send_p2p(at_a, "over-v6", 7), P2P_OK);
    ASSERT_TRUE(WaitFor([&] { return b.manager.count("frame") == 1; }));
    EXPECT_EQ(b.manager.of("frame")[0].p2p_id, at_b);
    // Its end clears both marks and is reported once.
    a.acceptor->udp6()->disconnect(at_a);
    ASSERT_TRUE(WaitFor([&] { return b.manager.count("disconnect") == 1; }));
    uint32_t m4 = 1, m6 = 1;
    ASSERT_TRUE(b.acceptor->stun_engine()->path_marks(101, m4, m6));
    EXPECT_EQ(m4, 0u);
    EXPECT_EQ(m6, 0u);
}

TEST_F(AcceptorTest, AStoppedSocketThreadClosesTheAcceptorAndRaisesTheSystemError)
{
    Peer& a = Add(101, "127.0.0.2", "fd00::2");
    ASSERT_TRUE(a.Init());
    a.acceptor->udp4()->getSocketThread()->Stop();
    ASSERT_TRUE(WaitFor([&] { return a.manager.count("sys_error") == 1; }));
    EXPECT_FALSE(a.acceptor->initialised());
    EXPECT_EQ(a.acceptor->get_event_loop(), nullptr);
    usleep(20000);
    EXPECT_EQ(a.manager.count("sys_error"), 1u);
}

TEST_F(AcceptorTest, NothingReachesTheListenerAfterClose)
{
    Peer& a = Add(101, "127.0.0.2", "fd00::2");
    Peer& b = Add(202, "127.0.0.3", "fd00::3");
    ASSERT_TRUE(a.Init());
    ASSERT_TRUE(b.Init());
    uint32_t at_a = 0, at_b = 0;
    ASSERT_TRUE(Login(a, b, at_a, at_b));
    b.acceptor->close();
    const size_t seen = b.manager.size();
    a.acceptor->send_p2p(at_a, "after-close", 11);
    a.acceptor->send_p2p_ping(at_a, 1, 1);
    usleep(100000);
    EXPECT_EQ(b.manager.size(), seen);
    EXPECT_EQ(b.acceptor->send_p2p(at_b, "x", 1), P2P_ERR_NOT_EXIST);
}
