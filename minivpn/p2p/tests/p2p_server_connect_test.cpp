// The client's session with the P2P forward server: the wire forms, and
// logins, forwards, pings and refusals against the test server on loopback.
#include "minivpn/p2p/p2p_server_connect.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "minivpn/p2p/p2p_server_connect_msg.h"
#include "minivpn/p2p/tests/p2p_test_util.h"
#include "minivpn/p2p/tests/server_connect_fixture.h"
#include "netlibs/kwstream/zovo_msg_head.h"
#include "platform/icmp/fake_icmp_socket.h"
#include "testing/p2pserver/p2p_forward_server.h"
#include "vpn/tests/log_capture.h"
#include "vpn/vpn_public_func.h"

using namespace p2ptest;
namespace msg = p2p_server_msg;
using H = _ZOVO_MSG_HEAD;

namespace {

// Renders n bytes of b from offset from as hex pairs joined by single blanks. The range is cut at
// the end of b, so a message that is too short yields a shorter string and a failed comparison,
// not a read past the end.
std::string Hex(const std::vector<uint8_t>& b, size_t from, size_t n)
{
    std::string out;
    // Holds the longest piece exactly: two digits, a blank and the terminating zero.
    char x[4];
    for (size_t i = from; i < from + n && i < b.size(); ++i) {
        std::snprintf(x, sizeof x, i + 1 < from + n ? "%02x " : "%02x", b[i]);
        out += x;
    }
    return out;
}

}  // namespace

// The size of 78 is a 20-byte head, 16 bytes of address, port, constant, key length and key, and
// 42 bytes of parameters.
TEST(P2PServerMsg, LoginRequestCarriesAddressPortConstantKeyAndParameters)
{
    in_addr a{};
    ASSERT_EQ(inet_pton(AF_INET, "10.1.2.3", &a), 1);
    const std::string params = msg::login_params("203.0.113.10:7000", "");
    EXPECT_EQ(params, "host=203%2E0%2E113%2E10%3A7000;p2pindex=0;");
    const std::vector<uint8_t> m = msg::encode_login_req(a.s_addr, 5000, "abc", params);
    ASSERT_EQ(m.size(), 78u);
    EXPECT_EQ(H::TotalLength(m.data()), 78u);
    EXPECT_EQ(H::Type(m.data()), msg::kLoginReq);
    EXPECT_EQ(H::Word0(m.data()), 0u);
    // The address stays in network order, while the port is little-endian: 5000 is 0x1388, sent as
    // 88 13. The key length 3 takes four bytes before "abc", and one zero byte separates the key
    // from the parameters at offset 36.
    EXPECT_EQ(Hex(m, 20, 16), "0a 01 02 03 88 13 2c 7c 03 00 00 00 61 62 63 00");
    EXPECT_EQ(std::string(m.begin() + 36, m.end()), params);
    // An IPv6 local address travels as a parameter, placed between host and p2pindex. With an
    // empty one, as above, the whole localipv6 entry is left out.
    EXPECT_EQ(msg::login_params("[2001:db8::10]:7000", "fd00::1"),
              "host=%5B2001%3Adb8%3A%3A10%5D%3A7000;localipv6=fd00%3A%3A1;p2pindex=0;");
}

