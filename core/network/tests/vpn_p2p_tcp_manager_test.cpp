// TCP links between members on loopback: the wire forms, two managers
// punching toward each other at once, and one manager against a raw socket
// playing the other member, which sends exactly the bytes a case needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/network/tests/network_doubles.h"
#include "core/network/tests/raw_tcp_peer.h"
#include "core/network/vpn_p2p_tcp_manager.h"
#include "core/network/vpn_p2p_tcp_msg.h"
#include "vpn/tests/log_capture.h"

using namespace zv_test;
namespace msg = p2p_tcp_msg;

namespace {

// Formats the bytes from index `from` on as lowercase pairs. The separator is added only once s
// holds something, so neither end carries a stray space. The tests pass 20 to skip the message
// header and compare the body alone; a `from` at or past the end gives an empty string.
std::string Hex(const std::vector<uint8_t>& v, size_t from = 0)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = from; i < v.size(); ++i) {
        if (!s.empty()) s += ' ';
        s += d[v[i] >> 4];
        s += d[v[i] & 15];
    }
    return s;
}

// Builds the four bytes by shifting, so the result doesn't depend on the host's byte order:
// Be32(1001) is 00 00 03 e9. Pre-heads and the ping and pong words use this order, while the
// member login uses Le32. The string may hold zero bytes, so it has to be passed on with its size
// and not as a C string.
std::string Be32(uint32_t v)
{
    std::string s(4, '\0');
    s[0] = char(v >> 24), s[1] = char(v >> 16), s[2] = char(v >> 8), s[3] = char(v);
    return s;
}

// The mirror of Be32, for the member id in a login request and the result word in its answer:
// Le32(1001) is e9 03 00 00.
std::string Le32(uint32_t v)
{
    std::string s(4, '\0');
    s[0] = char(v), s[1] = char(v >> 8), s[2] = char(v >> 16), s[3] = char(v >> 24);
    return s;
}

}  // namespace

TEST(P2PTcpWire, TcpServerLoginIsTheGoldenForm)
{
    std::vector<uint8_t> m;
    ASSERT_TRUE(msg::encode_server_login("10.1.2.3", 5000, "abc", m));
    EXPECT_EQ(_ZOVO_MSG_HEAD::TotalLength(m.data()), 36u);
    EXPECT_EQ(_ZOVO_MSG_HEAD::Type(m.data()), 0x60001u);
    EXPECT_EQ(_ZOVO_MSG_HEAD::Word0(m.data()), 0u);
    EXPECT_EQ(Hex(m, 20), "03 02 01 0a 88 13 2c 7c 03 00 00 00 61 62 63 00");
    // The length word is 33 + the key's length whatever the key.
    ASSERT_TRUE(msg::encode_server_login("192.168.0.1", 1, "", m));
    EXPECT_EQ(_ZOVO_MSG_HEAD::TotalLength(m.data()), 33u);
    EXPECT_FALSE(msg::encode_server_login("not-an-ip", 1, "k", m));
}

TEST(P2PTcpWire, PreHeadNamesTheSenderBigEndian)
{
    // The flag picks the fourth signature byte: true gives ":tpc", which the connecting side
    // sends, false gives ":tps", the accepting side's answer. The id follows high byte first, so
    // the whole pre-head is 8 bytes.
    const auto c = msg::encode_pre_head(true, 0x01020304);
    EXPECT_EQ(Hex(std::vector<uint8_t>(c.begin(), c.end())), "3a 74 70 63 01 02 03 04");
    const auto s = msg::encode_pre_head(false, 7);
    EXPECT_EQ(Hex(std::vector<uint8_t>(s.begin(), s.end())), "3a 74 70 73 00 00 00 07");

    struct Case {
        std::string bytes;
        msg::pre_head_fault fault;
        uint32_t id;
    } cases[] = {
        {":tpc" + Be32(1001), msg::pre_head_fault::none, 1001},
        {":tps" + Be32(77), msg::pre_head_fault::none, 77},
        {":tpx" + Be32(1), msg::pre_head_fault::bad_signature, 0},
        {"GET " + Be32(1), msg::pre_head_fault::bad_signature, 0},
        {":tpc", msg::pre_head_fault::too_short, 0},
        {"", msg::pre_head_fault::too_short, 0},
    };
    for (const Case& k : cases) {
        uint32_t id = 0, sig = 0;
        // The size is passed explicitly because the id bytes contain zeros, which would cut a C
        // string short.
        EXPECT_EQ(msg::decode_pre_head(reinterpret_cast<const uint8_t*>(k.bytes.data()), k.bytes.size(), id, sig),
                  k.fault)
            << k.bytes;
        // The id is compared for good pre-heads only; the zeros in the table's fault rows are
        // placeholders and claim nothing about what a failed decode leaves in id.
        if (k.fault == msg::pre_head_fault::none) {
            EXPECT_EQ(id, k.id);
        }
    }
}

