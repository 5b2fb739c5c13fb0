/*
 * Runs the UDP session service over an in-memory network and checks what its calls return against
 * what its listeners hear. The first tests use one service for binding, address parsing and the
 * list of pending connections; the later ones join two services that draw their session ids from
 * one shared table. A service must be initialised before it connects or sends. Events arrive from
 * other threads, so the tests poll the recorded log before they check it.
 */
#include "minivpn/p2p/udp_service.h"

#include <gtest/gtest.h>

#include <string>

#include "minivpn/p2p/tests/p2p_test_util.h"
#include "vpn/tests/log_capture.h"

using namespace p2ptest;

// The family argument alone decides the brackets, not the look of the address. These strings are
// also the keys of the session maps, so their exact form matters to lookups.
TEST(CombindIpPort, BracketsEveryFamilyButIpv4)
{
    EXPECT_EQ(combind_ip_port(2, "10.0.0.1", 4000), "10.0.0.1:4000");
    EXPECT_EQ(combind_ip_port(30, "fe80::1", 4000), "[fe80::1]:4000");
    EXPECT_EQ(combind_ip_port(30, "::ffff:10.0.0.1", 7), "[::ffff:10.0.0.1]:7");
}

TEST(UdpService, InitRefusesAnUnknownFamilyAndFallsBackToTheAnyAddress)
{
    talk_base::MemoryNetwork net;
    ServiceNode a(&net, NewTable());
    // A refused init leaves the service unbound, with family 0 and no local address, and the same
    // object can still be initialised afterwards.
    EXPECT_FALSE(a.service->init("127.0.0.2", 0, 7));
    EXPECT_EQ(a.service->get_local_family(), 0);
    std::string ip;
    uint16_t port = 0;
    EXPECT_EQ(a.service->get_local(ip, port), P2P_ERR_NO_INIT);
    // An address of the other family is not used: the service binds the any-address.
    ASSERT_TRUE(a.service->init("::1", 0, 2));
    EXPECT_EQ(a.service->get_local(ip, port), P2P_OK);
    EXPECT_EQ(ip, "0.0.0.0");
    // Port 0 was asked for, so what comes back must be the port really bound.
    EXPECT_NE(port, 0);
    EXPECT_EQ(a.service->get_local_family(), 2);
    EXPECT_EQ(a.service->set_straight_recv_processor(nullptr, nullptr), P2P_ERR_NOT_SUPPORT);
}

// One address text, the family it is tried with and the result that connect must give for it.
struct AddressCase {
    const char* text;
    int family;
    p2p_errcode result;
};

class UdpServiceAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(UdpServiceAddress, ParsesHostAndPort)
{
    const AddressCase& c = GetParam();
    talk_base::MemoryNetwork net;
    auto table = NewTable();
    ServiceNode a(&net, table);
    ASSERT_TRUE(a.service->init(c.family == 2 ? "127.0.0.2" : "::1", 0, c.family));
    // The table has only 63 ids, so 12345 cannot be a real one; a changed value shows that connect
    // stored an id.
    uint32_t sid = 12345;
    EXPECT_EQ(a.service->connect(std::string(c.text), 0, sid, c.family, ""), c.result) << c.text;
    // An accepted address shows up at once as a pending session under the returned id, though
    // nobody answers there. A refused one must leave no entry behind in the table.
    if (c.result == P2P_OK) {
        EXPECT_NE(sid, 12345u);
        std::map<std::string, uint32_t> connecting;
        a.service->get_connecting_sessions(connecting);
        ASSERT_EQ(connecting.size(), 1u);
        EXPECT_EQ(connecting.begin()->second, sid);
    } else {
        EXPECT_EQ(table->used(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UdpServiceAddress,
    ::testing::Values(AddressCase{"[::1]:4000", 30, P2P_OK}, AddressCase{"10.0.0.1:4000", 2, P2P_OK},
                      AddressCase{"10.0.0.1", 2, P2P_ERR_PARAM}, AddressCase{"[::1:4000", 30, P2P_ERR_PARAM},
                      AddressCase{"", 2, P2P_ERR_PARAM}, AddressCase{"[::1]4000", 30, P2P_ERR_PARAM},
                      // The IPv6 socket is IPv6-only: an IPv4 peer could never be reached.
                      AddressCase{"10.0.0.1:4000", 30, P2P_ERR_PARAM}));

TEST(UdpService, DuplicateConnectIsRefusedAndLeavesTheTable)
{
    talk_base::MemoryNetwork net;
    auto table = NewTable();
    ServiceNode a(&net, table);
    ASSERT_TRUE(a.service->init("127.0.0.2", 0, 2));
    uint32_t first = 0, second = 0;
    ASSERT_EQ(a.service->connect("10.9.9.9", 4000, 0, first, 2, ""), P2P_OK);
    EXPECT_EQ(table->used(), 1u);
    EXPECT_EQ(a.service->connect("10.9.9.9:4000", 0, second, 2, ""), P2P_ERR_REPEAT);
    // Still 1, so the refused attempt does not keep an id of its own.
    EXPECT_EQ(table->used(), 1u);
    std::map<std::string, uint32_t> connecting;
    a.service->get_connecting_sessions(connecting);
    EXPECT_EQ(connecting, (std::map<std::string, uint32_t>{{"10.9.9.9:4000", first}}));
    // A session still connecting is not a peer's session yet.
    EXPECT_EQ(a.service->find_session_by_ipport("10.9.9.9:4000"), udp_service::kNoSession);
}

// Two services on one network and one session table, with the log captured. The network and table
// are declared before the nodes, so they outlive them even if a test ends early.
class UdpServicePair : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        // The times of the last logged send failures are shared by the whole process; without this
        // an earlier test could silence the line that a later one looks for.
        udp_service::reset_send_log_stamps_for_tests();
        a = std::make_unique<ServiceNode>(&net, table);
        b = std::make_unique<ServiceNode>(&net, table);
        ASSERT_TRUE(a->service->init("127.0.0.2", 0, 2));
        ASSERT_TRUE(b->service->init("127.0.0.3", 0, 2));
        b->service->get_local(b_ip, b_port);
        a->service->get_local(a_ip, a_port);
    }
    void TearDown() override
    {
        // The nodes go before the log capture ends, so what they log while closing is still
        // caught.
        a.reset();
        b.reset();
        LogCapture::TearDown();
    }
    // Connects a to b; the ids on both sides.
    void Connect(uint32_t& at_a, uint32_t& at_b, int encrypt = 3)
    {
        // b may already have sessions, so the wait is for one connect more than before. On a's
        // side any connect will do, which makes this helper fit only the first connection of a
        // node.
        const size_t before = b->listener->count("connect");
        ASSERT_EQ(a->service->connect(b_ip, b_port, encrypt, at_a, 2, ""), P2P_OK);
        ASSERT_TRUE(WaitFor([&] { return a->listener->count("connect") > 0 && b->listener->count("connect") > before; }));
        RecordingListener::Event e;
        ASSERT_TRUE(a->listener->last("connect", e));
        EXPECT_EQ(e.sid, at_a);
        EXPECT_EQ(e.value, 1u);  // as client
        ASSERT_TRUE(b->listener->last("connect", e));
        EXPECT_EQ(e.value, 0u);
        // The accepting side learns its id only from its own connect event. If an assertion above
        // fails, only this helper returns, and at_b keeps the caller's value.
        at_b = e.sid;
    }

    talk_base::MemoryNetwork net;
    std::shared_ptr<session_mgr> table = NewTable();
    std::unique_ptr<ServiceNode> a, b;
    std::string a_ip, b_ip;
    uint16_t a_port = 0, b_port = 0;
};

TEST_F(UdpServicePair, SessionsComeUpOnBothSidesAndCarryAckedAndUnackedData)
{
    uint32_t at_a = 0, at_b = 0;
    Connect(at_a, at_b);
    EXPECT_NE(at_a, at_b);  // one table for both services
    const std::string b_key = combind_ip_port(2, b_ip, b_port);
    const std::string a_key = combind_ip_port(2, a_ip, a_port);
    // Each side finds the session under the other side's address, and each has its own id for it.
    EXPECT_EQ(a->service->find_session_by_ipport(b_key), at_a);
    EXPECT_EQ(b->service->find_session_by_ipport(a_key), at_b);
    std::map<std::string, uint32_t> connected;
    a->service->get_connected_sessions(connected);
    EXPECT_EQ(connected, (std::map<std::string, uint32_t>{{b_key, at_a}}));

    std::string ip;
    uint16_t port = 0;
    ASSERT_EQ(a->service->get_session_props(at_a, ip, port), P2P_OK);
    EXPECT_EQ(ip, b_ip);
    EXPECT_EQ(port, b_port);
    uintptr_t user = 0;
    // A live session without user data gives the same code as an unknown session, so the code
    // alone does not tell them apart.
    EXPECT_EQ(a->service->get_session_user_data(at_a, user), P2P_ERR_NOT_EXIST);
    EXPECT_EQ(a->service->set_session_user_data(at_a, 77), P2P_OK);
    EXPECT_EQ(a->service->get_session_user_data(at_a, user), P2P_OK);
    EXPECT_EQ(user, 77u);
    // Id 999 lies beyond the table's 63 ids, so it stands for a session that cannot exist, here
    // and below.
    EXPECT_EQ(a->service->set_session_user_data(999, 1), P2P_ERR_NOT_EXIST);

    EXPECT_EQ(a->service->send(at_a, "acked", 5, true), P2P_OK);
    EXPECT_EQ(a->service->send(at_a, "plain", 5, false), P2P_OK);
    ASSERT_TRUE(WaitFor([&] { return b->listener->count("receive") == 2; }));
    // The sender's buffers may be given back later than the data arrives, so this needs a wait of
    // its own.
    ASSERT_TRUE(WaitFor([&] { return a->service->send_buffers_in_use() == 0; }));
    std::vector<std::string> got;
    for (const auto& e : b->listener->events())
        if (e.kind == "receive") {
            got.push_back(e.data);
            EXPECT_EQ(e.sid, at_b);
        }
    // The two ways of sending promise no order between each other, so the payloads are compared
    // sorted.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"acked", "plain"}));
    EXPECT_EQ(a->service->send(999, "x", 1, false), P2P_ERR_NOT_EXIST);
    // Only a lower bound is checked here, because -1 is allowed for a live session as well as
    // returned for an unknown one.
    EXPECT_GE(a->service->get_p2pserver_rtt(at_a), -1);
    EXPECT_EQ(a->service->get_p2pserver_rtt(999), -1);
}

TEST_F(UdpServicePair, StraightSendReachesThePeerWithItsUserValue)
{
    uint32_t at_a = 0, at_b = 0;
    Connect(at_a, at_b);
    // The value is set on the receiver's own session, and it is the receiver's listener that gets
    // it: it does not come from the sender.
    ASSERT_EQ(b->service->set_session_user_data(at_b, 4242), P2P_OK);
    ASSERT_EQ(a->service->send_straight(at_a, "frame", 5), P2P_OK);
    ASSERT_TRUE(WaitFor([&] { return b->listener->count("straight") == 1; }));
    RecordingListener::Event e;
    ASSERT_TRUE(b->listener->last("straight", e));
    EXPECT_EQ(e.sid, at_b);
    EXPECT_EQ(e.value, 4242u);
    EXPECT_EQ(e.data, "frame");
    EXPECT_EQ(a->service->send_straight(999, "x", 1), P2P_ERR_NOT_EXIST);
}

TEST_F(UdpServicePair, DisconnectEndsThePeersSessionOnlyAndFreesTheId)
{
    uint32_t at_a = 0, at_b = 0;
    Connect(at_a, at_b);
    ASSERT_EQ(a->service->disconnect(at_a), P2P_OK);
    // The id is unknown to the service as soon as the first call returns, without waiting for the
    // peer.
    EXPECT_EQ(a->service->disconnect(at_a), P2P_ERR_NOT_EXIST);
    ASSERT_TRUE(WaitFor([&] { return b->listener->count("disconnect") == 1; }));
    // That an event does not come cannot be polled for, so a wrong one is given 50 ms to show up
    // before the count is checked.
    usleep(50000);
    EXPECT_EQ(a->listener->count("disconnect"), 0u);  // this side asked for it
    // Both ids are looked up in the one shared table, so this shows that each side gave its own
    // back.
    EXPECT_FALSE(table->find(at_a));
    EXPECT_FALSE(table->find(at_b));
    EXPECT_EQ(b->service->find_session_by_ipport(combind_ip_port(2, a_ip, a_port)), udp_service::kNoSession);
}

TEST_F(UdpServicePair, PlainDatagramReachesThePeerAsAStranger)
{
    // This overload takes an address instead of a session id, and no session exists between the
    // two, so b reports the data together with the sender's address.
    ASSERT_EQ(a->service->send(b_ip, b_port, "hello", 5), P2P_OK);
    ASSERT_TRUE(WaitFor([&] { return b->listener->count("stranger") == 1; }));
    RecordingListener::Event e;
    ASSERT_TRUE(b->listener->last("stranger", e));
    // For a stranger the recording listener keeps the port in sid.
    EXPECT_EQ(e.sid, a_port);
    EXPECT_EQ(e.data, a_ip + "|hello");
    EXPECT_EQ(a->service->send("not an ip", 1, "x", 1), P2P_ERR_INSIDE);
}

TEST_F(UdpServicePair, RefusedAckedSendsFreeTheirCopyAndLogOncePerTenSeconds)
{
    uint32_t at_a = 0, at_b = 0;
    Connect(at_a, at_b);
    const std::string huge(14 * 1024 * 1024, 'h');  // beyond what the stack takes
    // Two refusals one right after the other fall within the same ten seconds: both must return
    // the error, but only the first may write the line.
    EXPECT_EQ(a->service->send(at_a, huge.data(), static_cast<uint32_t>(huge.size()), true), P2P_ERR_INSIDE);
    EXPECT_EQ(a->service->send(at_a, huge.data(), static_cast<uint32_t>(huge.size()), true), P2P_ERR_INSIDE);
    // No wait is needed here: a refused send must have freed its copy by the time it returns.
    EXPECT_EQ(a->service->send_buffers_in_use(), 0u);
    const std::string log = logged();
    const std::string line = "[udp_service] udp service send failed(need ack)";
    const size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos);
    // The search goes on one character past the first hit, so any second copy of the line would be
    // found.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos);
}