TEST(P2PServerMsg, ForwardsDecodeOnlyWhenTheirLengthsAgree)
{
    const char payload[] = "frame";
    // The body after the 20-byte head is 16 fixed bytes and then the payload, so 21 bytes here.
    // The cases below cut and patch this one message.
    const std::vector<uint8_t> m = msg::encode_forward(3, 4, msg::kFwdData, 0x01020304, payload, 5);
    EXPECT_EQ(std::memcmp(m.data(), "vpn:", 4), 0);
    EXPECT_EQ(H::Type(m.data()), msg::kForward);
    EXPECT_EQ(Hex(m, 20 + 12, 4), "01 02 03 04");  // the member id big-endian
    msg::forward f;
    ASSERT_TRUE(msg::decode_forward(m.data() + 20, m.size() - 20, f));
    EXPECT_EQ(f.sender_fwd_id, 3u);
    EXPECT_EQ(f.receiver_fwd_id, 4u);
    EXPECT_EQ(f.member_id, 0x01020304u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.payload), f.payload_length), "frame");

    struct Case {
        size_t cut;        // bytes taken off the body's end
        uint16_t length;   // the payload length field
    } cases[] = {{1, 5}, {0, 6}, {0, 4}, {5, 0}, {6, 5}};
    // In order: 4 payload bytes where 5 are claimed, 5 where 6 are claimed, 5 where 4 are claimed,
    // an empty payload that is claimed as empty, and a 15-byte body that ends inside the fixed
    // part. Surplus bytes are refused just like missing ones, and so is a forward with no payload.
    for (const Case& c : cases) {
        std::vector<uint8_t> body(m.begin() + 20, m.end() - static_cast<long>(c.cut));
        if (body.size() >= 10) H::Put16(body.data(), 8, c.length);
        EXPECT_FALSE(msg::decode_forward(body.data(), body.size(), f)) << c.cut << "/" << c.length;
    }
    uint32_t unknown = 0;
    // A failed-forward answer needs all 16 bytes and a nonzero flag at byte 10. The index that
    // could not be reached is read from offset 4, little-endian like the other numbers set here
    // through H, unlike the member id in a forward.
    std::vector<uint8_t> res(16, 0);
    H::Put32(res.data(), 4, 77);
    EXPECT_FALSE(msg::decode_forward_res(res.data(), res.size(), unknown));
    res[10] = 1;
    EXPECT_FALSE(msg::decode_forward_res(res.data(), 15, unknown));
    ASSERT_TRUE(msg::decode_forward_res(res.data(), res.size(), unknown));
    EXPECT_EQ(unknown, 77u);
}

TEST(P2PServerMsg, LoginReplyNeedsSixteenBytesAndReadsTheTextAfterTwentyFour)
{
    // Offsets used here: address at 4, port at 8, forwarding flag at 10, own index at 12. Text
    // starts at 24, so a reply of 16 bytes is complete but has no text.
    std::vector<uint8_t> body(24, 0);
    H::Put32(body.data(), 0, 0);
    body[4] = 203, body[5] = 0, body[6] = 113, body[7] = 10;
    H::Put16(body.data(), 8, 40000);
    body[10] = 1;
    H::Put32(body.data(), 12, 9);
    msg::login_res r;
    EXPECT_FALSE(msg::decode_login_res(body.data(), 15, r));
    ASSERT_TRUE(msg::decode_login_res(body.data(), 16, r));
    EXPECT_EQ(r.public_port, 40000);
    EXPECT_TRUE(r.forward_supported);
    EXPECT_EQ(r.self_fwd_id, 9u);
    EXPECT_FALSE(r.has_text);
    const std::string text = "2001:db8::5";
    body.insert(body.end(), text.begin(), text.end());
    ASSERT_TRUE(msg::decode_login_res(body.data(), body.size(), r));
    EXPECT_TRUE(r.has_text);
    EXPECT_EQ(r.text, text);
}

// ---- against the test server on loopback ----

class ServerSession : public LogCapture {
protected:
    // Port 0 lets the system pick a free port, so tests take the address from server.authority().
    // The send log stamps are cleared so that a line limited by time in an earlier test can still
    // appear in this one.
    void SetUp() override
    {
        LogCapture::SetUp();
        std::string error;
        ASSERT_TRUE(server.Start("127.0.0.1", 0, "", &error)) << error;
        udp_service::reset_send_log_stamps_for_tests();
    }
    // The clients go before the server they are connected to. The probe is set on the class, not
    // on a client, so one installed by a test would otherwise carry over into the next.
    void TearDown() override
    {
        a.reset();
        b.reset();
        server.Stop();
        VpnIPHelper::SetProbe(nullptr);
        LogCapture::TearDown();
    }
    // An empty local address makes the session look for its own through VpnIPHelper, which the
    // probe in NoLocalAddressIsSentAsZero relies on.
    std::unique_ptr<SessionClient> Client(uint32_t member, const std::string& local = "127.0.0.1")
    {
        auto c = std::make_unique<SessionClient>(P2P_FAMILY_V4, "127.0.0.1", member, local);
        return c;
    }
    // True means that a reply came, not that the login was accepted: a refusal counts too. The
    // events add up over the client's life, so this suits a first login; on a later one the old
    // event would end the wait at once. Tests that log in again call login() and wait for an exact
    // count.
    bool LogIn(SessionClient& c)
    {
        if (c.conn->login(server.authority(), "abc") != P2P_OK) return false;
        return WaitFor([&] { return c.events.count("login_ok") + c.events.count("login_error") > 0; });
    }