TEST(P2PTcpWire, MemberMessagesCarryTheirWords)
{
    msg::key16 key{};
    // Bytes 1 to 16 all differ, so a shifted, swapped or truncated key would fail the comparison
    // after decoding.
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i + 1);
    const auto req = msg::encode_auth_req(0x11223344, key);
    EXPECT_EQ(_ZOVO_MSG_HEAD::Word0(req.data()), msg::kWord0Vpn);
    // Eleven characters are four hex pairs and three spaces, that is the id word alone. It goes
    // low byte first here, unlike the id in the pre-head.
    EXPECT_EQ(Hex(req, 20).substr(0, 11), "44 33 22 11");
    uint32_t id = 0;
    msg::key16 back{};
    ASSERT_TRUE(msg::decode_auth_req(req.data() + 20, req.size() - 20, id, back));
    EXPECT_EQ(id, 0x11223344u);
    EXPECT_EQ(back, key);
    // A request body is 4 bytes of id and 16 of key; 19 is one short and must be refused.
    EXPECT_FALSE(msg::decode_auth_req(req.data() + 20, 19, id, back));

    const auto ping = msg::encode_ping(5, 6, 7);
    EXPECT_EQ(Hex(ping, 20), "00 00 00 05 00 00 00 06 00 00 00 07");
    // The pong is built from the ping's body: its first word becomes the answering member (9 in
    // place of 5), and the other two words come back unchanged so the sender can match them to its
    // ping.
    const auto pong = msg::encode_pong(9, ping.data() + 20);
    EXPECT_EQ(_ZOVO_MSG_HEAD::Type(pong.data()), msg::kPong);
    EXPECT_EQ(Hex(pong, 20), "00 00 00 09 00 00 00 06 00 00 00 07");
    // A keep-alive is the bare header with no body.
    EXPECT_EQ(msg::encode_keep_alive().size(), 20u);
}

namespace {

// What the owner of a manager is told.
struct Events {
    // Guards all the vectors below: the manager's callbacks append to them while the test thread
    // polls.
    std::mutex mu;
    // Each entry holds its callback's numbers in order: logins {connection, member}, disconnects
    // {connection, member, next connection}, pongs {connection, member, seq, res}. The tests index
    // into them by position, so index 1 is the member and index 2 of a disconnect the link that
    // takes over.
    std::vector<std::vector<uint32_t>> logins, disconnects, pongs;
    std::vector<std::pair<std::string, uint32_t>> frames;

