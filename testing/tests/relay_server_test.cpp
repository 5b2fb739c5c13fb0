// The test relay over real loopback TLS: join checks, member XML, routing of
// frames, forwards and echoes, fixture scripts, commands in process and on
// the control socket, and the record file.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/base64.h"
#include "base/json_util.h"
#include "core/network/tests/member_events.h"
#include "netbase/tests/temp_dir.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "netlibs/kwstream/zovo_msg_head.h"
#include "testing/relay/relay_client.h"
#include "testing/relay/relay_server.h"
#include "testing/tests/source_tree.h"
#include "testing/webapi/webapi_server.h"
#include "vpn/relay/relay_codec.h"
#include "vpn/relay/relay_text.h"

using namespace vpnmsg;
using zv_test::RelayClient;
using zv_test::RelayServer;

namespace {

// The tests rely on exact values here. Members 1001 and 1002 share network 5001, so each can be
// told of the other and reach it, while 1008 is alone on 6001. The "relay" objects script how the
// server treats one account, for example result 3 for 1005 or no answer for 1006. Changing an id,
// key or address means changing the expectations that repeat it.
const char* kFixture = R"({
  "accounts": [
    {"account": "alice", "hostid": 1001, "key": "a2V5LWFsaWNl",
     "session": {"ip": "10.26.0.2", "memo": "alice-mac", "vpnid": "alice-vpn", "mac": "MDI6MEE6MEI6MEM6MEQ6MEU="},
     "network": [{"networkid": 5001}],
     "bypass": [{"sn": "R1", "target": "192.168.50.0", "netmask": "255.255.255.0", "virtualip": "10.26.0.3"}]},
    {"account": "bob", "hostid": 1002, "key": "a2V5LWJvYg==",
     "session": {"ip": "10.26.0.3", "memo": "bob-mac", "mac": "MDI6MEE6MEI6MEM6MEQ6MEY="},
     "network": [{"networkid": 5001}]},
    {"account": "dave", "hostid": 1004, "session": {"ip": "10.26.0.5"}, "network": [{"networkid": 5001}],
     "relay": {"json_reply": true, "version": 7, "run_mode": {"mode": 2, "net": 1, "mask": 2, "gateway": 3,
               "ip_start": 4, "ip_end": 5, "dns1": 6, "dns2": 7, "lease": 8}}},
    {"account": "erin", "hostid": 1005, "session": {}, "network": [{"networkid": 5001}], "relay": {"join_result": 3}},
    {"account": "frank", "hostid": 1006, "session": {}, "network": [{"networkid": 5001}],
     "relay": {"silent": "after_upgrade"}},
    {"account": "gina", "hostid": 1007, "session": {}, "network": [{"networkid": 5001}],
     "relay": {"version": 2, "functions": 9,
               "tlv": [{"type": 1, "hex": "000000000000000000000000000000000000000000000000"},
                       {"type": 2, "hex": "0a1a00000000ffff0a1a00010a1a00020a1a00fe0808080808080404000e1000"}]}},
    {"account": "hank", "hostid": 1008, "session": {}, "network": [{"networkid": 6001}]}
  ]})";

// Rebuilds the key text an account holds in the fixture, so Key("alice") has to equal alice's
// "key" value or her joins are refused. Accounts such as hank list no key and still join with Key
// of their name.
std::string Key(const char* name) { return Base64Encode(std::string("key-") + name); }