    // Declared ahead of the clients, so it is destroyed after them even if TearDown did not reset
    // them.
    zv_test::P2PForwardServer server;
    std::unique_ptr<SessionClient> a, b;
};

TEST_F(ServerSession, LoginLearnsTheSeenAddressPortAndIndexAndRefusesASecondLogin)
{
    a = Client(11);
    ASSERT_TRUE(LogIn(*a));
    ServerEvents::Event e;
    ASSERT_TRUE(a->events.last("login_ok", e));
    EXPECT_EQ(e.text, "127.0.0.1");
    // Nothing translates addresses on loopback, so the port the server sees is the socket's own.
    // The index is 1 because this is the first login on a fresh server.
    EXPECT_EQ(e.a, a->local_port());
    EXPECT_EQ(e.b, 1u);
    EXPECT_EQ(a->conn->state(), p2p_server_login_ok);
    EXPECT_EQ(a->conn->public_address(), "127.0.0.1");
    EXPECT_TRUE(a->conn->forward_supported());
    const auto logins = server.logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].local_ip, "127.0.0.1");
    EXPECT_EQ(logins[0].local_port, a->local_port());
    EXPECT_EQ(logins[0].key_length, 3u);
    EXPECT_EQ(logins[0].params, "host=" + std::string("127%2E0%2E0%2E1%3A") + std::to_string(server.port()) +
                                    ";p2pindex=0;");
    // The port mapping is asked for the public port toward the local socket.
    ASSERT_EQ(a->upnp->calls().size(), 1u);
    EXPECT_EQ(a->upnp->calls()[0], std::to_string(a->local_port()) + " 127.0.0.1:" + std::to_string(a->local_port()) +
                                       " UDP");

    EXPECT_EQ(a->conn->login(server.authority(), "abc"), P2P_ERR_REPEAT);
    // A message that should not come cannot be waited for, so a wrongly sent second login gets 100
    // ms to reach the server before the count is checked.
    usleep(100 * 1000);
    EXPECT_EQ(server.logins().size(), 1u);
    // The key is never written down; an unencrypted session says so once.
    EXPECT_FALSE(logged_has("abc"));
    EXPECT_TRUE(logged_has("is not encrypted"));
}

TEST_F(ServerSession, RefusedLoginReportsErrorThenDisconnectAndTheNextLoginSucceeds)
{
    a = Client(11);
    server.RefuseNext(0x12);
    ASSERT_TRUE(LogIn(*a));
    // LogIn returns as soon as login_error is recorded, and the disconnect follows it, so it needs
    // a wait of its own before the order of the two is compared.
    ASSERT_TRUE(WaitFor([&] { return a->events.count("disconnect") == 1; }));
    EXPECT_EQ(a->events.kinds(), (std::vector<std::string>{"login_error", "disconnect"}));
    ServerEvents::Event e;
    ASSERT_TRUE(a->events.last("disconnect", e));
    EXPECT_EQ(e.a, 0u);
    EXPECT_EQ(a->conn->public_address(), "");
    EXPECT_EQ(a->conn->public_port(), 0);
    EXPECT_EQ(a->conn->self_fwd_id(), 0u);
    EXPECT_EQ(a->conn->session_id(), p2p_server_connect::kNoSession);
    EXPECT_EQ(a->conn->state(), p2p_server_init);
    EXPECT_TRUE(logged_has("login p2p server failed(ipv4) : 0x12"));

    // The server drops the refused client's session; the new one logs in.
    ASSERT_TRUE(WaitFor([&] { return server.clients() == 0; }));
    // Not LogIn: the login_error already recorded would satisfy its wait before the new reply
    // arrives.
    ASSERT_EQ(a->conn->login(server.authority(), "abc"), P2P_OK);
    ASSERT_TRUE(WaitFor([&] { return a->events.count("login_ok") == 1; }));
    EXPECT_EQ(a->conn->state(), p2p_server_login_ok);
}