    // The callbacks capture this object by address, so an Events must stay in place and outlive
    // the manager it is attached to.
    void Attach(VpnP2PTcpManager& m)
    {
        m.SetTcpLoginCallback([this](uint32_t c, uint32_t id) {
            std::lock_guard<std::mutex> l(mu);
            logins.push_back({c, id});
        });
        m.SetTcpDisconnectCallback([this](uint32_t c, uint32_t id, uint32_t next) {
            std::lock_guard<std::mutex> l(mu);
            disconnects.push_back({c, id, next});
        });
        m.SetTcpFrameCallback([this](const void* f, uint32_t n, uint32_t id) {
            std::lock_guard<std::mutex> l(mu);
            frames.emplace_back(std::string(static_cast<const char*>(f), n), id);
        });
        m.SetTcpPongCallback([this](uint32_t c, uint32_t id, uint32_t seq, uint32_t res) {
            std::lock_guard<std::mutex> l(mu);
            pongs.push_back({c, id, seq, res});
        });
    }
    size_t Count(std::vector<std::vector<uint32_t>>& v)
    {
        std::lock_guard<std::mutex> l(mu);
        return v.size();
    }
    // Returns a copy made under the lock, so the caller can read it while more events arrive. An
    // index past the end gives an empty vector, so wait for Count to reach the entry before
    // subscripting the result.
    std::vector<uint32_t> At(std::vector<std::vector<uint32_t>>& v, size_t i)
    {
        std::lock_guard<std::mutex> l(mu);
        return i < v.size() ? v[i] : std::vector<uint32_t>{};
    }
    size_t FrameCount()
    {
        std::lock_guard<std::mutex> l(mu);
        return frames.size();
    }
};

bytes_t KeyBytes(const msg::key16& k) { return bytes_t(k.begin(), k.end()); }

class P2PTcpLoopback : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        reactor.SetName("p2p_tcp_test");
        ASSERT_TRUE(reactor.Run(1));
        // One port serves all managers of a test; those that run together are told apart by their
        // loopback address.
        port = RawTcp::FreePort();
        ASSERT_NE(port, 0);
    }
    void TearDown() override
    {
        // Closing runs on the reactor, so it must come before Stop. The managers are destroyed
        // next, while the reactor they refer to still exists.
        for (auto& m : managers) RunOnReactor(reactor, [&] { m->Close(); });
        managers.clear();
        reactor.Stop();
        LogCapture::TearDown();
    }

    // A started manager of member `id` listening on ip:port.
    VpnP2PTcpManager& Make(uint32_t id, const char* ip, Events& ev)
    {
        // Held by pointer, so the reference returned here stays valid when a later Make grows the
        // vector.
        managers.push_back(std::make_unique<VpnP2PTcpManager>(reactor));
        VpnP2PTcpManager& m = *managers.back();
        // Attached before Start, so no event can come before there is a callback to record it. The
        // checks below are EXPECTs because gtest's ASSERT macros can't be used in a function that
        // returns a value.
        ev.Attach(m);
        EXPECT_TRUE(m.Init(id));
        m.SetLocalAddress(ip, port);
        m.SetPublicAddress(ip, port);
        EXPECT_TRUE(m.Start());
        return m;
    }

    // The raw peer connects to `m` as member `id` and gets the accepting
    // pre-head back.
    RawTcp ConnectAs(VpnP2PTcpManager& m, uint32_t id, const char* ip = "127.0.0.1")
    {
        // The connection goes to ip and the fixture's port; m supplies just the member id expected
        // in the answer. Pass the ip m was made with if it isn't 127.0.0.1.
        RawTcp t = RawTcp::Connect(ip, port);
        EXPECT_TRUE(t.ok());
        const auto head = msg::encode_pre_head(true, id);
        EXPECT_TRUE(t.Send(head));
        std::string back;
        EXPECT_TRUE(t.Read(8, back));
        EXPECT_EQ(back, std::string(":tps") + Be32(m.GetMemberID()));
        return t;
    }
    static std::string AuthReq(uint32_t id, const msg::key16& key)
    {
        const auto v = msg::encode_auth_req(id, key);
        return std::string(v.begin(), v.end());
    }
    // The result of the login answer the raw peer reads.
    static int64_t AuthResult(RawTcp& t)
    {
        std::string res;
        // -1 stands for no answer read. It differs from both results the tests expect, 0 for an
        // accepted login and 1 for a refused one.
        if (!t.ReadMessageOfType(msg::kAuthRes, res)) return -1;
        return _ZOVO_MSG_HEAD::Get32(res.data(), 20);
    }
    // Stun toward a member whose both addresses refuse, so the manager
    // expects it (and accepts its login from 127.0.0.1).
    void Expect(VpnP2PTcpManager& m, uint32_t id, uint16_t refusing_port)
    {
        msg::key16 k{};
        EXPECT_EQ(m.Stun("127.0.0.1", refusing_port, "", 0, "127.0.0.1", "", refusing_port, KeyBytes(k), id, 0), 0u);
    }

    CReactor reactor;
    uint16_t port = 0;
    // What the managers tell; they outlive every manager.
    Events ev, ea, eb;
    // Declared last and so destroyed first, before the Events the callbacks point into and the
    // reactor, even if SetUp stops early.
    std::vector<std::unique_ptr<VpnP2PTcpManager>> managers;
};

}  // namespace

