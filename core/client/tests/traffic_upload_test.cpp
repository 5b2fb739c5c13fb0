// The traffic uploader against the provider peer: the configuration comes
// from the peer's web API (answers replaced per test), the figures from a
// scripted network source, its upload reactor runs on a manual clock, and
// the peer records what arrives.
#include <gtest/gtest.h>

#include "core/client/tests/traffic_upload_fixture.h"

using namespace zv_test;

namespace {

TEST_F(TrafficUploadTest, EveryConfigurationKeyIsReadAndTheMemberListsGrowAsAUnion)
{
    Applied = [&] { return uploader->GetSettings().quality_switch; };
    StartWith(R"({"switch":true,"frequency":120,"threshold":5000,"quality_switch":true,"quality_frequency":90,
                 "member_traffic":{"switch":"listed","frequency":300,"threshold":7,"members":["SN-A","SN-B",5]},
                 "member_connectivity":{"switch":"all","frequency":200,"members":["SN-C"]}})");
    VpnTrafficUpload::Settings s = uploader->GetSettings();
    EXPECT_FALSE(s.traffic_off);
    EXPECT_EQ(s.traffic_frequency, 120u);
    EXPECT_EQ(s.traffic_threshold, 5000u);
    EXPECT_EQ(s.quality_frequency, 90u);
    EXPECT_EQ(s.member_mode, VpnTrafficUpload::kModeListed);
    EXPECT_EQ(s.member_frequency, 300u);
    EXPECT_EQ(s.member_threshold, 7u);
    EXPECT_EQ(s.member_list, (std::set<std::string>{"SN-A", "SN-B"}));
    EXPECT_EQ(s.connect_mode, VpnTrafficUpload::kModeAll);
    EXPECT_EQ(s.connect_frequency, 200u);
    EXPECT_EQ(s.connect_list, (std::set<std::string>{"SN-C"}));

    // The next session's answer: a missing period keeps its value, 0 becomes
    // the shortest period, an absent object leaves its settings.
    OnUpload([&] { uploader->Stop(); });
    Applied = [&] { return uploader->GetSettings().member_mode == VpnTrafficUpload::kModeNone; };
    StartWith(R"({"frequency":0,"member_traffic":{"switch":"none","members":["SN-D","SN-A"]}})");
    s = uploader->GetSettings();
    EXPECT_TRUE(s.traffic_off);
    EXPECT_EQ(s.traffic_frequency, VpnTrafficUpload::kMinFrequency);
    EXPECT_EQ(s.traffic_threshold, 0u);
    EXPECT_FALSE(s.quality_switch);
    EXPECT_EQ(s.quality_frequency, 90u);
    EXPECT_EQ(s.member_frequency, 300u);
    EXPECT_EQ(s.member_list, (std::set<std::string>{"SN-A", "SN-B", "SN-D"}));
    EXPECT_EQ(s.connect_mode, VpnTrafficUpload::kModeAll);
    EXPECT_EQ(s.connect_list, (std::set<std::string>{"SN-C"}));
    // The fetch carried the client's token.
    EXPECT_EQ(server->api().ReceivedOn(kConfig).back().header("Authorization").rfind("Bearer ", 0), 0u);
}

TEST_F(TrafficUploadTest, ARefusedConfigurationArmsNothing)
{
    server->api().SetOverride("GET", kConfig, 500, "{}");
    source->total_up.p2p_udp = 1 << 20;
    OnUpload([&] { EXPECT_TRUE(uploader->Start(source)); });
    ASSERT_TRUE(WaitUntil([&] { return logged_has("[VpnTrafficUpload] GetTrafficUploadConfig failed"); }));
    Advance(600);
    EXPECT_EQ(Wait(kCommon, 0).size(), 0u);
    client->no_token = true;
    OnUpload([&] { EXPECT_FALSE(uploader->Start(source)); });
    OnUpload([&] { EXPECT_FALSE(uploader->Run(nullptr)); });
}

