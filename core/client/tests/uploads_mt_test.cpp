// The uploaders' work that crosses threads: connect results posted while the
// upload reactor is busy, and member probes that outlast their period.
#include <gtest/gtest.h>

#include "core/client/tests/p2p_info_upload_fixture.h"
#include "core/client/tests/traffic_upload_fixture.h"

using namespace zv_test;

namespace {

// Connect results queued while the upload reactor is busy: the latest of each
// member is applied, and no member's result is lost to another's.
TEST_F(P2PInfoUploadTest, ConnectResultsOfTwoMembersInARowAreBothApplied)
{
    uploader->PushP2PInfo(PeerRecord(1));
    uploader->PushP2PInfo(PeerRecord(2));
    std::mutex m;
    std::condition_variable cv;
    bool open = false, holding = false;
    reactor.SetTimer(MakeTask([&] {
                         std::unique_lock<std::mutex> l(m);
                         holding = true;
                         cv.notify_all();
                         cv.wait_for(l, std::chrono::seconds(10), [&] { return open; });
                     }),
                     0, true);
    {
        std::unique_lock<std::mutex> l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return holding; }));
    }
    uploader->SetP2PConnect(1, false, false, 3, 0);  // replaced by the next result of member 1
    uploader->SetP2PConnect(1, true, false, 3, 0);
    uploader->SetP2PConnect(2, true, false, 3, 0);
    {
        std::lock_guard<std::mutex> l(m);
        open = true;
        cv.notify_all();
    }
    OnUpload([] {});
    Advance(VpnP2PInfoUpload::kPeriodMs);
    std::vector<uint32_t> members;
    for (const Json::Value& e : Events(1)) {
        EXPECT_TRUE(e["p2p"].asBool());
        members.push_back(e["targetid"].asUInt());
    }
    EXPECT_EQ(members, (std::vector<uint32_t>{1, 2}));
}

TEST_F(TrafficUploadTest, ConnectivityReportsEachMemberAndASlowProbeSkipsThePeriod)
{
    Applied = [&] { return uploader->GetSettings().connect_mode == VpnTrafficUpload::kModeListed; };
    StartWith(R"({"member_connectivity":{"switch":"listed","frequency":60,"members":["SN-7","SN-9"]}})");
    source->links = {{7, "SN-7", true, true}, {9, "SN-9", false, false}};
    Advance(60);
    std::vector<WebRequest> sent = Wait(kCommon, 1);
    ASSERT_EQ(sent.size(), 1u);
    const Json::Value doc = sent[0].json();
    ASSERT_EQ(doc.size(), 2u);
    EXPECT_EQ(Keys(doc[0]), (std::set<std::string>{"type", "member_id", "networkid", "dest_member", "dest_member_id",
                                                   "is_online", "status"}));
    EXPECT_EQ(doc[0]["type"].asString(), "vynsdwanconnectstatus");
    EXPECT_EQ(doc[0]["dest_member_id"].asInt(), 7);
    EXPECT_EQ(doc[0]["is_online"].asInt(), 1);
    EXPECT_EQ(doc[0]["status"].asString(), "connect");
    EXPECT_EQ(doc[1]["is_online"].asInt(), 0);
    EXPECT_EQ(doc[1]["status"].asString(), "disconnect");
    {
        std::lock_guard<std::mutex> l(source->m);
        ASSERT_EQ(source->filters.size(), 1u);
        EXPECT_EQ(source->filters[0], (std::set<std::string>{"SN-7", "SN-9"}));
        source->hold_probe = true;
    }
    // A probe that outlasts its period: the next one is skipped, not stacked.
    Advance(60);
    {
        std::unique_lock<std::mutex> l(source->m);
        ASSERT_TRUE(source->cv.wait_for(l, std::chrono::seconds(10), [&] { return source->probes == 2; }));
    }
    Advance(60);
    Advance(60);
    EXPECT_TRUE(logged_has("[VpnTrafficUpload] LinkConnectUploadImpl the last probe still runs"));
    source->Release();
    sent = Wait(kCommon, 2);
    EXPECT_EQ(sent.size(), 2u);
    std::lock_guard<std::mutex> l(source->m);
    EXPECT_EQ(source->probes, 2);
}

}  // namespace