// Gives each test its own relay, certificate authority and directory, so counters such as
// joins_refused start fresh and can be compared exactly. Tests join through JoinAs, read member
// lists with XmlOf and reach the control socket with Control.
class TestRelay : public ::testing::Test {
protected:
    // The assertions stop the setup at the first failure, and googletest then skips the test body,
    // so no test runs against a relay that did not start.
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(relay.LoadFixtureText(kFixture, error)) << error;
        // The certificate names both localhost and 127.0.0.1. Clients send localhost as the server
        // name and are handed this CA's certificate when they connect.
        leaf = ca.Issue("relay", "DNS:localhost,IP:127.0.0.1");
        RelayServer::Options o;
        o.cert_pem = leaf.CertPem();
        o.key_pem = zv_test::PrivateKeyPem(leaf.key.get());
        o.control_path = dir.File("relay.sock");
        o.record_path = dir.File("relay.jsonl");
        ASSERT_TRUE(relay.Start(o, error)) << error;
        // The options are local to this method, so the two paths are kept for Control and for the
        // test that reads the record file.
        control_path = o.control_path;
        record_path = o.record_path;
    }
    void TearDown() override { relay.Stop(); }

    // Connects, joins and reads the join reply.
    void JoinAs(RelayClient& c, uint32_t id, const std::string& key, JoinGroupReply& reply,
                uint32_t network = 5001, const std::string& sni = "localhost")
    {
        // The same name serves as the TLS server name and, with the port added, as the host text
        // of the upgrade request.
        ASSERT_TRUE(c.Connect(relay.port(), sni, ca.ca().CertPem()));
        ASSERT_TRUE(c.Join(sni + ":" + std::to_string(relay.port()), network, id, key));
        RelayClient::Message m;
        // Read takes the next message whatever its type, so this also checks that the join reply
        // comes before the member list. An account scripted to answer in JSON or not at all cannot
        // use this helper.
        ASSERT_TRUE(c.Read(m));
        ASSERT_EQ(m.type, kJoinGroupRes);
        // The result code is left to the caller, which lets the refusal tests use the same path as
        // the accepted joins.
        ASSERT_TRUE(DecodeJoinGroupReply(AsBytes(m.payload), reply));
    }

    // Waits for the next member update, passing over other message types. Updates queue up on the
    // connection, so a test that wants a later login or logout must first read the earlier list. A
    // failed read gives an empty string, which then fails the caller's search for its text.
    std::string XmlOf(RelayClient& c)
    {
        RelayClient::Message m;
        if (!c.ReadType(kUpdateMembers, m)) return "";
        return m.payload;
    }

    // Sends one command line over a new connection and returns the reply up to and including its
    // newline. It returns an empty string when the connection fails, and whatever had arrived when
    // the relay closes early or the timeout ends the read.
    std::string Control(const std::string& line)
    {
        int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un u{};
        u.sun_family = AF_UNIX;
        // The structure was zeroed and one byte is held back from the copy, so the path stays
        // terminated even if it is cut.
        std::strncpy(u.sun_path, control_path.c_str(), sizeof u.sun_path - 1);
        // Five seconds without data ends the read, so a relay that never answers fails the test
        // instead of hanging it.
        timeval tv{5, 0};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (::connect(s, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0) {
            ::close(s);
            return "";
        }
        std::string req = line + "\n";
        (void)!::write(s, req.data(), req.size());
        std::string out;
        char buf[4096];
        // A stream socket may deliver the reply in pieces, so reading goes on until the newline
        // that ends it.
        while (out.find('\n') == std::string::npos) {
            ssize_t n = ::read(s, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        ::close(s);
        return out;
    }

    // Members are destroyed in reverse order, so the relay goes before the certificate, the CA and
    // the directory that holds its socket and record file.
    netbase_test::TempDir dir;
    zvtest::TestCA ca;
    zvtest::KeyAndCert leaf;
    RelayServer relay;
    std::string control_path, record_path;
};

// Builds a frame with the destination in bytes 0 to 5, the source in bytes 6 to 11 and filler
// after that. The length must be at least 12, or the two copies would run past the string.
std::string Frame(const uint8_t dst[6], const uint8_t src[6], size_t len)
{
    std::string f(len, 'x');
    std::memcpy(f.data(), dst, 6);
    std::memcpy(f.data() + 6, src, 6);
    return f;
}

// These must match the addresses the relay derives from the fixture's "mac" values, because it
// routes frames by them. The first join test checks alice's in printed form, 02-0A-0E-0D-0C-0B.
const uint8_t kAliceMac[6] = {0x02, 0x0A, 0x0E, 0x0D, 0x0C, 0x0B};
const uint8_t kBobMac[6] = {0x02, 0x0A, 0x0F, 0x0D, 0x0C, 0x0B};

}  // namespace

// Follows one accepted join from both ends: first what the client receives, then what the relay
// recorded about the upgrade and the join request.
TEST_F(TestRelay, JoinWithTheFixtureKeyIsAnsweredAndTheJoinerGetsTheList)
{
    RelayClient alice;
    JoinGroupReply r;
    JoinAs(alice, 1001, Key("alice"), r);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.member_id, 1001u);
    // Alice's fixture entry scripts no version, so this is the value the relay uses by default.
    EXPECT_EQ(r.version, 1u);
    // The address is held in network byte order, so its first byte in memory is the first part of
    // the dotted form, 127 for a loopback client.
    const uint8_t* ip = reinterpret_cast<const uint8_t*>(&r.public_ip);
    EXPECT_EQ(ip[0], 127);
    std::string xml = XmlOf(alice);
    // The list is marked as a full reset and includes the joiner herself, who is the first member
    // in it.
    EXPECT_NE(xml.find("<members reset=\"1\"><member id=\"1001\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<macaddr>02-0A-0E-0D-0C-0B</macaddr>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<ip>10.26.0.2</ip>"), std::string::npos);
    EXPECT_EQ(relay.ServerNames(), std::vector<std::string>{"localhost"});
    // Waiting for the join record keeps the loop below from depending on how soon the relay
    // records a message after answering it. Message records carry their type as hex text, while
    // the upgrade is recorded under a word.
    ASSERT_TRUE(relay.WaitForRecord([](const zv_test::RelayRecord& rec) { return rec.type == "0x80005"; }, 5000));
    bool saw_upgrade = false, saw_join = false;
    for (const auto& rec : relay.Records()) {
        if (rec.type == "upgrade") {
            saw_upgrade = true;
            EXPECT_EQ(rec.fields["request"].asString(), "POST multiplex KWREMT/1.0");
            EXPECT_EQ(rec.fields["user_agent"].asString(), "ZudadizuDid/6.15.2 (mac; x64; local)");
            EXPECT_EQ(rec.fields["host"].asString(), "localhost:" + std::to_string(relay.port()));
        }
        if (rec.type == "0x80005") {
            saw_join = true;
            // The record says whether the credential matched and does not need to hold the key for
            // that.
            EXPECT_TRUE(rec.fields["credential_ok"].asBool());
            EXPECT_EQ(rec.fields["network_id"].asUInt(), 5001u);
            EXPECT_EQ(rec.fields["platform"].asUInt(), 5u);
        }
    }
    EXPECT_TRUE(saw_upgrade);
    EXPECT_TRUE(saw_join);
}