TEST_F(TrafficUploadTest, TotalsBelowTheThresholdAreNotSentAndTheNextPeriodCountsFromTheNewTotals)
{
    Applied = [&] { return uploader->GetSettings().traffic_frequency == 60; };
    StartWith(R"({"switch":true,"frequency":60,"threshold":102400})");
    source->total_up.p2p_udp = 100000;
    source->total_down.relay = 2399;
    Advance(60);
    EXPECT_EQ(Wait(kCommon, 0).size(), 0u);
    EXPECT_TRUE(logged_has("[VpnTrafficUpload] TrafficUploadImpl not upload fow: upload 100000, download 2399"));

    source->total_up.p2p_udp = 250000;
    source->total_up.direriz_fwd = 3;
    source->total_down.relay = 2400;
    Advance(60);
    std::vector<WebRequest> sent = Wait(kCommon, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization").rfind("Bearer ", 0), 0u);
    const Json::Value doc = sent[0].json();
    ASSERT_TRUE(doc.isArray());
    ASSERT_EQ(doc.size(), 1u);
    const Json::Value o = doc[0];
    std::set<std::string> keys = ChannelKeys();
    keys.insert({"type", "member_id", "networkid", "upload", "download"});
    EXPECT_EQ(Keys(o), keys);
    EXPECT_EQ(o["type"].asString(), "vynsdwanflow");
    EXPECT_EQ(o["member_id"].asUInt(), 1001u);
    EXPECT_EQ(o["networkid"].asInt(), 5001);
    EXPECT_EQ(o["upload"].asUInt64(), 150003u);
    EXPECT_EQ(o["download"].asUInt64(), 1u);
    EXPECT_EQ(o["ruz_p2p_udp_upload"].asUInt64(), 150000u);
    EXPECT_EQ(o["direriz_forward_upload"].asUInt64(), 3u);
    EXPECT_EQ(o["ruz_vpn_forward_download"].asUInt64(), 1u);

    // Counters that went down were reset: the new values are the period's.
    source->total_up = VpnTrafficData();
    source->total_up.p2p_tcp = 200000;
    Advance(60);
    sent = Wait(kCommon, 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].json()[0]["upload"].asUInt64(), 200000u);
    EXPECT_EQ(sent[1].json()[0]["ruz_p2p_udp_upload"].asUInt64(), 0u);
}

TEST_F(TrafficUploadTest, MemberTrafficGoesByMemberWithZeroDownloadForAMemberOnlySending)
{
    Applied = [&] { return uploader->GetSettings().member_mode == VpnTrafficUpload::kModeAll; };
    StartWith(R"({"member_traffic":{"switch":"all","frequency":60,"threshold":1}})");
    VpnTrafficData a = MemberTraffic("SN-9"), b = MemberTraffic("SN-7"), c = MemberTraffic("SN-9");
    a.relay = 20;
    b.p2p_tcp = 10;
    c.fwd_udp = 5;
    source->member_up = {{9, a}, {7, b}};
    source->member_down = {{9, c}};
    Advance(60);
    std::vector<WebRequest> sent = Wait(kCommon, 1);
    ASSERT_EQ(sent.size(), 1u);
    const Json::Value doc = sent[0].json();
    ASSERT_EQ(doc.size(), 2u);
    std::set<std::string> keys = ChannelKeys();
    keys.insert({"type", "member_id", "networkid", "dest_member", "dest_member_id"});
    EXPECT_EQ(Keys(doc[0]), keys);
    EXPECT_EQ(doc[0]["type"].asString(), "vynlinkflow");
    EXPECT_EQ(doc[0]["dest_member_id"].asUInt64(), 7u);
    EXPECT_EQ(doc[0]["dest_member"].asString(), "SN-7");
    EXPECT_EQ(doc[0]["ruz_p2p_tcp_upload"].asUInt64(), 10u);
    for (const char* k : {"ruz_p2p_udp_download", "ruz_p2p_tcp_download", "ruz_p2p_forward_udp_download",
                          "ruz_p2p_forward_tcp_download", "ruz_vpn_forward_download", "direriz_p2p_download",
                          "direriz_forward_download"})
        EXPECT_EQ(doc[0][k].asUInt64(), 0u) << k;
    EXPECT_EQ(doc[1]["dest_member_id"].asUInt64(), 9u);
    EXPECT_EQ(doc[1]["ruz_vpn_forward_upload"].asUInt64(), 20u);
    EXPECT_EQ(doc[1]["ruz_p2p_forward_udp_download"].asUInt64(), 5u);

    // Nothing new: every member is below the threshold, and an empty array goes.
    Advance(60);
    sent = Wait(kCommon, 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].json().size(), 0u);
}