TEST_F(P2PTcpLoopback, TwoMembersConnectingAtOnceBothLogIn)
{
    VpnP2PTcpManager& a = Make(1001, "127.0.0.2", ea);
    VpnP2PTcpManager& b = Make(1002, "127.0.0.3", eb);
    // Each side is handed the other's own key, because an accepting manager checks a login against
    // its OwnKey.
    ASSERT_EQ(a.Stun("127.0.0.3", port, "", 0, "127.0.0.3", "", port, KeyBytes(b.OwnKey()), 1002, 0), 0u);
    ASSERT_EQ(b.Stun("127.0.0.2", port, "", 0, "127.0.0.2", "", port, KeyBytes(a.OwnKey()), 1001, 0), 0u);
    ASSERT_TRUE(WaitUntil([&] { return ea.Count(ea.logins) == 1 && eb.Count(eb.logins) == 1; }));
    EXPECT_EQ(ea.At(ea.logins, 0)[1], 1002u);
    EXPECT_EQ(eb.At(eb.logins, 0)[1], 1001u);
    // The attempts must be over before the links are counted. The two connects cross, so a pair
    // may end with one link or with one from each direction, yet each side reports a single login.
    ASSERT_TRUE(WaitUntil([&] { return a.AttemptCount() == 0 && b.AttemptCount() == 0; }));
    for (VpnP2PTcpManager* m : {&a, &b}) {
        std::list<p2p_connection> links;
        m->GetP2PConnections(links);
        EXPECT_GE(links.size(), 1u);
        EXPECT_LE(links.size(), 2u);
    }
    // The first link is the primary: the one the login callback named.
    const uint32_t primary = ea.At(ea.logins, 0)[0];
    EXPECT_EQ(a.SendP2P(primary, "frame-one", 9), 0u);
    ASSERT_TRUE(WaitUntil([&] { return eb.FrameCount() == 1; }));
    EXPECT_EQ(eb.frames[0], std::make_pair(std::string("frame-one"), 1001u));
    EXPECT_EQ(b.SendP2PPing(eb.At(eb.logins, 0)[0], 41, 42), 0u);
    ASSERT_TRUE(WaitUntil([&] { return eb.Count(eb.pongs) == 1; }));
    EXPECT_EQ(eb.At(eb.pongs, 0), (std::vector<uint32_t>{eb.At(eb.logins, 0)[0], 1001, 41, 42}));

    // A second Stun while logged in opens nothing and repeats the login.
    EXPECT_EQ(a.Stun("127.0.0.3", port, "", 0, "127.0.0.3", "", port, KeyBytes(b.OwnKey()), 1002, 0), 0u);
    ASSERT_TRUE(WaitUntil([&] { return ea.Count(ea.logins) == 2; }));
    EXPECT_EQ(ea.At(ea.logins, 1), (std::vector<uint32_t>{primary, 1002}));
    EXPECT_FALSE(a.HasAttempt(1002));
}

TEST_F(P2PTcpLoopback, StunTwiceWhileTheFirstRunsIsARepeat)
{
    VpnP2PTcpManager& a = Make(1001, "127.0.0.1", ev);
    // As this peer never answers the pre-head, the first attempt is still running when the second
    // Stun for member 7 arrives.
    RawTcp silent = RawTcp::Listen("127.0.0.4", 0);  // accepts, never speaks
    msg::key16 k{};
    ASSERT_EQ(a.Stun("127.0.0.4", silent.LocalPort(), "", 0, "127.0.0.4", "", silent.LocalPort(), KeyBytes(k), 7, 60000),
              0u);
    EXPECT_EQ(a.Stun("127.0.0.4", silent.LocalPort(), "", 0, "127.0.0.4", "", silent.LocalPort(), KeyBytes(k), 7, 0),
              VpnP2PTcpManager::kErrRepeat);
    EXPECT_TRUE(logged_has("[VpnP2PTcpManager] stun to 7 already exists"));
    // Member id 0 is a parameter error. The next check uses a valid id on a manager without Init,
    // so there the missing Init is what fails.
    EXPECT_EQ(a.Stun("127.0.0.4", 1, "", 0, "127.0.0.4", "", 1, KeyBytes(k), 0, 0), VpnP2PTcpManager::kErrParam);
    VpnP2PTcpManager idle(reactor);
    EXPECT_EQ(idle.Stun("127.0.0.4", 1, "", 0, "127.0.0.4", "", 1, KeyBytes(k), 7, 0), VpnP2PTcpManager::kErrNoInit);
}