// Runs each case on its own connection. A wrong key, an unknown id and a foreign network all give
// the same result 1, so the reply does not tell them apart, while a scripted refusal keeps its own
// number.
TEST_F(TestRelay, RefusalsAnswerResultOne)
{
    struct Case {
        const char* name;
        uint32_t id;
        std::string key;
        uint32_t network;
        uint32_t want;
    } cases[] = {
        {"wrong key", 1001, Key("mallory"), 5001, 1},
        {"unknown member", 4242, Key("alice"), 5001, 1},
        {"not in the network", 1008, Key("hank"), 5001, 1},
        {"scripted result", 1005, Key("erin"), 5001, 3},
        {"own network", 1008, Key("hank"), 6001, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RelayClient cl;
        JoinGroupReply r;
        JoinAs(cl, c.id, c.key, r, c.network);
        EXPECT_EQ(r.result, c.want);
        if (c.want) {
            // A refused join must not hand out a member id, even when the request named an
            // existing account.
            EXPECT_EQ(r.member_id, 0u);
        }
    }
    // Four of the five cases are refused, and the scripted result 3 counts as a refusal too.
    // Adding a case that is refused means raising this number.
    EXPECT_EQ(relay.stats().joins_refused, 4u);
}

TEST_F(TestRelay, TwoMembersExchangeFramesByMacAndBroadcast)
{
    RelayClient alice, bob;
    JoinGroupReply r;
    JoinAs(alice, 1001, Key("alice"), r);
    // Alice's own list is read away here, so that her next XmlOf returns the update about bob and
    // not this one.
    XmlOf(alice);
    JoinAs(bob, 1002, Key("bob"), r);
    std::string list = XmlOf(bob);
    EXPECT_NE(list.find("id=\"1001\""), std::string::npos);
    EXPECT_NE(list.find("id=\"1002\""), std::string::npos);
    // Members already present get a single login entry for the newcomer, whereas bob received the
    // whole list.
    std::string login = XmlOf(alice);
    EXPECT_NE(login.find("<member id=\"1002\" op=\"login\">"), std::string::npos) << login;

    std::string to_bob = Frame(kBobMac, kAliceMac, 1300);
    ASSERT_TRUE(alice.SendMessage(kEthernetFrame, to_bob));
    RelayClient::Message m;
    ASSERT_TRUE(bob.ReadType(kEthernetFrame, m));
    EXPECT_EQ(m.payload, to_bob);

    const uint8_t bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::string arp = Frame(bcast, kBobMac, 60);
    ASSERT_TRUE(bob.SendMessage(kEthernetFrame, arp));
    ASSERT_TRUE(alice.ReadType(kEthernetFrame, m));
    EXPECT_EQ(m.payload, arp);

    // No member has this address. The relay gives the sender no error, so the drop has to be shown
    // indirectly: the 101-byte frame sent next on the same connection must be the first one bob
    // sees, not the 100-byte one.
    const uint8_t nobody[6] = {0x02, 1, 2, 3, 4, 5};
    ASSERT_TRUE(alice.SendMessage(kEthernetFrame, Frame(nobody, kAliceMac, 100)));
    ASSERT_TRUE(alice.SendMessage(kEthernetFrame, Frame(kBobMac, kAliceMac, 101)));
    ASSERT_TRUE(bob.ReadType(kEthernetFrame, m));
    EXPECT_EQ(m.payload.size(), 101u);  // the unknown destination was dropped
    EXPECT_GE(relay.stats().frames_dropped, 1u);

    // Closing the connection is all bob does to leave. The relay notices it and tells alice, with
    // status 0 in the logout entry.
    bob.Close();
    std::string logout = XmlOf(alice);
    EXPECT_NE(logout.find("<member id=\"1002\" op=\"logout\">"), std::string::npos) << logout;
    EXPECT_NE(logout.find("<status>0</status>"), std::string::npos);
}

// Separates two things the relay keeps for frames: detailed records, which stop after a limit for
// a member, and counters, which go on.
TEST_F(TestRelay, AMemberAtFullSpeedHasItsFirstFramesRecordedAndTheRestCounted)
{
    RelayClient alice, bob;
    JoinGroupReply r;
    JoinAs(alice, 1001, Key("alice"), r);
    JoinAs(bob, 1002, Key("bob"), r);
    std::string burst;
    // Each frame has its own length, 100 bytes for the first up to 199 for the last, so a lost or
    // reordered frame shows up as a wrong size.
    for (int i = 0; i < 100; ++i) burst += FrameMessage(kEthernetFrame, Frame(kBobMac, kAliceMac, 100 + i));
    // The whole burst goes out in one send, so the relay has to split many messages out of the
    // data it reads.
    ASSERT_TRUE(alice.SendRaw(burst));
    RelayClient::Message m;
    for (int i = 0; i < 100; ++i) {
        // Bob has not read his member list yet, so ReadType must pass over it to reach the frames.
        ASSERT_TRUE(bob.ReadType(kEthernetFrame, m));
        EXPECT_EQ(m.payload.size(), 100u + i);
    }
    size_t recorded = 0;
    for (const zv_test::RelayRecord& rec : relay.Records())
        if (rec.type == "0x80007" && rec.member == 1001) ++recorded;
    // 100 frames were sent and all reached bob, yet only the first 64 have records, so the limit
    // affects recording and not forwarding.
    EXPECT_EQ(recorded, 64u);
    EXPECT_GE(relay.stats().frames_forwarded, 100u);
    // The members command counts every frame each member sent.
    Json::Value cmd(Json::objectValue);
    cmd["cmd"] = "members";
    const Json::Value members = relay.Command(cmd)["members"];
    std::map<uint32_t, uint64_t> frames_in;
    for (const Json::Value& m : members) frames_in[m["id"].asUInt()] = m["frames_in"].asUInt64();
    // The count is of frames sent and ignores the recording limit: alice has 100 and bob, who only
    // received, has 0.
    EXPECT_EQ(frames_in, (std::map<uint32_t, uint64_t>{{1001, 100}, {1002, 0}}));
}

// EncodeForward takes the sender and then the destination. A message addressed to its own sender
// comes back to it, one for another member goes there, and the payload must arrive unchanged in
// both cases.
TEST_F(TestRelay, EchoForwardAndFrameThroughTheRelayReachTheirDestination)
{
    RelayClient alice, bob;
    JoinGroupReply r;
    JoinAs(alice, 1001, Key("alice"), r);
    JoinAs(bob, 1002, Key("bob"), r);
    uint8_t tick[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::string echo = EncodeForward(1001, 1001, kInnerEchoReply, AsBytes(tick, 8));
    ASSERT_TRUE(alice.SendMessage(kForward, echo));
    RelayClient::Message m;
    ASSERT_TRUE(alice.ReadType(kForward, m));
    EXPECT_EQ(m.payload, echo);

    std::string ping = EncodeForward(1001, 1002, kInnerMbrPing, AsBytes(std::string(12, 'p')));
    ASSERT_TRUE(alice.SendMessage(kForward, ping));
    ASSERT_TRUE(bob.ReadType(kForward, m));
    EXPECT_EQ(m.payload, ping);

    // The extended forward is routed by its destination in the same way, here from bob to alice.
    std::string ex = EncodeForwardEx(1002, 1001, 0, AsBytes(std::string(70, 'e')));
    ASSERT_TRUE(bob.SendMessage(kForwardEx, ex));
    ASSERT_TRUE(alice.ReadType(kForwardEx, m));
    EXPECT_EQ(m.payload, ex);

    // A member speaks only for itself: a forged sender is not relayed.
    ASSERT_TRUE(bob.SendMessage(kForward, EncodeForward(1001, 1001, kInnerEchoReply, AsBytes(tick, 8))));
    ASSERT_TRUE(bob.SendMessage(kForward, EncodeForward(1002, 1002, kInnerEchoReply, AsBytes(tick, 8))));
    ASSERT_TRUE(bob.ReadType(kForward, m));
    ForwardMessage f;
    ASSERT_EQ(DecodeForward(AsBytes(m.payload), f), ForwardCheck::kOk);
    // The sender in the returned message confirms that bob got back the echo he sent under his own
    // id.
    EXPECT_EQ(f.sender, 1002u);
}

// Each account here behaves as its "relay" object in the fixture says, so the expected numbers are
// the ones written there.
TEST_F(TestRelay, ScriptsGiveJsonRepliesTlvsAndSilence)
{
    RelayClient dave;
    // JoinAs expects the binary reply as the first message. Dave's account is scripted to answer
    // in JSON inside a common message, so this join is done by hand.
    ASSERT_TRUE(dave.Connect(relay.port(), "localhost", ca.ca().CertPem()));
    ASSERT_TRUE(dave.Join("h", 5001, 1004, Key("dave")));
    RelayClient::Message m;
    ASSERT_TRUE(dave.Read(m));
    ASSERT_EQ(m.type, kCommonMessage);
    VPNMSG_COMMON_MSG_STYLE style{};
    std::string text;
    ASSERT_TRUE(parse_common_msg(AsBytes(m.payload), style, text));
    Json::Value doc;
    ASSERT_TRUE(ZvParseJson(text, doc));
    EXPECT_EQ(doc["type"].asString(), "session");
    EXPECT_EQ(doc["sub_type"].asString(), "join_group_response");
    EXPECT_EQ(doc["content"]["host_id"].asUInt(), 1004u);
    // The fixture gives dave version 7 and, inside run_mode, lease 8; both must come through into
    // the JSON.
    EXPECT_EQ(doc["content"]["version"].asUInt(), 7u);
    EXPECT_EQ(doc["content"]["run_mode"]["lease"].asUInt(), 8u);

    RelayClient gina;
    JoinGroupReply r;
    JoinAs(gina, 1007, Key("gina"), r);
    EXPECT_EQ(r.vnc_mode, 2u);
    EXPECT_EQ(r.version, 2u);
    EXPECT_EQ(r.functions, 9u);
    // The hex of the fixture's type 2 entry starts with 0a, and that byte must be the first one of
    // run_mode.
    EXPECT_EQ(r.run_mode[0], 0x0a);

    RelayClient frank;
    ASSERT_TRUE(frank.Connect(relay.port(), "localhost", ca.ca().CertPem()));
    ASSERT_TRUE(frank.Join("h", 5001, 1006, Key("frank")));
    // Join succeeds once the request is sent, so the silence shows only here, when no message
    // arrives within the wait.
    EXPECT_FALSE(frank.Read(m, 300));
}

// Command takes the same JSON that the control socket accepts and returns the reply as a value.
// The steps share one connection and depend on their order, since alice is silenced first and
// dropped last.
TEST_F(TestRelay, CommandsInProcessInjectRefuseSilenceAndDrop)
{
    RelayClient alice;
    JoinGroupReply r;
    JoinAs(alice, 1001, Key("alice"), r);
    // The list must be read away, because the silence check further down expects that nothing at
    // all is waiting for alice.
    XmlOf(alice);
    Json::Value cmd;
    cmd["cmd"] = "inject";
    cmd["member"] = 1001;
    // The type may be given as hex text, as here, or as a plain number, as the control socket test
    // does.
    cmd["type"] = "0x8012C";
    cmd["prompt"]["type"] = 2;
    cmd["prompt"]["title"] = "Notice";
    cmd["prompt"]["message"] = "maintenance tonight";
    EXPECT_TRUE(relay.Command(cmd)["ok"].asBool());
    RelayClient::Message m;
    ASSERT_TRUE(alice.ReadType(kPromptMessage, m));
    VPNMSG_PROMPT_STRUCT p;
    ASSERT_TRUE(parse_prompt_msg(AsBytes(m.payload), p));
    EXPECT_EQ(p.message, "maintenance tonight");

    Json::Value silence;
    silence["cmd"] = "silence";
    silence["member"] = 1001;
    EXPECT_TRUE(relay.Command(silence)["ok"].asBool());
    uint8_t tick[8] = {};
    ASSERT_TRUE(alice.SendMessage(kForward, EncodeForward(1001, 1001, kInnerEchoReply, AsBytes(tick, 8))));
    // An echo to herself would normally come straight back. No reply now shows that the silence
    // command took effect while the connection stayed open.
    EXPECT_FALSE(alice.Read(m, 300));

    Json::Value refuse;
    refuse["cmd"] = "refuse_next_join";
    refuse["result"] = 4;
    EXPECT_TRUE(relay.Command(refuse)["ok"].asBool());
    RelayClient bob;
    // Bob's id, key and network are all valid, so result 4 can come only from the command before.
    JoinAs(bob, 1002, Key("bob"), r);
    EXPECT_EQ(r.result, 4u);

    Json::Value drop;
    drop["cmd"] = "drop";
    drop["member"] = 1001;
    EXPECT_TRUE(relay.Command(drop)["ok"].asBool());
    EXPECT_TRUE(alice.WaitClosed());
    // The same command fails the second time because member 1001 is no longer connected.
    EXPECT_FALSE(relay.Command(drop)["ok"].asBool());
    Json::Value unknown;
    unknown["cmd"] = "reboot";
    EXPECT_FALSE(relay.Command(unknown)["ok"].asBool());
}

// Checks the line protocol from outside the process interface: one JSON line in, one JSON line
// out, with effects that reach a joined client.
TEST_F(TestRelay, ControlSocketTakesJsonLines)
{
    RelayClient alice;
    JoinGroupReply r;
    JoinAs(alice, 1001, Key("alice"), r);
    Json::Value reply;
    ASSERT_TRUE(ZvParseJson(Control(R"({"cmd": "members"})"), reply));
    ASSERT_EQ(reply["members"].size(), 1u);
    EXPECT_EQ(reply["members"][0]["id"].asUInt(), 1001u);
    EXPECT_EQ(reply["members"][0]["sni"].asString(), "localhost");
    // The number 524288 is 0x80000, the type the client waits for below. The "text" value becomes
    // the payload as it stands.
    ASSERT_TRUE(ZvParseJson(Control(R"({"cmd": "inject", "member": 1001, "type": 524288, "text": "hi"})"), reply));
    EXPECT_TRUE(reply["ok"].asBool());
    RelayClient::Message m;
    ASSERT_TRUE(alice.ReadType(0x80000, m));
    EXPECT_EQ(m.payload, "hi");
    // Input that does not parse still gets a JSON reply with ok false, so a caller can rely on
    // reading one line back.
    ASSERT_TRUE(ZvParseJson(Control("not json"), reply));
    EXPECT_FALSE(reply["ok"].asBool());
}

TEST_F(TestRelay, OverlongUpgradeTextAndBrokenFramingCloseTheConnection)
{
    RelayClient c;
    ASSERT_TRUE(c.Connect(relay.port(), "localhost", ca.ca().CertPem()));
    // The request has no blank line to end it, so the relay would wait for more text. It must give
    // up on the length instead of buffering without end.
    ASSERT_TRUE(c.SendRaw("POST multiplex KWREMT/1.0\r\nHost: " + std::string(5000, 'h')));
    EXPECT_TRUE(c.WaitClosed());
    RelayClient d;
    ASSERT_TRUE(d.Connect(relay.port(), "localhost", ca.ca().CertPem()));
    std::string bad(20, '\0');
    _ZOVO_MSG_HEAD::Write(bad.data(), kJoinGroupReq, 10);  // length below the header
    // The upgrade is complete and the broken message follows in the same send, so the relay has to
    // reject bytes it received along with a valid request.
    ASSERT_TRUE(d.SendRaw("POST multiplex KWREMT/1.0\r\nHost: h\r\n\r\n" + bad));
    EXPECT_TRUE(d.WaitClosed());
}

TEST_F(TestRelay, RecordFileHoldsOneJsonLinePerMessageWithoutCredentials)
{
    RelayClient alice;
    JoinGroupReply r;
    JoinAs(alice, 1001, Key("alice"), r);
    ASSERT_TRUE(alice.SendMessage(kNatReport, EncodeNatReport(1001, 3)));
    // The file is read while the relay still runs. Waiting for the NAT report, the last message
    // sent, means the earlier lines should be there too.
    ASSERT_TRUE(relay.WaitForRecord([](const zv_test::RelayRecord& rec) { return rec.type == "0x80117"; }, 5000));
    std::ifstream in(record_path);
    std::string line, all;
    int lines = 0;
    bool nat = false;
    while (std::getline(in, line)) {
        Json::Value v;
        ASSERT_TRUE(ZvParseJson(line, v)) << line;
        ++lines;
        // The lines are joined so that one search at the end covers the whole file.
        all += line;
        if (v["type"].asString() == "0x80117") {
            nat = true;
            EXPECT_EQ(v["member"].asUInt(), 1001u);
            EXPECT_EQ(v["fields"]["nat"].asUInt(), 3u);
        }
    }
    EXPECT_GE(lines, 4);  // connect, upgrade, join, NAT report
    EXPECT_TRUE(nat);
    // This is alice's key from the fixture, which she sent when joining, so it must not turn up in
    // the connect, upgrade or join lines.
    EXPECT_EQ(all.find("a2V5LWFsaWNl"), std::string::npos);
}

// The route starts as a "bypass" entry in the account's fixture, is sent as an update message and
// is read back with the decoder. The fixture's "virtualip" comes out as the route's gateway.
TEST_F(TestRelay, BypassCommandSendsTheAccountsFixtureRoutes)
{
    RelayClient alice;
    JoinGroupReply r;
    JoinAs(alice, 1001, Key("alice"), r);
    Json::Value reply;
    ASSERT_TRUE(ZvParseJson(Control(R"({"cmd": "bypass", "member": 1001})"), reply));
    EXPECT_TRUE(reply["ok"].asBool());
    RelayClient::Message m;
    ASSERT_TRUE(alice.ReadType(kUpdateBypass, m));
    int oper = 0;
    std::vector<BYPASS_ROUTE> routes;
    ASSERT_EQ(vpnmsg::DecodeBypassMessage(m.payload, oper, routes), vpnmsg::BypassParse::kOk);
    EXPECT_EQ(oper, 1);
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].target, "192.168.50.0");
    EXPECT_EQ(routes[0].netmask, "255.255.255.0");
    EXPECT_EQ(routes[0].gateway, "10.26.0.3");

    // Bob's account has none; a member that is not joined has none either.
    RelayClient bob;
    JoinAs(bob, 1002, Key("bob"), r);
    ASSERT_TRUE(ZvParseJson(Control(R"({"cmd": "bypass", "member": 1002})"), reply));
    EXPECT_FALSE(reply["ok"].asBool());
    // Member 1004 exists in the fixture but has no connection in this test, so the command has
    // nobody to send to.
    ASSERT_TRUE(ZvParseJson(Control(R"({"cmd": "bypass", "member": 1004})"), reply));
    EXPECT_FALSE(reply["ok"].asBool());
}

