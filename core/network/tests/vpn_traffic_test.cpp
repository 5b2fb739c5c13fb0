// The traffic figures: counters by channel and protocol per member and in
// the totals, copies for the uploads, and the clears.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/network/vpn_traffic.h"

namespace {

TEST(VpnTraffic, ChannelsAndProtocolsPickTheirCounter)
{
    struct Row {
        int channel;
        uint8_t protocol;
        // A pointer to member lets one row check the same counter in the totals and in the
        // member's record.
        uint64_t VpnTrafficData::*field;
    };
    // On channels 0 and 1 the protocol picks the counter: 0 goes to udp, while 1 and also 7 go to
    // tcp. Channel 2 counts as relay with either protocol.
    const Row rows[] = {
        {0, 0, &VpnTrafficData::p2p_udp},     {0, 1, &VpnTrafficData::p2p_tcp},
        {0, 7, &VpnTrafficData::p2p_tcp},     {1, 0, &VpnTrafficData::fwd_udp},
        {1, 1, &VpnTrafficData::fwd_tcp},     {2, 0, &VpnTrafficData::relay},
        {2, 1, &VpnTrafficData::relay},       {3, 1, &VpnTrafficData::direriz_p2p},
        {4, 0, &VpnTrafficData::direriz_fwd},
    };
    for (const Row& r : rows) {
        // Fresh counters for each row, so an earlier row's 100 cannot hide a wrong pick.
        VpnTrafficCounters t;
        t.OnTrafficDataUpdate(9, ETRAFFIC_DOWNLOAD, r.channel, r.protocol, 100);
        VpnTrafficData sent, recv;
        t.GetTrafficInfo(sent, recv);
        EXPECT_EQ(recv.*r.field, 100u) << r.channel << "/" << int(r.protocol);
        EXPECT_EQ(sent, VpnTrafficData{});
        std::map<uint64_t, VpnTrafficData> ms, mr;
        t.GetTrafficInfo(ms, mr, [](uint64_t, std::string& sn) {
            sn = "SN9";
            return true;
        });
        ASSERT_EQ(mr.size(), 1u);
        EXPECT_EQ(mr[9].*r.field, 100u);
        EXPECT_EQ(mr[9].sn, "SN9");
        EXPECT_EQ(mr[9].member_id, 9u);
        // A member that only received gets no entry on the sending side.
        EXPECT_TRUE(ms.empty());
    }
}

TEST(VpnTraffic, UnknownChannelMakesTheRecordButCountsNothing)
{
    VpnTrafficCounters t;
    t.OnTrafficDataUpdate(5, ETRAFFIC_UPLOAD, 9, 0, 100);
    std::map<uint64_t, VpnTrafficData> ms, mr;
    t.GetTrafficInfo(ms, mr, [](uint64_t, std::string& sn) {
        sn = "x";
        return true;
    });
    ASSERT_EQ(ms.size(), 1u);
    // Compared as a whole record, so a count in any field the comparison covers would show; only
    // the id and the sn are filled in.
    VpnTrafficData empty;
    empty.member_id = 5;
    empty.sn = "x";
    EXPECT_EQ(ms[5], empty);
}

TEST(VpnTraffic, MembersTheTableForgotAreNotCopiedOut)
{
    VpnTrafficCounters t;
    t.OnTrafficDataUpdate(5, ETRAFFIC_UPLOAD, 2, 1, 10);
    t.OnTrafficDataUpdate(6, ETRAFFIC_UPLOAD, 2, 1, 20);
    std::map<uint64_t, VpnTrafficData> ms, mr;
    t.GetTrafficInfo(ms, mr, [](uint64_t id, std::string& sn) {
        // A false answer from the lookup leaves the member out of the copy, so only member 6 with
        // its 20 remains.
        if (id != 6) return false;
        sn = "six";
        return true;
    });
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_EQ(ms[6].relay, 20u);
}

TEST(VpnTraffic, ClearTrafficInfoZeroesTotalsAndKeepsMembers)
{
    VpnTrafficCounters t;
    t.OnTrafficDataUpdate(5, ETRAFFIC_UPLOAD, 0, 0, 10);
    t.AddReceivedSinceClear(3);
    t.AddSentSinceClear(4);
    // Clears the totals only: the member's 10 and the since-clear pair of 3 and 4 must survive,
    // the pair until ClearSinceClear.
    t.ClearTrafficInfo();
    VpnTrafficData sent, recv;
    t.GetTrafficInfo(sent, recv);
    EXPECT_EQ(sent, VpnTrafficData{});
    std::map<uint64_t, VpnTrafficData> ms, mr;
    t.GetTrafficInfo(ms, mr, [](uint64_t, std::string&) { return true; });
    EXPECT_EQ(ms[5].p2p_udp, 10u);
    uint64_t r = 0, s = 0;
    // Received comes first here, while GetTrafficInfo takes sent first.
    t.GetTotalTraffic(r, s);
    EXPECT_EQ(r, 3u);
    EXPECT_EQ(s, 4u);
    t.ClearSinceClear();
    t.GetTotalTraffic(r, s);
    EXPECT_EQ(r + s, 0u);
}

TEST(VpnTraffic, CountsFromSeveralThreadsAddUp)
{
    VpnTrafficCounters t;
    std::vector<std::thread> threads;
    // Threads 1 and 3 upload while 0 and 2 download, so each direction gets 2 * 5000 = 10000. All
    // four share the members 0 to 6, so they update the same records at once.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&t, i] {
            for (int n = 0; n < 5000; ++n) {
                t.OnTrafficDataUpdate(static_cast<uint64_t>(n % 7), i % 2 ? ETRAFFIC_UPLOAD : ETRAFFIC_DOWNLOAD, 2,
                                      0, 1);
                t.AddReceivedSinceClear(1);
            }
        });
    for (auto& th : threads) th.join();
    VpnTrafficData sent, recv;
    t.GetTrafficInfo(sent, recv);
    EXPECT_EQ(sent.relay, 10000u);
    EXPECT_EQ(recv.relay, 10000u);
    uint64_t r = 0, s = 0;
    t.GetTotalTraffic(r, s);
    // Every thread adds to the received figure whatever its direction: 4 * 5000.
    EXPECT_EQ(r, 20000u);
}

}  // namespace