TEST_F(TrafficUploadTest, ListedMembersOnlyAndAnEmptyListSendsNothing)
{
    Applied = [&] { return uploader->GetSettings().member_mode == VpnTrafficUpload::kModeListed; };
    StartWith(R"({"member_traffic":{"switch":"some","frequency":60,"threshold":0}})");
    VpnTrafficData a = MemberTraffic("SN-9"), b = MemberTraffic("SN-7");
    a.relay = 20;
    b.relay = 30;
    source->member_up = {{9, a}, {7, b}};
    Advance(60);
    EXPECT_TRUE(logged_has("[VpnTrafficUpload] LinkTrafficUploadImpl members is empty"));
    EXPECT_EQ(Wait(kCommon, 0).size(), 0u);

    OnUpload([&] { uploader->Stop(); });
    Applied = [&] { return !uploader->GetSettings().member_list.empty(); };
    StartWith(R"({"member_traffic":{"switch":"some","frequency":60,"threshold":0,"members":["SN-9"]}})");
    Advance(60);
    const std::vector<WebRequest> sent = Wait(kCommon, 1);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].json().size(), 1u);
    EXPECT_EQ(sent[0].json()[0]["dest_member"].asString(), "SN-9");
    EXPECT_TRUE(logged_has("[VpnTrafficUpload] LinkTrafficUploadImpl member SN-7 no need upload"));
}

TEST_F(TrafficUploadTest, TheQualityObjectNamesTheServerHostAndNoNegativeRtt)
{
    Applied = [&] { return uploader->GetSettings().quality_switch; };
    StartWith(R"({"quality_switch":true,"quality_frequency":0})");
    source->p2p_server = "[fd00::5]:7000";
    source->rtt = -5;
    Advance(59);
    EXPECT_EQ(Wait(kQuality, 0).size(), 0u);
    Advance(1);
    std::vector<WebRequest> sent = Wait(kQuality, 1);
    ASSERT_EQ(sent.size(), 1u);
    const Json::Value o = sent[0].json();
    EXPECT_EQ(Keys(o), (std::set<std::string>{"member", "memberid", "networkid", "ip", "serverip", "rtt"}));
    EXPECT_EQ(o["member"].asString(), "alice");
    EXPECT_EQ(o["memberid"].asUInt(), 1001u);
    EXPECT_EQ(o["networkid"].asInt(), 5001);
    EXPECT_EQ(o["ip"].asString(), "198.51.100.7");
    EXPECT_EQ(o["serverip"].asString(), "fd00::5");
    EXPECT_EQ(o["rtt"].asInt(), -1);
    {
        std::lock_guard<std::mutex> l(source->m);
        source->p2p_server = "p2p.example";
    }
    source->rtt = 30;
    Advance(60);
    sent = Wait(kQuality, 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].json()["serverip"].asString(), "p2p.example");
    EXPECT_EQ(sent[1].json()["rtt"].asInt(), 30);
}

TEST_F(TrafficUploadTest, StopEndsEveryUploadAndTheNetworkCoreGivesTheTotals)
{
    Applied = [&] { return !uploader->GetSettings().traffic_off; };
    StartWith(R"({"switch":true,"frequency":60,"threshold":1,"quality_switch":true,"quality_frequency":60})");
    OnUpload([&] { uploader->Stop(); });
    source->total_up.relay = 5000;
    Advance(120);
    EXPECT_EQ(Wait(kCommon, 0).size() + Requests(kQuality), 0u);

    // The real network core: its totals are what the traffic task reports.
    server->api().SetOverride("GET", kConfig, 200, R"({"switch":true,"frequency":60,"threshold":1})");
    const size_t asked = Requests(kConfig);
    OnUpload([&] { EXPECT_TRUE(uploader->Run(&client->NetworkCore())); });
    ASSERT_TRUE(WaitUntil([&] { return Requests(kConfig) > asked; }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    OnUpload([] {});
    client->NetworkCore().OnTrafficDataUpdate(7, ETRAFFIC_UPLOAD, ETRAFFIC_CHANNEL_RELAY, 0, 700);
    Advance(60);
    const std::vector<WebRequest> sent = Wait(kCommon, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json()[0]["ruz_vpn_forward_upload"].asUInt64(), 700u);
}

TEST_F(TrafficUploadTest, TheTokenGoesOnlyToATrustedAddress)
{
    std::string token;
    ASSERT_TRUE(client->GetToken(token, false));
    Applied = [&] { return !uploader->GetSettings().traffic_off; };
    StartWith(R"({"switch":true,"frequency":60,"threshold":1,"quality_switch":true,"quality_frequency":60})");
    // The upload addresses in clear text: the periods' uploads are refused.
    client->DomainPaths().SetUseHttps(false);
    source->total_up.relay = 5000;
    Advance(60);
    EXPECT_EQ(Wait(kCommon, 0).size() + Requests(kQuality), 0u);
    EXPECT_TRUE(logged_has("refused: not an https address of a known web-API host"));
    // So is the configuration fetch of the next session.
    OnUpload([&] { uploader->Stop(); });
    const size_t asked = Requests(kConfig);
    OnUpload([&] { EXPECT_FALSE(uploader->Start(source)); });
    EXPECT_EQ(Requests(kConfig), asked);
    EXPECT_FALSE(logged_has(token));
}

}  // namespace