// A network with groups in the fixture: the joiner's list carries them in
// the daemon's format and each member its group, as the daemon reads them;
// a network without stays a flat list.
// A relay of its own over a fixture text, on loopback with a test CA's certificate.
struct FixtureRelay {
    netbase_test::TempDir dir;
    zvtest::TestCA ca;
    // This initializer uses ca, so ca has to stay declared above leaf.
    zvtest::KeyAndCert leaf = ca.Issue("relay", "DNS:localhost,IP:127.0.0.1");
    RelayServer relay;
    // Returns nothing because the fatal assertions need a void function. They end only this
    // method, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void Start(const char* fixture)
    {
        std::string error;
        ASSERT_TRUE(relay.LoadFixtureText(fixture, error)) << error;
        RelayServer::Options o;
        o.cert_pem = leaf.CertPem();
        o.key_pem = zv_test::PrivateKeyPem(leaf.key.get());
        ASSERT_TRUE(relay.Start(o, error)) << error;
    }
};

// Follows the groups from the fixture text through the relay's XML into the member manager, then
// checks that a network without groups gets the plain list.
TEST(TestRelayGroups, AGroupedNetworksListCarriesItsGroupsAndEachMembersGroup)
{
    // Groups are keyed by network id. The "junk" key and the plain string for 6001 are there to
    // show that loading tolerates entries of the wrong shape, and "Sales & Ops" needs escaping in
    // XML.
    const char* fixture = R"({
      "net_groups": {"5001": [{"id": 0, "parent": 0, "name": "alice-net"}, {"id": 5, "parent": 0, "name": "Sales & Ops"}],
                     "junk": [{"id": 9}], "6001": "none"},
      "accounts": [
        {"account": "alice", "hostid": 1001, "key": "a2V5LWFsaWNl", "session": {"ip": "10.26.0.2"},
         "network": [{"networkid": 5001}], "relay": {"net_group_id": 0}},
        {"account": "bob", "hostid": 1002, "key": "a2V5LWJvYg==", "session": {"ip": "10.26.0.3"},
         "network": [{"networkid": 5001}], "relay": {"net_group_id": 5}},
        {"account": "hank", "hostid": 1008, "session": {"ip": "10.26.0.9"}, "network": [{"networkid": 6001}]}
      ]})";
    FixtureRelay fr;
    ASSERT_NO_FATAL_FAILURE(fr.Start(fixture));
    RelayServer& relay = fr.relay;
    zvtest::TestCA& ca = fr.ca;
    // Uses ReadType for the reply and leaves the member list unread, so each client can check its
    // own list afterwards.
    const auto join = [&](RelayClient& c, uint32_t id, const char* name, uint32_t network) {
        const std::string sni = "localhost";
        ASSERT_TRUE(c.Connect(relay.port(), sni, ca.ca().CertPem()));
        ASSERT_TRUE(c.Join(sni + ":" + std::to_string(relay.port()), network, id, Key(name)));
        RelayClient::Message m;
        ASSERT_TRUE(c.ReadType(kJoinGroupRes, m));
    };
    RelayClient bob, alice, hank;
    // Bob joins first, so alice's list already holds both members and bob is told of her arrival.
    join(bob, 1002, "bob", 5001);
    join(alice, 1001, "alice", 5001);
    RelayClient::Message m;
    ASSERT_TRUE(alice.ReadType(kUpdateMembers, m));
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // payload begins with this text. The groups must come before the members.
    EXPECT_EQ(m.payload.rfind("<vpn><vgrps reset=\"1\"><vgrp id=\"0\" parent=\"0\" name=\"alice-net\"/>"
                              "<vgrp id=\"5\" parent=\"0\" name=\"Sales &amp; Ops\"/></vgrps><members reset=\"1\">",
                              0),
              0u)
        << m.payload;

    // What the daemon makes of it.
    RecordingMemberListener events;
    VpnMemberMgr mgr(&events);
    int members_reset = 0, groups_reset = 0;
    ASSERT_TRUE(ApplyMemberXml(mgr, m.payload, &members_reset, &groups_reset));
    EXPECT_EQ(groups_reset, 1);
    std::vector<VpnNetGroup> groups;
    mgr.GetNetGroupList(groups);
    ASSERT_EQ(groups.size(), 2u);
    std::map<uint32_t, std::string> names;
    // Name and parent id are joined into one string, so a single comparison checks both. A missing
    // group would read as an empty string and fail.
    for (const VpnNetGroup& g : groups) names[g.id] = g.name + "@" + std::to_string(g.pid);
    EXPECT_EQ(names[0], "alice-net@0");
    EXPECT_EQ(names[5], "Sales & Ops@0");
    std::list<MyVPNGrpMbr> members;
    mgr.GetMbrs(members);
    std::map<uint32_t, int32_t> groupOf;
    for (const MyVPNGrpMbr& mbr : members) {
        groupOf[mbr.id] = mbr.vgrpid;
        EXPECT_EQ(mbr.dev_type, "1") << "a client member, shown with the client's icon";
    }
    // Alice is in group 0 and bob in group 5, as their "net_group_id" values say.
    EXPECT_EQ(groupOf, (std::map<uint32_t, int32_t>{{1001, 0}, {1002, 5}}));

    // The others hear of alice with her group; another network stays flat.
    ASSERT_TRUE(bob.ReadType(kUpdateMembers, m));
    // The first update bob reads is his own list from joining; the second is the one about alice.
    ASSERT_TRUE(bob.ReadType(kUpdateMembers, m));
    // Group 0 is written out and not left off as a default.
    EXPECT_NE(m.payload.find("<vgrpid>0</vgrpid>"), std::string::npos) << m.payload;
    join(hank, 1008, "hank", 6001);
    ASSERT_TRUE(hank.ReadType(kUpdateMembers, m));
    // With no usable groups for 6001, the payload starts directly with the members and has no vpn
    // element around them.
    EXPECT_EQ(m.payload.rfind("<members reset=\"1\"><member id=\"1008\">", 0), 0u) << m.payload;
    EXPECT_EQ(m.payload.find("vgrp"), std::string::npos);
    relay.Stop();
}