TEST_F(ServerSession, DataAndPingsGoBetweenTwoClientsByIndex)
{
    a = Client(11);
    b = Client(22);
    ASSERT_TRUE(LogIn(*a));
    ASSERT_TRUE(LogIn(*b));
    const uint32_t ia = a->conn->self_fwd_id(), ib = b->conn->self_fwd_id();
    ASSERT_NE(ia, ib);

    const std::string frame(1400, 'x');
    ASSERT_EQ(a->conn->send_fwd(ib, frame.data(), static_cast<uint32_t>(frame.size()), true), P2P_OK);
    // One forward raises both events. The wait is for fwd_ex because fwd is read right after it
    // without a wait and has to be there by then.
    ASSERT_TRUE(WaitFor([&] { return b->events.count("fwd_ex") == 1; }));
    ServerEvents::Event e;
    ASSERT_TRUE(b->events.last("fwd", e));
    EXPECT_EQ(e.text, frame);
    EXPECT_EQ(e.a, 11u);  // the claimed member id
    EXPECT_EQ(e.b, ia);   // the index the server relayed it from
    ASSERT_TRUE(b->events.last("fwd_ex", e));
    // Here the pair is sender index and receiver index, where fwd gives member id and sender
    // index.
    EXPECT_EQ(e.a, ia);
    EXPECT_EQ(e.b, ib);

    // The test does nothing on b's side: b's session answers the ping itself and returns both
    // numbers, which a reports as "7/9". Only the asking side raises a pong.
    ASSERT_EQ(a->conn->send_fwd_ping(ib, 7, 9), P2P_OK);
    ASSERT_TRUE(WaitFor([&] { return a->events.count("pong") == 1; }));
    ASSERT_TRUE(a->events.last("pong", e));
    EXPECT_EQ(e.a, ib);  // the answer came from b's index
    EXPECT_EQ(e.b, 22u);
    EXPECT_EQ(e.text, "7/9");
    EXPECT_EQ(b->events.count("pong"), 0u);

    // An index the server does not know comes back as a failed forward.
    ASSERT_EQ(a->conn->send_fwd(ib + 100, frame.data(), 10, false), P2P_OK);
    ASSERT_TRUE(WaitFor([&] { return a->events.count("fwd_error") == 1; }));
    ASSERT_TRUE(a->events.last("fwd_error", e));
    EXPECT_EQ(e.a, ib + 100);
}

TEST_F(ServerSession, RefusedForwardsAnswerTheirCodeAndLogOncePerTenSeconds)
{
    a = Client(11);
    const char d[4] = {1, 2, 3, 4};
    // The login check comes first, before the index is compared with the session's own, which does
    // not exist yet.
    EXPECT_EQ(a->conn->send_fwd(5, d, 4, true), P2P_ERR_NO_LOGIN);
    EXPECT_EQ(a->conn->send_fwd_ping(5, 1, 1), P2P_ERR_NO_LOGIN);
    ASSERT_TRUE(LogIn(*a));
    const uint32_t own = a->conn->self_fwd_id();
    EXPECT_EQ(a->conn->send_fwd(own, d, 4, true), P2P_ERR_INSIDE);
    EXPECT_EQ(a->conn->send_fwd(own, d, 4, false), P2P_ERR_INSIDE);
    EXPECT_EQ(a->conn->send_fwd_ping(own, 1, 1), P2P_ERR_INSIDE);
    const std::string log = logged();
    const std::string line = "peer fwd id == self id, when send fwd";
    const size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos);
    // The refusals above follow each other within moments, so the ten-second limit leaves a single
    // copy of the line.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos);
    // Uses own + 1 so that the check for the session's own index does not answer before the check
    // for an empty payload.
    EXPECT_EQ(a->conn->send_fwd(own + 1, d, 0, true), P2P_ERR_PARAM);
}

