#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/network/tests/filter_frames.h"
#include "core/network/vpn_filter_mgr.h"
#include "core/network/vpn_member_mgr.h"
#include "testing/fakes/fake_member_directory.h"

namespace {

using filter_frames::Build;
using filter_frames::FrameSpec;
using filter_frames::Ip;
using filter_frames::Mac;

access_strategy Allow(int32_t id, uint32_t member)
{
    access_strategy s;
    s.strategy_id = id;
    s.targets = {member};
    s.action = 1;
    for (uint8_t& w : s.weeks) w = 1;
    s.day_windows = {{0, 86399}};
    return s;
}

// Rebuilds on the test thread (the reactor's stand-in) while the sender and
// writer threads run frames through both hooks: every frame to the
// resource's port passes whichever rebuild it meets (each one allows it), no
// frame to another port of the resource passes, and nothing races.
TEST(FilterMgrThreads, RebuildsRaceFramesOnBothHooks)
{
    VpnMemberMgr members(nullptr);
    for (uint32_t id : {1u, 8u}) {
        auto m = std::make_shared<MyVPNGrpMbr>();
        m->id = id;
        m->vip = Ip(id == 1 ? "10.26.0.1" : "10.26.0.8");
        m->mac = Mac(static_cast<uint8_t>(id));
        m->dev_type = "2";
        m->online = true;
        members.InsertMemeber(m);
    }
    zv_test::FakeMemberDirectory bypass;
    VpnFilterMgr filter(&bypass, members);
    filter.SetNetworkType(4, 1);
    VpnNetResourceTable table;
    net_resource_strategy::VpnNetResource r;
    r.host_id = 8;
    r.id = 4;
    r.scheme = 1;
    r.strategy_ids = {1};
    r.addresses = {Ip("10.0.0.5")};
    r.rules = {{1, 0, 0}, {6, 80, 80}};
    table.emplace(8, r);
    const std::vector<access_strategy> strategies{Allow(1, 8)};
    filter.SetStrategyResource(0xFFFFFFFF, 1765800000, 0, strategies, table);

    FrameSpec web;
    web.dst_mac = Mac(8);
    web.src_mac = Mac(1);
    web.src = Ip("10.26.0.1");
    web.dst = Ip("10.0.0.5");
    web.dport = 80;
    FrameSpec ssh = web;
    ssh.dport = 22;
    FrameSpec in = web;
    in.dst_mac = Mac(1);
    in.src = Ip("10.0.0.5");
    in.dst = Ip("10.26.0.1");
    const std::vector<uint8_t> web_frame = Build(web), ssh_frame = Build(ssh), in_frame = Build(in);

    constexpr int kRebuilds = 200;
    constexpr int kFrames = 20000;
    std::atomic<bool> web_refused{false}, ssh_passed{false};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::thread sender([&] {
        for (int i = 0; i < kFrames && std::chrono::steady_clock::now() < deadline; ++i) {
            if (!filter.JudgeOutgoing(web_frame.data(), web_frame.size())) web_refused = true;
            if (filter.JudgeOutgoing(ssh_frame.data(), ssh_frame.size())) ssh_passed = true;
        }
    });
    std::thread writer([&] {
        for (int i = 0; i < kFrames && std::chrono::steady_clock::now() < deadline; ++i)
            filter.OnWriteVNCFrame(reinterpret_cast<const char*>(in_frame.data()),
                                   static_cast<unsigned>(in_frame.size()));
    });
    for (int i = 0; i < kRebuilds; ++i) filter.SetStrategyResource(0xFFFFFFFF, 1765800000, 0, strategies, table);
    sender.join();
    writer.join();
    // The new entries come in with the flows forgotten in one step: no frame
    // meets a filter without entries.
    EXPECT_FALSE(web_refused.load());
    EXPECT_FALSE(ssh_passed.load());
    EXPECT_EQ(filter.GetInstalledRoutes().size(), 1u);
}

}  // namespace