TEST(TestRelayListen, ListensOnTheGivenAddressOnlyAndNamesIt)
{
    zvtest::TestCA ca;
    zvtest::KeyAndCert leaf = ca.Issue("relay.test", "DNS:relay.test");
    RelayServer relay;
    std::string error;
    ASSERT_TRUE(relay.LoadFixture(zvtest::WebApiFixturePath(), error))
        << error;
    RelayServer::Options o;
    o.cert_pem = leaf.CertPem();
    o.key_pem = zv_test::PrivateKeyPem(leaf.key.get());
    // A second loopback address separates listening on one address from listening on all of them,
    // which the client below could still reach.
    o.address = "127.0.0.2";
    ASSERT_TRUE(relay.Start(o, error)) << error;
    EXPECT_EQ(relay.authority(), "127.0.0.2:" + std::to_string(relay.port()));
    RelayClient on_other_address;
    // The client is given only a port and a server name. It has to fail because nothing listens on
    // this port at the address it uses.
    EXPECT_FALSE(on_other_address.Connect(relay.port(), "relay.test", ca.ca().CertPem()));
    relay.Stop();

    // The same options are used again after Stop, with only the address changed. The error must
    // quote the bad address so that the cause is plain.
    o.address = "not an address";
    EXPECT_FALSE(relay.Start(o, error));
    EXPECT_NE(error.find("not an address"), std::string::npos) << error;
}