TEST_F(ServerSession, ServerWithoutForwardingRefusesForwards)
{
    // Set before the login, because the client learns from the login reply whether forwarding is
    // offered.
    server.SetForwardSupported(false);
    a = Client(11);
    ASSERT_TRUE(LogIn(*a));
    ServerEvents::Event e;
    ASSERT_TRUE(a->events.last("login_ok", e));
    EXPECT_EQ(e.b, 0u);  // no index without forwarding
    const char d[1] = {1};
    // The session is logged in and 7 is not its own index, so neither of those checks can answer
    // in place of P2P_ERR_NOT_SUPPORT.
    EXPECT_EQ(a->conn->send_fwd(7, d, 1, true), P2P_ERR_NOT_SUPPORT);
    EXPECT_EQ(a->conn->send_fwd_ping(7, 1, 1), P2P_ERR_NOT_SUPPORT);
}

TEST_F(ServerSession, ServerRestartReturnsTheSessionToInitAndItLogsInAgain)
{
    a = Client(11);
    ASSERT_TRUE(LogIn(*a));
    std::string error;
    ASSERT_TRUE(server.Restart(&error)) << error;
    ASSERT_TRUE(WaitFor([&] { return a->events.count("disconnect") == 1; }));
    EXPECT_EQ(a->conn->state(), p2p_server_init);
    EXPECT_EQ(a->conn->server_address(), "");
    EXPECT_EQ(a->conn->session_id(), p2p_server_connect::kNoSession);
    // The client's disconnect and the server's own bookkeeping are separate events. Waiting for
    // both keeps the old session out of the new login.
    ASSERT_TRUE(WaitFor([&] { return server.clients() == 0; }));
    ASSERT_EQ(a->conn->login(server.authority(), "abc"), P2P_OK);
    // The count is 2 because the event of the login before the restart is still recorded.
    ASSERT_TRUE(WaitFor([&] { return a->events.count("login_ok") == 2; }));
    EXPECT_EQ(a->conn->state(), p2p_server_login_ok);
}

TEST_F(ServerSession, NoLocalAddressIsSentAsZero)
{
    // Installed before the login, when the empty local address is looked up. A failed lookup does
    // not stop the login; the address field just goes out as zero.
    VpnIPHelper::SetProbe([](const char*, std::string&) { return false; });
    a = Client(11, "");
    ASSERT_TRUE(LogIn(*a));
    const auto logins = server.logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].local_ip, "0.0.0.0");
    EXPECT_TRUE(logged_has("can not get local ip(ipv4) when server connected"));
}

TEST_F(ServerSession, EmptyAddressAndConnectFailuresLeaveTheSessionInInit)
{
    a = Client(11);
    // Both are turned down inside login() itself, before a session exists, so the state can be
    // checked at once without waiting.
    EXPECT_EQ(a->conn->login("", "abc"), P2P_ERR_PARAM);
    EXPECT_EQ(a->conn->login("no-port-here", "abc"), P2P_ERR_PARAM);
    EXPECT_EQ(a->conn->state(), p2p_server_init);
    EXPECT_EQ(a->conn->session_id(), p2p_server_connect::kNoSession);
    EXPECT_EQ(a->conn->server_address(), "");
}

