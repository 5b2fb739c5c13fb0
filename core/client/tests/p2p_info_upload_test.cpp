// The P2P-information uploader against the provider peer: its upload reactor
// runs on a manual clock, the logged-in client gives the token and the
// upload address, and the peer records what arrives.
#include <gtest/gtest.h>

#include "core/client/tests/p2p_info_upload_fixture.h"

using namespace zv_test;

namespace {

// Feeds peer and server records to the uploader, moves the manual clock and compares the requests
// recorded by the peer with exact keys, values and counts. Peer events gather in a queue that
// leaves on the period in batches of at most sixteen, while server records go at once or wait in a
// slot for the next period. The peer keeps its requests for the whole test, so later counts
// include the earlier ones. Before time moves, an empty OnUpload lets work already queued on the
// reactor finish.
TEST_F(P2PInfoUploadTest, SeventeenEventsGoAsSixteenAndOneWithTheExactKeys)
{
    for (uint32_t m = 1; m <= 17; ++m) {
        auto r = PeerRecord(m);
        if (m == 1) r->targetos = "windows";
        uploader->PushP2PInfo(r);
        uploader->SetP2PResponse(m, 4, false, 0);
    }
    OnUpload([] {});
    Advance(VpnP2PInfoUpload::kPeriodMs);
    const std::vector<WebRequest> sent = Wait(kEvents, 2);
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[0].json().size(), 16u);
    ASSERT_EQ(sent[1].json().size(), 1u);
    // Targetid 17 alone in the second request shows that the batches keep the order of recording.
    EXPECT_EQ(sent[1].json()[0]["targetid"].asUInt(), 17u);
    for (const WebRequest& r : sent) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("Authorization"), "Bearer " + token);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
    const Json::Value first = sent[0].json()[0];
    const std::vector<std::string> keys = first.getMemberNames();
    // Compared as sets, so order does not matter but a missing or an additional key fails. The key
    // forwardtype is absent because this is a stun_p2p event.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()),
              (std::set<std::string>{"guid", "member", "memberid", "networkid", "target", "targetid", "os",
                                     "clientversion", "clienttype", "targetos", "p2p", "protocoltype", "nattype",
                                     "targetnattype", "serverip", "timestamp", "event", "forwardproto"}));
    EXPECT_EQ(first["guid"].asString(), "GUID-1");
    EXPECT_EQ(first["member"].asString(), "alice-vpn");
    EXPECT_EQ(first["memberid"].asUInt(), 1001u);
    EXPECT_EQ(first["networkid"].asUInt(), 5001u);
    EXPECT_EQ(first["target"].asString(), "peer-1");
    EXPECT_EQ(first["os"].asString(), "linux");
    EXPECT_EQ(first["clientversion"].asString(), "1.2.3");
    EXPECT_EQ(first["targetos"].asString(), "windows");
    EXPECT_FALSE(first["p2p"].asBool());
    EXPECT_EQ(first["protocoltype"].asString(), "ipv4");
    // The own type 2 comes from the static set in the fixture, the target's type 4 from the second
    // argument of SetP2PResponse.
    EXPECT_EQ(first["nattype"].asUInt(), 2u);
    EXPECT_EQ(first["targetnattype"].asUInt(), 4u);
    EXPECT_EQ(first["serverip"].asString(), "10.9.8.7");
    EXPECT_EQ(first["timestamp"].asUInt64(), 1700000001u);
    EXPECT_EQ(first["event"].asString(), "stun_p2p");
    EXPECT_EQ(first["forwardproto"].asString(), "udp");
    // Compact text, as the analytics endpoint reads it.
    EXPECT_EQ(sent[1].body.find('\n'), std::string::npos);

    // The queue was emptied: the next period sends nothing.
    Advance(VpnP2PInfoUpload::kPeriodMs);
    // The count is still the two requests from the first period, since Wait returns everything
    // received since the test began.
    EXPECT_EQ(Wait(kEvents, 2).size(), 2u);
}