namespace {

// A devops account may join the network of a devops member that is an
// account here (the web API names it while a channel is open), nothing else.
TEST(TestRelayDevops, ADevopsAccountMayJoinItsMembersNetworksOnly)
{
    // Ursa has no networks of her own, but her scripted member list names "bob-vpn", which is the
    // vpnid of bob's session. "ZV0001" belongs to no account here and "junk" is not an object, so
    // both must be passed over.
    const char* fixture = R"({
      "accounts": [
        {"account": "bob", "hostid": 1002, "key": "a2V5LWJvYg==", "session": {"ip": "10.26.0.3", "vpnid": "bob-vpn"},
         "network": [{"networkid": 5001}]},
        {"account": "hank", "hostid": 1008, "session": {"ip": "10.26.0.9", "vpnid": "hank-vpn"},
         "network": [{"networkid": 6001}]},
        {"account": "ursa", "hostid": 1011, "session": {"ip": "10.26.0.12", "vpnid": "ursa-vpn"}, "network": [],
         "client_api": {"GET /v1/user-service/devops-license/get-members": {"list": [
           {"member": "bob-vpn", "member_type_id": 1}, {"member": "ZV0001", "member_type_id": 0}, "junk"]}}},
        {"account": "ivy", "hostid": 1010, "session": {"ip": "10.26.0.10"}, "network": []}
      ]})";
    FixtureRelay fr;
    ASSERT_NO_FATAL_FAILURE(fr.Start(fixture));
    RelayServer& relay = fr.relay;
    zvtest::TestCA& ca = fr.ca;
    // Ursa reaches 5001 because bob is on her list and in that network. She is refused 6001
    // because hank is not on her list, and ivy is refused 5001 because she has no member list at
    // all.
    struct Case {
        const char* what;
        uint32_t id;
        const char* name;
        uint32_t network;
        uint32_t want;
    } cases[] = {
        {"ursa into bob's network", 1011, "ursa", 5001, 0},
        {"ursa into a network of no member of hers", 1011, "ursa", 6001, 1},
        {"ivy, no devops plan, into bob's network", 1010, "ivy", 5001, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RelayClient cl;
        ASSERT_TRUE(cl.Connect(relay.port(), "localhost", ca.ca().CertPem()));
        ASSERT_TRUE(cl.Join("localhost:" + std::to_string(relay.port()), c.network, c.id, Key(c.name)));
        RelayClient::Message m;
        ASSERT_TRUE(cl.ReadType(kJoinGroupRes, m));
        JoinGroupReply r;
        ASSERT_TRUE(DecodeJoinGroupReply(AsBytes(m.payload), r));
        EXPECT_EQ(r.result, c.want);
    }
    relay.Stop();
}

}  // namespace