TEST_F(P2PTcpLoopback, APreHeadThatIsWrongClosesTheLink)
{
    VpnP2PTcpManager& a = Make(1001, "127.0.0.1", ev);
    // The logged signature is the first four bytes read high byte first: "GET " is 0x47455420, or
    // 1195725856. In the short case the line names the 3 bytes received and the 8 needed.
    struct Case {
        std::string bytes;
        bool shut;
        const char* line;
    } cases[] = {
        {"GET " + Be32(5), false, "[VpnP2PTcpPretreat] pre_head_msg sig err, 1195725856"},
        {":tp", true, "[VpnP2PTcpPretreat] pre_head_msg size err, 3,8"},
    };
    for (const Case& k : cases) {
        RawTcp t = RawTcp::Connect("127.0.0.1", port);
        ASSERT_TRUE(t.ok());
        ASSERT_TRUE(t.Send(k.bytes.data(), k.bytes.size()));
        // Three bytes alone are just an unfinished pre-head. Ending the write side tells the
        // manager no more will come, while this side can still read and see the link closed.
        if (k.shut) t.ShutWrite();
        EXPECT_TRUE(t.ClosedWithin()) << k.line;
        EXPECT_TRUE(WaitUntil([&] { return logged_has(k.line); })) << k.line;
    }

    // On an attempt, the accepting side naming another member: 0xE009, the
    // public address tried again on a new socket, and the attempt ends.
    // (Public and private addresses differ, as they do behind a NAT: one
    // local port reaches each over a connection of its own. A retry right
    // after this side closed may meet its own TIME_WAIT, so the count of
    // tries is checked where the address refuses instead.)
    RawTcp liar = RawTcp::Listen("0.0.0.0", 0);
    msg::key16 key{};
    ASSERT_EQ(a.Stun("127.0.0.9", liar.LocalPort(), "", 0, "127.0.0.5", "", liar.LocalPort(), KeyBytes(key), 9, 0), 0u);
    int served = 0;
    // Five turns cover one private and four public tries. The first two must come and get a long
    // wait; later ones may be missing, so a shorter wait ends the loop.
    for (int i = 0; i < 5; ++i) {
        RawTcp in = liar.Accept(i < 2 ? 5000 : 1500);
        if (!in.ok()) break;
        ++served;
        std::string head;
        ASSERT_TRUE(in.Read(8, head));
        EXPECT_EQ(head, std::string(":tpc") + Be32(1001));
        // The attempt is for member 9 and the answer names 10, which is the mismatch the log line
        // below reports.
        ASSERT_TRUE(in.Send(std::string(":tps") + Be32(10)));
        EXPECT_TRUE(in.ClosedWithin());
    }
    EXPECT_GE(served, 2);  // the private address and the public one at least
    EXPECT_TRUE(WaitUntil([&] { return !a.HasAttempt(9); }));
    EXPECT_TRUE(logged_has("[VpnP2PTcpPretreat] mbrid mismatch,recv=10,real=9"));
    EXPECT_FALSE(liar.Accept(300).ok());  // never more than one private and four public tries
    EXPECT_FALSE(a.IsStunSuccess(9));
}

TEST_F(P2PTcpLoopback, AcceptedLoginsNeedTheKeyAndANegotiation)
{
    VpnP2PTcpManager& a = Make(1001, "127.0.0.1", ev);
    const RawTcp refuser = RawTcp::Refusing();
    const uint16_t refusing = refuser.LocalPort();

    // No negotiation with member 5: refused even with the right key.
    {
        RawTcp t = ConnectAs(a, 5);
        ASSERT_TRUE(t.Send(AuthReq(5, a.OwnKey())));
        EXPECT_EQ(AuthResult(t), 1);
        EXPECT_TRUE(t.ClosedWithin());
    }
    Expect(a, 5, refusing);
    // The refused cases come first, since they check that no login has been reported yet. All
    // three rely on the one Expect above, so the last also shows that refused logins don't use up
    // the negotiation.
    struct Case {
        uint32_t body_id;
        bool right_key;
        int64_t result;
    } cases[] = {
        {5, false, 1},  // wrong key
        {6, true, 1},   // the body names another member than the pre-head
        {5, true, 0},
    };
    for (const Case& k : cases) {
        RawTcp t = ConnectAs(a, 5);
        msg::key16 key = a.OwnKey();
        // Flips a single bit, so a comparison that skipped part of the key around this byte would
        // let it through.
        if (!k.right_key) key[3] ^= 0x40;
        ASSERT_TRUE(t.Send(AuthReq(k.body_id, key)));
        EXPECT_EQ(AuthResult(t), k.result);
        if (k.result != 0) {
            EXPECT_TRUE(t.ClosedWithin());
            EXPECT_FALSE(a.IsStunSuccess(5));
            EXPECT_EQ(ev.Count(ev.logins), 0u);
        } else {
            // The peer may read the answer before the callback has been recorded, hence the wait.
            ASSERT_TRUE(WaitUntil([&] { return ev.Count(ev.logins) == 1; }));
            EXPECT_TRUE(a.IsStunSuccess(5));
        }
    }
    EXPECT_TRUE(logged_has("refused: invalid key"));
}