// Each row drives one peer member's record; the events it must give, as
// "event p2p protocoltype nattype/targetnattype forwardproto [forwardtype]".
TEST_F(P2PInfoUploadTest, TheRecordingRulesGiveOneEventPerChange)
{
    using Op = std::function<void(uint32_t)>;
    VpnP2PInfoUpload& u = *uploader;
    // In the three response operations the third argument selects IPv6 and the fourth TCP: (m, 4,
    // true, 0) must read "ipv6 0/0 udp", so an IPv6 event carries no NAT types even though 4 was
    // passed.
    const Op response4 = [&](uint32_t m) { u.SetP2PResponse(m, 4, false, 0); };
    const Op response6 = [&](uint32_t m) { u.SetP2PResponse(m, 4, true, 0); };
    const Op response_tcp = [&](uint32_t m) { u.SetP2PResponse(m, 4, false, 1); };
    const Op connect = [&](uint32_t m) { u.SetP2PConnect(m, true, false, 4, 0); };
    const Op unconnect = [&](uint32_t m) { u.SetP2PConnect(m, false, false, 4, 0); };
    // The second value of VpnForwardInfo comes out as forwardtype and the third selects the
    // protocol: {true, 0, 0} ends in "udp 0" with p2p 1, {true, 2, 1} in "tcp 2" with p2p 0.
    const Op direct = [&](uint32_t m) { u.PushForwardInfo(m, VpnForwardInfo{true, 0, 0}); };
    const Op relay_tcp = [&](uint32_t m) { u.PushForwardInfo(m, VpnForwardInfo{true, 2, 1}); };
    const Op erase = [&](uint32_t m) { u.EraseP2PInfo(m, true); };
    struct Row {
        const char* name;
        std::vector<Op> ops;
        std::vector<std::string> events;
    };
    // In the first row four operations give only two events, one with p2p 0 and one with p2p 1, so
    // repeating a known state adds nothing. The second row gives none because a new record already
    // starts as not connected.
    const std::vector<Row> rows = {
        {"a response twice, then a connect, then a response", {response4, response4, connect, response4},
         {"stun_p2p 0 ipv4 2/4 udp", "stun_p2p 1 ipv4 2/4 udp"}},
        {"a connect equal to the current flag", {unconnect}, {}},
        {"a path change to direct P2P, then the same path", {direct, direct},
         {"check_tunnel_mode 1 ipv4 2/0 udp 0"}},
        {"a path through the relay over TCP", {relay_tcp}, {"check_tunnel_mode 0 ipv4 2/0 tcp 2"}},
        {"an IPv6 response", {response6}, {"stun_p2p 0 ipv6 0/0 udp"}},
        {"a TCP response", {response_tcp}, {"stun_p2p 0 ipv4 2/4 tcp"}},
        {"a record dropped before its response", {erase, response4}, {}},
    };
    // Each row has its own member number from 100 up, so the rows can share one upload and still
    // be told apart by targetid.
    for (uint32_t i = 0; i < rows.size(); ++i) {
        uploader->PushP2PInfo(PeerRecord(100 + i));
        for (const Op& op : rows[i].ops) op(100 + i);
    }
    // A member without a record gives nothing.
    response4(999);
    OnUpload([] {});
    Advance(VpnP2PInfoUpload::kPeriodMs);
    std::map<uint32_t, std::vector<std::string>> got;
    // The rows expect six events together, fewer than a batch of sixteen, so one request carries
    // them all.
    for (const Json::Value& e : Events(1)) {
        // The NAT types are numbers in the JSON; asString turns them into decimal text for the
        // row.
        std::string row = e["event"].asString() + " " + (e["p2p"].asBool() ? "1" : "0") + " " +
                          e["protocoltype"].asString() + " " + e["nattype"].asString() + "/" +
                          e["targetnattype"].asString() + " " + e["forwardproto"].asString();
        // Added only when the key is there, so a stun_p2p event that carried a forwardtype would
        // fail the comparison.
        if (e.isMember("forwardtype")) row += " " + e["forwardtype"].asString();
        got[e["targetid"].asUInt()].push_back(row);
    }
    // For a member without events, operator[] makes an empty list, which equals the empty list its
    // row expects.
    for (uint32_t i = 0; i < rows.size(); ++i) EXPECT_EQ(got[100 + i], rows[i].events) << rows[i].name;
    EXPECT_EQ(got.count(999), 0u);
}