TEST_F(UdpServicePair, TenThousandAckedSendsOverKcpLeaveThePoolEmpty)
{
    uint32_t at_a = 0, at_b = 0;
    Connect(at_a, at_b);
    constexpr int kSends = 10000;
    for (int i = 0; i < kSends; ++i) {
        const std::string m = "frame-" + std::to_string(i);
        // Every send must be accepted at once, without the test waiting for earlier ones to be
        // acknowledged.
        ASSERT_EQ(a->service->send(at_a, m.data(), static_cast<uint32_t>(m.size()), true), P2P_OK) << i;
    }
    ASSERT_TRUE(WaitFor([&] { return b->listener->count("receive") == kSends; }, 60000))
        << b->listener->count("receive");
    // Arrival at b alone does not show that a has dropped its copies, so the pool is waited for
    // separately. A buffer lost on even a few sends would keep the count above 0 until the limit.
    ASSERT_TRUE(WaitFor([&] { return a->service->send_buffers_in_use() == 0; }, 30000))
        << a->service->send_buffers_in_use();
    // The burst must not have cost the connection.
    EXPECT_EQ(a->listener->count("disconnect"), 0u);
}

// The peer restarts on the same address and port, so b sees a second connection under a key it
// already has. First the old session is still fresh and the newcomer is refused; then the old one
// is made to look silent and the newcomer replaces it.
TEST_F(UdpServicePair, ANewConnectionFromAConnectedPeerKeyReplacesOnlyASilentSession)
{
    uint32_t at_a = 0, at_b = 0;
    Connect(at_a, at_b);
    const std::string a_key = combind_ip_port(2, a_ip, a_port);
    // The peer restarts without a word: its disconnect never arrives.
    net.SetFilter([&](const talk_base::SocketAddress& from, const talk_base::SocketAddress&, std::string&) {
        // Returning true drops the packet, so nothing that a sends while it closes reaches b.
        return from.ipaddr().ToString() == a_ip;
    });
    a.reset();
    // The filter is lifted before the restart, or the new service could not reach b either.
    net.SetFilter(nullptr);
    a = std::make_unique<ServiceNode>(&net, table);
    // The old address and port are asked for again, because b recognises its peer by that pair.
    ASSERT_TRUE(a->service->init(a_ip, a_port, 2));
    // The old session still hears its peer: the new connection is refused.
    uint32_t spare = 0;
    ASSERT_EQ(a->service->connect("10.9.9.9", 1, 0, spare, 2, ""), P2P_OK);  // a fresh connection id
    uint32_t again = 0;
    ASSERT_EQ(a->service->connect(b_ip, b_port, 3, again, 2, ""), P2P_OK);
    // b's listener hears nothing of a refused connection, so the log line is what shows that the
    // refusal has happened.
    ASSERT_TRUE(WaitFor([&] { return logged_has("session is aleady in connected : OnConnectOK as Server"); }));
    EXPECT_EQ(b->service->find_session_by_ipport(a_key), at_b);
    EXPECT_EQ(b->listener->count("disconnect"), 0u);

    // Once it has been silent for 15 s a new connection takes its place.
    session_ptr old = table->find(at_b);
    ASSERT_TRUE(old);
    SOCK_INDEX2 k;
    uint16_t p = 0;
    // The session gives the key under which the service's connection manager holds the underlying
    // connection.
    ASSERT_TRUE(old->connection(k, p));
    udpstack_connection_ptr oc = b->service->getConnectionMan()->find(k);
    ASSERT_TRUE(oc);
    // Makes the last packet look as old as the tick counter allows, in place of a real 15 s wait.
    oc->last_receive_tick = 0;
    // The refused attempt must be gone from a before the next one, which would otherwise count as
    // a repeat for the same address. The restarted node has a new listener, so its disconnect
    // count began at 0.
    ASSERT_TRUE(WaitFor([&] { return a->service->find_session_by_ipport(combind_ip_port(2, b_ip, b_port)) ==
                                     udp_service::kNoSession &&
                                     a->listener->count("disconnect") > 0; }));
    uint32_t third = 0;
    ASSERT_EQ(a->service->connect(b_ip, b_port, 3, third, 2, ""), P2P_OK);
    // b kept its listener throughout: one connect came from the first session and the second is
    // the replacement.
    ASSERT_TRUE(WaitFor([&] { return b->listener->count("connect") == 2; }));
    RecordingListener::Event e;
    ASSERT_TRUE(b->listener->last("disconnect", e));
    EXPECT_EQ(e.sid, at_b);
    // The owner of the old session is told that it was replaced, so it can tell this from other
    // disconnects.
    EXPECT_EQ(e.value, udp_service::kReasonReplaced);
    ASSERT_TRUE(b->listener->last("connect", e));
    EXPECT_EQ(b->service->find_session_by_ipport(a_key), e.sid);
    EXPECT_NE(e.sid, at_b);
}