TEST_F(P2PTcpLoopback, BeforeLoginOnlyTheLoginCounts)
{
    VpnP2PTcpManager& a = Make(1001, "127.0.0.1", ev);
    const RawTcp refuser = RawTcp::Refusing();
    Expect(a, 5, refuser.LocalPort());
    RawTcp t = ConnectAs(a, 5);
    // A login answer on an accepted link, and data, are dropped.
    ASSERT_TRUE(t.Send(FramedMessage(msg::kAuthRes, Le32(0))));
    ASSERT_TRUE(t.Send(FramedMessage(msg::kData, "early", msg::kWord0Vpn)));
    ASSERT_TRUE(t.Send(AuthReq(5, a.OwnKey())));
    EXPECT_EQ(AuthResult(t), 0);
    ASSERT_TRUE(WaitUntil([&] { return ev.Count(ev.logins) == 1; }));
    // TCP keeps the order, so the early frame was handled before the login that has now been
    // reported; a zero here means it was dropped and not merely late.
    EXPECT_EQ(ev.FrameCount(), 0u);
    ASSERT_TRUE(t.Send(FramedMessage(msg::kData, "late", msg::kWord0Vpn)));
    ASSERT_TRUE(WaitUntil([&] { return ev.FrameCount() == 1; }));
    EXPECT_EQ(ev.frames[0], std::make_pair(std::string("late"), 5u));

    // A ping naming another member gets no pong; the link's own member's does.
    ASSERT_TRUE(t.Send(FramedMessage(msg::kPing, Be32(6) + Be32(1) + Be32(2))));
    // Both pings travel on one stream, so the first pong read carrying 3 and 4 shows that the ping
    // with 1 and 2 went unanswered.
    ASSERT_TRUE(t.Send(FramedMessage(msg::kPing, Be32(5) + Be32(3) + Be32(4))));
    std::string pong;
    ASSERT_TRUE(t.ReadMessageOfType(msg::kPong, pong));
    EXPECT_EQ(pong.substr(20), Be32(1001) + Be32(3) + Be32(4));
    EXPECT_TRUE(logged_has("[VpnP2PTcpManager] host id(6) in ping message is not equal session host id(5)"));

    // Frames the other way, and the send errors.
    const uint32_t id = ev.At(ev.logins, 0)[0];
    EXPECT_EQ(a.SendP2P(id, "to-five", 7), 0u);
    std::string data;
    ASSERT_TRUE(t.ReadMessageOfType(msg::kData, data));
    EXPECT_EQ(_ZOVO_MSG_HEAD::Word0(data.data()), msg::kWord0Vpn);
    EXPECT_EQ(data.substr(20), "to-five");
    EXPECT_EQ(a.SendP2P(id + 100, "x", 1), VpnP2PTcpManager::kErrNotExist);
    EXPECT_EQ(a.SendP2P(id, "x", 0), VpnP2PTcpManager::kErrParam);
    EXPECT_EQ(a.SendP2PPing(id + 100, 1, 2), VpnP2PTcpManager::kErrNotExist);
    std::list<p2p_connection> links;
    a.GetP2PConnections(links);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links.front().member_id, 5u);
    EXPECT_EQ(links.front().address, "127.0.0.1");
    // The link was accepted, so its remote port is the raw peer's local one.
    EXPECT_EQ(links.front().port, t.LocalPort());
}