// Messages handed in as the router would, without a server.
TEST_F(ServerSession, MalformedServerMessagesAreDroppedWithoutACallback)
{
    // This client does not log in. input_on_receive runs its callbacks on the calling thread, so
    // the events can be checked right after each call.
    a = Client(11);
    const char payload[] = "abcdef";
    std::vector<uint8_t> m = msg::encode_forward(2, 1, msg::kFwdData, 5, payload, 6);
    H::Put16(m.data() + 20, 8, 7);  // one byte more than the body has
    a->conn->input_on_receive(a->conn->session_id(), reinterpret_cast<const char*>(m.data()),
                              static_cast<uint32_t>(m.size()));
    // A ping body must hold 12 bytes and this one has 6. The lengths agree, so the message decodes
    // and is dropped only at the ping's own size check.
    std::vector<uint8_t> ping = msg::encode_forward(2, 1, msg::kFwdPing, 5, payload, 6);  // short ping
    a->conn->input_on_receive(0, reinterpret_cast<const char*>(ping.data()), static_cast<uint32_t>(ping.size()));
    // 7 is neither data nor ping, so the message is logged and dropped.
    std::vector<uint8_t> odd = msg::encode_forward(2, 1, 7, 5, payload, 6);
    a->conn->input_on_receive(0, reinterpret_cast<const char*>(odd.data()), static_cast<uint32_t>(odd.size()));
    std::vector<uint8_t> res(36, 0);
    H::Write(res.data(), msg::kForwardRes, 36);  // result flag 0: ignored
    a->conn->input_on_receive(0, reinterpret_cast<const char*>(res.data()), 36);
    EXPECT_TRUE(a->events.kinds().empty());
    EXPECT_TRUE(logged_has("unknown REMT_FORWARD_STRUCT::reserved 7"));
    EXPECT_TRUE(logged_has("res.payload_length (6) < sizeof(VPNMSG_PING_REQ_STRUCT) (12)"));

    // A short login reply ends the session as a refusal would.
    std::vector<uint8_t> shortreply(20 + 15, 0);
    H::Write(shortreply.data(), msg::kLoginRes, static_cast<uint32_t>(shortreply.size()));
    a->conn->input_on_receive(0, reinterpret_cast<const char*>(shortreply.data()),
                              static_cast<uint32_t>(shortreply.size()));
    EXPECT_EQ(a->events.kinds(), (std::vector<std::string>{"login_error", "disconnect"}));
    EXPECT_EQ(a->conn->state(), p2p_server_init);
}

TEST(P2PServerSession6, LoginOverIpv6FindsThePublicAddressLocally)
{
    zv_test::P2PForwardServer server;
    std::string error;
    // A host without IPv6 makes the start fail, which skips the test instead of failing it.
    if (!server.Start("::1", 0, "", &error)) GTEST_SKIP() << "no IPv6 loopback: " << error;
    SessionClient c(P2P_FAMILY_V6, "::1", 11, "::1");
    ASSERT_EQ(c.conn->login(server.authority(), "abc"), P2P_OK);
    ASSERT_TRUE(WaitFor([&] { return c.events.count("login_ok") == 1; }));
    ServerEvents::Event e;
    ASSERT_TRUE(c.events.last("login_ok", e));
    // The server's text is not taken: the address toward the server is.
    EXPECT_EQ(e.text, "::1");
    // No public port is reported over IPv6, and no port mapping is requested either.
    EXPECT_EQ(e.a, 0u);
    const auto logins = server.logins();
    ASSERT_EQ(logins.size(), 1u);
    // The fixed address field has room for IPv4 only, so it stays zero and the IPv6 address
    // travels in the parameters.
    EXPECT_EQ(logins[0].local_ip, "0.0.0.0");
    EXPECT_NE(logins[0].params.find(";localipv6=%3A%3A1;"), std::string::npos) << logins[0].params;
    EXPECT_TRUE(c.upnp->calls().empty());
    server.Stop();
}

// ---- the public-TTL probe on a scripted socket ----

namespace {

using zv::platform::FakeIcmpSocket;

// An echo reply to the last request: IP header with `ttl`, source `from`.
FakeIcmpSocket::Answer Reply(uint8_t ttl, const char* from, uint8_t type = 0, bool same_id = true)
{
    // The capture copies the pointer from, not its text, so callers must pass a string that
    // outlives the answer, such as a literal.
    return [=](const std::vector<uint8_t>& sent, uint32_t* from_be) {
        std::vector<uint8_t> p(20 + sent.size(), 0);
        // IPv4 with a header of five 32-bit words, which is the 20 bytes reserved in front of the
        // copied request. Byte 9 below is the protocol, 1 for ICMP.
        p[0] = 0x45;
        p[8] = ttl;
        p[9] = 1;
        std::copy(sent.begin(), sent.end(), p.begin() + 20);
        // Type 0 is an echo reply and 8 a request. The checksum stays as it was sent, so these
        // answers suit a probe that does not verify it on replies.
        p[20] = type;
        // Byte 24 is the first byte of the ICMP identifier, and flipping all its bits is certain
        // to make it differ from the one sent.
        if (!same_id) p[24] ^= 0xFF;
        in_addr a{};
        inet_pton(AF_INET, from, &a);
        *from_be = a.s_addr;
        return p;
    };
}

}  // namespace