// Member 1 has both a record and a response when Stop runs, and neither may appear after the
// restart. The single event at the end must belong to member 2, which was pushed after Run.
TEST_F(P2PInfoUploadTest, StopDropsTheRecordsAndRunStartsAgain)
{
    uploader->PushP2PInfo(PeerRecord(1));
    uploader->SetP2PResponse(1, 4, false, 0);
    OnUpload([&] { uploader->Stop(); });
    uploader->SetP2PResponse(1, 4, false, 0);  // the record went with Stop
    // A period passes while the uploader is stopped; an event sent in it would be counted by
    // Events below.
    Advance(VpnP2PInfoUpload::kPeriodMs);
    // Run refuses a null network core and can still be called again with a real one. The second
    // call needs no new Start.
    OnUpload([&] { EXPECT_FALSE(uploader->Run(nullptr)); });
    OnUpload([&] { EXPECT_TRUE(uploader->Run(&client->NetworkCore())); });
    uploader->PushP2PInfo(PeerRecord(2));
    uploader->SetP2PResponse(2, 4, false, 0);
    OnUpload([] {});
    Advance(VpnP2PInfoUpload::kPeriodMs);
    const std::vector<Json::Value> events = Events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["targetid"].asUInt(), 2u);
}

// A reason of 0 means the connection was ended on this side and the record is sent without waiting
// for a period. Any other reason used here puts the record into a slot, and a slot that is taken
// keeps its first record.
TEST_F(P2PInfoUploadTest, AServerRecordEndedHereGoesAtOnceAndTheFirstFailureOfASlotStays)
{
    uploader->UploadP2PServerInfo(ServerRecord("10.0.0.1:443", "tcp", 1, 0));
    std::vector<WebRequest> sent = Wait(kServers, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token);
    const Json::Value v = sent[0].json();
    // JsonCpp returns member names in sorted order, so the list can be compared as a vector.
    EXPECT_EQ(v.getMemberNames(), (std::vector<std::string>{"connect", "disconnect", "guid", "member", "networkid",
                                                           "protocol", "reason", "serverip", "servertype"}));
    EXPECT_EQ(v["member"].asString(), "alice-vpn");
    EXPECT_EQ(v["networkid"].asUInt(), 5001u);
    EXPECT_EQ(v["servertype"].asUInt(), 1u);
    EXPECT_EQ(v["connect"].asUInt64(), 1700000100u);
    EXPECT_EQ(v["disconnect"].asUInt64(), 1700000200u);

    // Both records are udp and share a slot although their server types are 0 and 1. The second
    // finds it taken, so only "first" with reason 5 is sent.
    uploader->UploadP2PServerInfo(ServerRecord("first", "udp", 0, 5));
    uploader->UploadP2PServerInfo(ServerRecord("second", "udp", 1, 6));
    OnUpload([] {});
    Advance(VpnP2PInfoUpload::kPeriodMs);
    sent = Wait(kServers, 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].json()["serverip"].asString(), "first");
    EXPECT_EQ(sent[1].json()["reason"].asUInt(), 5u);
}