TEST_F(P2PTcpLoopback, DeclaredLengthsAreCappedBeforeAnyAllocation)
{
    VpnP2PTcpManager& a = Make(1001, "127.0.0.1", ev);
    const RawTcp refuser = RawTcp::Refusing();
    Expect(a, 5, refuser.LocalPort());
    // Before login: 16 MiB, and anything over 256 bytes, close the link.
    for (uint32_t declared : {16u << 20, 257u}) {
        RawTcp t = ConnectAs(a, 5);
        std::string head(20, '\0');
        _ZOVO_MSG_HEAD::Write(head.data(), msg::kData, declared);
        ASSERT_TRUE(t.Send(head));
        EXPECT_TRUE(t.ClosedWithin()) << declared;
    }
    // After login the cap is 64 KiB.
    RawTcp t = ConnectAs(a, 5);
    ASSERT_TRUE(t.Send(AuthReq(5, a.OwnKey())));
    ASSERT_EQ(AuthResult(t), 0);
    // Well over the 256 allowed before login and under 64 KiB, so its arrival shows that the login
    // raised the cap.
    ASSERT_TRUE(t.Send(FramedMessage(msg::kData, std::string(2000, 'f'), msg::kWord0Vpn)));
    ASSERT_TRUE(WaitUntil([&] { return ev.FrameCount() == 1; }));
    std::string head(20, '\0');
    _ZOVO_MSG_HEAD::Write(head.data(), msg::kData, 16u << 20);
    ASSERT_TRUE(t.Send(head));
    EXPECT_TRUE(t.ClosedWithin());
    ASSERT_TRUE(WaitUntil([&] { return ev.Count(ev.disconnects) == 1; }));
    // The member had no other link, so there is none to name as the next one.
    EXPECT_EQ(ev.At(ev.disconnects, 0)[2], VpnP2PTcpManager::kNoConnection);
}

TEST_F(P2PTcpLoopback, ARefusedPublicAddressIsTriedFourTimes)
{
    VpnP2PTcpManager& a = Make(1001, "127.0.0.1", ev);
    const RawTcp refuser = RawTcp::Refusing();
    const uint16_t refusing = refuser.LocalPort();
    msg::key16 k{};
    ASSERT_EQ(a.Stun("127.0.0.6", refusing, "", 0, "127.0.0.7", "", refusing, KeyBytes(k), 9, 0), 0u);
    ASSERT_TRUE(WaitUntil([&] { return !a.HasAttempt(9); }));
    // Taken once the attempt has ended, so the count below is final. The private address differs
    // from the public one, and the search counts the public connects alone.
    const std::string log = logged();
    size_t n = 0;
    for (size_t at = log.find("Public DoStun->DoConnect"); at != std::string::npos;
         at = log.find("Public DoStun->DoConnect", at + 1))
        ++n;
    EXPECT_EQ(n, 4u);
}

TEST_F(P2PTcpLoopback, LosingThePrimaryNamesTheOtherLinkThenNone)
{
    VpnP2PTcpManager& a = Make(1001, "127.0.0.1", ev);
    // Member 5 answers both of a's connects on one listener.
    RawTcp peer = RawTcp::Listen("0.0.0.0", 0);
    msg::key16 key5{};
    // Gives member 5 a recognisable key, which the request read below must carry back unchanged.
    key5[0] = 5;
    ASSERT_EQ(a.Stun("127.0.0.10", peer.LocalPort(), "", 0, "127.0.0.8", "", peer.LocalPort(), KeyBytes(key5), 5, 50),
              0u);
    std::vector<RawTcp> links;
    // Links are served one at a time, each waiting until the manager lists it, so links[0] is
    // surely the one the login callback named. Answering both together would leave the primary to
    // chance.
    for (int i = 0; i < 2; ++i) {
        RawTcp in = peer.Accept();
        ASSERT_TRUE(in.ok());
        std::string head, req;
        ASSERT_TRUE(in.Read(8, head));
        ASSERT_TRUE(in.Send(std::string(":tps") + Be32(5)));
        ASSERT_TRUE(in.ReadMessageOfType(msg::kAuthReq, req));
        // The body is the manager's own id, low byte first, followed by the key that Stun was
        // given for the peer.
        EXPECT_EQ(req.substr(20), Le32(1001) + std::string(key5.begin(), key5.end()));
        ASSERT_TRUE(in.Send(FramedMessage(msg::kAuthRes, Le32(0))));
        links.push_back(std::move(in));
        ASSERT_TRUE(WaitUntil([&] {
            std::list<p2p_connection> c;
            a.GetP2PConnections(c);
            return c.size() == size_t(i + 1);
        }));
    }
    ASSERT_EQ(ev.Count(ev.logins), 1u);  // the member's first link only
    const uint32_t first = ev.At(ev.logins, 0)[0];
    // With the attempt over, the closes below act on settled links and can't mix with a connect
    // still under way.
    ASSERT_TRUE(WaitUntil([&] { return !a.HasAttempt(5); }));
    links[0].Close();
    ASSERT_TRUE(WaitUntil([&] { return ev.Count(ev.disconnects) == 1; }));
    const auto d1 = ev.At(ev.disconnects, 0);
    EXPECT_EQ(d1[0], first);
    EXPECT_EQ(d1[1], 5u);
    // The loss of the primary names the surviving link, which must be a real connection other than
    // the lost one. The second disconnect then has to report that same id and no successor.
    EXPECT_NE(d1[2], VpnP2PTcpManager::kNoConnection);
    EXPECT_NE(d1[2], first);
    EXPECT_TRUE(a.IsStunSuccess(5));
    links[1].Close();
    ASSERT_TRUE(WaitUntil([&] { return ev.Count(ev.disconnects) == 2; }));
    EXPECT_EQ(ev.At(ev.disconnects, 1), (std::vector<uint32_t>{d1[2], 5, VpnP2PTcpManager::kNoConnection}));
    EXPECT_FALSE(a.IsStunSuccess(5));
}