TEST(PublicTtlProbe, HopCountIsSixtyFourLessTheReplysTtlFromTheAskedAddressOnly)
{
    struct Case {
        const char* name;
        std::vector<FakeIcmpSocket::Answer> answers;
        uint8_t hops;
    };
    // Answers are handed out in order, and a wrong one is skipped: in "other source first" TTL 50
    // is passed over and 64 - 61 gives 3. A TTL above 64 gives 0, where a plain subtraction in a
    // byte would wrap to 120 for 200. So 0 stands both for no hops and for no usable answer.
    const Case cases[] = {
        {"ttl 60", {Reply(60, "203.0.113.7")}, 4},
        {"ttl 64", {Reply(64, "203.0.113.7")}, 0},
        {"ttl 200", {Reply(200, "203.0.113.7")}, 0},
        {"other source first", {Reply(50, "203.0.113.8"), Reply(61, "203.0.113.7")}, 3},
        {"other identifier first", {Reply(50, "203.0.113.7", 0, false), Reply(62, "203.0.113.7")}, 2},
        {"own request seen first", {Reply(64, "203.0.113.7", 8), Reply(63, "203.0.113.7")}, 1},
        {"only foreign replies", {Reply(50, "203.0.113.8"), Reply(50, "203.0.113.7", 0, false)}, 0},
        {"nothing", {}, 0},
    };
    for (const Case& c : cases) {
        // Shared between the socket and the test, so what the probe sent and set can be read
        // afterwards.
        auto script = std::make_shared<FakeIcmpSocket::Script>();
        script->answers = c.answers;
        FakeIcmpSocket socket(script);
        ASSERT_TRUE(socket.Open());
        // The probe is called directly with its socket and the session does not log in, so it gets
        // by without a service.
        p2p_server_connect conn(nullptr, P2P_FAMILY_V4);
        EXPECT_EQ(conn.run_get_public_ttl(socket, "203.0.113.7"), c.hops) << c.name;
        EXPECT_EQ(conn.hop_count(), c.hops) << c.name;
        // One request serves the whole probe: skipping a wrong answer leads to another read, not
        // another send.
        ASSERT_EQ(script->sent.size(), 1u);
        const std::vector<uint8_t>& echo = script->sent[0].data;
        ASSERT_EQ(echo.size(), 40u);
        EXPECT_EQ(echo[0], 8);
        EXPECT_EQ(echo[1], 0);
        // The sum over a message that already contains its correct checksum comes out as 0.
        EXPECT_EQ(zv::platform::InternetChecksum(echo.data(), echo.size()), 0) << "checksum over the whole echo";
        EXPECT_EQ(script->ttl, 64);
        EXPECT_EQ(script->timeout_ms, 5000);
    }
}

TEST(PublicTtlProbe, RunsOnItsOwnThreadAfterTheLoginAndOnlyUntilTheCountIsKnown)
{
    zv_test::P2PForwardServer server;
    std::string error;
    ASSERT_TRUE(server.Start("127.0.0.1", 0, "", &error)) << error;
    auto script = std::make_shared<FakeIcmpSocket::Script>();
    script->answers = {Reply(60, "127.0.0.1")};
    SessionClient c(P2P_FAMILY_V4, "127.0.0.1", 11, "127.0.0.1");
    // Set before the login, which starts the probe. Each call makes a new socket on the same
    // script, so opened counts the probes over all sockets.
    c.conn->set_icmp_factory([script] { return std::make_unique<FakeIcmpSocket>(script); });
    ASSERT_EQ(c.conn->login(server.authority(), "abc"), P2P_OK);
    ASSERT_TRUE(WaitFor([&] { return c.conn->hop_count() == 4; }));
    {
        // The probe's thread writes to the script, so it is read under its mutex. The block lets
        // go of the lock before check_public_ttl, which would need the script if it did open a
        // socket.
        std::lock_guard<std::mutex> g(script->mu);
        EXPECT_EQ(script->opened, 1);
    }
    // Known: a second probe is not started.
    c.conn->check_public_ttl();
    std::lock_guard<std::mutex> g(script->mu);
    EXPECT_EQ(script->opened, 1);
    server.Stop();
}