// A record with a failure reason outlives periods in which no token can be had and is sent once
// there is one. A record ended here gets a single try and is not kept.
TEST_F(P2PInfoUploadTest, WithoutATokenServerRecordsWaitAndAreTriedEveryPeriod)
{
    client->no_token = true;
    uploader->UploadP2PServerInfo(ServerRecord("10.0.0.2", "tcp", 0, 3));
    uploader->UploadP2PServerInfo(ServerRecord("10.0.0.3", "tcp", 1, 0));  // ended here: dropped
    OnUpload([] {});
    // The periods pass one by one, so the waiting record is tried and must survive three times.
    for (int i = 0; i < 3; ++i) Advance(VpnP2PInfoUpload::kPeriodMs);
    // With n = 0 the wait for a count ends at once, leaving only the short pause in which an
    // unwanted request would arrive.
    EXPECT_EQ(Wait(kServers, 0).size(), 0u);
    client->no_token = false;
    Advance(VpnP2PInfoUpload::kPeriodMs);
    const std::vector<WebRequest> sent = Wait(kServers, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json()["serverip"].asString(), "10.0.0.2");
    // The slot is empty now.
    Advance(VpnP2PInfoUpload::kPeriodMs);
    EXPECT_EQ(Wait(kServers, 1).size(), 1u);
}

// The udp and the tcp record lie in separate slots, so both go out in the same period, both are
// refused and both must return to their slots.
TEST_F(P2PInfoUploadTest, EveryRefusedServerRecordIsSentAgain)
{
    // The peer still records the requests it answers with 500, which is why the refused pair
    // counts towards the later total of four.
    server->api().SetOverride("POST", kServers, 500, "{}");
    uploader->UploadP2PServerInfo(ServerRecord("udp-server", "udp", 0, 7));
    uploader->UploadP2PServerInfo(ServerRecord("relay", "tcp", 1, 8));
    OnUpload([] {});
    Advance(VpnP2PInfoUpload::kPeriodMs);
    ASSERT_EQ(Wait(kServers, 2).size(), 2u);
    // Both refusals must have been handled before the clock moves again, or a record might not be
    // back in its slot when the period ends.
    ASSERT_TRUE(WaitUntil([&] { return LogCount("[VpnP2PInfoUpload] _onReqUpload fail, retry") == 2; }))
        << LinesWith("_onReqUpload");
    server->api().ClearOverrides();
    Advance(VpnP2PInfoUpload::kPeriodMs);
    const std::vector<WebRequest> sent = Wait(kServers, 4);
    ASSERT_EQ(sent.size(), 4u);
    // Both failures are sent again (each in the order its answer came back).
    EXPECT_EQ((std::multiset<std::string>{sent[0].json()["serverip"].asString(),
                                          sent[1].json()["serverip"].asString()}),
              (std::multiset<std::string>{"udp-server", "relay"}));
    // Whole bodies are compared, so the second try must repeat the first unchanged. A multiset
    // leaves the order of the two open.
    EXPECT_EQ((std::multiset<std::string>{sent[2].body, sent[3].body}),
              (std::multiset<std::string>{sent[0].body, sent[1].body}));
    ASSERT_TRUE(WaitUntil([&] { return logged_has("[VpnP2PInfoUpload] _onReqUpload success"); }));
    // Accepted now: nothing more is sent.
    Advance(VpnP2PInfoUpload::kPeriodMs);
    EXPECT_EQ(Wait(kServers, 4).size(), 4u);
}

// With HTTPS switched off, neither the immediate server record nor the periodic peer event may
// leave, since both would carry the token in their Authorization header. The log may name the
// refused upload but must not contain the token.
TEST_F(P2PInfoUploadTest, TheTokenGoesOnlyToATrustedAddress)
{
    // The upload address in clear text.
    client->DomainPaths().SetUseHttps(false);
    uploader->UploadP2PServerInfo(ServerRecord("10.0.0.4", "tcp", 1, 0));
    uploader->PushP2PInfo(PeerRecord(1));
    uploader->SetP2PResponse(1, 4, false, 0);
    OnUpload([] {});
    Advance(VpnP2PInfoUpload::kPeriodMs);
    EXPECT_TRUE(logged_has("[VpnP2PInfoUpload] upload to "));
    EXPECT_FALSE(logged_has(token));
    EXPECT_EQ(Requests(kServers) + Requests(kEvents), 0u);
}

}  // namespace