TEST_F(P2PTcpLoopback, CloseMemberEndsItsLinksWithoutCallbacks)
{
    VpnP2PTcpManager& a = Make(1001, "127.0.0.1", ev);
    const RawTcp refuser = RawTcp::Refusing();
    Expect(a, 5, refuser.LocalPort());
    RawTcp t = ConnectAs(a, 5);
    ASSERT_TRUE(t.Send(AuthReq(5, a.OwnKey())));
    ASSERT_EQ(AuthResult(t), 0);
    ASSERT_TRUE(WaitUntil([&] { return a.IsStunSuccess(5); }));
    EXPECT_EQ(a.CloseMbrP2P(5), 0u);
    EXPECT_TRUE(t.ClosedWithin());
    EXPECT_FALSE(a.IsStunSuccess(5));
    // Let any posted step run; none may report.
    RunOnReactor(reactor, [] {});
    // A second pass, for a step that was itself posted while the first ones ran.
    RunOnReactor(reactor, [] {});
    EXPECT_EQ(ev.Count(ev.disconnects), 0u);
    // The negotiation went with the member: a new login is refused.
    RawTcp again = ConnectAs(a, 5);
    ASSERT_TRUE(again.Send(AuthReq(5, a.OwnKey())));
    EXPECT_EQ(AuthResult(again), 1);
}

TEST_F(P2PTcpLoopback, StartNeedsAddressesAndAPort)
{
    VpnP2PTcpManager m(reactor);
    // Each step below supplies one more thing Start needs, so each failure is pinned to its own
    // log line. The refused Init(0) leaves the manager uninitialised.
    EXPECT_FALSE(m.Init(0));
    EXPECT_FALSE(m.Start());
    EXPECT_TRUE(logged_has("[VpnP2PTcpManager] start not init"));
    ASSERT_TRUE(m.Init(3));
    EXPECT_FALSE(m.Start());
    EXPECT_TRUE(logged_has("[VpnP2PTcpManager] start ip empty"));
    // Both addresses are set now, so the empty-ip check passes and the zero local port is what
    // stops Start. The public port is 1, and it stays so when Start succeeds below.
    m.SetLocalAddress("127.0.0.1", 0);
    m.SetPublicAddress("127.0.0.1", 1);
    EXPECT_FALSE(m.Start());
    EXPECT_TRUE(logged_has("[VpnP2PTcpManager] invalid listen port"));
    m.SetLocalAddress("127.0.0.1", port);
    EXPECT_TRUE(m.Start());
    EXPECT_TRUE(m.IsStarted());
    m.Stop();
    EXPECT_FALSE(m.IsStarted());
    // Stop also clears both addresses, so they have to be set again before another Start.
    EXPECT_TRUE(m.GetLocalIp().empty());
    EXPECT_TRUE(m.GetPublicIp().empty());
}
